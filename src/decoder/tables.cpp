#include "decoder/tables.h"

#include <algorithm>

#include "failure.h"

namespace tavrelon {

namespace {

// Total steps all walks of one decode may take, per corner. Each successful
// zip closes the vertex it turns about, so a valid stream walks every corner a
// few times; this bound only stops tables that crafted input made cyclic.
constexpr int64_t kWalkStepsPerCorner = 64;

}  // namespace

void AllocateTables(DecodeContext& context, CornerTable& table, int64_t triangles, int64_t points, int64_t splits) {
  CheckSeedAndFanPoints(context.FanSize, points);
  AllocateConnectivity(context, table, triangles, splits);
  AllocateVertexTables(context, table, points);
}

void FillOpposites(std::vector<int32_t>& opposites, int64_t triangles) {
  opposites.assign(static_cast<size_t>(3 * triangles), CORNER_UNSET);
}

void AllocateConnectivity(DecodeContext& context, CornerTable& table, int64_t triangles, int64_t splits,
                          OppositesFill opposites) {
  if (triangles > kMaxTriangles) Fail(ErrorCode::TooManyTriangles);
  const size_t corners = static_cast<size_t>(3 * triangles);
  context.Triangles = triangles;

  table.Vertices.assign(corners, 0);
  if (opposites.Await != nullptr) {
    opposites.Await(opposites.Argument);
  } else {
    FillOpposites(table.Opposites, triangles);
  }
  table.Vertices[0] = 0;
  table.Vertices[1] = 2;
  table.Vertices[2] = 1;
  table.Opposites[0] = BORDER_FREE;
  table.Opposites[1] = BORDER_FREE;
  context.VertexTable = table.Vertices.data();
  context.OppositeTable = table.Opposites.data();
  context.TriangleVisited.assign(static_cast<size_t>(triangles), false);

  context.WalkBudget = kWalkStepsPerCorner * static_cast<int64_t>(corners) + (1 << 20);
  // One entry per S still waiting for its second branch; the vertex pass
  // needs one per triangle at most, and reserves its own.
  context.WorkStack.clear();
  context.WorkStack.reserve(static_cast<size_t>(splits));
}

void AllocateVertexTables(DecodeContext& context, CornerTable& table, int64_t points) {
  const size_t vertices = static_cast<size_t>(points);
  context.Points = points;
  context.VertexPlaced.assign(vertices, false);
  // Entries the vertex pass never reaches are written as zeros.
  table.Positions.assign(vertices, Point3{0, 0, 0});
}

void StartDecode(const EncodedMesh& mesh, DecodeContext& context, CornerTable& table) {
  context.MeshType = mesh.MeshType;
  context.FanSize = mesh.FanSize;
  context.HandleList = mesh.Handles;
  int64_t splits = 0;
  for (char s : mesh.Symbols) splits += s == 'S';
  AllocateTables(context, table, TriangleCountOf(mesh), static_cast<int64_t>(mesh.Positions.size()), splits);
}

}  // namespace tavrelon
