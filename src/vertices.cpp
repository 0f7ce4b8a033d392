#include "vertices.h"

namespace tavrelon {

Point3 StoredVertexAt(const DecoderState& state, int32_t c) {
  return state.InputVertices[static_cast<size_t>(state.VertexTable[static_cast<size_t>(c)])];
}

void PlaceSeedVertices(DecoderState& state) {
  if (state.OutputVertices.size() < 3) throw DecodeError("Not enough vertices\n");
  state.OutputVertices[0] = StoredVertexAt(state, 0);
  // A patch's vertex 0 closes its boundary and is placed again where met.
  if (state.MeshType == MANIFOLD) state.VertexPlaced[0] = 1;
  state.OutputVertices[1] = StoredVertexAt(state, 2);
  state.VertexPlaced[1] = 1;
  state.OutputVertices[2] = StoredVertexAt(state, 1);
  state.VertexPlaced[2] = 1;
  state.LastVertex = 2;
  state.TriangleVisited[0] = 1;
  PlaceVertices(state, state.OppositeTable[2]);
}

// The recursion of the traversal runs on WorkStack: a frame is the corner at
// which a call waits for its nested call to return.
void PlaceVertices(DecoderState& state, int32_t c) {
  const int32_t* opposite = state.OppositeTable.data();
  const int32_t* vertex = state.VertexTable.data();
  uint8_t* visited = state.TriangleVisited.data();
  uint8_t* placed = state.VertexPlaced.data();
  const int64_t lastEntry = static_cast<int64_t>(state.OutputVertices.size()) - 1;
  auto& frames = state.WorkStack;
  frames.clear();
  // Each nested call enters a triangle not yet visited.
  frames.reserve(state.TriangleVisited.size());

  // A marker as neighbour counts as visited, as the seed triangle that
  // TriangleOf maps the border markers to is.
  auto isSet = [&](int32_t corner) { return corner < 0 || visited[TriangleOf(corner)] != 0; };

  for (;;) {
    bool walking = c >= 0;
    while (walking) {
      visited[TriangleOf(c)] = 1;
      const int32_t v = vertex[c];
      if (placed[v] == 0) {
        if (state.LastVertex >= lastEntry) throw DecodeError("Not enough vertices\n");
        state.OutputVertices[static_cast<size_t>(++state.LastVertex)] = state.InputVertices[static_cast<size_t>(v)];
        placed[v] = 1;
        c = RightCorner(c, opposite);
        // A step onto a border ends the walk, as a visited neighbour would.
        walking = c >= 0;
        continue;
      }
      const int32_t right = RightCorner(c, opposite);
      const int32_t left = LeftCorner(c, opposite);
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
      c = LeftCorner(frames.back(), opposite);
      frames.pop_back();
      if (!isSet(c)) break;
    }
  }
}

}  // namespace tavrelon
