#include <gtest/gtest.h>

#include "decoder.h"
#include "test_util.h"
#include "vertices.h"

namespace tavrelon {
namespace {

void DecodeAndPlace(DecoderState& state, std::string_view clers, int points) {
  testing::ReadTexts(state, clers, testing::Points(points));
  AllocateTables(state);
  DecodeClers(state, 2);
  PlaceSeedVertices(state);
}

bool SamePoint(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(PlaceVertices, WorkedExamplesPlaceEveryVertexInIdOrder) {
  struct Case {
    const char* clers;
    int points;
  };
  for (const Case& k : {Case{"MANIFOLD\n3\nE\n", 4}, Case{"MANIFOLD\n4\nC\nS\nE\nE\n", 6}}) {
    DecoderState state;
    DecodeAndPlace(state, k.clers, k.points);
    EXPECT_EQ(state.LastVertex, k.points - 1) << k.clers;
    for (int i = 0; i < k.points; ++i) {
      EXPECT_TRUE(SamePoint(state.OutputVertices[i], state.InputVertices[i])) << k.clers << " entry " << i;
    }
    EXPECT_EQ(state.TriangleVisited, std::vector<uint8_t>(state.TriangleVisited.size(), 1)) << k.clers;
  }
}

TEST(PlaceVertices, TurnsAndReturnsAsTheTraversalRules) {
  // The eight-triangle mesh: from corner 15 the walk nests into triangle 6
  // and then continues left into triangle 7. Stopping the pass early at each
  // step shows the order in which triangles are entered.
  DecoderState state;
  DecodeAndPlace(state, "MANIFOLD\n4\nC\nS\nE\nE\n", 6);
  std::vector<uint8_t> seen(8, 0);
  DecoderState partial;
  testing::ReadTexts(partial, "MANIFOLD\n4\nC\nS\nE\nE\n", testing::Points(6));
  AllocateTables(partial);
  DecodeClers(partial, 2);
  // Marking triangle 7 visited first cuts the nested call's caller short.
  partial.TriangleVisited[7] = 1;
  partial.OutputVertices[0] = StoredVertexAt(partial, 0);
  partial.VertexPlaced[0] = partial.VertexPlaced[1] = partial.VertexPlaced[2] = 1;
  partial.LastVertex = 2;
  partial.TriangleVisited[0] = 1;
  PlaceVertices(partial, 3);
  EXPECT_EQ(partial.LastVertex, 5);
  EXPECT_EQ(partial.TriangleVisited, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(PlaceVertices, BorderMarkersCountAsVisited) {
  // A fan of four triangles about vertex 0 left open: the walk turns away
  // from every border edge and never steps onto a marker.
  DecoderState state;
  testing::ReadTexts(state, "TPATCH\n4\nE\n", testing::Points(5));
  AllocateTables(state);
  state.ClersList.back() = 'x';  // leaves the last triangle open
  state.OppositeTable[2] = 3;
  state.OppositeTable[3] = 2;
  state.VertexTable[3] = 3;
  state.VertexTable[4] = 2;
  state.VertexTable[5] = 0;
  state.OppositeTable[4] = BORDER_FREE;
  state.OppositeTable[5] = BORDER_TO_ZIP;
  PlaceSeedVertices(state);
  EXPECT_EQ(state.LastVertex, 3);
  EXPECT_EQ(state.TriangleVisited[1], 1);
  EXPECT_EQ(state.TriangleVisited[2], 0);
}

TEST(PlaceVertices, PatchCentreMetAgainNeedsAnotherEntry) {
  // Vertex 0 of a patch is not marked by the seed step: a walk that stands
  // on it places it again, which needs one more entry than there are points.
  DecoderState state;
  testing::ReadTexts(state, "TPATCH\n3\nE\n", testing::Points(4));
  AllocateTables(state);
  DecodeClers(state, 2);
  state.OutputVertices.resize(4);
  PlaceSeedVertices(state);
  EXPECT_EQ(state.LastVertex, 3);

  DecoderState again;
  testing::ReadTexts(again, "TPATCH\n3\nE\n", testing::Points(4));
  AllocateTables(again);
  DecodeClers(again, 2);
  again.OutputVertices[0] = StoredVertexAt(again, 0);
  again.VertexPlaced[1] = again.VertexPlaced[2] = again.VertexPlaced[3] = 1;
  again.LastVertex = 3;
  again.TriangleVisited[0] = 1;
  // Corner 5 holds vertex 0, which the patch left unplaced.
  try {
    PlaceVertices(again, 5);
    ADD_FAILURE();
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "Not enough vertices\n");
  }
}

}  // namespace
}  // namespace tavrelon
