// The vertex pass: positions in the order a traversal of the decoded
// triangles first stands on each vertex.
#include "decoder.h"

namespace tavrelon {

void PlaceSeedVertices(DecodeContext& context, std::span<const Point3> positions, Point3* out) {
  const int32_t* vertex = context.VertexTable;
  auto& placed = context.VertexPlaced;
  out[0] = positions[static_cast<size_t>(vertex[0])];
  // A patch's vertex 0 closes its boundary and is placed again where met.
  if (context.MeshType == MANIFOLD) placed[0] = true;
  out[1] = positions[static_cast<size_t>(vertex[2])];
  placed[1] = true;
  out[2] = positions[static_cast<size_t>(vertex[1])];
  placed[2] = true;
  context.LastVertex = 2;
  context.TriangleVisited[0] = true;
  PlaceVertices(context, context.OppositeTable[2], positions, out);
}

// The recursion of the traversal runs on WorkStack: a frame is the corner at
// which a call waits for its nested call to return.
void PlaceVertices(DecodeContext& context, int32_t c, std::span<const Point3> positions, Point3* out) {
  const int32_t* opposite = context.OppositeTable;
  const int32_t* vertex = context.VertexTable;
  auto& visited = context.TriangleVisited;
  auto& placed = context.VertexPlaced;
  const int64_t lastEntry = static_cast<int64_t>(positions.size()) - 1;
  auto& frames = context.WorkStack;
  frames.clear();
  // Each nested call enters a triangle not yet visited.
  frames.reserve(context.TriangleVisited.size());

  // A marker as neighbour counts as visited, as the seed triangle that
  // TriangleOf maps the border markers to is.
  auto isSet = [&](int32_t corner) { return corner < 0 || visited[static_cast<size_t>(TriangleOfCorner(corner))]; };

  for (;;) {
    bool walking = c >= 0;
    while (walking) {
      visited[static_cast<size_t>(TriangleOfCorner(c))] = true;
      const int32_t v = vertex[c];
      if (!placed[static_cast<size_t>(v)]) {
        if (context.LastVertex >= lastEntry) {
          throw DecodeFailure{ErrorCode::NotEnoughVertices, int64_t{context.LastVertex} + 2, lastEntry + 1};
        }
        out[++context.LastVertex] = positions[static_cast<size_t>(v)];
        placed[static_cast<size_t>(v)] = true;
        c = opposite[NextOf(c)];
        // A step onto a border ends the walk, as a visited neighbour would.
        walking = c >= 0;
        continue;
      }
      const int32_t right = opposite[NextOf(c)];
      const int32_t left = opposite[PrevOf(c)];
      const bool rightSet = isSet(right);
      const bool leftSet = isSet(left);
      if (rightSet && leftSet) {
        walking = false;
      } else if (rightSet) {
        c = left;
      } else if (leftSet) {
        c = right;
      } else {
        frames.push_back(c);
        c = right;
      }
    }
    // The current call returns; its caller goes on to the left, unless the
    // nested call already got there.
    for (;;) {
      if (frames.empty()) return;
      c = opposite[PrevOf(frames.back())];
      frames.pop_back();
      if (!isSet(c)) break;
    }
  }
}

}  // namespace tavrelon
