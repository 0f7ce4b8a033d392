// TMESH: any soup through EncodeSoupBinary and back through the decoders,
// and the failures of malformed sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "binary/binary.h"
#include "binary/container.h"
#include "binary/loose_triangles.h"
#include "binary/positions_coder.h"
#include "binary/positions_grid.h"
#include "binary/positions_set.h"
#include "binary/tmesh.h"
#include "encoder/parts.h"
#include "soup_util.h"
#include "test_util.h"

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

std::vector<int32_t> Without(std::vector<int32_t> corners, std::vector<int> triangles) {
  std::sort(triangles.rbegin(), triangles.rend());
  for (int t : triangles) corners.erase(corners.begin() + 3 * t, corners.begin() + 3 * t + 3);
  return corners;
}

const std::vector<int32_t> kTetrahedron = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
// Vertex x + 2y + 4z of the unit cube, faces outward, each quad fanned.
const std::vector<int32_t> kCube = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                    2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

// Triangles 1, 6, 11 and so on below n.
std::vector<int> EveryFifth(int n) {
  std::vector<int> picked;
  for (int t = 1; t < n; t += 5) picked.push_back(t);
  return picked;
}

struct Case {
  const char* name;
  TriangleSoup soup;
  size_t parts;
  size_t loose;  // triangles after the last part
};

// Points on a spiral over the unit sphere with three decimals, as a text
// file's values read back: a cloud the writer codes as a set.
std::vector<Point3> ThreeDecimals(int n) {
  std::vector<Point3> points;
  for (int i = 0; i < n; ++i) {
    const float z = 1 - 2 * (static_cast<float>(i) + 0.5f) / static_cast<float>(n), r = std::sqrt(1 - z * z),
                a = 2.39996f * static_cast<float>(i);
    auto round = [](float v) { return std::strtof(std::to_string(std::lround(v * 1000) / 1000.0).c_str(), nullptr); };
    points.push_back({round(r * std::cos(a)), round(r * std::sin(a)), round(z)});
  }
  return points;
}

// `corners` `times` times, then `tail`: the same faces drawn again, as a
// glTF's meshes that share their accessors give them.
std::vector<int32_t> Repeated(const std::vector<int32_t>& corners, int times, const std::vector<int32_t>& tail) {
  std::vector<int32_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), corners.begin(), corners.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::vector<Case> Cases() {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 180);
  std::vector<Point3> mixed = Spread(8);
  const std::vector<Point3> cloud = ThreeDecimals(300);
  mixed.insert(mixed.end(), cloud.begin(), cloud.end());
  return {
      {"cube", {Spread(8), kCube}, 1, 0},
      {"two parts", {Spread(16), Join(kCube, Shift(kCube, 8))}, 2, 0},
      {"sphere with three holes", {sphere.Points, Without(sphere.Corners, {0, 60, 120})}, 1, 0},
      {"cubes sharing a vertex", {Spread(15), Join(kCube, Shift(kCube, 7))}, 2, 0},
      {"cube with a fin on an edge", {Spread(9), Join(kCube, {0, 1, 8})}, 1, 3},
      // Oriented, a closed cube and one flip, smaller than the cube with a
      // hole and a loose triangle.
      {"cube with one face flipped", {Spread(8), Join({0, 3, 2}, Without(kCube, {0}))}, 1, 0},
      {"sphere, half its faces flipped", {sphere.Points, TurnedAtRandom(sphere.Corners, 3)}, 1, 0},
      // Not orientable: oriented as far as a walk goes, one edge cut.
      {"Moebius strip, faces flipped", {Spread(400), Turned(Moebius(200), EveryFifth(400))}, 1, 0},
      {"cube with a fin, faces flipped", {Spread(9), Join(Turned(kCube, {3, 8}), {0, 1, 8})}, 1, 3},
      {"degenerate and repeated faces", {Spread(8), Join(kCube, {0, 0, 5, 3, 1, 0})}, 1, 2},
      {"unused points", {Spread(11), kCube}, 1, 0},
      {"tetrahedra, too small for parts", {Spread(8), Join(kTetrahedron, Shift(kTetrahedron, 4))}, 0, 8},
      {"point cloud", {Spread(40), {}}, 0, 0},
      {"point cloud of three decimals", {ThreeDecimals(500), {}}, 0, 0},
      {"tetrahedra among a cloud", {mixed, Join(Shift(kTetrahedron, 300), Shift(kTetrahedron, 20))}, 0, 8},
      {"nothing", {}, 0, 0},
      {"tetrahedra drawn again and again", {Spread(8), Repeated(kTetrahedron, 30, Shift(kTetrahedron, 4))}, 0, 124},
  };
}

// Whether a binary file holds section `id`.
bool HasSection(const std::vector<uint8_t>& file, uint64_t id) {
  size_t p = binary::kFileHeaderSize;
  while (p < file.size()) {
    uint64_t at = 0, size = 0;
    binary::GetVarint(file.data(), file.size(), p, at);
    binary::GetVarint(file.data(), file.size(), p, size);
    if (at == id) return true;
    p += size;
  }
  return false;
}

std::array<uint32_t, 3> Bits(const Point3& p) {
  std::array<uint32_t, 3> bits;
  std::memcpy(bits.data(), &p, sizeof p);
  return bits;
}

// The opposites the decode promises, found the slow way: a corner faces
// the corner of another triangle when that edge has exactly two users, which
// run it in opposite directions.
std::vector<int32_t> SlowOpposites(const std::vector<int32_t>& v) {
  const int32_t n = static_cast<int32_t>(v.size());
  std::vector<int32_t> opposite(v.size(), BORDER_FREE);
  for (int32_t c = 0; c < n; ++c) {
    const int32_t a = v[NextCorner(c)], b = v[PrevCorner(c)];
    if (a == b) continue;
    std::vector<int32_t> users;
    for (int32_t d = 0; d < n; ++d) {
      const int32_t x = v[NextCorner(d)], y = v[PrevCorner(d)];
      if ((x == a && y == b) || (x == b && y == a)) users.push_back(d);
    }
    if (users.size() != 2) continue;
    const int32_t other = users[0] == c ? users[1] : users[0];
    if (TriangleOf(other) != TriangleOf(c) && v[NextCorner(other)] == b) opposite[c] = other;
  }
  return opposite;
}

TEST(Tmesh, EverySoupComesBackExactly) {
  for (const Case& c : Cases()) {
    for (bool keepOrder : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepOrder ? ", file order" : ", decode order"));
      BinaryEncodingBytes bytes;
      Status status = EncodeSoupBinary(c.soup, bytes, {}, keepOrder);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      // Version 3 with flipped triangles or coded loose triangles, 2 for
      // added vertices by degree or one part flat.
      EXPECT_EQ(bytes.Clers[5], HasSection(bytes.Handles, binary::kSectionFlipped) ||
                                        HasSection(bytes.Handles, binary::kSectionCodedLooseTriangles)
                                    ? 3
                                : HasSection(bytes.Handles, binary::kSectionAddedByDegree) ||
                                        !HasSection(bytes.Vertices, binary::kSectionParts)
                                    ? 2
                                    : 1);
      if (std::string(c.name) == "tetrahedra drawn again and again") {
        EXPECT_TRUE(HasSection(bytes.Handles, binary::kSectionCodedLooseTriangles));
      }
      CornerTable table;
      SurfaceParts parts;
      int32_t meshType = -1;
      status = DecodeBinaryEncoding(bytes, table, meshType, parts);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      EXPECT_EQ(meshType, TMESH);
      ASSERT_EQ(parts.PartEnds.size(), c.parts);
      EXPECT_EQ(table.TriangleCount() - (c.parts == 0 ? 0 : parts.PartEnds.back()), static_cast<int64_t>(c.loose));
      ASSERT_EQ(table.Positions.size(), c.soup.Points.size());
      // Points: in file order, or a permutation of them; triangles named
      // by the file's points either way.
      std::vector<int32_t> fileOf(table.Positions.size());
      std::map<std::array<uint32_t, 3>, int32_t> pointOfBits;
      for (size_t i = 0; i < c.soup.Points.size(); ++i) pointOfBits[Bits(c.soup.Points[i])] = static_cast<int32_t>(i);
      for (size_t i = 0; i < table.Positions.size(); ++i) {
        if (keepOrder) {
          EXPECT_EQ(Bits(table.Positions[i]), Bits(c.soup.Points[i]));
          fileOf[i] = static_cast<int32_t>(i);
        } else {
          ASSERT_EQ(pointOfBits.count(Bits(table.Positions[i])), 1u);
          fileOf[i] = pointOfBits[Bits(table.Positions[i])];
        }
      }
      std::vector<int32_t> corners;
      for (int32_t v : table.Vertices) corners.push_back(fileOf[static_cast<size_t>(v)]);
      EXPECT_EQ(Multiset(corners), Multiset(c.soup.Corners));
      EXPECT_EQ(table.Opposites, SlowOpposites(table.Vertices));
      // The same through the call without parts.
      CornerTable plain;
      ASSERT_TRUE(DecodeBinaryEncoding(bytes, plain, meshType).Ok());
      EXPECT_EQ(plain.Vertices, table.Vertices);
    }
  }
}

// On a grid every point of the parts lands on one grid over all points: a
// point two parts share comes back as one float (the decoder refuses copies
// that differ), each the grid value nearest to it. Loose points go on it too
// unless they code smaller exact (a few points cost less than the grid's
// header); a cloud of 40 does go on it.
TEST(Tmesh, EverySoupOnOneGrid) {
  constexpr int kBits = 10;
  for (const Case& c : Cases()) {
    std::vector<Point3> onGrid = c.soup.Points;
    for (int axis = 0; axis < 3; ++axis) {
      float lo = INFINITY, hi = -INFINITY;
      for (const Point3& p : c.soup.Points) {
        lo = std::min(lo, binary::Coordinate(p, axis));
        hi = std::max(hi, binary::Coordinate(p, axis));
      }
      if (!(lo < hi)) continue;
      const double step = (static_cast<double>(hi) - lo) / ((1 << kBits) - 1);
      for (Point3& p : onGrid) {
        float& x = binary::Coordinate(p, axis);
        x = static_cast<float>(lo + static_cast<double>(std::llround((static_cast<double>(x) - lo) / step)) * step);
      }
    }
    // No loose points, or a cloud large enough for the grid to pay.
    const std::set<std::string> whollyOnGrid = {"cube", "two parts", "sphere with three holes",
                                                "cubes sharing a vertex", "point cloud"};
    const bool allOnGrid = whollyOnGrid.count(c.name) != 0;
    for (bool keepOrder : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepOrder ? ", file order" : ", decode order"));
      BinaryEncodingBytes bytes;
      BinaryOptions options;
      options.QuantizeBits = kBits;
      Status status = EncodeSoupBinary(c.soup, bytes, options, keepOrder);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      CornerTable table;
      int32_t meshType = -1;
      status = DecodeBinaryEncoding(bytes, table, meshType);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      ASSERT_EQ(table.Positions.size(), c.soup.Points.size());
      std::map<std::array<uint32_t, 3>, int> kinds;  // 1 on the grid, 2 exact, 3 both
      for (size_t i = 0; i < onGrid.size(); ++i) {
        kinds[Bits(onGrid[i])] |= 1;
        kinds[Bits(c.soup.Points[i])] |= 2;
      }
      for (size_t i = 0; i < table.Positions.size(); ++i) {
        const std::array<uint32_t, 3> bits = Bits(table.Positions[i]);
        if (keepOrder) {
          EXPECT_TRUE(bits == Bits(onGrid[i]) || (!allOnGrid && bits == Bits(c.soup.Points[i]))) << i;
        } else {
          EXPECT_TRUE(allOnGrid ? (kinds[bits] & 1) != 0 : kinds.count(bits) != 0) << i;
        }
      }
      if (keepOrder) EXPECT_EQ(Multiset(table.Vertices), Multiset(c.soup.Corners));
    }
  }
}

TEST(Tmesh, DirectoriesAndWhatTheyRefuse) {
  const TriangleSoup soup{Spread(12), Join(kCube, {8, 9, 10})};
  BinaryEncodingBytes bytes;
  ASSERT_TRUE(EncodeSoupBinary(soup, bytes, {}, true).Ok());
  const std::filesystem::path dir = testing::MakeTempDir();
  ASSERT_TRUE(WriteBinaryEncoding(bytes, dir.string()).Ok());
  CornerTable table;
  SurfaceParts parts;
  int32_t meshType = -1;
  ASSERT_TRUE(DecodeDirectory(dir.string(), table, parts, &meshType).Ok());
  EXPECT_EQ(meshType, TMESH);
  EXPECT_EQ(parts.PartEnds, std::vector<int64_t>{12});
  EXPECT_EQ(table.TriangleCount(), 13);
  CornerTable again;
  ASSERT_TRUE(DecodeDirectory(dir.string(), again, &meshType).Ok());
  EXPECT_EQ(again.Vertices, table.Vertices);
  ASSERT_TRUE(DecodeBinaryDirectory(dir.string(), again, meshType, parts).Ok());
  EXPECT_EQ(again.Opposites, table.Opposites);
  // The text form cannot hold it; an older reader stops at the mesh type.
  EncodedMesh mesh;
  EXPECT_EQ(ReadEncoding(dir.string(), mesh).Code, ErrorCode::UnsupportedMeshType);
  binary::DecodedBinary old;
  EXPECT_EQ(binary::ReadBinary(bytes.Vertices, bytes.Handles, bytes.Clers, old).Code, ErrorCode::UnsupportedMeshType);
  std::filesystem::remove_all(dir);
  // A grid of 8 to 24 bits, with parts or without.
  BinaryOptions quantized;
  quantized.QuantizeBits = 25;
  EXPECT_EQ(EncodeSoupBinary(soup, bytes, quantized).Code, ErrorCode::InvalidArgument);
  EXPECT_EQ(EncodeSoupBinary({Spread(40), {}}, bytes, quantized).Code, ErrorCode::InvalidArgument);
  // A MANIFOLD or TPATCH is one part.
  TriangleSoup cube{Spread(8), kCube};
  ClosedMesh closed;
  ASSERT_TRUE(BuildClosedMesh(cube, closed).Ok());
  Encoding encoding;
  ASSERT_TRUE(EncodeMesh(closed, encoding).Ok());
  ASSERT_TRUE(EncodeBinary(encoding, bytes).Ok());
  ASSERT_TRUE(DecodeBinaryEncoding(bytes, table, meshType, parts).Ok());
  EXPECT_EQ(meshType, MANIFOLD);
  EXPECT_EQ(parts.PartEnds, std::vector<int64_t>{12});
}

// A file's sections, to be edited and put together again.
using Sections = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;

Sections Split(const std::vector<uint8_t>& file) {
  Sections sections;
  size_t p = binary::kFileHeaderSize;
  while (p < file.size()) {
    uint64_t id = 0, size = 0;
    binary::GetVarint(file.data(), file.size(), p, id);
    binary::GetVarint(file.data(), file.size(), p, size);
    sections.push_back({id, {file.begin() + static_cast<long>(p), file.begin() + static_cast<long>(p + size)}});
    p += size;
  }
  return sections;
}

void Put(std::vector<uint8_t>& file, const Sections& sections) {
  file.resize(binary::kFileHeaderSize);
  for (const auto& [id, payload] : sections) binary::PutSection(file, id, payload);
}

std::vector<uint8_t>& Payload(Sections& sections, uint64_t id) {
  for (auto& [i, payload] : sections) {
    if (i == id) return payload;
  }
  static std::vector<uint8_t> none;
  return none;
}

// A parts payload with part `part`'s body given `change`d.
std::vector<uint8_t> ChangePart(const std::vector<uint8_t>& payload, size_t part,
                                void (*change)(std::vector<uint8_t>&)) {
  size_t p = 0;
  uint64_t count = 0;
  binary::GetVarint(payload.data(), payload.size(), p, count);
  std::vector<uint8_t> out;
  binary::PutVarint(out, count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t size = 0;
    binary::GetVarint(payload.data(), payload.size(), p, size);
    std::vector<uint8_t> body(payload.begin() + static_cast<long>(p), payload.begin() + static_cast<long>(p + size));
    p += size;
    if (i == part) change(body);
    binary::PutVarint(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

TEST(Tmesh, MalformedSectionsFailNamingTheFile) {
  // Two cubes sharing a vertex (a repeat), a hole (an added vertex), a fin
  // (a loose triangle), an unused point (a loose point), and the file order.
  const TriangleSoup soup{Spread(17), Join(Join(Without(kCube, {0}), Shift(kCube, 7)), {1, 2, 15})};
  SoupParts split;
  ASSERT_TRUE(SplitSoup(soup, split).Ok());
  ASSERT_EQ(split.Parts.size(), 2u);
  ASSERT_EQ(split.Records.Repeats.size(), 1u);
  ASSERT_EQ(split.Records.Added[0].size() + split.Records.Added[1].size(), 1u);
  std::vector<EncodedMesh> parts;
  for (const SoupPart& part : split.Parts) parts.push_back(part.Encoded);
  const int32_t firstCount = static_cast<int32_t>(parts[0].Positions.size());
  const int32_t total = firstCount + static_cast<int32_t>(parts[1].Positions.size());

  struct Broken {
    const char* name;
    void (*records)(RejoinRecords&, int32_t firstCount, int32_t total);
    void (*files)(Sections& clers, Sections& handles, Sections& vertices);
    const char* file;
    const char* reason;
  };
  const std::vector<Broken> table = {
      {"part count beyond the file", nullptr, [](Sections& c, Sections&, Sections&) { Payload(c, 10)[0] = 0x7F; },
       "clers.txt", "part count 127 exceeds"},
      {"parts whose counts disagree", nullptr,
       [](Sections&, Sections& h, Sections&) {
         auto& p = Payload(h, 10);
         p[0] = 1;
         p.resize(1 + 1 + p[1]);
       },
       "handles.txt", "1 parts, vertices.txt holds 2"},
      {"a truncated nested file", nullptr,
       [](Sections& c, Sections&, Sections&) {
         Payload(c, 10) = ChangePart(Payload(c, 10), 1, [](std::vector<uint8_t>& body) { body.pop_back(); });
       },
       "clers.txt", "part 1: "},
      {"a nested TMESH", nullptr,
       [](Sections& c, Sections&, Sections&) {
         Payload(c, 10) = ChangePart(Payload(c, 10), 0, [](std::vector<uint8_t>& body) { body = {1, 4, 2, 0, 0, 0}; });
       },
       "clers.txt", "part 0 is a TMESH"},
      {"repeat count beyond the file", nullptr,
       [](Sections&, Sections& h, Sections&) { Payload(h, 12) = {0, 0, 0x80, 0x80, 0x80, 0x01}; }, "handles.txt",
       "repeat count 2097152 exceeds"},
      {"loose point count beyond the file", nullptr,
       [](Sections&, Sections&, Sections& v) {
         Payload(v, 12) = {0xFF, 0xFF, 0x03, 0};
       },
       "vertices.txt", "loose point count 65535 exceeds"},
      {"a point set's axis of another mode", nullptr,
       [](Sections&, Sections&, Sections& v) {
         Payload(v, 12) = {1, 3, 0, 2, 0};
       },
       "vertices.txt", "float bits or a decimal grid"},
      {"a point set's truncated box", nullptr,
       [](Sections&, Sections&, Sections& v) { Payload(v, 12) = {1, 3, 0, 0, 0, 0, 1, 0, 0, 1}; }, "vertices.txt",
       "truncated bounding box"},
      {"a point set's box past the floats' keys", nullptr,
       [](Sections&, Sections&, Sections& v) {
         Payload(v, 12) = {1, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
       },
       "vertices.txt", "outside the axis's values"},
      {"a point set's stream that runs out", nullptr,
       [](Sections&, Sections&, Sections& v) { Payload(v, 12) = {2, 3, 0, 0, 0, 0, 1, 9, 0, 1, 9, 0, 1, 9, 0x80}; },
       "vertices.txt", "run past the end"},
      {"a point set's stream with bytes after it", nullptr,
       [](Sections&, Sections&, Sections& v) {
         Payload(v, 12) = {1, 3, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
       },
       "vertices.txt", "end before the section does"},
      {"bytes after the records", nullptr, [](Sections&, Sections& h, Sections&) { Payload(h, 12).push_back(0); },
       "handles.txt", "bytes after the records"},
      {"an added id that is not in its part",
       [](RejoinRecords& r, int32_t count, int32_t) { r.Added[0].push_back(count); }, nullptr, "handles.txt",
       "not in its part"},
      {"a repeat naming an added vertex",
       [](RejoinRecords& r, int32_t count, int32_t) {
         r.Repeats = {{count + 1, r.Added[0].empty() ? count + r.Added[1][0] : r.Added[0][0]}};
         if (r.Repeats[0].second >= r.Repeats[0].first) r.Repeats[0].first = r.Repeats[0].second + 1;
       },
       nullptr, "handles.txt", "names no earlier point"},
      {"a repeat whose point differs",
       [](RejoinRecords& r, int32_t, int32_t) { r.Repeats[0].second = r.Repeats[0].second == 0 ? 1 : 0; }, nullptr,
       "handles.txt", "position differs"},
      {"a repeat past the parts' vertices",
       [](RejoinRecords& r, int32_t, int32_t total) {
         r.Repeats.push_back({total, 0});
       },
       nullptr, "handles.txt", "repeats out of order or out of range"},
      {"a loose triangle's point beyond the points",
       [](RejoinRecords& r, int32_t, int32_t) { r.LooseTriangles[1] = 17; }, nullptr, "handles.txt",
       "point out of range"},
      {"a point order naming a point twice",
       [](RejoinRecords& r, int32_t, int32_t) { r.PointOrder[1] = r.PointOrder[0]; }, nullptr, "handles.txt",
       "no permutation"},
      // Section 15 among the parts' 23 triangles (11 of the cube with a
      // hole, 12 of the other; the fin is loose).
      {"a flipped triangle count past 32 bits", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}});
       },
       "handles.txt", "flipped triangle count 4294967295 outside 0 to 2^31 - 1"},
      {"a truncated flipped triangle count", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {0x80}});
       },
       "handles.txt", "truncated flipped triangle count"},
      {"more flipped triangles than the parts give", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {24}});
       },
       "handles.txt", "24 flipped triangles, the parts give 23 triangles"},
      {"a flipped triangle's gap past the triangles", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {1, 0xFF}});
       },
       "handles.txt", "gap runs past the triangles"},
      {"flipped triangles without their bits", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {2}});
       },
       "handles.txt", "bits of the flipped triangles run past the section"},
      {"flipped triangles' bits cut short", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {3, 0}});
       },
       "handles.txt", "bits of the flipped triangles run past the section"},
      {"bits after the flipped triangles", nullptr,
       [](Sections&, Sections& h, Sections&) {
         h.push_back({15, {23, 1}});
       },
       "handles.txt", "bits after the flipped triangles"},
  };
  for (const Broken& b : table) {
    SCOPED_TRACE(b.name);
    RejoinRecords records = split.Records;
    if (b.records != nullptr) b.records(records, firstCount, total);
    BinaryEncodingBytes bytes;
    // The records of section 12 as TMESH files were first written.
    ASSERT_TRUE(EncodeParts(parts, records, bytes, {}, AddedLayout::Ids).Ok());
    if (b.files != nullptr) {
      Sections c = Split(bytes.Clers), h = Split(bytes.Handles), v = Split(bytes.Vertices);
      b.files(c, h, v);
      Put(bytes.Clers, c);
      Put(bytes.Handles, h);
      Put(bytes.Vertices, v);
      binary::SealBinaryFiles(bytes);
    }
    CornerTable decoded;
    int32_t meshType = -1;
    const Status status = DecodeBinaryEncoding(bytes, decoded, meshType);
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile) << Describe(status);
    EXPECT_EQ(status.Path, b.file);
    EXPECT_NE(status.Reason.find(b.reason), std::string::npos) << status.Reason;
    const size_t size = std::string(b.file) == "clers.txt"     ? bytes.Clers.size()
                        : std::string(b.file) == "handles.txt" ? bytes.Handles.size()
                                                               : bytes.Vertices.size();
    EXPECT_GE(status.Offset, static_cast<int64_t>(binary::kFileHeaderSize));
    EXPECT_LT(status.Offset, static_cast<int64_t>(size));
    EXPECT_EQ(decoded.TriangleCount(), 0);
  }
}

// Faces wound against their neighbours: the writer codes the mesh as it is
// and oriented, keeps the smaller, and either way the decode gives every
// triangle back with its own winding. With section 15 the three files say
// minor version 3, and a reader that does not know the section refuses it.
TEST(Tmesh, FlippedFacesComeBackWithTheirWinding) {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 600);
  const TriangleSoup torus = GenerateMesh(MeshKind::Torus, 800);
  ASSERT_GT(sphere.Corners.size() / 3, 501u);  // the triangles turned below
  std::vector<Point3> both = sphere.Points;
  both.insert(both.end(), torus.Points.begin(), torus.Points.end());
  const int32_t n = static_cast<int32_t>(sphere.Points.size());
  struct Wound {
    const char* name;
    TriangleSoup soup;
    bool flips;  // whether the oriented coding must be the smaller
  };
  const std::vector<Wound> cases = {
      {"sphere, half its faces flipped", {sphere.Points, TurnedAtRandom(sphere.Corners, 11)}, true},
      {"sphere, three faces flipped", {sphere.Points, Turned(sphere.Corners, {9, 250, 480})}, true},
      {"sphere with a hole, faces flipped", {sphere.Points, Turned(Without(sphere.Corners, {7}), {20, 21, 500})}, true},
      {"sphere flipped at random beside a torus",
       {both, Join(TurnedAtRandom(sphere.Corners, 12), Shift(torus.Corners, n))},
       true},
      {"Moebius strip, faces flipped", {Spread(400), Turned(Moebius(200), EveryFifth(400))}, true},
      {"cube with a fin, faces flipped", {Spread(9), Join(Turned(kCube, {3, 8}), {0, 1, 8})}, false},
      {"sphere as it is", sphere, false},
  };
  for (const Wound& c : cases) {
    for (const bool keepOrder : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepOrder ? ", file order" : ", decode order"));
      std::vector<SoupParts> splits;
      ASSERT_TRUE(SplitSoupBothWays(c.soup, splits).Ok());
      size_t sizes[2] = {SIZE_MAX, SIZE_MAX};
      for (size_t i = 0; i < splits.size(); ++i) {
        BinaryEncodingBytes one;
        ASSERT_TRUE(CodeSoupParts(splits[i], c.soup.Points.size(), keepOrder, {}, one).Ok());
        sizes[i] = one.Clers.size() + one.Handles.size() + one.Vertices.size();
        EXPECT_EQ(HasSection(one.Handles, binary::kSectionFlipped), i == 1 && !splits[i].Records.Flipped.empty());
      }
      BinaryEncodingBytes bytes;
      ASSERT_TRUE(EncodeSoupBinary(c.soup, bytes, {}, keepOrder).Ok());
      EXPECT_EQ(bytes.Clers.size() + bytes.Handles.size() + bytes.Vertices.size(), std::min(sizes[0], sizes[1]));
      const bool flipped = HasSection(bytes.Handles, binary::kSectionFlipped);
      if (c.flips) EXPECT_TRUE(flipped);
      EXPECT_EQ(flipped, sizes[1] < sizes[0]);
      // Nested, without the empty sections only a reader older than TMESH
      // needs (section 15 stops it first).
      for (const auto* file : {&bytes.Clers, &bytes.Handles, &bytes.Vertices}) {
        if (flipped) EXPECT_EQ((*file)[5], 3);
      }
      if (flipped && HasSection(bytes.Vertices, binary::kSectionParts)) {
        EXPECT_FALSE(HasSection(bytes.Clers, 3));
        EXPECT_FALSE(HasSection(bytes.Handles, 1));
        EXPECT_FALSE(HasSection(bytes.Vertices, 1));
      }
      CornerTable table;
      int32_t meshType = -1;
      const Status status = DecodeBinaryEncoding(bytes, table, meshType);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      ASSERT_EQ(table.Positions.size(), c.soup.Points.size());
      std::map<std::array<uint32_t, 3>, int32_t> pointOfBits;
      for (size_t i = 0; i < c.soup.Points.size(); ++i) pointOfBits[Bits(c.soup.Points[i])] = static_cast<int32_t>(i);
      std::vector<int32_t> corners;
      for (int32_t v : table.Vertices) corners.push_back(pointOfBits[Bits(table.Positions[static_cast<size_t>(v)])]);
      EXPECT_EQ(Multiset(corners), Multiset(c.soup.Corners));
      EXPECT_EQ(table.Opposites, SlowOpposites(table.Vertices));
      // The text form's reader stops at the type; one that knows TMESH but
      // not section 15 at the section's odd id.
      binary::DecodedBinary text;
      EXPECT_EQ(binary::ReadBinary(bytes.Vertices, bytes.Handles, bytes.Clers, text).Code,
                ErrorCode::UnsupportedMeshType);
      if (flipped) {
        binary::BinaryHeader header;
        std::vector<binary::Section> sections;
        EXPECT_FALSE(
            binary::ReadSections(bytes.Handles, 'H', "handles.txt", header, sections,
                                 {1, binary::kSectionParts, binary::kSectionRecords, binary::kSectionAddedByDegree})
                .Ok());
      }
    }
  }
}

// Triangles of `soup` whose removal cuts single-triangle holes that share
// no vertex, about every `step`-th triangle.
std::vector<int> ApartTriangles(const TriangleSoup& soup, int step) {
  std::vector<uint8_t> touched(soup.Points.size(), 0);
  std::vector<int> holes;
  for (size_t t = 0; t < soup.Corners.size() / 3; t += static_cast<size_t>(step)) {
    const int32_t* v = soup.Corners.data() + 3 * t;
    if (touched[static_cast<size_t>(v[0])] || touched[static_cast<size_t>(v[1])] ||
        touched[static_cast<size_t>(v[2])]) {
      continue;
    }
    for (int k = 0; k < 3; ++k) touched[static_cast<size_t>(v[k])] = 1;
    holes.push_back(static_cast<int>(t));
  }
  return holes;
}

// Holes in either layout of the added vertices: each decodes to exactly the
// soup, says its minor version and leaves out what only the older reader
// needs; the writer's choice is never larger than either layout.
TEST(Tmesh, AddedVerticesByIdOrByDegree) {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 600);
  const TriangleSoup torus = GenerateMesh(MeshKind::Torus, 800);
  // The triangles about one vertex: a hole of five or six edges.
  std::vector<int> fan;
  for (size_t t = 0; t < torus.Corners.size() / 3; ++t) {
    for (int k = 0; k < 3; ++k) {
      if (torus.Corners[3 * t + static_cast<size_t>(k)] == 40) fan.push_back(static_cast<int>(t));
    }
  }
  std::vector<Point3> twice = sphere.Points;
  twice.insert(twice.end(), sphere.Points.begin(), sphere.Points.end());
  struct Holed {
    const char* name;
    TriangleSoup soup;
  };
  const std::vector<Holed> cases = {
      {"sphere, one triangle out", {sphere.Points, Without(sphere.Corners, {7})}},
      {"sphere, many triangles apart", {sphere.Points, Without(sphere.Corners, ApartTriangles(sphere, 9))}},
      {"torus, a fan and triangles", {torus.Points, Without(torus.Corners, Join(fan, {300, 500, 700}))}},
      {"two spheres with holes",
       {twice, Join(Without(sphere.Corners, {3, 200}), Shift(Without(sphere.Corners, ApartTriangles(sphere, 40)),
                                                             static_cast<int32_t>(sphere.Points.size())))}},
  };
  for (const Holed& c : cases) {
    SoupParts split;
    ASSERT_TRUE(SplitSoup(c.soup, split).Ok());
    std::vector<EncodedMesh> parts;
    for (const SoupPart& part : split.Parts) parts.push_back(part.Encoded);
    for (const int coding : {0, 1, 2}) {
      const bool fast = coding == 1;
      size_t sizes[3] = {};
      for (const AddedLayout layout : {AddedLayout::Ids, AddedLayout::ByDegree, AddedLayout::Smallest}) {
        SCOPED_TRACE(std::string(c.name) + ", layout " + std::to_string(static_cast<int>(layout)) +
                     (fast          ? ", fast decoding"
                      : coding == 2 ? ", static symbols"
                                    : ""));
        BinaryOptions options;
        options.FastDecode = fast;
        options.StaticSymbols = coding == 2;
        BinaryEncodingBytes bytes;
        Status status = EncodeParts(parts, split.Records, bytes, options, layout);
        ASSERT_TRUE(status.Ok()) << Describe(status);
        const bool byDegree = HasSection(bytes.Handles, binary::kSectionAddedByDegree);
        const bool minor2 = bytes.Clers[5] == 2;
        const bool flat = !HasSection(bytes.Vertices, binary::kSectionParts);
        if (layout != AddedLayout::Smallest) EXPECT_EQ(byDegree, layout == AddedLayout::ByDegree);
        for (const auto* file : {&bytes.Clers, &bytes.Handles, &bytes.Vertices}) {
          EXPECT_EQ((*file)[5], minor2 ? 2 : 1);
          EXPECT_EQ(HasSection(*file, binary::kSectionParts), !flat);
        }
        // Version 2 holds one part flat, and more parts nested with section 13.
        EXPECT_EQ(minor2, layout == AddedLayout::ByDegree || (layout == AddedLayout::Smallest && (byDegree || flat)));
        EXPECT_EQ(flat, minor2 && split.Parts.size() == 1);
        if (minor2 && !flat) EXPECT_TRUE(byDegree);
        // The empty sections for the reader older than TMESH only where
        // nothing else stops it first; a flat file's are its part's.
        EXPECT_EQ(HasSection(bytes.Clers, 3) || HasSection(bytes.Clers, 7) || HasSection(bytes.Clers, 9),
                  !minor2 || flat);
        EXPECT_EQ(HasSection(bytes.Handles, 1), !minor2 || flat);
        EXPECT_EQ(HasSection(bytes.Vertices, 1), !minor2 || flat);
        sizes[static_cast<int>(layout)] = bytes.Clers.size() + bytes.Handles.size() + bytes.Vertices.size();
        CornerTable table;
        int32_t meshType = -1;
        status = DecodeBinaryEncoding(bytes, table, meshType);
        ASSERT_TRUE(status.Ok()) << Describe(status);
        ASSERT_EQ(table.Positions.size(), c.soup.Points.size());
        for (size_t i = 0; i < c.soup.Points.size(); ++i) EXPECT_EQ(Bits(table.Positions[i]), Bits(c.soup.Points[i]));
        EXPECT_EQ(Multiset(table.Vertices), Multiset(c.soup.Corners));
        // The text form's reader refuses it by its type, whatever the layout.
        binary::DecodedBinary text;
        EXPECT_EQ(binary::ReadBinary(bytes.Vertices, bytes.Handles, bytes.Clers, text).Code,
                  ErrorCode::UnsupportedMeshType);
      }
      EXPECT_LE(sizes[static_cast<int>(AddedLayout::Smallest)],
                std::min(sizes[static_cast<int>(AddedLayout::Ids)], sizes[static_cast<int>(AddedLayout::ByDegree)]))
          << c.name;
    }
  }
}

TEST(Tmesh, MalformedAddedVerticesByDegreeFail) {
  // One sphere with two single-triangle holes: two added vertices of degree
  // 3, which no other vertex of the sphere has, and many of degree 6.
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 600);
  const TriangleSoup soup{sphere.Points, Without(sphere.Corners, {7, 300})};
  SoupParts split;
  ASSERT_TRUE(SplitSoup(soup, split).Ok());
  ASSERT_EQ(split.Parts.size(), 1u);
  ASSERT_EQ(split.Records.Added[0].size(), 2u);
  const std::vector<EncodedMesh> parts = {split.Parts[0].Encoded};
  BinaryEncodingBytes good;
  ASSERT_TRUE(EncodeParts(parts, split.Records, good, {}, AddedLayout::ByDegree).Ok());
  // Degree 3 holds the two added vertices: no bits.
  Sections written = Split(good.Handles);
  EXPECT_EQ(Payload(written, 13), (std::vector<uint8_t>{1, 2, 2}));

  struct Broken {
    const char* name;
    std::vector<uint8_t> payload;
    const char* reason;
  };
  const std::vector<Broken> table = {
      {"class count beyond the section", {0x7F}, "degree class count 127 exceeds"},
      {"a class without added vertices", {1, 2, 0}, "a degree class without added vertices"},
      {"more added vertices than the degree has", {1, 2, 3}, "vertices of degree 3, not 3 added ones"},
      {"a degree beyond 32 bits", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1}, "degree outside 0 to 2^31 - 1"},
      {"a truncated class", {1, 2, 0x80}, "truncated count of added vertices"},
      // One of the many vertices of degree 6: its gap of all ones runs past.
      {"a gap past its class", {1, 5, 1, 0xFF, 0xFF}, "gap runs past its vertices"},
      {"bits missing", {1, 5, 1}, "run past the section"},
      {"bits after the last class", {1, 2, 2, 1}, "bits after the added vertices"},
  };
  for (const Broken& b : table) {
    SCOPED_TRACE(b.name);
    BinaryEncodingBytes bytes = good;
    Sections h = Split(bytes.Handles);
    Payload(h, 13) = b.payload;
    // Something after it, so that every offset lies inside the file.
    h.push_back({14, {0}});
    Put(bytes.Handles, h);
    binary::SealBinaryFiles(bytes);
    CornerTable decoded;
    int32_t meshType = -1;
    const Status status = DecodeBinaryEncoding(bytes, decoded, meshType);
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile) << Describe(status);
    EXPECT_EQ(status.Path, "handles.txt");
    EXPECT_NE(status.Reason.find(b.reason), std::string::npos) << status.Reason;
    EXPECT_GE(status.Offset, static_cast<int64_t>(binary::kFileHeaderSize));
    EXPECT_LT(status.Offset, static_cast<int64_t>(bytes.Handles.size()));
    EXPECT_EQ(decoded.TriangleCount(), 0);
  }
}

// Section 17, the loose triangles range coded: literals and runs that copy
// earlier triangles decode to the list the writer coded; a stream that
// breaks its rules fails at the section, naming why.
TEST(Tmesh, CodedLooseTriangles) {
  const std::vector<std::vector<int32_t>> lists = {
      {0, 1, 2},
      Repeated({5, 9, 7, 5, 7, 8}, 40, {}),
      Repeated(kCube, 3, {INT32_MAX, 0, INT32_MAX - 1, 3, 3, 3}),
  };
  for (const std::vector<int32_t>& list : lists) {
    const std::vector<uint8_t> payload = binary::CodeLooseTriangles(list);
    std::vector<int32_t> back;
    size_t at = 0;
    std::string reason;
    EXPECT_TRUE(binary::DecodeLooseTriangles(payload, back, at, reason)) << reason;
    EXPECT_EQ(back, list);
  }
  // 80 triangles repeating one pair cost a few bytes more than the pair.
  EXPECT_LT(binary::CodeLooseTriangles(lists[1]).size(), 16u);

  // Loose triangles only: the tetrahedra drawn again and again.
  const TriangleSoup soup{Spread(8), Repeated(kTetrahedron, 30, Shift(kTetrahedron, 4))};
  BinaryEncodingBytes good;
  ASSERT_TRUE(EncodeSoupBinary(soup, good).Ok());
  ASSERT_TRUE(HasSection(good.Handles, binary::kSectionCodedLooseTriangles));
  // One literal (bit 0, three steps), then a run (bit 1, a distance, a
  // length): what each broken stream below codes, with the count before it.
  auto coded = [](std::vector<int32_t> corners, uint64_t count) {
    std::vector<uint8_t> payload = binary::CodeLooseTriangles(corners);
    size_t p = 0;
    uint64_t n = 0;
    binary::GetVarint(payload.data(), payload.size(), p, n);
    std::vector<uint8_t> out;
    binary::PutVarint(out, count);
    out.insert(out.end(), payload.begin() + static_cast<long>(p), payload.end());
    return out;
  };
  const std::vector<int32_t> pair = {0, 1, 2, 0, 1, 2};
  struct Broken {
    const char* name;
    std::vector<uint8_t> payload;
    const char* reason;
  };
  const std::vector<Broken> table = {
      {"no count", {}, "truncated loose triangle count"},
      {"a count of none", {0}, "loose triangle count 0"},
      {"a count beyond the section", {0xFF, 0xFF, 0x7F, 0}, "exceeds the section"},
      {"fewer triangles coded than counted", coded(pair, 5), "end early"},
      {"more coded than counted", coded(pair, 1), "bytes after the coded loose triangles"},
      {"a run past the count", coded(Repeated({0, 1, 2}, 9, {}), 4), "goes past their count"},
      {"a stream cut short",
       [&] {
         std::vector<uint8_t> p = coded(pair, 2);
         p.resize(p.size() - 3);
         return p;
       }(),
       "end early"},
  };
  for (const Broken& b : table) {
    SCOPED_TRACE(b.name);
    BinaryEncodingBytes bytes = good;
    Sections h = Split(bytes.Handles);
    Payload(h, binary::kSectionCodedLooseTriangles) = b.payload;
    // Something after it, so that every offset lies inside the file.
    h.push_back({14, {0}});
    Put(bytes.Handles, h);
    binary::SealBinaryFiles(bytes);
    CornerTable decoded;
    int32_t meshType = -1;
    const Status status = DecodeBinaryEncoding(bytes, decoded, meshType);
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile) << Describe(status);
    EXPECT_EQ(status.Path, "handles.txt");
    EXPECT_NE(status.Reason.find(b.reason), std::string::npos) << status.Reason;
    EXPECT_LT(status.Offset, static_cast<int64_t>(bytes.Handles.size()));
    EXPECT_EQ(decoded.TriangleCount(), 0);
  }
  // A point beyond the file's points, and the list in both sections.
  {
    BinaryEncodingBytes bytes = good;
    Sections h = Split(bytes.Handles);
    Payload(h, binary::kSectionCodedLooseTriangles) = binary::CodeLooseTriangles(std::vector<int32_t>{0, 1, 9});
    Put(bytes.Handles, h);
    binary::SealBinaryFiles(bytes);
    CornerTable decoded;
    int32_t meshType = -1;
    const Status status = DecodeBinaryEncoding(bytes, decoded, meshType);
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile) << Describe(status);
    EXPECT_EQ(status.Path, "handles.txt");
  }
  {
    BinaryEncodingBytes bytes;
    ASSERT_TRUE(EncodeSoupBinary({Spread(8), Join(kTetrahedron, Shift(kTetrahedron, 4))}, bytes).Ok());
    ASSERT_FALSE(HasSection(bytes.Handles, binary::kSectionCodedLooseTriangles));
    Sections h = Split(bytes.Handles);
    h.push_back({binary::kSectionCodedLooseTriangles, binary::CodeLooseTriangles(std::vector<int32_t>{0, 1, 2})});
    Put(bytes.Handles, h);
    binary::SealBinaryFiles(bytes);
    CornerTable decoded;
    int32_t meshType = -1;
    const Status status = DecodeBinaryEncoding(bytes, decoded, meshType);
    EXPECT_NE(status.Reason.find("loose triangles in both section 12 and section 17"), std::string::npos)
        << Describe(status);
  }
}

// A flat TMESH (one part, no nesting) whose files break its rules.
TEST(Tmesh, MalformedFlatFilesFail) {
  const TriangleSoup sphere = GenerateMesh(MeshKind::Sphere, 600);
  const TriangleSoup soup{sphere.Points, Without(sphere.Corners, {7, 300})};
  BinaryEncodingBytes good;
  ASSERT_TRUE(EncodeSoupBinary(soup, good).Ok());
  ASSERT_EQ(good.Vertices[5], 2);
  ASSERT_FALSE(HasSection(good.Vertices, binary::kSectionParts));

  struct Broken {
    const char* name;
    void (*files)(Sections& clers, Sections& handles, Sections& vertices);
    const char* file;
    const char* reason;
  };
  const std::vector<Broken> table = {
      {"a part section after the records",
       [](Sections&, Sections& h, Sections&) { std::rotate(h.begin(), h.begin() + 1, h.end()); }, "handles.txt",
       "part section after its records"},
      {"parts nested in clers.txt",
       [](Sections& c, Sections&, Sections&) {
         c.push_back({10, {0}});
       },
       "clers.txt", "parts nested here"},
      {"parts nested in handles.txt",
       [](Sections&, Sections& h, Sections&) {
         h.push_back({10, {0}});
       },
       "handles.txt", "parts nested here"},
      {"the type in two bytes",
       [](Sections& c, Sections&, Sections&) {
         auto& mesh = Payload(c, 1);
         mesh[0] = 0x82;
         mesh.insert(mesh.begin() + 1, 0);
       },
       "clers.txt", "type is not the byte 2"},
      {"a part's positions cut short", [](Sections&, Sections&, Sections& v) { Payload(v, 1).pop_back(); },
       "vertices.txt", "part 0: "},
  };
  for (const Broken& b : table) {
    SCOPED_TRACE(b.name);
    BinaryEncodingBytes bytes = good;
    Sections c = Split(bytes.Clers), h = Split(bytes.Handles), v = Split(bytes.Vertices);
    b.files(c, h, v);
    Put(bytes.Clers, c);
    Put(bytes.Handles, h);
    Put(bytes.Vertices, v);
    binary::SealBinaryFiles(bytes);
    CornerTable decoded;
    int32_t meshType = -1;
    const Status status = DecodeBinaryEncoding(bytes, decoded, meshType);
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile) << Describe(status);
    EXPECT_EQ(status.Path, b.file);
    EXPECT_NE(status.Reason.find(b.reason), std::string::npos) << status.Reason;
    EXPECT_GE(status.Offset, static_cast<int64_t>(binary::kFileHeaderSize));
    EXPECT_EQ(decoded.TriangleCount(), 0);
  }
}

// A pinned TMESH directory of tests/data, written from the mesh file
// `source` there: each file says minor version `minor`, and the decode gives
// the file's triangles, each with its winding, and the opposites promised.
void DecodePinned(const std::string& source, const std::string& dir, int minor, BinaryEncodingBytes& bytes,
                  SurfaceParts& parts) {
  const std::string data = std::string(TAVRELON_SOURCE_DIR) + "/tests/data/";
  ImportedMesh file;
  ASSERT_TRUE(ImportMeshFile(data + source, file).Ok());
  const TriangleSoup& soup = file.Soup;
  for (auto [name, into] : {std::pair{"clers.txt", &bytes.Clers}, std::pair{"handles.txt", &bytes.Handles},
                            std::pair{"vertices.txt", &bytes.Vertices}}) {
    std::ifstream in(data + dir + "/" + name, std::ios::binary);
    into->assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(into->size(), binary::kFileHeaderSize) << name;
    EXPECT_EQ((*into)[5], minor) << name;
  }
  CornerTable table;
  int32_t meshType = -1;
  const Status status = DecodeBinaryDirectory(data + dir, table, meshType, parts);
  ASSERT_TRUE(status.Ok()) << Describe(status);
  EXPECT_EQ(meshType, TMESH);
  ASSERT_EQ(table.Positions.size(), soup.Points.size());
  std::map<std::array<uint32_t, 3>, int32_t> pointOfBits;
  for (size_t i = 0; i < soup.Points.size(); ++i) pointOfBits[Bits(soup.Points[i])] = static_cast<int32_t>(i);
  std::vector<int32_t> corners;
  for (int32_t v : table.Vertices) {
    const auto at = pointOfBits.find(Bits(table.Positions[static_cast<size_t>(v)]));
    ASSERT_NE(at, pointOfBits.end());
    corners.push_back(at->second);
  }
  EXPECT_EQ(Multiset(corners), Multiset(soup.Corners));
  EXPECT_EQ(table.Opposites, SlowOpposites(table.Vertices));
}

// Files as TMESH files were first written (minor version 1: parts nested,
// the added vertices by id; tests/data/two-cubes-holes-minor1, written from
// two-cubes-holes.obj by the writer before section 13) decode to their mesh
// as they did: two parts, a repeat and an added vertex.
TEST(Tmesh, FilesOfMinorVersion1StillDecode) {
  BinaryEncodingBytes bytes;
  SurfaceParts parts;
  ASSERT_NO_FATAL_FAILURE(DecodePinned("two-cubes-holes.obj", "two-cubes-holes-minor1", 1, bytes, parts));
  EXPECT_FALSE(HasSection(bytes.Handles, binary::kSectionAddedByDegree));
  EXPECT_EQ(parts.PartEnds.size(), 2u);
}

// Files with flipped triangles as first written (tests/data/flipped-spheres-
// minor3, tavrelon-encode --binary of flipped-spheres.off: an icosphere with
// faces flipped at random beside one with holes and three faces flipped;
// two parts nested, section 15) decode to the file's triangles, each with
// its own winding.
TEST(Tmesh, FilesWithFlippedTrianglesDecodeAsWritten) {
  BinaryEncodingBytes bytes;
  SurfaceParts parts;
  ASSERT_NO_FATAL_FAILURE(DecodePinned("flipped-spheres.off", "flipped-spheres-minor3", 3, bytes, parts));
  EXPECT_TRUE(HasSection(bytes.Handles, binary::kSectionFlipped));
  EXPECT_EQ(parts.PartEnds, (std::vector<int64_t>{80, 150}));
}

// Positions no reader gives back (a part's added vertices) are coded as
// their prediction when it is a value of the axis, else as they are: the
// others decode as they do without the marks, whatever the axis, and on the
// stand-alone coding a marked vertex repeats the one before.
TEST(Tmesh, UnseenPositionsLeaveTheOthersAsTheyWere) {
  ClosedMesh mesh;
  BuildOptions build;
  build.WeldByPosition = false;
  ASSERT_TRUE(BuildClosedMesh(GenerateMesh(MeshKind::Sphere, 400), mesh, build).Ok());
  Encoding encoding;
  ASSERT_TRUE(EncodeMesh(mesh, encoding).Ok());
  CornerTable table;
  ASSERT_TRUE(Decode(encoding, table).Ok());
  const int64_t count = static_cast<int64_t>(encoding.Positions.size());
  std::vector<uint8_t> unseen(encoding.Positions.size(), 0);
  for (size_t v = 0; v < unseen.size(); v += 5) unseen[v] = 1;
  unseen[1] = 1;

  struct Axes {
    const char* name;
    std::vector<Point3> (*positions)(std::vector<Point3>);
    int quantizeBits;
  };
  const std::vector<Axes> cases = {
      {"float bits", [](std::vector<Point3> p) { return p; }, 0},
      // Parallelograms of floats near the largest of both signs: predictions
      // beyond every float bit pattern, so the positions are coded as given.
      {"predictions beyond the floats",
       [](std::vector<Point3> p) {
         for (size_t v = 0; v < p.size(); ++v) {
           const float big = (v % 3 == 0 ? -3e38f : 3e38f) * (1.0f + 1e-3f * static_cast<float>(v % 7));
           p[v] = {big, -big, p[v].z};
         }
         return p;
       },
       0},
      {"decimals",
       [](std::vector<Point3> p) {
         for (Point3& q : p)
           q = {std::round(q.x * 100) / 100, std::round(q.y * 100) / 100, std::round(q.z * 1000) / 1000};
         return p;
       },
       0},
      // Parallelograms reach beyond the bounding box the grid covers.
      {"quantized", [](std::vector<Point3> p) { return p; }, 8},
  };
  for (const Axes& c : cases) {
    const std::vector<Point3> positions = c.positions(encoding.Positions);
    for (const bool standAlone : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (standAlone ? ", stand-alone" : ", adaptive"));
      std::vector<Point3> decoded[2];
      for (int marked = 0; marked < 2; ++marked) {
        std::vector<uint8_t> payload;
        binary::EncodePositions(positions.data(), count, table.Vertices.data(), table.Opposites.data(),
                                table.TriangleCount(), c.quantizeBits, standAlone, payload, nullptr,
                                marked ? unseen.data() : nullptr);
        decoded[marked].resize(positions.size());
        const Status status = binary::DecodePositions(payload.data(), payload.size(), count, table.Vertices.data(),
                                                      table.Opposites.data(), table.TriangleCount(),
                                                      decoded[marked].data(), binary::FilePart{"vertices.txt", 0});
        ASSERT_TRUE(status.Ok()) << Describe(status);
      }
      for (size_t v = 0; v < positions.size(); ++v) {
        if (c.quantizeBits == 0) EXPECT_EQ(Bits(decoded[0][v]), Bits(positions[v])) << v;
        if (!unseen[v]) EXPECT_EQ(Bits(decoded[1][v]), Bits(decoded[0][v])) << v;
      }
      if (standAlone && c.quantizeBits == 0 && c.name == std::string("float bits")) {
        EXPECT_EQ(Bits(decoded[1][0]), Bits(Point3{0, 0, 0}));
        for (size_t v = 1; v < positions.size(); ++v) {
          if (unseen[v]) EXPECT_EQ(Bits(decoded[1][v]), Bits(decoded[1][v - 1])) << v;
        }
      }
    }
  }
}

// The loose points' section: a set when that codes smaller and the file's
// order is not kept, the coding from the point before otherwise; both
// decode to the same points.
TEST(Tmesh, LoosePointsAreASetUnlessTheFileOrderIsKept) {
  struct Choice {
    const char* name;
    TriangleSoup soup;
    bool keepOrder;
    uint64_t loose;
    uint8_t predictor;
  };
  std::vector<Point3> mixed = ThreeDecimals(300);
  mixed.push_back({0.5f, 0.25f, 0.125f});
  const std::vector<Choice> table = {
      {"a cloud in decode order", {ThreeDecimals(500), {}}, false, 500, binary::kPointSet},
      {"a cloud in file order", {ThreeDecimals(500), {}}, true, 500, binary::kMeanOfAll},
      {"tetrahedra among a cloud",
       {mixed, Join(kTetrahedron, Shift(kTetrahedron, 297))},
       false,
       301,
       binary::kPointSet},
      {"one unused point", {Spread(9), kCube}, false, 1, binary::kMeanOfAll},
  };
  for (const Choice& c : table) {
    SCOPED_TRACE(c.name);
    BinaryEncodingBytes bytes;
    ASSERT_TRUE(EncodeSoupBinary(c.soup, bytes, {}, c.keepOrder).Ok());
    Sections v = Split(bytes.Vertices);
    const std::vector<uint8_t>& loose = Payload(v, binary::kSectionLoosePoints);
    size_t p = 0;
    uint64_t count = 0;
    ASSERT_TRUE(binary::GetVarint(loose.data(), loose.size(), p, count));
    EXPECT_EQ(count, c.loose);
    ASSERT_LT(p, loose.size());
    EXPECT_EQ(loose[p], c.predictor);
  }
}

}  // namespace
}  // namespace tavrelon
