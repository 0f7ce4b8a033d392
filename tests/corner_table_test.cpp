#include <gtest/gtest.h>

#include "decoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using V = std::vector<int32_t>;

TEST(CornerOperators, StepWithinTriangleAndTruncateTowardZero) {
  struct Case {
    int32_t c, next, prev, triangle;
  };
  for (const Case& k : {Case{0, 1, 2, 0}, Case{1, 2, 0, 0}, Case{2, 0, 1, 0}, Case{3, 4, 5, 1},
                        Case{5, 3, 4, 1}}) {
    EXPECT_EQ(NextCorner(k.c), k.next) << k.c;
    EXPECT_EQ(PrevCorner(k.c), k.prev) << k.c;
    EXPECT_EQ(TriangleOf(k.c), k.triangle) << k.c;
  }
  // Markers: the border ones land on the seed triangle, CORNER_UNSET on none.
  EXPECT_EQ(TriangleOf(BORDER_FREE), 0);
  EXPECT_EQ(TriangleOf(BORDER_TO_ZIP), 0);
  EXPECT_EQ(TriangleOf(CORNER_UNSET), -1);
  EXPECT_EQ(NextCorner(-1), 0);
  EXPECT_EQ(BORDER_FREE, -1);
  EXPECT_EQ(BORDER_TO_ZIP, -2);
  EXPECT_EQ(CORNER_UNSET, -3);
}

TEST(AllocateTables, LaysDownSeedTriangleAndClearsTheRest) {
  DecoderState state;
  testing::ReadTexts(state, "MANIFOLD\n3\nE\n", testing::Points(4));
  AllocateTables(state);
  EXPECT_EQ(state.VertexTable, (V{0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state.OppositeTable, (V{-1, -1, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3}));
  EXPECT_EQ(state.TriangleVisited, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(state.VertexPlaced, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(state.OutputVertices.size(), 4u);
  EXPECT_EQ(RightCorner(2, state.OppositeTable.data()), BORDER_FREE);
  EXPECT_EQ(LeftCorner(2, state.OppositeTable.data()), BORDER_FREE);
}

TEST(AllocateTables, EmptyVertexListGivesEmptyPerVertexArrays) {
  DecoderState state;
  state.ClersList = {'R'};
  AllocateTables(state);
  EXPECT_TRUE(state.VertexPlaced.empty());
  EXPECT_TRUE(state.OutputVertices.empty());
  EXPECT_EQ(state.VertexTable.size(), 6u);
}

}  // namespace
}  // namespace tavrelon
