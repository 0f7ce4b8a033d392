/*
 * Turns a decoded mesh file or an encoding into the ExportedMesh that the writers take. Text goes
 * through ParseDecodedMesh and encodings through DecodeForExport; both end in ExportableMesh,
 * which validates the corner table, leaves out unreached triangles and, for a patch, removes
 * vertex 0. DecodeForExport also maps the attributes onto the same triangles, which it must do
 * before the table is moved away. A failing Status leaves as a thrown Failure. EncodingFileOf
 * stands apart and yields packed encoding bytes instead of a mesh.
 */
#include "export/decoded_mesh.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

#include "io/files.h"

namespace tavrelon {

// The two output failures are worded from the reason alone, without the path the status carries;
// other codes keep the library's own description.
std::string ExportMessage(const Status& status) {
  switch (status.Code) {
    case ErrorCode::CannotOpenOutput: return "cannot create the file (" + status.Reason + ")";
    case ErrorCode::WriteFailed:
      return status.Reason.empty() ? "error writing the file" : "error writing the file (" + status.Reason + ")";
    default: return Describe(status);
  }
}

ExportedMesh ParseDecodedMesh(std::string_view text, const ExportOptions& options) {
  CornerTable table;
  const Status status = ReadMeshFile(text, table);
  if (!status.Ok()) Fail(status);
  return ExportableMesh(std::move(table), options);
}

// Takes the table by value because it edits it and moves the positions out. Validation comes
// first, since the later loops index by the table's entries.
ExportedMesh ExportableMesh(CornerTable table, const ExportOptions& options) {
  // Border edges are a mesh's own: holes, and the cuts of a mesh coded whole.
  ValidationOptions rules;
  rules.AllowBorders = true;
  if (const Status status = ValidateCornerTable(table, rules); !status.Ok()) Fail(status);

  // A triangle whose three opposites are all unset was never reached by the
  // decoding (symbols after the final E); it is left out.
  const int64_t triangles = table.TriangleCount();
  const int64_t vertexCount = static_cast<int64_t>(table.Positions.size());
  const int64_t countLine = 3 * triangles + 2;
  ExportedMesh mesh;
  // Counted before the patch vertex goes, so the fan removed with vertex 0 does not add to the
  // number.
  for (int64_t t = 0; t < triangles; ++t) mesh.DroppedTriangles += IsUnreached(table, t) ? 1 : 0;

  // With Patch, vertex 0 is never written, so its coordinates may be non-finite. The check runs
  // before the removal, while k still matches the numbering in the file.
  int32_t firstKept = 0;
  if (options.Patch) {
    if (vertexCount == 0) Fail(ErrorCode::InvalidArgument, "patch: the file has no vertex 0 to drop");
    firstKept = 1;
  }
  for (int64_t k = firstKept; k < vertexCount; ++k) {
    const Point3& p = table.Positions[static_cast<size_t>(k)];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      FailInMeshFile(countLine + 1 + k, -1,
                     "vertex " + std::to_string(k) + " has a non-finite coordinate, which viewers cannot place");
    }
  }

  if (options.Patch) {
    // The library's rule: vertex 0 must close exactly one boundary loop.
    if (const Status status = DropPatchVertex(table); !status.Ok()) {
      // Running out of memory says nothing about the input, so it passes unchanged; other failures
      // are reworded as a wrong choice of option.
      if (status.Code == ErrorCode::NotEnoughMemory) Fail(status);
      Fail(ErrorCode::InvalidArgument,
           options.FromEncoding ? "the TPATCH's added vertex: " + status.Reason + " (export with --keep-patch-vertex)"
                                : "--patch: " + status.Reason + "; this is no patch (export without --patch)");
    }
  }
  // The patch removal may have shrunk the table, so the triangle count is read afresh below; the
  // reserve is an upper bound, as unreached triangles are still to be skipped.
  mesh.Corners.reserve(table.Vertices.size());
  for (int64_t t = 0; t < table.TriangleCount(); ++t) {
    if (IsUnreached(table, t)) continue;
    const int32_t* v = &table.Vertices[3 * static_cast<size_t>(t)];
    for (int i = 0; i < 3; ++i) mesh.Corners.push_back(v[i]);
  }
  // Positions move over whole, even those no kept triangle uses, so the indices in Corners need no
  // renumbering.
  mesh.Positions = std::move(table.Positions);
  return mesh;
}

// The part-N directories of a --split-components encoding in `dir`, in
// number order; empty when there are none.
std::vector<std::string> SplitParts(const std::string& dir) {
  std::vector<std::pair<int64_t, std::string>> parts;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // At most 10 digits may follow the 5-character prefix, which keeps std::stoll below within the
    // range of int64_t.
    if (!name.starts_with("part-") || name.size() == 5 || name.size() > 15) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    if (!it->is_directory(ec)) continue;
    parts.emplace_back(std::stoll(name.substr(5)), name);
  }
  // Sorts by the parsed number, so part-2 comes before part-10; equal numbers such as part-01 and
  // part-1 fall back to the name.
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> names;
  for (auto& part : parts) names.push_back(std::move(part.second));
  return names;
}

namespace {

// The decoded attributes on the triangles ExportableMesh keeps (not
// unreached, and with `patch` not on vertex 0, whose removal moves every
// vertex one lower).
std::vector<ExportedAttribute> KeptAttributes(const std::vector<MeshAttribute>& attributes, const CornerTable& table,
                                              bool patch) {
  // Works on the table as decoded, with vertex 0 still present. The filter and its ascending order
  // must match what ExportableMesh keeps, because CornerElement runs parallel to Corners.
  std::vector<ExportedAttribute> out;
  if (attributes.empty()) return out;
  const size_t vertices = table.Positions.size();
  std::vector<size_t> kept;
  for (int64_t t = 0; t < table.TriangleCount(); ++t) {
    const int32_t* v = &table.Vertices[3 * static_cast<size_t>(t)];
    if (IsUnreached(table, t) || (patch && (v[0] == 0 || v[1] == 0 || v[2] == 0))) continue;
    kept.push_back(static_cast<size_t>(t));
  }
  const size_t shift = patch ? 1 : 0;
  for (const MeshAttribute& a : attributes) {
    ExportedAttribute& b = out.emplace_back();
    b.Name = a.Name;
    b.Type = a.Type;
    b.Components = a.Components;
    b.Normalized = a.Normalized;
    b.Values = a.Values;
    // A per-vertex attribute uses the vertex's old index even for a patch: Values is copied whole,
    // so element 0 still belongs to the dropped vertex.
    auto element = [&](size_t c) { return a.PerCorner() ? a.CornerIndex[c] : table.Vertices[c]; };
    for (size_t t : kept) {
      for (size_t k = 0; k < 3; ++k) b.CornerElement.push_back(element(3 * t + k));
    }
    // A vertex no kept corner uses: per vertex its element; per corner the
    // element of a corner of it, or its own one (a vertex with no corners
    // holds the element after those of the vertices before it).
    std::vector<int32_t> own(vertices, -1);
    if (!a.PerCorner()) {
      for (size_t u = 0; u < vertices; ++u) own[u] = static_cast<int32_t>(u);
    } else {
      // Covers the corners of dropped triangles too, so a vertex used only by those still gets an
      // element. `own` takes the first non-negative one, `last` the highest.
      std::vector<int32_t> last(vertices, -1);
      std::vector<uint8_t> used(vertices, 0);
      for (size_t c = 0; c < table.Vertices.size(); ++c) {
        const size_t u = static_cast<size_t>(table.Vertices[c]);
        used[u] = 1;
        last[u] = std::max(last[u], a.CornerIndex[c]);
        if (own[u] < 0) own[u] = a.CornerIndex[c];
      }
      // Example: vertex 0 has corners with elements 0 and 1, so next becomes 2; vertex 1 has no
      // corners and takes 2, leaving next at 3; vertex 2, whose highest element is 3, moves next
      // to 4. A vertex whose corners all hold -1 leaves next unchanged.
      int32_t next = 0;
      for (size_t u = 0; u < vertices; ++u) {
        if (!used[u])
          own[u] = next++;
        else
          next = std::max(next, last[u] + 1);
      }
    }
    // Starting at `shift` makes entry 0 describe old vertex 1 for a patch, in step with the
    // lowered positions.
    for (size_t u = shift; u < vertices; ++u) b.VertexElement.push_back(own[u]);
  }
  return out;
}

}  // namespace

// Tries the three input forms in turn, then improves the message for a directory of parts, and
// only then builds the mesh. The text form fills no attributes.
ExportedMesh DecodeForExport(const std::string& dir, bool keepPatchVertex) {
  CornerTable table;
  int32_t meshType = -1;
  std::vector<MeshAttribute> attributes;
  SurfaceParts parts;
  // A path that is no directory is a .tvr file (the caller tells them apart).
  std::error_code ec;
  Status status;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::vector<uint8_t> file;
    std::string reason;
    BinaryEncodingBytes bytes;
    status = DecodeFile(dir, table, &meshType);
    // DecodeFile hands back only the table and type, so the file is read again for its attributes,
    // which are decoded against that table.
    if (status.Ok() && ReadWholeFile(dir, file, reason) && UnpackEncoding(file, bytes).Ok())
      status = DecodeBinaryAttributes(bytes, table, attributes);
  } else if (LooksBinary(dir)) {
    status = DecodeBinaryDirectory(dir, table, meshType, parts, attributes);
  } else {
    status = DecodeDirectory(dir, table, &meshType);
  }
  if (status.Code == ErrorCode::CannotOpenInput && FileNameOf(status) == "clers.txt") {
    // The usual cause: the directory --split-components wrote, one encoding
    // per part.
    const std::vector<std::string> parts = SplitParts(dir);
    if (!parts.empty()) {
      std::string listed;
      // Names at most five parts; seven parts give five names and "and 2 more".
      for (size_t i = 0; i < parts.size() && i < 5; ++i) listed += (i > 0 ? ", " : "") + parts[i];
      if (parts.size() > 5) listed += " and " + std::to_string(parts.size() - 5) + " more";
      const std::string joined = (std::filesystem::path(dir) / parts[0]).string();
      Fail(ErrorCode::InvalidArgument,
           Describe(status) + "; it holds the encodings of " + std::to_string(parts.size()) + " parts (" + listed +
               "): export each part's directory, for example tavrelon-export " + joined + " OUTPUT");
    }
  }
  if (!status.Ok()) Fail(status);
  ExportOptions options;
  options.Patch = meshType == TPATCH && !keepPatchVertex;
  options.FromEncoding = true;
  // Must precede the std::move of the table on the next line.
  std::vector<ExportedAttribute> kept = KeptAttributes(attributes, table, options.Patch);
  ExportedMesh mesh = ExportableMesh(std::move(table), options);
  // The attributes and the mesh were filtered separately, so their lengths are compared before
  // they are joined; a mismatch would pair values with the wrong corners or vertices.
  for (const ExportedAttribute& a : kept) {
    if (a.CornerElement.size() != mesh.Corners.size() || a.VertexElement.size() != mesh.Positions.size())
      Fail(ErrorCode::InvalidConnectivity, "the attributes do not follow the exported triangles");
  }
  mesh.Attributes = std::move(kept);
  return mesh;
}

// A path that is no directory is returned byte for byte, without being parsed here. A text
// directory is read and encoded with the default options before packing.
std::vector<uint8_t> EncodingFileOf(const std::string& input) {
  std::vector<uint8_t> bytes;
  std::string reason;
  std::error_code ec;
  if (!std::filesystem::is_directory(input, ec)) {
    if (!ReadWholeFile(input, bytes, reason)) Fail(StatusAt(ErrorCode::CannotOpenInput, input, -1, reason));
    return bytes;
  }
  BinaryEncodingBytes files;
  if (LooksBinary(input)) {
    // `into` and `names` run in parallel: entry i of one is the destination for entry i of the
    // other.
    std::vector<uint8_t>* into[] = {&files.Clers, &files.Vertices, &files.Handles};
    const char* names[] = {"clers.txt", "vertices.txt", "handles.txt"};
    for (int i = 0; i < 3; ++i) {
      const std::string path = JoinPath(input, names[i]);
      if (!ReadWholeFile(path, *into[i], reason)) Fail(StatusAt(ErrorCode::CannotOpenInput, path, -1, reason));
    }
  } else {
    EncodedMesh mesh;
    if (Status status = ReadEncodedMesh(input, mesh); !status.Ok()) Fail(status);
    if (Status status = EncodeBinary(mesh, files); !status.Ok()) Fail(status);
  }
  return PackEncoding(files);
}

}  // namespace tavrelon
