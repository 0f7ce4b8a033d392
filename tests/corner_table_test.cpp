/*
 * Checks the table that holds a decoded mesh: corners 3t to 3t+2 belong to triangle t, Vertices
 * gives the vertex at a corner and Opposites the corner across the facing edge. The first tests
 * fix the index arithmetic and the state from which decoding starts. The later ones take finished
 * tables, change an entry or cut out vertex 0, and read the result from a Status, whereas
 * PrepareDecode reports by throwing Failure. A tetrahedron of four triangles, small enough to
 * trace by hand, supplies many of the expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "decoder/decode.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using V = std::vector<int32_t>;

TEST(CornerOperators, StepWithinTriangleAndTruncateTowardZero) {
  struct Case {
    int32_t c, next, prev, triangle;
  };
  for (const Case& k : {Case{0, 1, 2, 0}, Case{1, 2, 0, 0}, Case{2, 0, 1, 0}, Case{3, 4, 5, 1}, Case{5, 3, 4, 1}}) {
    EXPECT_EQ(NextCorner(k.c), k.next) << k.c;
    EXPECT_EQ(PrevCorner(k.c), k.prev) << k.c;
    EXPECT_EQ(TriangleOf(k.c), k.triangle) << k.c;
  }
  // Markers: the border ones land on the seed triangle, CORNER_UNSET on none.
  EXPECT_EQ(TriangleOf(BORDER_FREE), 0);
  // Division truncates toward zero: -1 / 3 and -2 / 3 give 0, and only at -3 does the result
  // become -1. A border marker must therefore be recognised before its triangle is taken, or it
  // passes for triangle 0.
  EXPECT_EQ(TriangleOf(BORDER_TO_ZIP), 0);
  EXPECT_EQ(TriangleOf(CORNER_UNSET), -1);
  EXPECT_EQ(NextCorner(-1), 0);
  // The expected tables write these markers as bare -1, -2 and -3, so their values are fixed here.
  EXPECT_EQ(BORDER_FREE, -1);
  EXPECT_EQ(BORDER_TO_ZIP, -2);
  EXPECT_EQ(CORNER_UNSET, -3);
}

TEST(StartDecode, LaysDownSeedTriangleAndClearsTheRest) {
  testing::Decoding d;
  d.mesh = testing::ReadTexts("MANIFOLD\n3\nE\n", testing::Points(4));
  // A fan of 3 and one symbol make 4 triangles, hence 12 corners in both arrays.
  StartDecode(d.mesh, d.context, d.table);
  EXPECT_EQ(d.table.Vertices, (V{0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Corners 0 and 1 of the seed are free borders already. Corner 2 stays unset because decoding
  // attaches the next triangle there.
  EXPECT_EQ(d.table.Opposites, (V{-1, -1, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3}));
  EXPECT_EQ(d.context.TriangleVisited, std::vector<bool>(4, false));
  EXPECT_EQ(d.context.VertexPlaced, std::vector<bool>(4, false));
  EXPECT_EQ(d.table.Positions.size(), 4u);
  EXPECT_EQ(RightCorner(2, d.table.Opposites.data()), BORDER_FREE);
  EXPECT_EQ(LeftCorner(2, d.table.Opposites.data()), BORDER_FREE);
}

TEST(PrepareDecode, RefusesBeforeSizingAnything) {
  struct Case {
    const char* name;
    int32_t fan;
    int64_t triangles, points;
    ErrorCode code;
    int64_t needed;
  };
  // The vertices needed are the fan size plus one: 2 gives 3 and 6 gives 7. The last case has the
  // 4 points its fan of 3 needs, so only the triangle count can refuse it, and Needed stays 0.
  for (const Case& k : {Case{"no points", 2, 2, 0, ErrorCode::NotEnoughVertices, 3},
                        Case{"fan needs more", 6, 6, 5, ErrorCode::NotEnoughVertices, 7},
                        Case{"corners beyond 32 bits", 3, kMaxTriangles + 1, 4, ErrorCode::TooManyTriangles, 0}}) {
    DecodeCounts counts;
    counts.FanSize = k.fan;
    // The counts hold symbols, not triangles, so the fan's share is taken off the total: 6
    // triangles with a fan of 6 leave 0 symbols.
    counts.Symbols = k.triangles - DecodeTriangles(k.fan, 0);
    counts.Points = k.points;
    DecodeContext context;
    CornerTable table;
    try {
      PrepareDecode(context, table, counts);
      ADD_FAILURE() << k.name;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.What.Code, k.code) << k.name;
      EXPECT_EQ(failure.What.Needed, k.needed) << k.name;
      // The arrays must still be empty, so that a refused count has cost no allocation.
      EXPECT_TRUE(table.Vertices.empty()) << k.name;
    }
  }
}

TEST(ValidateCornerTable, NamesTheFirstRuleBroken) {
  const V vertices{0, 2, 1, 3, 2, 0, 1, 3, 0, 2, 3, 1};
  const V opposites{10, 7, 3, 2, 6, 11, 4, 1, 9, 8, 0, 5};
  const std::vector<Point3> positions(4, Point3{0, 0, 0});
  struct Case {
    const char* name;
    int corner;   // corner to change, -1 for none
    bool vertex;  // change its vertex, else its opposite
    int32_t value;
    ValidationOptions options;
    const char* found;  // part of the reason, or "" when valid
  };
  // The default options lie between these two: they accept unreached triangles but no borders.
  const ValidationOptions strict{.AllowUnreached = false, .AllowBorders = false};
  const ValidationOptions open{.AllowUnreached = true, .AllowBorders = true};
  for (const Case& k : {
           // Opposite 9 fails for corner 0 because corner 9 points to 8. Vertex 1 at corner 3
           // leaves the pairing whole, but corner 4 then faces edge 0-1 while its opposite, corner
           // 6, faces 0-3. With borders allowed, corner 0 passes as a border and corner 10, which
           // still points to 0, is the one refused.
           Case{"the tetrahedron", -1, false, 0, {}, ""},
           Case{"vertex out of range", 4, true, 4, {}, "vertex 4 is out of range"},
           Case{"not pointing back", 0, false, 9, {}, "does not point back"},
           Case{"own triangle", 0, false, 1, {}, "lies in its own triangle"},
           Case{"edge disagreement", 3, true, 1, {}, "disagree on their edge"},
           Case{"border marker", 0, false, BORDER_FREE, {}, "has no opposite (border marker -1)"},
           Case{"border marker allowed", 0, false, BORDER_FREE, open, "does not point back"},
       }) {
    // A fresh copy for each case keeps its single change from mixing with an earlier one.
    CornerTable table{vertices, opposites, positions};
    if (k.corner >= 0) (k.vertex ? table.Vertices : table.Opposites)[static_cast<size_t>(k.corner)] = k.value;
    const Status status = ValidateCornerTable(table, k.options);
    if (*k.found == '\0') {
      EXPECT_TRUE(status.Ok()) << k.name << ": " << status.Reason;
    } else {
      EXPECT_EQ(status.Code, ErrorCode::InvalidConnectivity) << k.name;
      EXPECT_NE(status.Reason.find(k.found), std::string::npos) << k.name << ": " << status.Reason;
    }
  }
  // A fifth triangle never reached: accepted unless the table must be whole.
  CornerTable longer{vertices, opposites, positions};
  longer.Vertices.insert(longer.Vertices.end(), {0, 0, 0});
  longer.Opposites.insert(longer.Opposites.end(), {CORNER_UNSET, CORNER_UNSET, CORNER_UNSET});
  EXPECT_TRUE(ValidateCornerTable(longer).Ok());
  EXPECT_FALSE(ValidateCornerTable(longer, strict).Ok());
}

// A TPATCH without its added vertex: the triangles off vertex 0 renumbered,
// the ring a border; refused, table unchanged, where vertex 0 closes no
// single loop.
TEST(DropPatchVertex, KeepsThePatchOrRefuses) {
  // The tetrahedron of the end-to-end tests: vertex 0 on three triangles.
  const CornerTable tetra{V{0, 2, 1, 3, 2, 0, 1, 3, 0, 2, 3, 1},
                          V{10, 7, 3, 2, 6, 11, 4, 1, 9, 8, 0, 5},
                          {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  CornerTable table = tetra;
  ASSERT_TRUE(DropPatchVertex(table).Ok());
  // Triangles 0, 1 and 2 touch vertex 0 and go. The last one, (2, 3, 1), stays with each index
  // lowered by one, and its three neighbours are gone, so all its sides become borders.
  EXPECT_EQ(table.Vertices, (V{1, 2, 0}));
  EXPECT_EQ(table.Opposites, (V{BORDER_FREE, BORDER_FREE, BORDER_FREE}));
  EXPECT_EQ(table.Positions.size(), 3u);
  EXPECT_EQ(table.Positions[0].x, 1.0f);

  // The bundled patch: a valid table with borders and one loop left.
  const std::string dir = std::string(TAVRELON_SOURCE_DIR) + "/examples/patch";
  EncodedMesh encoded;
  ASSERT_TRUE(ReadEncodedMesh(dir, encoded).Ok());
  ASSERT_TRUE(Decode(encoded, table).Ok());
  const int64_t before = table.TriangleCount();
  ASSERT_TRUE(DropPatchVertex(table).Ok());
  EXPECT_EQ(before - table.TriangleCount(), encoded.FanSize);
  EXPECT_TRUE(ValidateCornerTable(table, ValidationOptions{.AllowUnreached = false, .AllowBorders = true}).Ok());
  // Each dropped triangle had one edge facing vertex 0, so the border has as many edges as the fan
  // had triangles.
  EXPECT_EQ(std::count(table.Opposites.begin(), table.Opposites.end(), BORDER_FREE), encoded.FanSize);

  struct Refused {
    const char* name;
    CornerTable table;
    ErrorCode code;
    const char* reason;  // a part of it
  };
  CornerTable twice = tetra;
  twice.Vertices[1] = 0;  // breaks the table first
  // Two tetrahedra share vertex 0, the second one's corners being shifted by 12. All opposites
  // pair up, but a turn about vertex 0 closes after three of its six triangles.
  CornerTable bowtie{V{0, 2, 1, 3, 2, 0, 1, 3, 0, 2, 3, 1, 0, 5, 4, 6, 5, 0, 4, 6, 0, 5, 6, 4},
                     V{10, 7, 3, 2, 6, 11, 4, 1, 9, 8, 0, 5, 22, 19, 15, 14, 18, 23, 16, 13, 21, 20, 12, 17},
                     std::vector<Point3>(7, Point3{0, 0, 0})};
  for (const Refused& k : {
           Refused{"no positions", CornerTable{}, ErrorCode::InvalidConnectivity, "no vertex 0"},
           Refused{"broken table", twice, ErrorCode::InvalidConnectivity, "corner"},
           Refused{"two fans", bowtie, ErrorCode::InvalidConnectivity, "several fans"},
       }) {
    CornerTable held = k.table;
    const Status status = DropPatchVertex(held);
    EXPECT_EQ(status.Code, k.code) << k.name;
    EXPECT_NE(Describe(status).find(k.reason), std::string::npos) << k.name << ": " << Describe(status);
    EXPECT_EQ(held.Vertices, k.table.Vertices) << k.name;
    EXPECT_EQ(held.Opposites, k.table.Opposites) << k.name;
  }
}

}  // namespace
}  // namespace tavrelon
