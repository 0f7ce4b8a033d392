#include "export/decoded_mesh.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

namespace tavrelon {

ExportError::ExportError(const std::string& m) : std::runtime_error(m) {}

namespace {

// --patch on a mesh file: vertex 0 must be the added vertex that closes one
// boundary loop, so that removing it leaves exactly that loop, its ring.
void CheckPatchVertex(const CornerTable& table) {
  const int32_t* vertex = table.Vertices.data();
  const int32_t* opposite = table.Opposites.data();
  int64_t corners = 0;
  int32_t first = -1;
  for (int64_t t = 0; t < table.TriangleCount(); ++t) {
    if (IsUnreached(table, t)) continue;
    int on = 0;
    for (int k = 0; k < 3; ++k) {
      if (vertex[3 * t + k] == 0) {
        ++on;
        first = static_cast<int32_t>(3 * t + k);
      }
    }
    if (on > 1) throw ExportError("--patch: triangle " + std::to_string(t) + " uses vertex 0 twice; it is no patch vertex");
    corners += on;
  }
  if (corners == 0) throw ExportError("--patch: vertex 0 is on no triangle, so removing it leaves no boundary loop");
  // One fan about vertex 0, whose outer vertices are all distinct, leaves one
  // loop; several fans, or a ring that meets itself, leave more.
  std::vector<int32_t> ring;
  int32_t a = first;
  do {
    ring.push_back(vertex[NextCorner(a)]);
    a = PrevCorner(opposite[PrevCorner(a)]);
  } while (a != first && static_cast<int64_t>(ring.size()) <= corners);
  if (static_cast<int64_t>(ring.size()) != corners) {
    throw ExportError("--patch: the triangles about vertex 0 form several fans, so removing it leaves several "
                      "boundary loops; this is no patch (export without --patch)");
  }
  std::sort(ring.begin(), ring.end());
  if (std::adjacent_find(ring.begin(), ring.end()) != ring.end()) {
    throw ExportError("--patch: the ring about vertex 0 meets itself, so removing it leaves several boundary "
                      "loops; this is no patch (export without --patch)");
  }
}

}  // namespace

ExportedMesh ParseDecodedMesh(std::string_view text, const ExportOptions& options) {
  CornerTable table;
  const Status status = ReadMeshFile(text, table);
  if (status.Code == ErrorCode::NotEnoughMemory) throw std::bad_alloc();
  if (!status.Ok()) throw ExportError(Describe(status));
  if (options.Patch) {
    if (const Status valid = ValidateCornerTable(table); !valid.Ok()) throw ExportError(Describe(valid));
    if (!table.Positions.empty()) CheckPatchVertex(table);
  }
  return ExportableMesh(std::move(table), options);
}

ExportedMesh ExportableMesh(CornerTable table, const ExportOptions& options) {
  if (const Status status = ValidateCornerTable(table); !status.Ok()) throw ExportError(Describe(status));

  // A triangle whose three opposites are all unset was never reached by the
  // decoding (symbols after the final E); it is left out.
  const int64_t triangles = table.TriangleCount();
  const int64_t vertexCount = static_cast<int64_t>(table.Positions.size());
  const int64_t countLine = 3 * triangles + 2;
  ExportedMesh mesh;
  for (int64_t t = 0; t < triangles; ++t) mesh.DroppedTriangles += IsUnreached(table, t) ? 1 : 0;

  int32_t firstKept = 0;
  if (options.Patch) {
    if (vertexCount == 0) throw ExportError("patch: the file has no vertex 0 to drop");
    firstKept = 1;
  }
  for (int64_t k = firstKept; k < vertexCount; ++k) {
    const Point3& p = table.Positions[static_cast<size_t>(k)];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      throw ExportError("line " + std::to_string(countLine + 1 + k) + ": vertex " + std::to_string(k) +
                        " has a non-finite coordinate, which viewers cannot place");
    }
  }

  mesh.Corners.reserve(static_cast<size_t>(3 * (triangles - mesh.DroppedTriangles)));
  for (int64_t t = 0; t < triangles; ++t) {
    if (IsUnreached(table, t)) continue;
    const int32_t* v = &table.Vertices[3 * static_cast<size_t>(t)];
    if (options.Patch && (v[0] == 0 || v[1] == 0 || v[2] == 0)) continue;
    for (int i = 0; i < 3; ++i) mesh.Corners.push_back(v[i] - firstKept);
  }
  mesh.Positions = std::move(table.Positions);
  if (options.Patch) mesh.Positions.erase(mesh.Positions.begin());
  return mesh;
}

// The part-N directories of a --split-components encoding in `dir`, in
// number order; empty when there are none.
std::vector<std::string> SplitParts(const std::string& dir) {
  std::vector<std::pair<int64_t, std::string>> parts;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("part-") || name.size() == 5 || name.size() > 15) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    if (!it->is_directory(ec)) continue;
    parts.emplace_back(std::stoll(name.substr(5)), name);
  }
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> names;
  for (auto& part : parts) names.push_back(std::move(part.second));
  return names;
}

ExportedMesh DecodeForExport(const std::string& dir, bool keepPatchVertex) {
  CornerTable table;
  int32_t meshType = -1;
  Status status;
  if (LooksBinary(dir)) {
    status = DecodeBinaryDirectory(dir, table, meshType);
  } else {
    EncodedMesh encoded;
    status = ReadEncodedMesh(dir, encoded);
    if (status.Ok()) status = Decode(encoded, table);
    meshType = encoded.MeshType;
  }
  if (status.Code == ErrorCode::NotEnoughMemory) throw std::bad_alloc();
  if (status.Code == ErrorCode::CannotOpenClers) {
    // The usual cause: the directory --split-components wrote, one encoding
    // per part.
    const std::vector<std::string> parts = SplitParts(dir);
    if (!parts.empty()) {
      std::string listed;
      for (size_t i = 0; i < parts.size() && i < 5; ++i) listed += (i > 0 ? ", " : "") + parts[i];
      if (parts.size() > 5) listed += " and " + std::to_string(parts.size() - 5) + " more";
      const std::string joined = (std::filesystem::path(dir) / parts[0]).string();
      throw ExportError(Describe(status) + "; it holds the encodings of " + std::to_string(parts.size()) + " parts (" +
                        listed + "): export each part's directory, for example tavrelon-export " + joined + " OUTPUT");
    }
  }
  if (!status.Ok()) throw ExportError(Describe(status));
  ExportOptions options;
  options.Patch = meshType == TPATCH && !keepPatchVertex;
  return ExportableMesh(std::move(table), options);
}

}  // namespace tavrelon
