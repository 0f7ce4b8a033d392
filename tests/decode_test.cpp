#include <gtest/gtest.h>

#include "decoder/decode.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using V = std::vector<int32_t>;

const V kTetraVertices{0, 2, 1, 3, 2, 0, 1, 3, 0, 2, 3, 1};
const V kTetraOpposites{10, 7, 3, 2, 6, 11, 4, 1, 9, 8, 0, 5};

// Reads the texts, allocates and decodes from corner 2.
void Decode(testing::Decoding& d, std::string_view clers, int points, std::string_view handles = "",
            DecodeObserver* observer = nullptr) {
  d.mesh = testing::ReadTexts(clers, testing::Points(points), handles);
  d.Connectivity(observer);
}

ErrorCode FailureOf(std::string_view clers, int points, std::string_view handles = "") {
  testing::Decoding d;
  try {
    Decode(d, clers, points, handles);
  } catch (const Failure& failure) {
    return failure.What.Code;
  }
  return ErrorCode::None;
}

// A decode of the open tetrahedron's tables: StitchBorder alone, walks bounded.
struct OpenTables {
  DecodeContext context;
  V vertices, opposites;
  explicit OpenTables(V v, V o) : vertices(std::move(v)), opposites(std::move(o)) {
    context.VertexTable = vertices.data();
    context.OppositeTable = opposites.data();
    context.Triangles = static_cast<int64_t>(vertices.size() / 3);
    context.WalkBudget = 1000;
  }
};

TEST(DecodeClers, TetrahedronZipsClosedFromItsLastTriangle) {
  // The offer of corner 11 comes right before StitchBorder(11).
  struct Snapshot : DecodeObserver {
    V vertices, opposites;
    int64_t corners = 12;
    bool HandleDue(int32_t corner, const int32_t* vertex, const int32_t* opposite, int32_t&) override {
      if (corner == 11) {
        vertices.assign(vertex, vertex + corners);
        opposites.assign(opposite, opposite + corners);
      }
      return false;
    }
  } beforeStitch;
  testing::Decoding d;
  Decode(d, "MANIFOLD\n3\nE\n", 4, "", &beforeStitch);
  EXPECT_EQ(beforeStitch.vertices, (V{0, 2, 1, 3, 2, 0, 0, 3, 0, 0, 3, 0}));
  EXPECT_EQ(beforeStitch.opposites, (V{-1, -1, 3, 2, 6, -1, 4, -2, 9, 8, -2, -2}));
  EXPECT_EQ(d.table.Vertices, kTetraVertices);
  EXPECT_EQ(d.table.Opposites, kTetraOpposites);
  EXPECT_EQ(d.context.LastTriangle, 3);
  EXPECT_EQ(d.context.LastVertex, 3);
}

TEST(StitchBorder, ChainsThreeZipsFromTheTetrahedronsOpenState) {
  OpenTables open({0, 2, 1, 3, 2, 0, 0, 3, 0, 0, 3, 0}, {-1, -1, 3, 2, 6, -1, 4, -2, 9, 8, -2, -2});
  StitchBorder(open.context, 11);
  EXPECT_EQ(open.vertices, kTetraVertices);
  EXPECT_EQ(open.opposites, kTetraOpposites);
}

TEST(StitchBorder, WalkEndingOnUnsetOrWaitingEdgeChangesNothing) {
  for (int32_t end : {CORNER_UNSET, BORDER_TO_ZIP}) {
    OpenTables open({0, 2, 1, 3, 2, 0, 0, 3, 0, 0, 3, 0}, {-1, -1, 3, 2, 6, end, 4, -2, 9, 8, -2, -2});
    const V vertices = open.vertices, opposites = open.opposites;
    StitchBorder(open.context, 11);
    EXPECT_EQ(open.vertices, vertices) << end;
    EXPECT_EQ(open.opposites, opposites) << end;
  }
}

TEST(DecodeClers, ClosedEightTriangleMeshWithSplit) {
  testing::Decoding d;
  Decode(d, "MANIFOLD\n4\nC\nS\nE\nE\n", 6);
  EXPECT_EQ(d.table.Vertices, (V{0, 2, 1, 3, 2, 0, 4, 3, 0, 1, 4, 0, 5, 4, 1, 3, 5, 1, 2, 3, 1, 4, 5, 3}));
  EXPECT_EQ(d.table.Opposites,
            (V{19, 10, 3, 2, 6, 20, 4, 9, 22, 7, 1, 12, 11, 15, 23, 13, 18, 21, 16, 0, 5, 17, 8, 14}));
  EXPECT_EQ(d.context.LastTriangle, 7);
  EXPECT_EQ(d.context.LastVertex, 5);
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
    testing::Decoding d;
    Decode(d, "MANIFOLD\n3\nE\n", 4, k.handles);
    EXPECT_EQ(d.context.HandleCursor, k.cursor) << k.name;
    EXPECT_EQ(d.table.Vertices, kTetraVertices) << k.name;
    EXPECT_EQ(d.table.Opposites, kTetraOpposites) << k.name;
  }
}

TEST(MatchHandle, SplitSideGluedByAPairHasNoSecondBranch) {
  // The S triangle's open side (corner 17) is glued to corner 21's edge by a
  // pair offered by the first branch's E, so the branch's level returns and
  // the last symbol is never read.
  testing::Decoding d;
  Decode(d, "MANIFOLD\n4\nC\nS\nE\nE\n", 6, "17 20");
  EXPECT_EQ(d.table.Opposites[17], 20);
  EXPECT_EQ(d.table.Opposites[20], 17);
  EXPECT_EQ(d.context.HandleCursor, 2);
  EXPECT_EQ(d.context.LastTriangle, 6);
  EXPECT_EQ(d.table.Opposites[21], CORNER_UNSET);
}

TEST(DecodeClers, BadStreamsEndWithTheirMessage) {
  struct Case {
    const char* name;
    const char* clers;
    int points;
    const char* handles;
    ErrorCode code;
  };
  for (const Case& k : {
           Case{"no closing E", "MANIFOLD\n3\nC\n", 10, "", ErrorCode::NotEnoughClers},
           Case{"only the fan prefix", "MANIFOLD\n2\n", 10, "", ErrorCode::NotEnoughClers},
           Case{"C beyond the points", "MANIFOLD\n3\nC\nE\n", 4, "", ErrorCode::NotEnoughVertices},
           Case{"handle corner past the table", "MANIFOLD\n3\nE\n", 4, "12 11", ErrorCode::InvalidHandleCorner},
           Case{"negative handle corner", "MANIFOLD\n3\nE\n", 4, "-1 10", ErrorCode::InvalidHandleCorner},
       }) {
    EXPECT_EQ(FailureOf(k.clers, k.points, k.handles), k.code) << k.name;
  }
}

TEST(DecodeClers, OtherBytesCreateTheirTriangleOnly) {
  testing::Decoding d;
  // "e" is no symbol: its triangle is attached and decoding goes on past it.
  Decode(d, "MANIFOLD\n3\ne\nE\n", 4);
  EXPECT_EQ(d.context.LastTriangle, 4);
  EXPECT_EQ(d.table.Vertices[9], 0);
  EXPECT_EQ(d.table.Opposites[11], CORNER_UNSET);
}

TEST(DecodeClers, SymbolsAfterTheOutermostReturnStayUnread) {
  testing::Decoding d;
  Decode(d, "MANIFOLD\n3\nE\nC\nC\n", 6);
  EXPECT_EQ(d.context.LastTriangle, 3);
  EXPECT_EQ(TriangleCountOf(d.mesh), 6);
  EXPECT_EQ(std::vector<int32_t>(d.table.Opposites.begin() + 12, d.table.Opposites.end()), V(6, CORNER_UNSET));
}

TEST(DecodeClers, MillionNestedSplitsRunToTheirEnd) {
  constexpr int kDepth = 1000000;
  std::string clers = "MANIFOLD\n2\n";
  for (int i = 0; i < kDepth; ++i) clers += "S\n";
  for (int i = 0; i <= kDepth; ++i) clers += "E\n";
  testing::Decoding d;
  Decode(d, clers, 3);
  EXPECT_EQ(d.context.LastTriangle, 2 * kDepth + 2);
}

TEST(DecodeClers, InconsistentHandlesCannotMakeAWalkRunForever) {
  // These pairs glue the last triangle's edges to seed edges that run the
  // same way, so a turn about a vertex cycles without meeting a border.
  EXPECT_EQ(FailureOf("MANIFOLD\n3\nE\n", 4, "0 10 1 11"), ErrorCode::InvalidConnectivity);
}

}  // namespace
}  // namespace tavrelon
