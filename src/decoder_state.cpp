#include <algorithm>

#include "decoder.h"

namespace tavrelon {

namespace {
// Total steps all walks of one decode may take, per corner. Each successful
// zip closes the vertex it turns about, so a valid stream walks every corner a
// few times; this bound only stops tables that crafted input made cyclic.
constexpr int64_t kWalkStepsPerCorner = 64;
}  // namespace

void AllocateTables(DecoderState& state) {
  const int64_t triangles = static_cast<int64_t>(state.ClersList.size()) + 1;
  if (triangles > kMaxTriangles) throw DecodeError("Too many triangles\n");
  const size_t corners = static_cast<size_t>(3 * triangles);
  const size_t vertices = state.InputVertices.size();

  state.VertexTable.assign(corners, 0);
  state.OppositeTable.assign(corners, CORNER_UNSET);
  state.VertexTable[0] = 0;
  state.VertexTable[1] = 2;
  state.VertexTable[2] = 1;
  state.OppositeTable[0] = BORDER_FREE;
  state.OppositeTable[1] = BORDER_FREE;
  state.TriangleVisited.assign(static_cast<size_t>(triangles), 0);
  state.VertexPlaced.assign(vertices, 0);
  // Entries the vertex pass never reaches are written as zeros.
  state.OutputVertices.assign(vertices, Point3{0, 0, 0});

  state.WalkBudget = kWalkStepsPerCorner * static_cast<int64_t>(corners) + (1 << 20);
  // One entry per S still waiting for its second branch.
  const auto splits = std::count(state.ClersList.begin(), state.ClersList.end(), 'S');
  state.WorkStack.clear();
  state.WorkStack.reserve(static_cast<size_t>(splits));
}

}  // namespace tavrelon
