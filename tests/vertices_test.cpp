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

TEST(PlaceVertices, MarkersAsNeighboursCountAsVisited) {
  // Triangle 1 hangs off the seed with hand-set neighbours; triangle 2 is an
  // unvisited triangle that a walk may turn into.
  struct Case {
    const char* name;
    int32_t tip;  // vertex at corner 3; 1 is already placed by the seed step
    int32_t right, left;  // entries of corners 4 and 5
    int32_t lastVertex;
    uint8_t visited2;
  };
  for (const Case& k : {
           Case{"step onto a border ends the walk", 3, BORDER_FREE, BORDER_TO_ZIP, 3, 0},
           Case{"both border neighbours: return", 1, BORDER_FREE, BORDER_TO_ZIP, 2, 0},
           Case{"unset right counts as visited: turn left", 1, CORNER_UNSET, 6, 2, 1},
           Case{"border left: turn right", 1, 6, BORDER_FREE, 2, 1},
       }) {
    DecoderState state;
    state.InputVertices.assign(4, Point3{1, 2, 3});
    state.ClersList = {'C', 'C'};
    AllocateTables(state);
    state.OppositeTable[2] = 3;
    state.OppositeTable[3] = 2;
    state.VertexTable[3] = k.tip;
    state.VertexTable[4] = 2;
    state.VertexTable[5] = 0;
    state.OppositeTable[4] = k.right;
    state.OppositeTable[5] = k.left;
    // Triangle 2 is closed off on all sides but the one it was entered by.
    state.VertexTable[6] = 1;
    state.OppositeTable[6] = 4;
    state.OppositeTable[7] = BORDER_FREE;
    state.OppositeTable[8] = BORDER_FREE;
    PlaceSeedVertices(state);
    EXPECT_EQ(state.LastVertex, k.lastVertex) << k.name;
    EXPECT_EQ(state.TriangleVisited[1], 1) << k.name;
    EXPECT_EQ(state.TriangleVisited[2], k.visited2) << k.name;
  }
}

TEST(PlaceVertices, PatchCentreMetAgainNeedsAnotherEntry) {
  // Vertex 0 of a patch is not marked by the seed step: a walk that stands
  // on it places it again, which needs one more entry than there are points.
  DecoderState state;
  testing::ReadTexts(state, "TPATCH\n3\nE\n", testing::Points(4));
  AllocateTables(state);
  DecodeClers(state, 2);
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
