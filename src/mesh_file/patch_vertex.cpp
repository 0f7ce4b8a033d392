// A TPATCH table without the vertex that closes its boundary.
#include <algorithm>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

namespace {

Status NoPatch(const std::string& reason) {
  Status status = Status::Of(ErrorCode::InvalidConnectivity);
  status.Reason = reason;
  return status;
}

// Vertex 0 is the added vertex only when removing it leaves exactly one
// boundary loop, its ring: one fan about it whose outer vertices are all
// distinct. Several fans, or a ring that meets itself, leave more loops.
Status CheckPatchVertex(const CornerTable& table) {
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
    if (on > 1) return NoPatch("triangle " + std::to_string(t) + " uses vertex 0 twice; it is no patch vertex");
    corners += on;
  }
  if (corners == 0) return NoPatch("vertex 0 is on no triangle, so removing it leaves no boundary loop");
  std::vector<int32_t> ring;
  int32_t a = first;
  do {
    ring.push_back(vertex[NextCorner(a)]);
    a = PrevCorner(opposite[PrevCorner(a)]);
  } while (a != first && static_cast<int64_t>(ring.size()) <= corners);
  if (static_cast<int64_t>(ring.size()) != corners) {
    return NoPatch("the triangles about vertex 0 form several fans, so removing it leaves several boundary loops");
  }
  std::sort(ring.begin(), ring.end());
  if (std::adjacent_find(ring.begin(), ring.end()) != ring.end()) {
    return NoPatch("the ring about vertex 0 meets itself, so removing it leaves several boundary loops");
  }
  return Status{};
}

}  // namespace

Status DropPatchVertex(CornerTable& table) {
  if (Status valid = ValidateCornerTable(table); !valid.Ok()) return valid;
  if (table.Positions.empty()) return NoPatch("the table has no vertex 0 to drop");
  if (Status patch = CheckPatchVertex(table); !patch.Ok()) return patch;
  const int64_t triangles = table.TriangleCount();
  // New numbers of the triangles kept, -1 for the others.
  std::vector<int32_t> kept(static_cast<size_t>(triangles), -1);
  int32_t count = 0;
  for (int64_t t = 0; t < triangles; ++t) {
    const int32_t* v = &table.Vertices[3 * static_cast<size_t>(t)];
    if (!IsUnreached(table, t) && v[0] != 0 && v[1] != 0 && v[2] != 0) kept[static_cast<size_t>(t)] = count++;
  }
  CornerTable out;
  out.Vertices.reserve(3 * static_cast<size_t>(count));
  out.Opposites.reserve(3 * static_cast<size_t>(count));
  for (int64_t t = 0; t < triangles; ++t) {
    if (kept[static_cast<size_t>(t)] < 0) continue;
    for (int64_t c = 3 * t; c < 3 * t + 3; ++c) {
      out.Vertices.push_back(table.Vertices[static_cast<size_t>(c)] - 1);
      const int32_t o = table.Opposites[static_cast<size_t>(c)];
      const int32_t to = kept[static_cast<size_t>(TriangleOf(o))];
      out.Opposites.push_back(to >= 0 ? 3 * to + o % 3 : BORDER_FREE);
    }
  }
  out.Positions.assign(table.Positions.begin() + 1, table.Positions.end());
  table = std::move(out);
  return Status{};
}

}  // namespace tavrelon
