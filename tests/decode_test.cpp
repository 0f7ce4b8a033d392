#include <gtest/gtest.h>

#include "decoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using V = std::vector<int32_t>;

const V kTetraVertices{0, 2, 1, 3, 2, 0, 1, 3, 0, 2, 3, 1};
const V kTetraOpposites{10, 7, 3, 2, 6, 11, 4, 1, 9, 8, 0, 5};

// Reads the texts, allocates and decodes from corner 2.
void Decode(DecoderState& state, std::string_view clers, int points, std::string_view handles = "") {
  testing::ReadTexts(state, clers, testing::Points(points), handles);
  AllocateTables(state);
  DecodeClers(state, 2);
}

std::string DecodeFailure(std::string_view clers, int points, std::string_view handles = "") {
  DecoderState state;
  try {
    Decode(state, clers, points, handles);
  } catch (const DecodeError& error) {
    return error.what();
  }
  return "";
}

TEST(DecodeClers, TetrahedronZipsClosedFromItsLastTriangle) {
  struct Snapshot {
    V vertices, opposites;
  } beforeStitch;
  DecoderState state;
  state.OfferContext = &beforeStitch;
  // The offer of corner 11 comes right before StitchBorder(11).
  state.OfferHook = [](void* context, DecoderState& s, int32_t corner) {
    if (corner == 11) *static_cast<Snapshot*>(context) = {s.VertexTable, s.OppositeTable};
  };
  Decode(state, "MANIFOLD\n3\nE\n", 4);
  EXPECT_EQ(beforeStitch.vertices, (V{0, 2, 1, 3, 2, 0, 0, 3, 0, 0, 3, 0}));
  EXPECT_EQ(beforeStitch.opposites, (V{-1, -1, 3, 2, 6, -1, 4, -2, 9, 8, -2, -2}));
  EXPECT_EQ(state.VertexTable, kTetraVertices);
  EXPECT_EQ(state.OppositeTable, kTetraOpposites);
  EXPECT_EQ(state.LastTriangle, 3);
  EXPECT_EQ(state.LastVertex, 3);
}

TEST(StitchBorder, ChainsThreeZipsFromTheTetrahedronsOpenState) {
  DecoderState state;
  state.VertexTable = {0, 2, 1, 3, 2, 0, 0, 3, 0, 0, 3, 0};
  state.OppositeTable = {-1, -1, 3, 2, 6, -1, 4, -2, 9, 8, -2, -2};
  state.WalkBudget = 1000;
  StitchBorder(state, 11);
  EXPECT_EQ(state.VertexTable, kTetraVertices);
  EXPECT_EQ(state.OppositeTable, kTetraOpposites);
}

TEST(StitchBorder, WalkEndingOnUnsetOrWaitingEdgeChangesNothing) {
  for (int32_t end : {CORNER_UNSET, BORDER_TO_ZIP}) {
    DecoderState state;
    state.VertexTable = {0, 2, 1, 3, 2, 0, 0, 3, 0, 0, 3, 0};
    state.OppositeTable = {-1, -1, 3, 2, 6, end, 4, -2, 9, 8, -2, -2};
    state.WalkBudget = 1000;
    const V vertices = state.VertexTable, opposites = state.OppositeTable;
    StitchBorder(state, 11);
    EXPECT_EQ(state.VertexTable, vertices) << end;
    EXPECT_EQ(state.OppositeTable, opposites) << end;
  }
}

TEST(DecodeClers, ClosedEightTriangleMeshWithSplit) {
  DecoderState state;
  Decode(state, "MANIFOLD\n4\nC\nS\nE\nE\n", 6);
  EXPECT_EQ(state.VertexTable, (V{0, 2, 1, 3, 2, 0, 4, 3, 0, 1, 4, 0, 5, 4, 1, 3, 5, 1, 2, 3, 1, 4, 5, 3}));
  EXPECT_EQ(state.OppositeTable,
            (V{19, 10, 3, 2, 6, 20, 4, 9, 22, 7, 1, 12, 11, 15, 23, 13, 18, 21, 16, 0, 5, 17, 8, 14}));
  EXPECT_EQ(state.LastTriangle, 7);
  EXPECT_EQ(state.LastVertex, 5);
}

TEST(MatchHandle, UsesOnlyTheCurrentPairInOrder) {
  struct Case {
    const char* name;
    const char* handles;
    int32_t cursor;
  };
  // In the tetrahedron corner 11's partner is corner 5; the glued pair's walks
  // then close the rest, the second coming round to corner 11 itself.
  for (const Case& k : {Case{"pair matched", "5 11", 2}, Case{"later pair not searched", "0 99\n5 11", 0},
                        Case{"odd count leaves last entry unused", "5", 0},
                        Case{"pair after the used one is never checked", "5 11 999 3", 2}}) {
    DecoderState state;
    Decode(state, "MANIFOLD\n3\nE\n", 4, k.handles);
    EXPECT_EQ(state.HandleCursor, k.cursor) << k.name;
    EXPECT_EQ(state.VertexTable, kTetraVertices) << k.name;
    EXPECT_EQ(state.OppositeTable, kTetraOpposites) << k.name;
  }
}

TEST(MatchHandle, SplitSideGluedByAPairHasNoSecondBranch) {
  // The S triangle's open side (corner 17) is glued to corner 21's edge by a
  // pair offered by the first branch's E, so the branch's level returns and
  // the last symbol is never read.
  DecoderState state;
  Decode(state, "MANIFOLD\n4\nC\nS\nE\nE\n", 6, "17 20");
  EXPECT_EQ(state.OppositeTable[17], 20);
  EXPECT_EQ(state.OppositeTable[20], 17);
  EXPECT_EQ(state.HandleCursor, 2);
  EXPECT_EQ(state.LastTriangle, 6);
  EXPECT_EQ(state.OppositeTable[21], CORNER_UNSET);
}

TEST(DecodeClers, BadStreamsEndWithTheirMessage) {
  struct Case {
    const char* name;
    const char* clers;
    int points;
    const char* handles;
    const char* message;
  };
  for (const Case& k : {
           Case{"no closing E", "MANIFOLD\n3\nC\n", 10, "", "Not enough clers symbols\n"},
           Case{"only the fan prefix", "MANIFOLD\n2\n", 10, "", "Not enough clers symbols\n"},
           Case{"C beyond the points", "MANIFOLD\n3\nC\nE\n", 4, "", "Not enough vertices\n"},
           Case{"handle corner past the table", "MANIFOLD\n3\nE\n", 4, "12 11", "Invalid handle corner\n"},
           Case{"negative handle corner", "MANIFOLD\n3\nE\n", 4, "-1 10", "Invalid handle corner\n"},
       }) {
    EXPECT_EQ(DecodeFailure(k.clers, k.points, k.handles), k.message) << k.name;
  }
}

TEST(DecodeClers, OtherBytesCreateTheirTriangleOnly) {
  DecoderState state;
  // "e" is no symbol: its triangle is attached and decoding goes on past it.
  Decode(state, "MANIFOLD\n3\ne\nE\n", 4);
  EXPECT_EQ(state.LastTriangle, 4);
  EXPECT_EQ(state.VertexTable[9], 0);
  EXPECT_EQ(state.OppositeTable[11], CORNER_UNSET);
}

TEST(DecodeClers, SymbolsAfterTheOutermostReturnStayUnread) {
  DecoderState state;
  Decode(state, "MANIFOLD\n3\nE\nC\nC\n", 6);
  EXPECT_EQ(state.LastTriangle, 3);
  EXPECT_EQ(state.ClersList.size(), 5u);
  EXPECT_EQ(std::vector<int32_t>(state.OppositeTable.begin() + 12, state.OppositeTable.end()), V(6, CORNER_UNSET));
}

TEST(DecodeClers, MillionNestedSplitsRunToTheirEnd) {
  constexpr int kDepth = 1000000;
  std::string clers = "MANIFOLD\n2\n";
  for (int i = 0; i < kDepth; ++i) clers += "S\n";
  for (int i = 0; i <= kDepth; ++i) clers += "E\n";
  DecoderState state;
  Decode(state, clers, 3);
  EXPECT_EQ(state.LastTriangle, 2 * kDepth + 2);
}

TEST(DecodeClers, InconsistentHandlesCannotMakeAWalkRunForever) {
  // These pairs glue the last triangle's edges to seed edges that run the
  // same way, so a turn about a vertex cycles without meeting a border.
  EXPECT_EQ(DecodeFailure("MANIFOLD\n3\nE\n", 4, "0 10 1 11"), "Invalid mesh connectivity\n");
}

}  // namespace
}  // namespace tavrelon
