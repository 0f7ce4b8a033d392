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

void CheckDecodeCounts(const DecodeCounts& counts) {
  CheckSeedAndFanPoints(counts.FanSize, counts.Points);
  if (DecodeTriangles(counts.FanSize, counts.Symbols) > kMaxTriangles) Fail(ErrorCode::TooManyTriangles);
}

void FillOpposites(std::vector<int32_t>& opposites, int64_t triangles) {
  opposites.assign(static_cast<size_t>(3 * triangles), CORNER_UNSET);
}

void PrepareDecode(DecodeContext& context, CornerTable& table, const DecodeCounts& counts, OppositesFill opposites) {
  CheckDecodeCounts(counts);
  context.MeshType = counts.MeshType;
  context.FanSize = counts.FanSize;
  context.HandleList = counts.Handles;
  const int64_t triangles = DecodeTriangles(counts.FanSize, counts.Symbols);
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
  context.WorkStack.reserve(static_cast<size_t>(counts.Splits));
  context.Points = counts.Points;
}

void AllocateVertexTables(DecodeContext& context, CornerTable& table, int64_t points) {
  const size_t vertices = static_cast<size_t>(points);
  context.Points = points;
  context.VertexPlaced.assign(vertices, false);
  // Entries the vertex pass never reaches are written as zeros.
  table.Positions.assign(vertices, Point3{0, 0, 0});
}

void StartDecode(const EncodedMesh& mesh, DecodeContext& context, CornerTable& table) {
  DecodeCounts counts;
  counts.MeshType = mesh.MeshType;
  counts.FanSize = mesh.FanSize;
  counts.Symbols = static_cast<int64_t>(mesh.Symbols.size());
  counts.Splits = CountSplits(mesh.Symbols);
  counts.Points = static_cast<int64_t>(mesh.Positions.size());
  counts.Handles = mesh.Handles;
  PrepareDecode(context, table, counts);
  AllocateVertexTables(context, table, counts.Points);
}

}  // namespace tavrelon
