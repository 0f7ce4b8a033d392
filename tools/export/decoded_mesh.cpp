/*
 * Turns the text of a decoded mesh into flat position and corner arrays for the writers. Parsing
 * and validation come first, so the later loops index only a table that passed both; failures
 * leave as exceptions, never as a partial mesh.
 */
#include "decoded_mesh.h"

#include <cmath>
#include <new>

namespace tavrelon {

ExportError::ExportError(const std::string& m) : std::runtime_error(m) {}

ExportedMesh ParseDecodedMesh(std::string_view text, const ExportOptions& options) {
  CornerTable table;
  Status status = ReadMeshFile(text, table);
  // Kept apart from ExportError so that the caller can report exhausted memory differently from a
  // bad file.
  if (status.Code == ErrorCode::NotEnoughMemory) throw std::bad_alloc();
  if (status.Ok()) status = ValidateCornerTable(table);
  if (!status.Ok()) throw ExportError(Describe(status));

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
  // Under Patch, vertex 0 may be non-finite, since it is never exported.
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
    // These triangles are not added to DroppedTriangles, so they cause no warning.
    if (options.Patch && (v[0] == 0 || v[1] == 0 || v[2] == 0)) continue;
    // Under Patch, corner 5 becomes 4, matching the positions once the first is erased below.
    for (int i = 0; i < 3; ++i) mesh.Corners.push_back(v[i] - firstKept);
  }
  mesh.Positions = std::move(table.Positions);
  if (options.Patch) mesh.Positions.erase(mesh.Positions.begin());
  return mesh;
}

}  // namespace tavrelon
