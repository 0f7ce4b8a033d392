// Any soup split into coded parts and loose triangles, and rejoined from the
// decoded parts exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "encoder/parts.h"
#include "soup_util.h"

namespace tavrelon {
namespace {

using testing::Join;
using testing::Moebius;
using testing::Multiset;
using testing::Shift;
using testing::Spread;
using testing::Triangle;
using testing::Turned;
using testing::TurnedAtRandom;

// Three corners per triangle. Each edge is used twice, once each way, which makes the surface
// closed and consistently wound: 0 to 2 in the first triangle, 2 to 0 in the last.
const std::vector<int32_t> kTetrahedron = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
// Vertex x + 2y + 4z of the unit cube, faces outward, each quad fanned.
const std::vector<int32_t> kCube = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                    2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

// Erases from the highest triangle down, so the indices still to be erased stay valid: for {0, 2},
// corners 6 to 8 go first, then 0 to 2.
std::vector<int32_t> Without(std::vector<int32_t> corners, std::vector<int> triangles) {
  std::sort(triangles.rbegin(), triangles.rend());
  for (int t : triangles) corners.erase(corners.begin() + 3 * t, corners.begin() + 3 * t + 3);
  return corners;
}

// One soup with the counts its split must give when nothing is oriented. The counts are tied to
// the geometry: two tetrahedra sharing a vertex have 4 + 4 part vertices over 7 points, hence one
// repeat.
struct Case {
  const char* name;
  std::vector<Point3> points;
  std::vector<int32_t> corners;
  int32_t minPartTriangles;
  // What the split gives.
  size_t parts;
  // Triangles that no part takes. For the cube with a fin, edge 0-1 carries two cube triangles and
  // the fin, and all three end up here.
  size_t loose;
  // Points that no triangle refers to.
  size_t unused;
  // Added vertices summed over the parts. A separate hole costs one each, while the three touching
  // holes of the cube cost one together.
  size_t added;
  size_t repeats;
};

std::vector<Case> Cases() {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 180);
  return {
      {"tetrahedron", Spread(4), kTetrahedron, 4, 1, 0, 0, 0, 0},
      {"two tetrahedra", Spread(8), Join(kTetrahedron, Shift(kTetrahedron, 4)), 4, 2, 0, 0, 0, 0},
      {"cube with one hole", Spread(8), Without(kCube, {0}), 4, 1, 0, 0, 1, 0},
      {"cube with two holes", Spread(8), Without(kCube, {0, 2}), 4, 1, 0, 0, 2, 0},
      {"cube with three holes that touch", Spread(8), Without(kCube, {0, 2, 8}), 4, 1, 0, 0, 1, 2},
      {"sphere with three holes", sphere.Points, Without(sphere.Corners, {0, 60, 120}), 4, 1, 0, 0, 3, 0},
      {"tetrahedra sharing a vertex", Spread(7), Join(kTetrahedron, Shift(kTetrahedron, 3)), 4, 2, 0, 0, 0, 1},
      {"three triangles on one edge", Spread(5), {0, 1, 2, 1, 0, 3, 0, 1, 4}, 4, 0, 3, 0, 0, 0},
      {"cube with a fin on an edge", Spread(9), Join(kCube, {0, 1, 8}), 4, 1, 3, 0, 1, 0},
      {"Moebius strip", Spread(12), Moebius(6), 4, 1, 0, 0, 1, 2},
      {"cube with one face flipped", Spread(8), Join({0, 3, 2}, Without(kCube, {0})), 4, 1, 1, 0, 1, 0},
      {"degenerate triangle", Spread(8), Join(kCube, {0, 0, 5}), 4, 1, 1, 0, 0, 0},
      {"repeated face, rotated", Spread(8), Join(kCube, {3, 1, 0}), 4, 1, 1, 0, 0, 0},
      {"point cloud", Spread(5), {}, 4, 0, 0, 5, 0, 0},
      {"unused vertex", Spread(5), {0, 2, 1, 0, 1, 4, 1, 2, 4, 0, 4, 2}, 4, 1, 0, 1, 0, 0},
      {"pillow", Spread(3), {0, 1, 2, 0, 2, 1}, 4, 0, 2, 0, 0, 0},
      {"pillow, tiny parts allowed", Spread(3), {0, 1, 2, 0, 2, 1}, 1, 0, 2, 0, 0, 0},
      {"one triangle as a part", Spread(4), {3, 1, 2}, 1, 1, 0, 1, 1, 0},
  };
}

// Compares bits rather than values, so even 0 and -0 count as different. The empty check keeps a
// possibly null data() away from memcmp.
bool SamePoints(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0);
}

// Decodes every part as a decoder would.
std::vector<CornerTable> DecodeParts(const SoupParts& split) {
  // Tables stand in the order of split.Parts, because the rejoin records refer to parts by
  // position. A part that fails to decode is reported, yet its table keeps its place.
  std::vector<CornerTable> tables(split.Parts.size());
  for (size_t i = 0; i < split.Parts.size(); ++i) {
    const Status status = Decode(split.Parts[i].Encoded, tables[i]);
    EXPECT_TRUE(status.Ok()) << Describe(status);
  }
  return tables;
}

// As given, and oriented first (the counts are the split's as given; an
// oriented split holds each triangle as oriented, and the rejoin turns the
// flipped ones back).
TEST(SplitSoup, EverySoupComesBackExactly) {
  for (const Case& c : Cases()) {
    for (const bool orient : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (orient ? ", oriented" : ""));
      const TriangleSoup soup{c.points, c.corners};
      SplitOptions options;
      options.MinPartTriangles = c.minPartTriangles;
      options.Orient = orient;
      SoupParts split;
      ASSERT_TRUE(SplitSoup(soup, split, options).Ok());
      if (!orient) {
        EXPECT_EQ(split.Parts.size(), c.parts);
        EXPECT_EQ(split.LooseTriangles.size(), c.loose);
        EXPECT_EQ(split.UnusedPoints.size(), c.unused);
        size_t added = 0;
        // Added holds one list per part, so its own size would give the number of parts and not of
        // vertices.
        for (const auto& a : split.Records.Added) added += a.size();
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(split.Records.Repeats.size(), c.repeats);
        EXPECT_TRUE(split.FlippedTriangles.empty());
      }
      // The records name flips exactly when the split turned something and there is at least one
      // part.
      EXPECT_EQ(split.Records.Flipped.empty(), split.FlippedTriangles.empty() || split.Parts.empty());
      // The soup with the split's flips applied, which is the winding the parts' triangles are
      // compared with below.
      const TriangleSoup oriented{soup.Points,
                                  Turned(soup.Corners, {split.FlippedTriangles.begin(), split.FlippedTriangles.end()})};

      // Every soup triangle once: in one part (with its winding as oriented)
      // or loose.
      std::vector<int32_t> seen(soup.Corners.size() / 3, 0);
      for (int32_t t : split.LooseTriangles) ++seen[static_cast<size_t>(t)];
      for (const SoupPart& part : split.Parts) {
        EXPECT_EQ(part.Mesh.MeshType, MANIFOLD);
        for (int32_t t = 0; t < part.Mesh.TriangleCount(); ++t) {
          // SourceTriangle leads back to the soup triangle and SourceVertex to the soup point;
          // both hold -1 for what the split added.
          const int32_t s = part.SourceTriangle[static_cast<size_t>(t)];
          std::array<int32_t, 3> points;
          for (int k = 0; k < 3; ++k) {
            points[static_cast<size_t>(k)] =
                part.Mesh.SourceVertex[static_cast<size_t>(part.Mesh.Corners[static_cast<size_t>(3 * t + k)])];
          }
          const bool added = std::count(points.begin(), points.end(), -1) > 0;
          // A part triangle lacks a source exactly when it touches an added vertex. This checks
          // both directions: no soup triangle may use an added vertex, and no extra triangle may
          // lie on soup points alone.
          EXPECT_EQ(s == -1, added);
          if (s == -1) continue;
          ++seen[static_cast<size_t>(s)];
          EXPECT_EQ(Multiset({points.begin(), points.end()}),
                    Multiset({oriented.Corners.begin() + 3 * s, oriented.Corners.begin() + 3 * s + 3}));
        }
      }
      // A lost triangle would leave a 0 and one held twice a 2, so each entry must be exactly 1.
      // With no triangles both sides are 0.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));

      const std::vector<CornerTable> tables = DecodeParts(split);
      TriangleSoup back;
      // The rejoin gets only the decoded tables and the records, so loose triangles, unused points
      // and point order must all come from the records.
      const Status status = RejoinSoup(tables, split.Records, back);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      EXPECT_TRUE(SamePoints(back.Points, soup.Points));
      EXPECT_EQ(Multiset(back.Corners), Multiset(soup.Corners));
    }
  }
}

// Oriented, a surface wound against itself is one part again, and only
// the triangles it turned are recorded: the fewer of each surface.
TEST(SplitSoup, OrientingTurnsTheFewerTrianglesOfEachSurface) {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 180);
  const int32_t n = static_cast<int32_t>(sphere.Points.size());
  std::vector<Point3> twice = sphere.Points;
  // The second copy has the same coordinates but its own indices, shifted by n, so the two spheres
  // share no point and remain separate surfaces.
  twice.insert(twice.end(), sphere.Points.begin(), sphere.Points.end());
  struct Oriented {
    const char* name;
    TriangleSoup soup;
    // A flipped of 0 does not mean that nothing turns: it marks the random case, which is checked
    // by bounds instead of an exact count.
    size_t parts, loose, flipped;
  };
  const std::vector<Oriented> cases = {
      {"cube with one face flipped", {Spread(8), Join({0, 3, 2}, Without(kCube, {0}))}, 1, 0, 1},
      {"sphere, three faces flipped", {sphere.Points, Turned(sphere.Corners, {4, 50, 99})}, 1, 0, 3},
      {"sphere wound the other way but three faces",
       {sphere.Points, Turned(Turned(sphere.Corners, {4, 50, 99}),
                              [&] {
                                // Lists every triangle, so the outer Turned reverses the three
                                // faces a second time. They end up as first wound while all others
                                // are reversed, and the fewer to turn are still those 3.
                                std::vector<int> all(sphere.Corners.size() / 3);
                                for (size_t t = 0; t < all.size(); ++t) all[t] = static_cast<int>(t);
                                return all;
                              }())},
       1,
       0,
       3},
      {"two spheres, one flipped at random",
       {twice, Join(TurnedAtRandom(sphere.Corners, 5), Shift(sphere.Corners, n))},
       2,
       0,
       0},
      // The fin keeps the edge it shares with the cube from joining anything.
      {"cube with a fin, two faces flipped", {Spread(9), Join(Turned(kCube, {3, 8}), {0, 1, 8})}, 1, 3, 2},
  };
  for (const Oriented& c : cases) {
    SCOPED_TRACE(c.name);
    SplitOptions options;
    options.Orient = true;
    SoupParts split;
    ASSERT_TRUE(SplitSoup(c.soup, split, options).Ok());
    EXPECT_EQ(split.Parts.size(), c.parts);
    EXPECT_EQ(split.LooseTriangles.size(), c.loose);
    if (c.flipped > 0) {
      EXPECT_EQ(split.FlippedTriangles.size(), c.flipped);
      EXPECT_EQ(split.Records.Flipped.size(), c.flipped);
    } else {
      // At random: the fewer of the sphere's, none of the other.
      EXPECT_LE(2 * split.FlippedTriangles.size(), sphere.Corners.size() / 3);
      // Corners are three per triangle, so this bound is a quarter of one sphere's triangles and
      // the one above is half. With 180 triangles, more than 45 and at most 90 may turn. The lower
      // bound shows that real work was done.
      EXPECT_GT(split.FlippedTriangles.size(), sphere.Corners.size() / 12);
      // The second sphere's triangles are numbered from this value on, so a last entry below it
      // belongs to the first sphere.
      EXPECT_LT(split.FlippedTriangles.back(), static_cast<int32_t>(sphere.Corners.size() / 3));
    }
    TriangleSoup back;
    const Status status = RejoinSoup(DecodeParts(split), split.Records, back);
    ASSERT_TRUE(status.Ok()) << Describe(status);
    // The comparison is with the soup as given, not as oriented, so the rejoin must have undone
    // every flip.
    EXPECT_TRUE(SamePoints(back.Points, c.soup.Points));
    EXPECT_EQ(Multiset(back.Corners), Multiset(c.soup.Corners));
    // Both ways: the soup as it is first, then oriented when anything turns.
    std::vector<SoupParts> both;
    ASSERT_TRUE(SplitSoupBothWays(c.soup, both).Ok());
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[0].FlippedTriangles.empty());
    EXPECT_EQ(both[1].FlippedTriangles, split.FlippedTriangles);
  }
  // The cube is already wound consistently, so orienting turns nothing and no second split is
  // offered.
  std::vector<SoupParts> both;
  ASSERT_TRUE(SplitSoupBothWays({Spread(8), kCube}, both).Ok());
  EXPECT_EQ(both.size(), 1u);
}

// Soups with every kind of trouble at once: random triangles over a few
// points, some of them picked from a closed mesh so that surfaces form.
TEST(SplitSoup, RandomSoupsComeBackExactly) {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 120);
  // The seed is fixed and mt19937's sequence is set by the standard, so a failing round number can
  // be reproduced. Plain remainders are used because the standard distributions may differ between
  // libraries.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    TriangleSoup soup{sphere.Points, {}};
    const int triangles = static_cast<int>(sphere.Corners.size() / 3);
    const int points = static_cast<int>(sphere.Points.size());
    for (int t = 0; t < triangles; ++t) {
      // Of ten values, six keep the sphere's triangle, two reverse it, one draws corners from the
      // first 12 points and one from all points.
      const int pick = static_cast<int>(random() % 10);
      if (pick < 6) {
        soup.Corners.insert(soup.Corners.end(), sphere.Corners.begin() + 3 * t, sphere.Corners.begin() + 3 * t + 3);
      } else if (pick < 8) {
        soup.Corners.insert(soup.Corners.end(),
                            {sphere.Corners[3 * t + 2], sphere.Corners[3 * t + 1], sphere.Corners[3 * t]});
      } else if (pick < 9) {
        // Twelve points are few enough that corners coincide, triangles repeat and edges gather
        // more than two triangles.
        for (int k = 0; k < 3; ++k) soup.Corners.push_back(static_cast<int32_t>(random() % 12));
      } else {
        for (int k = 0; k < 3; ++k) soup.Corners.push_back(static_cast<int32_t>(random() % points));
      }
    }
    SplitOptions options;
    // The minimum runs from 1 to 5 while orienting alternates. Five and two share no factor, so
    // all ten pairings occur, each in 30 of the 300 rounds.
    options.MinPartTriangles = 1 + round % 5;
    options.Orient = round % 2 == 1;
    SoupParts split;
    ASSERT_TRUE(SplitSoup(soup, split, options).Ok());
    TriangleSoup back;
    const Status status = RejoinSoup(DecodeParts(split), split.Records, back);
    ASSERT_TRUE(status.Ok()) << Describe(status);
    EXPECT_TRUE(SamePoints(back.Points, soup.Points));
    EXPECT_EQ(Multiset(back.Corners), Multiset(soup.Corners));
  }
}

// A closed surface whose points already come in decode order needs no
// record at all.
TEST(SplitSoup, ClosedSurfaceInDecodeOrderNeedsNoRecords) {
  const TriangleSoup file{Spread(8), kCube};
  SoupParts first;
  ASSERT_TRUE(SplitSoup(file, first).Ok());
  ASSERT_EQ(first.Parts.size(), 1u);
  // The cube's own numbering is not decode order. Without this check the empty records expected at
  // the end could hold for a trivial reason.
  EXPECT_FALSE(first.Records.PointOrder.empty());
  // The same mesh with its points renamed by decoded id.
  const SoupPart& part = first.Parts[0];
  // Inverts the decode order: if the vertex decoded first came from point 5, then idOfPoint[5] is
  // 0. The cube is closed, so no vertex is an added one and SourceVertex gives no -1 to index
  // with.
  std::vector<int32_t> idOfPoint(8);
  for (size_t k = 0; k < part.Encoded.VertexOrder.size(); ++k) {
    idOfPoint[static_cast<size_t>(part.Mesh.SourceVertex[static_cast<size_t>(part.Encoded.VertexOrder[k])])] =
        static_cast<int32_t>(k);
  }
  TriangleSoup ordered{std::vector<Point3>(8), {}};
  // Points and corners are renamed by the same map, so the geometry and the triangle order stay as
  // they were.
  for (size_t p = 0; p < 8; ++p) ordered.Points[static_cast<size_t>(idOfPoint[p])] = file.Points[p];
  for (int32_t c : kCube) ordered.Corners.push_back(idOfPoint[static_cast<size_t>(c)]);

  SoupParts split;
  ASSERT_TRUE(SplitSoup(ordered, split).Ok());
  const RejoinRecords& r = split.Records;
  // Even with nothing added there is one list per part, so the expected value is a single empty
  // list and not an empty vector.
  EXPECT_EQ(r.Added, std::vector<std::vector<int32_t>>(1));
  EXPECT_TRUE(r.Repeats.empty() && r.LoosePoints.empty() && r.LooseTriangles.empty() && r.PointOrder.empty());
}

// Records that contradict the parts are refused, never followed.
TEST(RejoinSoup, RefusesRecordsThatDoNotFit) {
  // The two tetrahedra share point 3, which gives two parts, one repeat and no loose triangles: a
  // small valid set of records to damage.
  const TriangleSoup soup{Spread(7), Join(kTetrahedron, Shift(kTetrahedron, 3))};
  SplitOptions options;
  options.MinPartTriangles = 4;
  SoupParts split;
  ASSERT_TRUE(SplitSoup(soup, split, options).Ok());
  const std::vector<CornerTable> tables = DecodeParts(split);
  ASSERT_EQ(split.Records.Repeats.size(), 1u);
  // In order: fewer lists than parts, an added vertex 4 in a part whose vertices are 0 to 3, a
  // repeat of itself, a repeat pointing at a wrong vertex, and a point order naming 0 seven times,
  // which is no permutation.
  const std::vector<void (*)(RejoinRecords&)> breaks = {
      [](RejoinRecords& r) { r.Added.pop_back(); },
      [](RejoinRecords& r) { r.Added[0].push_back(4); },
      [](RejoinRecords& r) { r.Repeats[0].second = r.Repeats[0].first; },
      [](RejoinRecords& r) { r.Repeats[0].second = (r.Repeats[0].second + 1) % 4; },
      [](RejoinRecords& r) { r.PointOrder.assign(7, 0); },
      [](RejoinRecords& r) {
        // The soup has 7 points, numbered 0 to 6, so 7 is just past the end.
        r.LooseTriangles = {0, 1, 7};
      },
      // The parts give 8 triangles.
      [](RejoinRecords& r) {
        // Naming a triangle twice is refused even though 3 is in range by itself.
        r.Flipped = {3, 3};
      },
      [](RejoinRecords& r) { r.Flipped = {8}; },
      [](RejoinRecords& r) { r.Flipped = {-1}; },
  };
  for (size_t i = 0; i < breaks.size(); ++i) {
    SCOPED_TRACE(i);
    // Each break starts from a fresh copy of the good records, so every refusal is due to one
    // fault alone.
    RejoinRecords records = split.Records;
    breaks[i](records);
    TriangleSoup back;
    EXPECT_EQ(RejoinSoup(tables, records, back).Code, ErrorCode::InvalidConnectivity);
  }
}

TEST(SplitSoup, RefusesWhatIsNoSoup) {
  SoupParts split;
  // Two corners do not make a whole triangle.
  EXPECT_EQ(SplitSoup(TriangleSoup{Spread(3), {0, 1}}, split).Code, ErrorCode::InvalidConnectivity);
  // The corner count is right here, but index 3 is one past the three points.
  EXPECT_EQ(SplitSoup(TriangleSoup{Spread(3), {0, 1, 3}}, split).Code, ErrorCode::InvalidConnectivity);
}

}  // namespace
}  // namespace tavrelon
