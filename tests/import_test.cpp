// The mesh readers and what rests on them: exact coordinates in every text
// format, the triangulation rule, comments and blank lines, every refusal,
// the repairs (--orient, --split-components), the vertex map and the round
// trip against the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "encoder/encoded_files.h"
#include "encoder/round_trip.h"
#include "encoder_util.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

using testing::Lines;

// Texts that a parser converting the integer and fraction parts apart, or
// scaling by powers of ten in float, misreads; float midpoints (which round
// to even) and their neighbours; the ends of the float range; a leading '+'.
const std::vector<std::string> kTrickyTexts = {
    "-49.5021", "4.36931e-005", "13.572", "0.1", "16777217", "3.4028235e38", "1e-45",
    // 1 + 2^-24 is the midpoint of 1 and its successor; then its neighbours.
    "1.000000059604644775390625", "1.0000000596046448", "1.0000000596046446",
    // Just below the midpoint between the largest float and 2^128.
    "3.4028235677973366e38",
    // 1.5 times the smallest subnormal, cut just below; below half of it.
    "2.1019476964872256e-45", "7e-46", "-1e-50", "+2.5", "-0.30000001192092896", "1E5", ".5", "5.", "0.1e1"};

// A closed bipyramid: ring vertex i has x = text i, y = text i+1 and
// z = i + 1 (distinct positions); poles above and below. Vertices 0 and 1
// are the poles, the ring follows.
struct Bipyramid {
  std::vector<std::array<std::string, 3>> Vertices;
  std::vector<std::array<int, 3>> Faces;
};

Bipyramid MakeBipyramid(const std::vector<std::string>& texts) {
  Bipyramid b;
  b.Vertices.push_back({"0", "0", "1000"});
  b.Vertices.push_back({"0", "0", "-1000"});
  const int n = static_cast<int>(texts.size());
  for (int i = 0; i < n; ++i)
    b.Vertices.push_back(
        {texts[static_cast<size_t>(i)], texts[static_cast<size_t>((i + 1) % n)], std::to_string(i + 1)});
  for (int i = 0; i < n; ++i) {
    const int a = 2 + i, c = 2 + (i + 1) % n;
    b.Faces.push_back({0, a, c});
    b.Faces.push_back({1, c, a});
  }
  return b;
}

std::string AsObj(const Bipyramid& b) {
  std::string t;
  for (const auto& v : b.Vertices) t += "v " + v[0] + " " + v[1] + " " + v[2] + "\n";
  for (const auto& f : b.Faces)
    t += "f " + std::to_string(f[0] + 1) + " " + std::to_string(f[1] + 1) + " " + std::to_string(f[2] + 1) + "\n";
  return t;
}
std::string AsOff(const Bipyramid& b) {
  std::string t = "OFF\n" + std::to_string(b.Vertices.size()) + " " + std::to_string(b.Faces.size()) + " 0\n";
  for (const auto& v : b.Vertices) t += v[0] + " " + v[1] + " " + v[2] + "\n";
  for (const auto& f : b.Faces)
    t += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
  return t;
}
std::string AsAsciiPly(const Bipyramid& b, const char* type) {
  std::string t = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(b.Vertices.size()) + "\nproperty " + type +
                  " x\nproperty " + type + " y\nproperty " + type + " z\nelement face " +
                  std::to_string(b.Faces.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const auto& v : b.Vertices) t += v[0] + " " + v[1] + " " + v[2] + "\n";
  for (const auto& f : b.Faces)
    t += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
  return t;
}
std::string AsAsciiStl(const Bipyramid& b) {
  std::string t = "solid tricky\n";
  for (const auto& f : b.Faces) {
    t += "facet normal 0 0 0\nouter loop\n";
    for (int k : f) {
      const auto& v = b.Vertices[static_cast<size_t>(k)];
      t += "vertex " + v[0] + " " + v[1] + " " + v[2] + "\n";
    }
    t += "endloop\nendfacet\n";
  }
  return t + "endsolid tricky\n";
}

// Every text of every format reaches vertices.txt as the correctly rounded
// float of its text (strtof's, which glibc rounds correctly), checked through
// the vertex map, and the decoder accepts the result.
using ExactCoordinates = TempDir;

TEST_F(ExactCoordinates, EveryTextFormatKeepsTheCorrectlyRoundedFloat) {
  const Bipyramid mesh = MakeBipyramid(kTrickyTexts);
  // As a double, "3.4028235677973366e38" is the midpoint between the largest
  // float and 2^128, and rounds to infinity: PLY double values are doubles
  // first.
  std::vector<std::string> texts = kTrickyTexts;
  texts.erase(std::find(texts.begin(), texts.end(), "3.4028235677973366e38"));
  const Bipyramid doubles = MakeBipyramid(texts);
  const struct {
    const char* file;
    std::string text;
    bool viaDouble;  // PLY double: the text's double, then its nearest float
    bool corners;    // STL: the map gives 3 × facet + corner
  } cases[] = {
      {"tricky.obj", AsObj(mesh), false, false},
      {"tricky.off", AsOff(mesh), false, false},
      {"tricky.ply", AsAsciiPly(mesh, "float"), false, false},
      {"tricky-double.ply", AsAsciiPly(doubles, "double"), true, false},
      {"tricky.stl", AsAsciiStl(mesh), false, true},
  };
  for (const auto& k : cases) {
    testing::WriteFile(dir_ / k.file, k.text);
    const fs::path out = dir_ / (std::string(k.file) + "-out");
    const fs::path map = dir_ / (std::string(k.file) + "-map.txt");
    const auto run =
        testing::Run(TAVRELON_ENCODE_EXE, {"--vertex-map", map.string(), (dir_ / k.file).string(), out.string()});
    ASSERT_EQ(run.status, 0) << k.file;
    if (k.viaDouble)
      EXPECT_NE(run.out.find("double values rounded to the nearest float"), std::string::npos) << run.out;
    const std::vector<std::string> ids = Lines(testing::ReadFile(map));
    const std::vector<std::string> positions = Lines(testing::ReadFile(out / "vertices.txt"));
    ASSERT_EQ(positions.size(), ids.size()) << k.file;
    for (size_t id = 0; id < ids.size(); ++id) {
      const long source = std::stol(ids[id]);
      const Bipyramid& b = k.viaDouble ? doubles : mesh;
      ASSERT_EQ(ids.size(), b.Vertices.size()) << k.file;
      const auto& texts = k.corners ? b.Vertices[static_cast<size_t>(
                                          b.Faces[static_cast<size_t>(source / 3)][static_cast<size_t>(source % 3)])]
                                    : b.Vertices[static_cast<size_t>(source)];
      std::istringstream line(positions[id]);
      for (int axis = 0; axis < 3; ++axis) {
        std::string written;
        line >> written;
        const float expected = k.viaDouble
                                   ? static_cast<float>(std::strtod(texts[static_cast<size_t>(axis)].c_str(), nullptr))
                                   : std::strtof(texts[static_cast<size_t>(axis)].c_str(), nullptr);
        EXPECT_EQ(Bits(std::strtof(written.c_str(), nullptr)), Bits(expected))
            << k.file << ": vertex id " << id << " axis " << axis << " text " << texts[static_cast<size_t>(axis)];
      }
    }
    EXPECT_EQ(testing::Run(TAVRELON_EXE, {out.string(), (dir_ / "decoded.txt").string(), "ASKII"}).status, 0) << k.file;
  }
}

// Binary PLY in both byte orders, with properties in another order, extra
// properties and lists, and index lists of other integer types; binary STL
// whose header starts with "solid"; all raw values kept bit for bit.
TEST(BinaryFormats, RawValuesAndEveryLayout) {
  const float points[4][3] = {{-0.0f, 1e-45f, 3.4028235e38f}, {0.1f, -49.5021f, 1}, {2, 0.3f, -1}, {5, 6, 7}};
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  for (const bool big : {false, true}) {
    std::string text =
        std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
        " 1.0\nelement vertex 4\nproperty uchar flag\nproperty float z\nproperty float x\nproperty float y\n"
        "property list uchar short extra\nelement face 4\nproperty int material\n"
        "property list int uint vertex_index\nend_header\n";
    auto put = [&](const void* p, size_t n) {
      std::string bytes(static_cast<const char*>(p), n);
      if (big) std::reverse(bytes.begin(), bytes.end());
      text += bytes;
    };
    for (const auto& p : points) {
      text.push_back(7);
      put(&p[2], 4), put(&p[0], 4), put(&p[1], 4);
      text.push_back(1);
      const int16_t extra = 9;
      put(&extra, 2);
    }
    for (const auto& f : faces) {
      const int32_t material = 0, n = 3;
      put(&material, 4), put(&n, 4);
      for (int v : f) {
        const uint32_t u = static_cast<uint32_t>(v);
        put(&u, 4);
      }
    }
    const ImportedMesh mesh = testing::Read(&ReadPly, text);
    ASSERT_EQ(mesh.Soup.Points.size(), 4u) << big;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Bits(mesh.Soup.Points[static_cast<size_t>(i)].x), Bits(points[i][0])) << big;
      EXPECT_EQ(Bits(mesh.Soup.Points[static_cast<size_t>(i)].y), Bits(points[i][1])) << big;
      EXPECT_EQ(Bits(mesh.Soup.Points[static_cast<size_t>(i)].z), Bits(points[i][2])) << big;
    }
    EXPECT_EQ(mesh.Soup.Corners, (std::vector<int32_t>{0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3})) << big;
  }

  std::string stl = "solid but binary all the same";
  stl.resize(80, ' ');
  const uint32_t count = 4;
  stl.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& f : faces) {
    stl.append(12, '\0');
    for (int v : f) stl.append(reinterpret_cast<const char*>(points[v]), 12);
    stl.append(2, '\0');
  }
  const ImportedMesh mesh = testing::Read(&ReadStl, stl);
  ASSERT_EQ(mesh.Soup.Points.size(), 12u);
  EXPECT_EQ(Bits(mesh.Soup.Points[0].y), Bits(1e-45f));
  EXPECT_EQ(mesh.Soup.Corners[11], 11);
}

// Binary or ASCII by content: the size against the count at byte 80, and for
// a size a few bytes over, whether the facets' bytes are text; a refusal says
// which kind was assumed and why.
TEST(StlKind, DecidedByContentAndNamedWhenRefused) {
  const float corner[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto binary = [&](const std::string& header, uint32_t count, int facets, size_t trailing, float x = 0) {
    std::string stl = header;
    stl.resize(80, ' ');
    stl.append(reinterpret_cast<const char*>(&count), 4);
    for (int f = 0; f < facets; ++f) {
      stl.append(12, '\0');
      for (const auto& p : corner) {
        const float q[3] = {p[0] + x, p[1], p[2] + static_cast<float>(f)};
        stl.append(reinterpret_cast<const char*>(q), 12);
      }
      stl.append(2, '\0');
    }
    return stl + std::string(trailing, '\n');
  };
  const std::string ascii =
      "solid s\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
  const struct {
    const char* name;
    std::string data;
    size_t points;     // read: the corners; 0 when refused
    std::string what;  // the note when read, the refusal otherwise
  } cases[] = {
      {"solid header, exact size", binary("solid x", 2, 2, 0), 6, ""},
      {"solid header, two bytes more", binary("solid x", 2, 2, 2), 6,
       "2 bytes after the last facet of the binary STL ignored"},
      {"other header, 49 bytes more", binary("made by hand", 1, 1, 49), 3,
       "49 bytes after the last facet of the binary STL ignored"},
      // A whole facet more than the count says is not padding.
      {"solid header, one facet more than counted", binary("solid x", 1, 2, 0), 0,
       "line 1: the file ends without 'endsolid' (read as an ASCII STL: it begins with 'solid' and its size, 184 "
       "bytes, is "
       "not 84 + 50 x 1 facets (the count at byte 80))"},
      {"other header, one facet more than counted", binary("made by hand", 1, 2, 0), 0,
       "neither a binary STL (84 + 50 bytes per facet; this file has 184 bytes and names 1 facets at byte 80) nor an "
       "ASCII STL "
       "(beginning with 'solid')"},
      {"solid header, fewer bytes than counted", binary("solid x", 3, 2, 0), 0,
       "line 1: the file ends without 'endsolid' (read as an ASCII STL: it begins with 'solid' and its size, 184 "
       "bytes, is "
       "not 84 + 50 x 3 facets (the count at byte 80))"},
      {"binary with a non-finite corner", binary("solid x", 1, 1, 2, NAN), 0,
       "byte 96: corner 0 of facet 0 has a non-finite coordinate; every coordinate must be a finite float (read as a "
       "binary "
       "STL: its size, 136 bytes, is 84 + 50 x 1 facets (the count at byte 80) and 2 bytes more, and the facets hold "
       "bytes "
       "no text has)"},
      {"ASCII without endsolid", ascii, 0,
       "line 9: the file ends without 'endsolid' (read as an ASCII STL: it begins with 'solid' and its size, 94 bytes, "
       "is "
       "not 84 + 50 x 1886351212 facets (the count at byte 80))"},
  };
  for (const auto& k : cases) {
    std::string refusal;
    try {
      const ImportedMesh mesh = testing::Read(&ReadStl, k.data);
      EXPECT_EQ(mesh.Soup.Points.size(), k.points) << k.name;
      EXPECT_EQ(mesh.Notes, k.what.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.what}) << k.name;
      if (!mesh.Soup.Points.empty())
        EXPECT_EQ(mesh.Soup.Points.back().z, static_cast<float>(k.points / 3 - 1)) << k.name;
    } catch (const testing::Refused& error) {
      EXPECT_EQ(k.points, 0u) << k.name;
      EXPECT_EQ(error.what(), k.what) << k.name;
    }
  }
}

// Polygons become the fan (v0, vi, vi+1) in file order, in every format.
TEST(Triangulation, FanFromTheFirstCorner) {
  const std::vector<int32_t> fan = {0, 1, 2, 0, 2, 3, 0, 3, 4};
  const std::string vertices = "0 0 0\n1 0 0\n2 1 0\n1 2 0\n0 1 0\n";
  EXPECT_EQ(testing::Read(&ReadObj, "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4 5\n").Soup.Corners, fan);
  EXPECT_EQ(testing::Read(&ReadOff, "OFF\n5 1 0\n" + vertices + "5 0 1 2 3 4\n").Soup.Corners, fan);
  EXPECT_EQ(
      testing::Read(&ReadPly,
                    "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                        vertices + "5 0 1 2 3 4\n")
          .Soup.Corners,
      fan);
  // OBJ's negative numbers count back from the latest vertex (and texture
  // coordinate and normal); a face's corners all take one form.
  for (const char* corners : {"-5/1 -4/2 -3/3 -2/3 -1/-1", "-5//2 -4//1 -3//2 -2//2 -1//-2",
                              "-5/1/1 -4/2/2 -3/3/-1 -2/-1/2 -1/1/1", "-5 -4 -3 -2 -1"}) {
    EXPECT_EQ(testing::Read(
                  &ReadObj,
                  std::string(
                      "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\nf ") +
                      corners + "\n")
                  .Soup.Corners,
              fan)
        << corners;
  }
}

// A polygon keeps its fan where the fan is a triangulation of it in the
// dominant plane of its Newell normal, and is ear-clipped otherwise: every
// triangle then turns the polygon's way, runs its boundary edges as it does
// and the areas add up to the polygon's, in every format.
TEST(Triangulation, EarsWhereTheFanWouldLeaveThePolygon) {
  // An L of area 3 starting at the outer corner beside the notch, from which
  // the fan cuts across the notch.
  const std::vector<std::array<float, 2>> l = {{2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}};
  const std::vector<int32_t> lFan = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};
  const struct {
    const char* name;
    std::vector<std::array<float, 2>> polygon;
    int plane;                      // the axis the polygon's plane is normal to
    bool reversed;                  // corners in the other order: the normal points the other way
    std::vector<int32_t> expected;  // the exact triangles, or empty: checked by their properties
  } cases[] = {
      {"L, fan across the notch", l, 2, false, {5, 0, 1, 5, 1, 2, 4, 5, 2, 2, 3, 4}},
      {"L seen from below", l, 2, true, {}},
      {"L upright, facing x", l, 0, false, {}},
      {"L upright, facing -y", l, 1, true, {}},
      // From the corner opposite the notch every fan triangle turns the
      // polygon's way: the fan stays.
      {"L from its far corner", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 2, false, lFan},
      // A corner on a straight side makes a fan triangle without area, which
      // turns neither way: the fan stays.
      {"square with a corner on a side",
       {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}},
       2,
       false,
       {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"arrow head", {{0, 0}, {4, 0}, {2, 1}, {4, 4}, {0, 4}, {1, 2}}, 2, false, {}},
  };
  for (const auto& k : cases) {
    const size_t n = k.polygon.size();
    std::vector<std::array<float, 3>> points;
    std::string obj, off = "OFF\n" + std::to_string(n) + " 1 0\n", offFace = std::to_string(n), objFace = "f";
    for (size_t i = 0; i < n; ++i) {
      std::array<float, 3> p{};
      p[static_cast<size_t>((k.plane + 1) % 3)] = k.polygon[i][0];
      p[static_cast<size_t>((k.plane + 2) % 3)] = k.polygon[i][1];
      points.push_back(p);
      const std::string xyz = std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
      obj += "v " + xyz + "\n";
      off += xyz + "\n";
    }
    for (size_t j = 0; j < n; ++j) {
      const size_t i = k.reversed ? (n - j) % n : j;
      offFace += " " + std::to_string(i);
      objFace += " " + std::to_string(i + 1);
    }
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                            "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                            "property list uchar int vertex_indices\nend_header\n" +
                            off.substr(off.find('\n', 4) + 1) + offFace + "\n";
    const std::vector<int32_t> fromObj = testing::Read(&ReadObj, obj + objFace + "\n").Soup.Corners;
    EXPECT_EQ(testing::Read(&ReadOff, off + offFace + "\n").Soup.Corners, fromObj) << k.name;
    EXPECT_EQ(testing::Read(&ReadPly, ply).Soup.Corners, fromObj) << k.name;
    ASSERT_EQ(fromObj.size(), 3 * (n - 2)) << k.name;
    if (!k.expected.empty()) {
      std::vector<int32_t> expected = k.expected;
      if (k.reversed) {
        for (int32_t& v : expected) v = static_cast<int32_t>((n - static_cast<size_t>(v)) % n);
      }
      EXPECT_EQ(fromObj, expected) << k.name;
    }
    // In the polygon's own plane, counter-clockwise for the file's order.
    auto flat = [&](int32_t v) { return k.polygon[static_cast<size_t>(v)]; };
    const double way = k.reversed ? -1 : 1;
    double area = 0;
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (size_t t = 0; t < fromObj.size(); t += 3) {
      const auto a = flat(fromObj[t]), b = flat(fromObj[t + 1]), c = flat(fromObj[t + 2]);
      const double twice = way * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
      EXPECT_GE(twice, 0) << k.name << ", triangle " << t / 3;
      area += twice / 2;
      for (int e = 0; e < 3; ++e)
        edges.push_back({fromObj[t + static_cast<size_t>(e)], fromObj[t + static_cast<size_t>((e + 1) % 3)]});
    }
    double polygonArea = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto a = k.polygon[i], b = k.polygon[(i + 1) % n];
      polygonArea += (a[0] * b[1] - b[0] * a[1]) / 2;
    }
    EXPECT_EQ(area, polygonArea) << k.name;
    for (size_t i = 0; i < n; ++i) {
      std::pair<int32_t, int32_t> side{static_cast<int32_t>(i), static_cast<int32_t>((i + 1) % n)};
      if (k.reversed) std::swap(side.first, side.second);
      EXPECT_NE(std::find(edges.begin(), edges.end(), side), edges.end()) << k.name << ", side " << i;
    }
  }
}

TEST(Triangulation, AHugeConcaveFaceStillEndsInTrianglesOfItsCorners) {
  // A comb of 15000 teeth: ear clipping it whole would take minutes; its
  // search is bounded and the rest is fanned.
  constexpr int kTeeth = 15000;
  std::string obj = "v 0 0 0\nv " + std::to_string(2 * kTeeth) + " 0 0\n";
  for (int x = 2 * kTeeth; x >= 0; --x) obj += "v " + std::to_string(x) + (x % 2 == 0 ? " 1" : " 10") + " 0\n";
  const int n = 2 * kTeeth + 3;
  obj += "f";
  for (int i = 1; i <= n; ++i) obj += " " + std::to_string(i);
  obj += "\n";
  const std::vector<int32_t> corners = testing::Read(&ReadObj, obj).Soup.Corners;
  ASSERT_EQ(corners.size(), 3 * static_cast<size_t>(n - 2));
  EXPECT_TRUE(std::all_of(corners.begin(), corners.end(), [](int32_t v) { return v >= 0 && v < n; }));
}

// Comments and blank lines wherever OBJ and OFF allow them, CR LF line ends
// and trailing colours change nothing: the same tetrahedron every time.
TEST(Comments, EverywhereTheFormatsAllowThem) {
  const std::vector<Point3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<int32_t> corners = {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3};
  const std::string cases[] = {
      "# head\n\nOFF # the header\n# between\n\n4 4 0 # counts\n# before the vertices\n0 0 0\n\n1 0 0 # a vertex\n# "
      "inside\n"
      "0 1 0\n0 0 1\n# before the faces\n\n3 0 2 1\n# inside the faces\n3 0 1 3 # a face\n\n3 1 2 3\n3 2 0 3\n# at the "
      "end\n\n",
      "OFF\r\n4 4 0\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n3 0 2 1\r\n3 0 1 3\r\n3 1 2 3\r\n3 2 0 3",
      "COFF 4 4 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n0 0 1 9 9 9 9\n3 0 2 1 1 0 0\n3 0 1 3\n"
      "3 1 2 3 0.5 0.5 0.5 1\n3 2 0 3\n",
      "# head\n\nv 0 0 0 # a vertex\n# between\nv 1 0 0\n\nvn 0 0 1\nvt 0 0\ng group\nusemtl m\ns 1\no object\nv 0 1 "
      "0\nv 0 0 1 1.0\n"
      "f 1 3 2 # a face\n\n# between faces\nf 1 2 4\r\nf 2 3 4\nf 3 1 4\n# the end",
  };
  for (const std::string& text : cases) {
    const ImportedMesh mesh = text[0] == 'v' || text.find("\nv ") != std::string::npos ? testing::Read(&ReadObj, text)
                                                                                       : testing::Read(&ReadOff, text);
    ASSERT_EQ(mesh.Soup.Points.size(), 4u) << text;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&mesh.Soup.Points[i], &points[i], sizeof(Point3)), 0) << text;
    EXPECT_EQ(mesh.Soup.Corners, corners) << text;
  }
}

// Each refusal once, with the file's place and what was expected there.
TEST(Refusals, EachNamesThePlaceAndWhatWasExpected) {
  std::string truncatedPly =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n";
  truncatedPly.append(20, '\0');
  std::string truncatedFace = truncatedPly.substr(0, truncatedPly.find("end_header")) +
                              "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  truncatedFace.append(24, '\0');
  truncatedFace += std::string("\3\0\0\0\0\1\0\0\0", 9);
  std::string nanStl(84 + 50, '\0');
  nanStl[80] = 1;
  const float nan = NAN;
  std::memcpy(&nanStl[84 + 12 + 4], &nan, 4);
  const char* plyHead =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
  const struct {
    testing::MeshReader read;
    std::string text;
    std::string refusal;
  } cases[] = {
      // OBJ
      {&ReadObj, "v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs at least three corners; this one has 2"},
      {&ReadObj, "v 0 0 0\nf 0 1 2\n", "line 2: vertex number 0; OBJ numbers vertices from 1 (or back from -1)"},
      {&ReadObj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
       "line 4: vertex number 4 does not exist; the file defines 3 vertices"},
      {&ReadObj, "v 0 0 0\nf -1 -2 -3\n",
       "line 2: vertex number -2 counts back past the first vertex (1 vertices so far)"},
      {&ReadObj, "v 0 0\n", "line 1: expected the z coordinate of a vertex, found the end of the line"},
      {&ReadObj, "v 0 0 1,5\n", "line 1: expected the z coordinate of a vertex, found '1,5'"},
      {&ReadObj, "v 0x1 0 0\n", "line 1: expected the x coordinate of a vertex, found '0x1'"},
      {&ReadObj, "\nv 0 nan 0\n",
       "line 2: the y coordinate of a vertex 'nan' is not finite (beyond the largest float, inf or nan); every "
       "coordinate must "
       "be a finite number"},
      {&ReadObj, "v 0 0 3.5e38\n",
       "line 1: the z coordinate of a vertex '3.5e38' is not finite (beyond the largest float, inf or nan); every "
       "coordinate "
       "must be a finite number"},
      {&ReadObj, "v 0 0 0\nf 1 2 three\n",
       "line 2: expected a vertex number (a corner is v, v/vt, v//vn or v/vt/vn), found 'three'"},
      // OFF
      {&ReadOff, "# only a comment\n", "line 1: expected the header word OFF, found the end of the file"},
      {&ReadOff, "PLY\n", "line 1: expected the header word OFF (or COFF, NOFF, STOFF ...), found 'PLY'"},
      {&ReadOff, "4OFF\n", "line 1: 4OFF: only three-dimensional OFF files can be encoded"},
      {&ReadOff, "OFF BINARY\n", "line 1: binary OFF files are not read; write the mesh as text OFF"},
      // Storage is never taken from the count: the file runs out first.
      {&ReadOff, "OFF\n100000000 1 0\n0 0 0\n",
       "line 4: the file ends after 1 of the 100000000 vertices its header gives"},
      {&ReadOff, "OFF\n2000000000 1 0\n0 0 0\n",
       "line 1: the header gives 2000000000 vertices and 1 faces, more than the encoder can hold"},
      {&ReadOff, "OFF\n3 1 0\n0 0 0\n1 0 0\n", "line 5: the file ends after 2 of the 3 vertices its header gives"},
      {&ReadOff, "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "line 7: the file ends after 1 of the 2 faces its header gives"},
      {&ReadOff, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n",
       "line 6: a face needs at least three corners; this one has 2"},
      {&ReadOff, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
       "line 6: vertex index 3 is outside the 3 vertices of the header (indices run from 0)"},
      {&ReadOff, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n",
       "line 6: expected vertex index 4 of the face's 4, found the end of the line"},
      {&ReadOff, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 2\n",
       "line 7: expected the end of the file after the 1 faces the header gives (correct the header's face count if "
       "the "
       "file holds more), found '3'"},
      {&ReadOff, "OFF\n3 1 0\n0 0 0 red\n",
       "line 3: expected a number (a vertex line holds x y z and the values its header announces), found 'red'"},
      // PLY
      {&ReadPly, "OFF\n", "line 1: expected 'ply' alone on the first line, found 'OFF'"},
      {&ReadPly, "ply\nelement vertex 0\nend_header\n", "line 1: the header has no format line"},
      {&ReadPly, "ply\nformat ascii 1.0\nelemnt vertex 3\n",
       "line 3: expected a header line (format, element, property, comment, obj_info or end_header), found 'elemnt'"},
      {&ReadPly, std::string(plyHead) + "end_header\n0 0 0\n",
       "line 3: element 'vertex' of 3 items is larger than the 6 bytes after the header"},
      {&ReadPly, truncatedPly, "line 3: element 'vertex' of 2 items is larger than the 20 bytes after the header"},
      {&ReadPly, truncatedFace, "byte 194: the file ends inside a vertex index of face 0"},
      {&ReadPly, "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n",
       "line 3: the 'vertex' element lacks an x, y or z property"},
      {&ReadPly,
       std::string(plyHead) +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n",
       "line 13: face 0 has 2 corners; a face needs at least three"},
      {&ReadPly,
       std::string(plyHead) +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
       "line 13: face 0 names vertex 3, outside the 3 vertices of the header (indices run from 0)"},
      {&ReadPly,
       std::string(plyHead) +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n300 0 1 2\n",
       "line 13: the corner count of face 0 is 300, outside its type (0 to 255)"},
      {&ReadPly,
       std::string(plyHead) +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n7\n",
       "line 14: expected the end of the file after the last element the header gives, found '7'"},
      {&ReadPly, std::string(plyHead) + "end_header\n0 0 0\n1 0 zero\n0 1 0\n",
       "line 9: expected the z coordinate of vertex 1, found 'zero'"},
      {&ReadPly,
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nproperty double y\nproperty double "
       "z\nend_header\n0 1e39 0\n",
       "line 8: the y coordinate of vertex 0 '1e39' is not finite (inf, nan or beyond the largest float); every "
       "coordinate must "
       "be a finite float"},
      {&ReadPly,
       std::string(plyHead) +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0  \n1 0 0  \n0 1 0  \n",
       "line 13: the file ends where the corner count of face 0 should stand"},
      {&ReadPly,
       std::string(plyHead) + "element face 0\nproperty int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n",
       "line 7: the 'face' element has no 'vertex_indices' list"},
      // STL
      {&ReadStl, "not an stl at all",
       "neither a binary STL (84 + 50 bytes per facet; this file has 17 bytes and names no facets at byte 80) nor an "
       "ASCII STL "
       "(beginning with 'solid')"},
      {&ReadStl, "solid s\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n",
       "line 7: a facet with more than three vertices; STL facets are triangles (read as an ASCII STL: it begins with "
       "'solid' "
       "and its size, 90 bytes, is not 84 + 50 x 544761204 facets (the count at byte 80))"},
      {&ReadStl,
       "solid s\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n",
       "line 9: the file ends without 'endsolid' (read as an ASCII STL: it begins with 'solid' and its size, 94 bytes, "
       "is "
       "not 84 + 50 x 1886351212 facets (the count at byte 80))"},
      {&ReadStl, "solid s\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
       "line 6: expected 'vertex', found 'endloop' (read as an ASCII STL: it begins with 'solid' and its size, 72 "
       "bytes, is "
       "under a binary STL's 84)"},
      {&ReadStl, nanStl,
       "byte 100: corner 0 of facet 0 has a non-finite coordinate; every coordinate must be a finite float (read as a "
       "binary "
       "STL: its size, 134 bytes, is 84 + 50 x 1 facets (the count at byte 80))"},
  };
  for (const auto& k : cases) {
    std::string refusal;
    try {
      testing::Read(k.read, k.text);
    } catch (const testing::Refused& error) {
      refusal = error.what();
    }
    EXPECT_EQ(refusal, k.refusal) << k.text;
  }
}

// The program's refusals of whole meshes: the rule and the way forward.
using Repairs = TempDir;

const char* kTetrahedron = "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n";
const char* kOctahedron =
    "OFF\n6 8 0\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"
    "3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n3 2 0 5\n3 1 2 5\n3 3 1 5\n3 0 3 5\n";

// An OFF of several meshes side by side, each moved along x.
std::string SideBySide(const std::vector<std::string>& offs) {
  std::string vertices, faces;
  int nv = 0, nf = 0;
  for (size_t m = 0; m < offs.size(); ++m) {
    std::istringstream in(offs[m]);
    std::string word;
    int v, f, e;
    in >> word >> v >> f >> e;
    for (int i = 0; i < v; ++i) {
      float x, y, z;
      in >> x >> y >> z;
      vertices +=
          std::to_string(x + 10 * static_cast<float>(m)) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
    }
    for (int i = 0; i < f; ++i) {
      int n, a, b, c;
      in >> n >> a >> b >> c;
      faces += "3 " + std::to_string(a + nv) + " " + std::to_string(b + nv) + " " + std::to_string(c + nv) + "\n";
    }
    nv += v;
    nf += f;
  }
  return "OFF\n" + std::to_string(nv) + " " + std::to_string(nf) + " 0\n" + vertices + faces;
}

// Face `f` of an OFF (0-based) with its last two corners swapped.
std::string Flip(std::string off, const std::vector<int>& faces) {
  std::vector<std::string> lines = Lines(off);
  std::istringstream counts(lines[1]);
  int v;
  counts >> v;
  for (int f : faces) {
    std::istringstream in(lines[static_cast<size_t>(2 + v + f)]);
    int n, a, b, c;
    in >> n >> a >> b >> c;
    lines[static_cast<size_t>(2 + v + f)] =
        "3 " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b);
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// A grid an outlier stretches is warned of; --quantize-error takes the
// fewest bits that keep to the error, or refuses.
TEST_F(Repairs, QuantizationWarnsOfACoarseGridAndKeepsToTheAskedError) {
  std::string outlier = kOctahedron;
  outlier.replace(outlier.find("0 0 1\n"), 6, "0 0 3e38\n");
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    int status;
    std::string out;  // in standard output on success
    std::string err;  // in standard error, or empty when nothing may be there
  } cases[] = {
      {"outlier at 12 bits",
       outlier,
       {"--binary", "--quantize", "12"},
       0,
       "grid of 12 bits per axis, largest error 1,",
       "warning: the 12-bit grid's step along z, 7.33e+34, is more than a quarter of the median edge length, 1.41: "},
      {"unit octahedron at 12 bits", kOctahedron, {"--binary", "--quantize", "12"}, 0, "grid of 12 bits per axis", ""},
      // Extent 2: a half step of 1 / (2^bits - 1) is within 0.001 from 10 bits.
      {"error 0.001", kOctahedron, {"--binary", "--quantize-error", "0.001"}, 0, "grid of 10 bits per axis", ""},
      {"error 0.00097", kOctahedron, {"--binary", "--quantize-error", "0.00097"}, 0, "grid of 11 bits per axis", ""},
      {"error beyond 8 bits' need",
       kOctahedron,
       {"--binary", "--quantize-error", "0.5"},
       0,
       "grid of 8 bits per axis",
       ""},
      {"outlier within 0.001",
       outlier,
       {"--binary", "--quantize-error", "0.001"},
       1,
       "",
       "--quantize-error 0.001: even a grid of 24 bits per axis leaves a largest error of 1; allow at least that, or "
       "keep "
       "the positions exact (no --quantize-error)"},
      {"both",
       kOctahedron,
       {"--binary", "--quantize", "12", "--quantize-error", "1"},
       1,
       "",
       "--quantize excludes --quantize-error"},
      {"without --binary", kOctahedron, {"--quantize-error", "1"}, 1, "", "--quantize-error requires --binary"},
      {"zero error", kOctahedron, {"--binary", "--quantize-error", "0"}, 1, "", "--quantize-error"},
  };
  for (const auto& k : cases) {
    testing::WriteFile(dir_ / "mesh.off", k.text);
    std::vector<std::string> args = k.options;
    args.push_back((dir_ / "mesh.off").string());
    args.push_back((dir_ / "out").string());
    const auto out = testing::Run(TAVRELON_ENCODE_EXE, args);
    // A fresh OUTDIR for each run: a second one would say it replaced the first.
    fs::remove_all(dir_ / "out");
    const auto err = testing::Run(TAVRELON_ENCODE_EXE, args, 0, 2);
    EXPECT_EQ(out.status, k.status) << k.name;
    EXPECT_NE(out.out.find(k.out), std::string::npos) << k.name << ": " << out.out;
    if (k.err.empty()) {
      EXPECT_EQ(err.out, "") << k.name;
    } else {
      EXPECT_NE(err.out.find(k.err), std::string::npos) << k.name << ": " << err.out;
    }
    fs::remove_all(dir_ / "out");
  }
}

// A prism over an L, faces outward, its caps single concave hexagons whose
// fans would cut across the notch.
std::string LPrism() {
  const int l[6][2] = {{2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}};
  std::string obj;
  for (int z = 0; z < 2; ++z) {
    for (const auto& p : l)
      obj += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(z) + "\n";
  }
  obj += "f 6 5 4 3 2 1\nf 7 8 9 10 11 12\n";
  for (int i = 0; i < 6; ++i) {
    const int j = (i + 1) % 6;
    obj += "f " + std::to_string(i + 1) + " " + std::to_string(j + 1) + " " + std::to_string(j + 7) + " " +
           std::to_string(i + 7) + "\n";
  }
  return obj;
}

TEST_F(Repairs, RefusalsSayWhatToDoAndTheRepairsDoIt) {
  // A Moebius strip of five quads: not orientable.
  std::string moebius = "OFF\n10 10 0\n";
  for (int i = 0; i < 5; ++i) moebius += std::to_string(i) + " 0 0\n";
  for (int i = 0; i < 5; ++i) moebius += std::to_string(i) + " 1 " + std::to_string(i % 2) + "\n";
  for (int i = 0; i < 4; ++i) {
    const int a = i, b = 5 + i, c = 5 + i + 1, d = i + 1;
    moebius += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n3 " +
               std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
  }
  moebius += "3 4 9 0\n3 4 0 5\n";  // the last quad joins the ends crosswise
  const std::string d = dir_.string();
  const struct {
    const char* file;
    std::string text;
    std::vector<std::string> options;
    int status;
    std::string out;  // standard output, or standard error on failure, without the path
  } cases[] = {
      {"two.off",
       SideBySide({kTetrahedron, kOctahedron}),
       {},
       1,
       "2 connected components; an encoding holds one connected surface: --split-components writes one encoding per "
       "part"
       "; the text form cannot hold it: --binary keeps any mesh whole and exact"},
      {"tube.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 5\nf 1 5 4\nf 2 3 6\nf 2 6 5\nf 3 1 4\nf 3 4 6\n",
       {},
       1,
       "2 boundary loops; one boundary loop is accepted (closed by an added vertex, as a TPATCH), more are not yet: "
       "close all "
       "holes but one"
       "; the text form cannot hold it: --binary keeps any mesh whole and exact"},
      {"flipped.off",
       Flip(kOctahedron, {1, 6}),
       {},
       1,
       "6 edges with inconsistent orientation (run the same way by both its triangles); --orient flips faces so that "
       "each "
       "connected surface follows the orientation of most of its faces"
       "; the text form cannot hold it: --binary keeps any mesh whole and exact"},
      {"flipped.off",
       Flip(kOctahedron, {1, 6}),
       {"--orient"},
       0,
       "MANIFOLD, genus 0, 8 triangles, 6 vertices, 0 handle pairs, seed 1, 2 faces flipped; text form: clers.txt 19 B "
       "(19.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 39 B (52.00 bits/vertex), 58 B in "
       "all"},
      // Six of eight flipped: the majority's orientation wins again, inward.
      {"mostly.off",
       Flip(kOctahedron, {0, 2, 3, 4, 5, 7}),
       {"--orient"},
       0,
       "MANIFOLD, genus 0, 8 triangles, 6 vertices, 0 handle pairs, seed 1, 2 faces flipped, inward-facing (negative "
       "volume; "
       "--orient=outward turns it); text form: clers.txt 19 B "
       "(19.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 39 B (52.00 bits/vertex), 58 B in "
       "all"},
      {"moebius.off",
       moebius,
       {"--orient"},
       1,
       "a connected surface of 10 triangles is not orientable (like a Moebius strip): no choice of face orientations "
       "runs "
       "every shared edge both ways, so it cannot be encoded"},
      {"two.off",
       SideBySide({kTetrahedron, kOctahedron}),
       {"--split-components"},
       0,
       "part-1: MANIFOLD, genus 0, 8 triangles, 6 vertices, 0 handle pairs, seed 1; text form: clers.txt 19 B (19.00 "
       "bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 43 B (57.33 bits/vertex), 62 B in all\n"
       "part-2: MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1; text form: clers.txt 13 B (26.00 "
       "bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B (48.00 bits/vertex), 37 B in all"},
      {"bad-part.off",
       SideBySide({kTetrahedron, Flip(kOctahedron, {1})}),
       {"--split-components"},
       1,
       "part-1 of 2 (8 triangles), nothing written: 3 edges with inconsistent orientation (run the same way by both "
       "its "
       "triangles); --orient flips faces so that each connected surface follows the orientation of most of its faces"
       "; without --split-components, --binary keeps any mesh whole and exact"},
      {"one.off",
       kTetrahedron,
       {"--split-components"},
       0,
       "part-1: MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1; text form: clers.txt 13 B (26.00 "
       "bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B (48.00 bits/vertex), 37 B in all"},
      {"one.off",
       kTetrahedron,
       {"--split-components", "--vertex-map", d + "/map.txt"},
       1,
       "--split-components excludes --vertex-map (see --help)"},
      {"points.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 "
       "3\n",
       {},
       1,
       "no faces, only 1 vertex (a point cloud?)"
       "; the text form cannot hold it: --binary keeps any mesh whole and exact"},
      {"mesh.3ds",
       "",
       {},
       1,
       "unknown file type; tavrelon-encode reads .obj, .off, .ply, .stl, .gltf and .glb files (named so, in any "
       "case)"},
      // Inside out: said, kept as it is, turned by --orient=outward only.
      {"inward.off",
       Flip(kTetrahedron, {0, 1, 2, 3}),
       {},
       0,
       "MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1, inward-facing (negative volume; "
       "--orient=outward turns it);"
       " text form: clers.txt 13 B (26.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B "
       "(48.00 bits/vertex), 37 B in all"},
      {"inward.off",
       Flip(kTetrahedron, {0, 1, 2, 3}),
       {"--orient"},
       0,
       "MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1, 0 faces flipped, inward-facing (negative "
       "volume; --orient=outward turns it);"
       " text form: clers.txt 13 B (26.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B "
       "(48.00 bits/vertex), 37 B in all"},
      {"inward.off",
       Flip(kTetrahedron, {0, 1, 2, 3}),
       {"--orient=outward"},
       0,
       "MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1, 4 faces flipped;"
       " text form: clers.txt 13 B (26.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B "
       "(48.00 bits/vertex), 37 B in all"},
      {"mixed.off",
       Flip(kTetrahedron, {1, 2, 3}),
       {"--orient=outward"},
       0,
       "MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1, 3 faces flipped;"
       " text form: clers.txt 13 B (26.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B "
       "(48.00 bits/vertex), 37 B in all"},
      {"outward.off",
       kTetrahedron,
       {"--orient=outward"},
       0,
       "MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1, 0 faces flipped;"
       " text form: clers.txt 13 B (26.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B "
       "(48.00 bits/vertex), 37 B in all"},
      {"two.off",
       SideBySide({Flip(kTetrahedron, {0, 1, 2, 3}), kOctahedron}),
       {"--orient=outward", "--split-components"},
       0,
       "part-1: MANIFOLD, genus 0, 8 triangles, 6 vertices, 0 handle pairs, seed 1, 0 faces flipped; text form: "
       "clers.txt 19 B "
       "(19.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 43 B (57.33 bits/vertex), 62 B in "
       "all\n"
       "part-2: MANIFOLD, genus 0, 4 triangles, 4 vertices, 0 handle pairs, seed 1, 4 faces flipped;"
       " text form: clers.txt 13 B (26.00 bits/triangle), handles.txt 0 B (0.00 bits/triangle), vertices.txt 24 B "
       "(48.00 bits/vertex), 37 B in all"},
      {"inward.off",
       Flip(kTetrahedron, {0, 1, 2, 3}),
       {"--orient", "outward"},
       1,
       "--orient takes its value after '=': write --orient=outward (see --help)"},
      {"inward.off",
       Flip(kTetrahedron, {0, 1, 2, 3}),
       {"--orient=inward"},
       1,
       "--orient=inward: the one value --orient takes is outward (--orient=outward) (see --help)"},
      // A part's refusal names the file's own faces.
      {"dup-part.off",
       SideBySide({kOctahedron, std::string(kTetrahedron).replace(6, 1, "5") + "3 3 1 0\n"}),
       {"--split-components"},
       1,
       "part-2 of 2 (5 triangles), nothing written: 3 non-manifold edges (on more than two triangles, or two triangles "
       "that "
       "meet twice); an encoding needs every edge on one or two triangles: remove the extra triangles (repeated faces, "
       "counted from 0 in file order: faces 9 and 12 each have the same three vertices)"
       "; without --split-components, --binary keeps any mesh whole and exact"},
      // Concave caps: ear-clipped, and the round trip holds against them.
      {"l-prism.obj",
       LPrism(),
       {},
       0,
       "MANIFOLD, genus 0, 20 triangles, 12 vertices, 0 handle pairs, seed 1; text form: clers.txt 37 B (14.80 "
       "bits/triangle), "
       "handles.txt 0 B (0.00 bits/triangle), vertices.txt 72 B (48.00 bits/vertex), 109 B in all"},
      // A mesh kept whole goes on one grid too; six loose points code smaller exact.
      {"tube.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0.1 1 1\nf 1 2 5\nf 1 5 4\nf 2 3 6\nf 2 6 5\nf 3 1 4\nf 3 4 "
       "6\n",
       {"--binary", "--quantize-error", "0.001"},
       0,
       "TMESH, 0 closed parts (0 holes closed by an added vertex, 0 vertex copies rejoined), 6 triangles kept apart, 6 "
       "triangles, 6 vertices, 0 unused vertices kept, positions on a grid of 9 bits per axis, largest error 0; "
       "clers.txt 25 B (33.33 bits/triangle), handles.txt 43 B (57.33 bits/triangle), vertices.txt 53 B (70.67 "
       "bits/vertex), 121 B in all"},
  };
  int n = 0;
  for (const auto& k : cases) {
    const fs::path out = dir_ / ("out" + std::to_string(n++));
    testing::WriteFile(dir_ / k.file, k.text);
    std::vector<std::string> args = k.options;
    args.push_back((dir_ / k.file).string());
    args.push_back(out.string());
    const auto run = testing::Run(TAVRELON_ENCODE_EXE, args, 0, k.status == 0 ? 1 : 2);
    EXPECT_EQ(run.status, k.status) << k.file;
    // Paths and times vary; the rest is compared whole.
    std::string text;
    for (std::string line : Lines(run.out)) {
      for (const std::string& prefix :
           {"tavrelon-encode: " + (dir_ / k.file).string() + ": ", (dir_ / k.file).string() + ": ",
            (dir_ / k.file).string() + " ", std::string("tavrelon-encode: ")}) {
        if (line.rfind(prefix, 0) == 0) {
          line = line.substr(prefix.size());
          break;
        }
      }
      const size_t time = line.rfind(", ");
      if (k.status == 0 && time != std::string::npos && line.size() > 2 && line.substr(line.size() - 2) == " s")
        line = line.substr(0, time);
      if (line.rfind("Run with --help", 0) == 0) continue;
      text += (text.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(text, k.out) << k.file;
    if (k.status != 0) EXPECT_FALSE(fs::exists(out)) << k.file;
  }
  // Split parts land in OUTDIR/part-N and each decodes.
  for (const char* part : {"part-1", "part-2"}) {
    EXPECT_EQ(testing::Run(TAVRELON_EXE, {(dir_ / "out6" / part).string(), d + "/decoded.txt", "ASKII"}).status, 0)
        << part;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out6" / "part-3"));
}

// The vertex map on meshes whose vertices the encoder renumbers: line k
// names the file vertex that became vertex id k, and vertices.txt line k
// holds that vertex's coordinates; -1 stands for a patch's added vertex.
using VertexMap = TempDir;

TEST_F(VertexMap, NamesTheSourceOfEveryVertexId) {
  const std::vector<std::string> texts = {"0.5", "1.5", "2.5", "3.5", "4.5", "5.5", "6.5"};
  const Bipyramid mesh = MakeBipyramid(texts);
  std::string sheet = "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\nf 1 2 5\nf 1 5 4\nf 2 3 6\nf 2 6 5\n";
  const struct {
    const char* file;
    std::string text;
    const char* firstLine;
  } cases[] = {{"ring.off", AsOff(mesh), nullptr}, {"sheet.obj", sheet, "-1"}};
  for (const auto& k : cases) {
    testing::WriteFile(dir_ / k.file, k.text);
    const fs::path map = dir_ / "map.txt";
    ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE,
                           {"--vertex-map", map.string(), (dir_ / k.file).string(), (dir_ / "out").string()})
                  .status,
              0);
    const std::vector<std::string> ids = Lines(testing::ReadFile(map));
    const std::vector<std::string> positions = Lines(testing::ReadFile(dir_ / "out" / "vertices.txt"));
    const ImportedMesh source = testing::Imported((dir_ / k.file).string());
    ASSERT_EQ(ids.size(), positions.size()) << k.file;
    bool renumbered = false;
    std::vector<bool> seen(source.Soup.Points.size(), false);
    for (size_t id = 0; id < ids.size(); ++id) {
      const int s = std::stoi(ids[id]);
      if (k.firstLine != nullptr && id == 0) {
        EXPECT_EQ(ids[0], k.firstLine);
        continue;
      }
      ASSERT_GE(s, 0);
      ASSERT_LT(static_cast<size_t>(s), seen.size());
      EXPECT_FALSE(seen[static_cast<size_t>(s)]);
      seen[static_cast<size_t>(s)] = true;
      renumbered |= s != static_cast<int>(id) - (k.firstLine != nullptr ? 1 : 0);
      const Point3& p = source.Soup.Points[static_cast<size_t>(s)];
      std::istringstream line(positions[id]);
      float x, y, z;
      line >> x >> y >> z;
      EXPECT_TRUE(x == p.x && y == p.y && z == p.z) << k.file << " id " << id;
    }
    EXPECT_TRUE(renumbered) << k.file << ": pick a mesh whose order the encoder changes";
  }
}

// STL corners at one position are one vertex, -0 equal to 0, with the bits
// of the first corner there; the map gives that corner's number.
TEST_F(VertexMap, StlWeldKeepsTheFirstCorner) {
  const char* v[] = {"-0 0 -0", "1 0 0", "0 1 0", "0 0 1"};
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  std::string text = "solid t\n";
  for (const auto& f : faces) {
    text += "facet normal 0 0 0\nouter loop\n";
    for (int k : f) text += std::string("vertex ") + (k == 0 && &f != &faces[0] ? "0 0 0" : v[k]) + "\n";
    text += "endloop\nendfacet\n";
  }
  testing::WriteFile(dir_ / "t.stl", text + "endsolid t\n");
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--vertex-map", (dir_ / "map.txt").string(), (dir_ / "t.stl").string(),
                                               (dir_ / "out").string()})
                .status,
            0);
  const std::vector<std::string> ids = Lines(testing::ReadFile(dir_ / "map.txt"));
  const std::vector<std::string> positions = Lines(testing::ReadFile(dir_ / "out" / "vertices.txt"));
  ASSERT_EQ(ids.size(), 4u);
  std::vector<std::string> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  // The first corner of each position: facet 0's three, then facet 1's third.
  EXPECT_EQ(sorted, (std::vector<std::string>{"0", "1", "2", "5"}));
  for (size_t id = 0; id < ids.size(); ++id) {
    if (ids[id] == "0") EXPECT_EQ(positions[id], "-0 0 -0");
  }
}

// Kept whole in the binary form, a file whose points repeat per corner
// (STL) or per seam (glTF) is joined by position; the map still names the
// file's first point at each position.
TEST_F(VertexMap, JoinedPointsOfAMeshKeptWholeNameTheFilesPoints) {
  std::string text = "solid t\n";
  for (float x : {0.0f, 5.0f}) {
    const float v[4][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x, 0, 1}};
    for (const auto& f : {std::array{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}) {
      text += "facet normal 0 0 0\nouter loop\n";
      for (int k : f)
        text +=
            "vertex " + std::to_string(v[k][0]) + " " + std::to_string(v[k][1]) + " " + std::to_string(v[k][2]) + "\n";
      text += "endloop\nendfacet\n";
    }
  }
  testing::WriteFile(dir_ / "two.stl", text + "endsolid t\n");
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", "--vertex-map", (dir_ / "map.txt").string(),
                                               (dir_ / "two.stl").string(), (dir_ / "out").string()})
                .status,
            0);
  CornerTable table;
  int32_t meshType = -1;
  testing::Must(DecodeBinaryDirectory((dir_ / "out").string(), table, meshType));
  ASSERT_EQ(meshType, TMESH);
  const TriangleSoup file = testing::Imported((dir_ / "two.stl").string()).Soup;
  const std::vector<std::string> ids = Lines(testing::ReadFile(dir_ / "map.txt"));
  ASSERT_EQ(ids.size(), 8u);
  for (size_t id = 0; id < ids.size(); ++id) {
    const size_t s = static_cast<size_t>(std::stoi(ids[id]));
    ASSERT_LT(s, file.Points.size());
    const Point3& p = file.Points[s];
    const Point3& q = table.Positions[id];
    EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << "id " << id;
    // No earlier corner holds that position.
    for (size_t e = 0; e < s; ++e)
      EXPECT_FALSE(file.Points[e].x == p.x && file.Points[e].y == p.y && file.Points[e].z == p.z) << "id " << id;
  }
}

// The last check compares the decoded mesh with the file: a wrong bit, a
// lost, turned or extra triangle, or a vertex that welding moved is found.
TEST(RoundTrip, ComparedWithTheFile) {
  const TriangleSoup soup = testing::Read(&ReadOff, kOctahedron).Soup;
  const ClosedMesh mesh = testing::Built(soup);
  const Encoding encoded = testing::Encoded(mesh);
  const fs::path dir = testing::MakeTempDir();
  WriteEncodedFiles(encoded, dir);
  DecodedArrays decoded;
  ASSERT_EQ(Describe(CheckEncodedFiles(mesh, encoded.SeedCorner, dir, &decoded)), "ok");
  fs::remove_all(dir);
  const std::vector<int32_t> sourceOfId = SourceOfIds(mesh, encoded.VertexOrder);
  EXPECT_EQ(Describe(CompareWithSource(soup, mesh, sourceOfId, decoded)), "ok");

  const struct {
    const char* name;
    std::function<void(DecodedArrays&, std::vector<int32_t>&)> change;
  } cases[] = {
      {"one bit of a position",
       [](DecodedArrays& d, std::vector<int32_t>&) { d.Positions[3].y = std::nextafter(d.Positions[3].y, 2.0f); }},
      {"-0 for 0",
       [](DecodedArrays& d, std::vector<int32_t>&) { d.Positions[0].z = d.Positions[0].z == 0 ? -0.0f : 0.0f; }},
      {"a triangle turned", [](DecodedArrays& d, std::vector<int32_t>&) { std::swap(d.Corners[4], d.Corners[5]); }},
      {"a triangle lost", [](DecodedArrays& d, std::vector<int32_t>&) { d.Corners.resize(d.Corners.size() - 3); }},
      {"a triangle twice",
       [](DecodedArrays& d, std::vector<int32_t>&) {
         std::copy(d.Corners.begin(), d.Corners.begin() + 3, d.Corners.begin() + 3);
       }},
      {"two ids swapped in the map", [](DecodedArrays&, std::vector<int32_t>& s) { std::swap(s[1], s[2]); }},
  };
  for (const auto& k : cases) {
    DecodedArrays changed = decoded;
    std::vector<int32_t> map = sourceOfId;
    k.change(changed, map);
    EXPECT_EQ(CompareWithSource(soup, mesh, map, changed).Code, ErrorCode::DecodedDiffers) << k.name;
  }
}

}  // namespace
}  // namespace tavrelon
