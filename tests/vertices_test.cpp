#include <gtest/gtest.h>

#include <filesystem>

#include "decoder/decode.h"
#include "test_util.h"

namespace tavrelon {
namespace {

void DecodeAndPlace(testing::Decoding& d, std::string_view clers, int points) {
  d.mesh = testing::ReadTexts(clers, testing::Points(points));
  d.Connectivity();
  d.Place();
}

bool SamePoint(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(PlaceVertices, WorkedExamplesPlaceEveryVertexInIdOrder) {
  struct Case {
    const char* clers;
    int points;
  };
  for (const Case& k : {Case{"MANIFOLD\n3\nE\n", 4}, Case{"MANIFOLD\n4\nC\nS\nE\nE\n", 6}}) {
    testing::Decoding d;
    DecodeAndPlace(d, k.clers, k.points);
    EXPECT_EQ(d.context.LastVertex, k.points - 1) << k.clers;
    for (int i = 0; i < k.points; ++i) {
      EXPECT_TRUE(SamePoint(d.table.Positions[i], d.mesh.Positions[i])) << k.clers << " entry " << i;
    }
    EXPECT_EQ(d.context.TriangleVisited, std::vector<bool>(d.context.TriangleVisited.size(), true)) << k.clers;
  }
}

// The pass apart from its decode, run at once, paused at its start and run
// on later, or left whole for later, gives the entries of the pass that
// copies positions, zeros where it never reached included.
TEST(DeferredVertexPass, NowOrLaterMatchesThePassThatCopies) {
  const std::filesystem::path examples = std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples";
  for (const char* example : {"tetrahedron", "torus", "sphere", "genus3"}) {
    const auto read = [&](const char* name) { return testing::ReadFile(examples / example / name); };
    testing::Decoding d;
    d.mesh = testing::ReadTexts(read("clers.txt"), read("vertices.txt") + "7 7 7\n", read("handles.txt"));
    d.Connectivity();
    const int64_t named = int64_t{d.context.LastVertex} + 1;
    for (const int when : {0, 1, 2}) {
      testing::Decoding copy = d;
      testing::Decoding order = d;
      for (testing::Decoding* x : {&copy, &order}) {
        x->context.VertexTable = x->table.Vertices.data();
        x->context.OppositeTable = x->table.Opposites.data();
      }
      copy.Place();
      DeferredVertexPass pass;
      if (when < 2) {
        const std::atomic<bool> pause{when == 1};
        pass.PlaceNow(order.context, named, pause);
        pass.Attach(std::move(order.mesh.Positions));
        EXPECT_EQ(pass.Due(), when == 1) << example;
        pass.Run();
      } else {
        pass.Hold(std::move(order.context), std::move(order.mesh.Positions));
        EXPECT_TRUE(pass.Due()) << example;
        pass.Run();
      }
      ASSERT_TRUE(pass.Holds()) << example;
      ASSERT_EQ(pass.Count(), static_cast<int64_t>(copy.table.Positions.size())) << example;
      for (int64_t k = 0; k < pass.Count(); ++k) {
        EXPECT_TRUE(SamePoint(pass.At(k), copy.table.Positions[static_cast<size_t>(k)])) << example << " entry " << k;
      }
    }
  }
}

TEST(PlaceVertices, MarkersAsNeighboursCountAsVisited) {
  // Triangle 1 hangs off the seed with hand-set neighbours; triangle 2 is an
  // unvisited triangle that a walk may turn into.
  struct Case {
    const char* name;
    int32_t tip;          // vertex at corner 3; 1 is already placed by the seed step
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
    testing::Decoding d;
    d.mesh.FanSize = 3;
    d.mesh.Positions.assign(4, Point3{1, 2, 3});
    d.mesh.Symbols = {'C'};
    StartDecode(d.mesh, d.context, d.table);
    d.table.Opposites[2] = 3;
    d.table.Opposites[3] = 2;
    d.table.Vertices[3] = k.tip;
    d.table.Vertices[4] = 2;
    d.table.Vertices[5] = 0;
    d.table.Opposites[4] = k.right;
    d.table.Opposites[5] = k.left;
    // Triangle 2 is closed off on all sides but the one it was entered by.
    d.table.Vertices[6] = 1;
    d.table.Opposites[6] = 4;
    d.table.Opposites[7] = BORDER_FREE;
    d.table.Opposites[8] = BORDER_FREE;
    d.Place();
    EXPECT_EQ(d.context.LastVertex, k.lastVertex) << k.name;
    EXPECT_TRUE(d.context.TriangleVisited[1]) << k.name;
    EXPECT_EQ(d.context.TriangleVisited[2], k.visited2 != 0) << k.name;
  }
}

TEST(PlaceVertices, PatchCentreMetAgainNeedsAnotherEntry) {
  // Vertex 0 of a patch is not marked by the seed step: a walk that stands
  // on it places it again, which needs one more entry than there are points.
  testing::Decoding d;
  DecodeAndPlace(d, "TPATCH\n3\nE\n", 4);
  EXPECT_EQ(d.context.LastVertex, 3);

  testing::Decoding again;
  again.mesh = testing::ReadTexts("TPATCH\n3\nE\n", testing::Points(4));
  again.Connectivity();
  again.table.Positions[0] = again.mesh.Positions[0];
  again.context.VertexPlaced[1] = again.context.VertexPlaced[2] = again.context.VertexPlaced[3] = 1;
  again.context.LastVertex = 3;
  again.context.TriangleVisited[0] = 1;
  // Corner 5 holds vertex 0, which the patch left unplaced.
  try {
    PlaceVertices(again.context, 5, again.mesh.Positions, again.table.Positions.data());
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.What.Code, ErrorCode::NotEnoughVertices);
    EXPECT_EQ(failure.What.Needed, 5);
    EXPECT_EQ(failure.What.Present, 4);
  }
}

}  // namespace
}  // namespace tavrelon
