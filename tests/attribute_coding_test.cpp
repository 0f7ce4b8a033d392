// Attributes through the binary form: every value back bit for bit on the
// decoded mesh (MANIFOLD, TPATCH and TMESH), seams where a vertex's corners
// disagree, nothing added for meshes without attributes, and the refusals of
// malformed attribute sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "binary/attributes_coder.h"
#include "binary/container.h"
#include "binary/range_coder.h"
#include "encoder_util.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using testing::Must;
using testing::Read;

std::string DataPath(const std::string& name) { return std::string(TAVRELON_SOURCE_DIR) + "/tests/data/" + name; }

template <typename T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

Attribute PerPoint(std::string name, AttributeType type, int components, std::vector<uint8_t> values,
                   bool normalized = false) {
  Attribute a;
  a.Name = std::move(name);
  a.Origin = a.Name;
  a.Type = type;
  a.Components = components;
  a.Normalized = normalized;
  a.Values = std::move(values);
  return a;
}

// The bytes of attribute `a`'s element at a soup corner, empty when none.
std::string SourceValue(const TriangleSoup& soup, const Attribute& a, size_t c) {
  const int32_t e = a.PerCorner ? a.CornerIndex[c] : soup.Corners[c];
  if (e < 0 || e >= a.Count()) return {};
  const size_t size = static_cast<size_t>(a.Components * AttributeTypeSize(a.Type));
  return std::string(reinterpret_cast<const char*>(a.Values.data()) + static_cast<size_t>(e) * size, size);
}

std::string DecodedValue(const MeshAttribute& a, const CornerTable& table, size_t c) {
  const int64_t e = a.PerCorner() ? a.CornerIndex[c] : table.Vertices[c];
  if (e < 0) return {};
  const size_t size = static_cast<size_t>(a.ElementSize());
  return std::string(reinterpret_cast<const char*>(a.Values.data()) + static_cast<size_t>(e) * size, size);
}

std::string PointBytes(const Point3& p) { return std::string(reinterpret_cast<const char*>(&p), sizeof p); }

// Each triangle as its corners' position bits and attribute bytes, from the
// first corner of its smallest rotation: the same multiset on both sides
// when every corner got its own values back.
using Corners = std::array<std::string, 3>;
Corners Rotated(Corners t) { return std::min({t, {t[1], t[2], t[0]}, {t[2], t[0], t[1]}}); }

std::vector<Corners> SourceTriangles(const ImportedMesh& file) {
  const TriangleSoup& soup = file.Soup;
  std::vector<Corners> out;
  for (size_t c = 0; c < soup.Corners.size(); c += 3) {
    Corners t;
    for (size_t k = 0; k < 3; ++k) {
      t[k] = PointBytes(soup.Points[static_cast<size_t>(soup.Corners[c + k])]);
      for (const Attribute& a : file.Attributes) t[k] += "|" + SourceValue(soup, a, c + k);
    }
    out.push_back(Rotated(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Corners> DecodedTriangles(const CornerTable& table, const std::vector<MeshAttribute>& attributes,
                                      int32_t meshType) {
  std::vector<Corners> out;
  for (size_t c = 0; c < table.Vertices.size(); c += 3) {
    // The added vertex of a TPATCH and its fan are not the file's.
    if (meshType == TPATCH && (table.Vertices[c] == 0 || table.Vertices[c + 1] == 0 || table.Vertices[c + 2] == 0))
      continue;
    Corners t;
    for (size_t k = 0; k < 3; ++k) {
      t[k] = PointBytes(table.Positions[static_cast<size_t>(table.Vertices[c + k])]);
      for (const MeshAttribute& a : attributes) t[k] += "|" + DecodedValue(a, table, c + k);
    }
    out.push_back(Rotated(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Coded {
  BinaryEncodingBytes Bytes;
  std::vector<MeshAttribute> Placed;
  CornerTable Table;
  int32_t MeshType = -1;
  std::vector<MeshAttribute> Decoded;
};

Coded Code(const ImportedMesh& file) {
  Coded out;
  Must(EncodeImportedBinary(file, out.Bytes, {}, &out.Placed));
  Must(DecodeBinaryEncoding(out.Bytes, out.Table, out.MeshType));
  Must(DecodeBinaryAttributes(out.Bytes, out.Table, out.Decoded));
  return out;
}

void ExpectSame(const MeshAttribute& a, const MeshAttribute& b, const std::string& where) {
  EXPECT_EQ(a.Name, b.Name) << where;
  EXPECT_EQ(a.Type, b.Type) << where;
  EXPECT_EQ(a.Components, b.Components) << where;
  EXPECT_EQ(a.Normalized, b.Normalized) << where;
  EXPECT_EQ(a.Values, b.Values) << where;
  EXPECT_EQ(a.CornerIndex, b.CornerIndex) << where;
}

// ---- Meshes of every encoding ----------------------------------------------

const char* const kPatchObj =
    "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0.5\nv 2 1 0\nv 0 2 0\nv 1 2 0\nv 2 2 0\n"
    "vt 0 0\nvt 0.5 0\nvt 1 0\nvt 0 0.5\nvt 0.5 0.5\nvt 1 0.5\nvt 0 1\nvt 0.5 1\nvt 1 1\n"
    "f 1/1 2/2 5/5 4/4\nf 2/2 3/3 6/6 5/5\nf 4/4 5/5 8/8 7/7\nf 5/5 6/6 9/9 8/8\n";

// Two closed tetrahedra sharing nothing, an unused point and a loose
// triangle: a TMESH, with per-point values of several types.
ImportedMesh Soup() {
  ImportedMesh file;
  TriangleSoup& s = file.Soup;
  // An octahedron (a part), a tetrahedron (too small for a part: loose),
  // an unused point and a loose triangle.
  s.Points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {5, 0, 0},
              {6, 0, 0}, {5, 1, 0},  {5, 0, 1}, {9, 9, 9},  {7, 7, 7}, {8, 7, 7},  {7, 8, 7}};
  s.Corners = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2,  5,  3, 1,
               5, 0, 3, 5, 6, 8, 7, 6, 7, 9, 6, 9, 8, 7, 8, 9, 11, 12, 13};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> normals;
  for (int i = 0; i < 14; ++i) {
    normals.insert(normals.end(), {std::sin(i * 0.7f), std::cos(i * 0.3f), -0.0f});
  }
  normals[3] = nan;
  normals[4] = -inf;
  normals[5] = std::numeric_limits<float>::denorm_min();
  std::vector<uint8_t> colours;
  for (int i = 0; i < 14; ++i) colours.insert(colours.end(), {uint8_t(i * 20), uint8_t(255 - i), 7, 255});
  std::vector<double> quality;
  for (int i = 0; i < 14; ++i) quality.push_back(i == 2 ? -1e300 : i * 0.1);
  std::vector<int16_t> labels;
  for (int i = 0; i < 14; ++i) labels.push_back(static_cast<int16_t>(i % 2 ? -32768 : 32767 - i));
  file.Attributes = {PerPoint("normal", AttributeType::Float32, 3, BytesOf(normals)),
                     PerPoint("color", AttributeType::Uint8, 4, colours, true),
                     PerPoint("quality", AttributeType::Float64, 1, BytesOf(quality)),
                     PerPoint("label", AttributeType::Int16, 1, BytesOf(labels))};
  return file;
}

ImportedMesh PointCloud() {
  ImportedMesh file;
  for (int i = 0; i < 20; ++i) file.Soup.Points.push_back({float(i), float(i * i), 1});
  std::vector<uint32_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(4000000000u - static_cast<uint32_t>(i));
  file.Attributes = {PerPoint("id", AttributeType::Uint32, 1, BytesOf(ids))};
  return file;
}

// A patch whose faces partly lack texture coordinates (-1 corners).
ImportedMesh PartlyTextured() {
  ImportedMesh file = Read(ReadObj, kPatchObj);
  Attribute& uv = file.Attributes.at(0);
  for (size_t c = 0; c < 3; ++c) uv.CornerIndex[c] = -1;
  return file;
}

// Two unit boxes as a glTF holds them: each face its own four points, with
// the face's normal. Joined by position, each box is a closed part.
ImportedMesh SplitBoxes() {
  ImportedMesh file;
  std::vector<float> normals;
  for (float offset : {0.0f, 3.0f}) {
    for (int axis = 0; axis < 3; ++axis) {
      for (int side = 0; side < 2; ++side) {
        const int32_t first = static_cast<int32_t>(file.Soup.Points.size());
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const int order[2][4][2] = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
        for (const auto& [du, dv] : order[side]) {
          float xyz[3];
          xyz[axis] = static_cast<float>(side);
          xyz[u] = static_cast<float>(du);
          xyz[v] = static_cast<float>(dv);
          file.Soup.Points.push_back({xyz[0] + offset, xyz[1], xyz[2]});
          float n[3] = {0, 0, 0};
          n[axis] = side ? 1.0f : -1.0f;
          normals.insert(normals.end(), n, n + 3);
        }
        file.Soup.Corners.insert(file.Soup.Corners.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
      }
    }
  }
  file.Attributes = {PerPoint("normal", AttributeType::Float32, 3, BytesOf(normals))};
  file.SplitAtSeams = true;
  return file;
}

struct MeshCase {
  const char* Name;
  std::function<ImportedMesh()> Make;
  int32_t MeshType;
  bool Seams;  // some attribute per corner
};

TEST(AttributeCoding, EveryValueComesBackOnTheDecodedMesh) {
  const MeshCase cases[] = {
      {"cube with hard edges and a UV seam", [] { return testing::Imported(DataPath("attr-cube.obj")); }, MANIFOLD,
       true},
      {"patch with texture coordinates", [] { return Read(ReadObj, kPatchObj); }, TPATCH, true},
      {"patch partly textured", PartlyTextured, TPATCH, true},
      {"parts, an unused point and a loose triangle", Soup, TMESH, false},
      {"point cloud", PointCloud, TMESH, false},
      {"boxes split at every edge, as glTF holds them", SplitBoxes, TMESH, true},
  };
  for (const MeshCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const ImportedMesh file = test.Make();
    ASSERT_FALSE(file.Attributes.empty());
    const Coded coded = Code(file);
    EXPECT_EQ(coded.MeshType, test.MeshType);
    ASSERT_EQ(coded.Decoded.size(), file.Attributes.size());
    bool seams = false;
    for (size_t i = 0; i < coded.Decoded.size(); ++i) {
      ExpectSame(coded.Decoded[i], coded.Placed[i], coded.Decoded[i].Name);
      seams |= coded.Decoded[i].PerCorner();
      if (coded.Decoded[i].PerCorner()) {
        EXPECT_EQ(coded.Decoded[i].CornerIndex.size(), coded.Table.Vertices.size());
      } else {
        EXPECT_EQ(coded.Decoded[i].Count(), static_cast<int64_t>(coded.Table.Positions.size()));
      }
    }
    EXPECT_EQ(seams, test.Seams);
    EXPECT_EQ(DecodedTriangles(coded.Table, coded.Decoded, coded.MeshType), SourceTriangles(file));
    // Every point's own values, also of points no triangle uses.
    if (test.MeshType == TMESH) {
      for (size_t v = 0; v < coded.Table.Positions.size(); ++v) {
        size_t p = 0;
        while (PointBytes(file.Soup.Points[p]) != PointBytes(coded.Table.Positions[v])) ++p;
        for (size_t i = 0; i < file.Attributes.size(); ++i) {
          const Attribute& a = file.Attributes[i];
          if (coded.Decoded[i].PerCorner()) continue;
          const size_t size = static_cast<size_t>(a.Components * AttributeTypeSize(a.Type));
          EXPECT_EQ(0, std::memcmp(coded.Decoded[i].Values.data() + v * size, a.Values.data() + p * size, size))
              << a.Name << " of point " << p;
        }
      }
    }
    // A reader that skips the section decodes the same mesh.
    ImportedMesh bare = file;
    bare.Attributes.clear();
    BinaryEncodingBytes plain;
    Must(EncodeImportedBinary(bare, plain));
    CornerTable table;
    int32_t meshType = -1;
    Must(DecodeBinaryEncoding(plain, table, meshType));
    EXPECT_EQ(table.Vertices, coded.Table.Vertices);
    // Only the headers' set identifier and vertices.txt's minor version and
    // checksum change besides the section.
    EXPECT_TRUE(std::equal(plain.Clers.begin() + 14, plain.Clers.end(), coded.Bytes.Clers.begin() + 14,
                           coded.Bytes.Clers.end()));
    EXPECT_LT(plain.Vertices.size(), coded.Bytes.Vertices.size());
    std::vector<MeshAttribute> none;
    Must(DecodeBinaryAttributes(plain, table, none));
    EXPECT_TRUE(none.empty());
  }
}

// A glTF repeats a point at every seam; joined, the boxes are closed parts
// (every edge has its opposite) and the normals follow per corner.
TEST(AttributeCoding, PointsSplitAtSeamsAreJoined) {
  const Coded joined = Code(SplitBoxes());
  EXPECT_EQ(joined.Table.Positions.size(), 16u);
  EXPECT_TRUE(
      std::all_of(joined.Table.Opposites.begin(), joined.Table.Opposites.end(), [](int32_t o) { return o >= 0; }));
  ASSERT_EQ(joined.Decoded.size(), 1u);
  EXPECT_TRUE(joined.Decoded[0].PerCorner());
  ImportedMesh file = SplitBoxes();
  file.SplitAtSeams = false;
  EXPECT_EQ(Code(file).Table.Positions.size(), 48u);
}

TEST(AttributeCoding, CubeSeamsFollowTheFaces) {
  const Coded coded = Code(testing::Imported(DataPath("attr-cube.obj")));
  ASSERT_EQ(coded.Decoded.size(), 2u);
  // Six normals, one per face: each vertex of the cube meets three faces.
  const bool uvFirst = coded.Decoded[0].Name == "texcoord";
  const MeshAttribute& normal = coded.Decoded[uvFirst ? 1 : 0];
  EXPECT_EQ(normal.Name, "normal");
  EXPECT_EQ(normal.Count(), 24);
  // The strip's four sides share texture coordinates across three of their
  // four edges: 18 in the file, and no vertex holds one twice.
  const MeshAttribute& uv = coded.Decoded[uvFirst ? 0 : 1];
  EXPECT_EQ(uv.Name, "texcoord");
  EXPECT_EQ(uv.Count(), 18);
  // The library's one-call path carries them too.
  BinaryEncodingBytes bytes;
  Must(EncodeMeshFileBinary(DataPath("attr-cube.obj"), bytes));
  CornerTable table;
  int32_t meshType = -1;
  std::vector<MeshAttribute> decoded;
  Must(DecodeBinaryEncoding(bytes, table, meshType));
  Must(DecodeBinaryAttributes(bytes, table, decoded));
  ASSERT_EQ(decoded.size(), coded.Decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) ExpectSame(decoded[i], coded.Decoded[i], decoded[i].Name);
}

TEST(AttributeCoding, MeshesWithoutAttributesCostNothing) {
  ImportedMesh file = Read(ReadObj, kPatchObj);
  file.Attributes.clear();
  ClosedMesh mesh = testing::Built(file.Soup);
  Encoding encoding = testing::Encoded(mesh);
  BinaryEncodingBytes direct, carried;
  Must(EncodeBinary(encoding, direct));
  Must(EncodeImportedBinary(file, carried));
  EXPECT_EQ(direct.Clers, carried.Clers);
  EXPECT_EQ(direct.Handles, carried.Handles);
  EXPECT_EQ(direct.Vertices, carried.Vertices);
}

// ---- Quantized attributes -------------------------------------------------------

// A sphere whose values are functions of its positions: the unit normal,
// texture coordinates from the angles, a colour from the position.
std::array<float, 3> NormalAt(const Point3& p) {
  const double l = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
  return {float(p.x / l), float(p.y / l), float(p.z / l)};
}
std::array<float, 2> UvAt(const Point3& p) {
  return {float(std::atan2(p.y, p.x) / 6.283185307179586 + 0.5), float(p.z * 0.25 + 0.5)};
}
std::array<float, 3> ColourAt(const Point3& p) { return {p.x * 0.5f + 0.5f, p.y * 0.5f + 0.5f, 0.25f}; }

ImportedMesh ValuedSphere() {
  ImportedMesh file;
  file.Soup = GenerateMesh(MeshKind::Sphere, 800);
  std::vector<float> normals, uvs, colours;
  for (const Point3& p : file.Soup.Points) {
    for (float x : NormalAt(p)) normals.push_back(x);
    for (float x : UvAt(p)) uvs.push_back(x);
    for (float x : ColourAt(p)) colours.push_back(x);
  }
  file.Attributes = {PerPoint("normal", AttributeType::Float32, 3, BytesOf(normals)),
                     PerPoint("texcoord0", AttributeType::Float32, 2, BytesOf(uvs)),
                     PerPoint("color0", AttributeType::Float32, 3, BytesOf(colours))};
  return file;
}

float FloatAt(const MeshAttribute& a, int64_t e, int k) {
  float x;
  std::memcpy(&x, a.Values.data() + (e * a.Components + k) * 4, 4);
  return x;
}

struct QuantizeCase {
  const char* Name;
  std::function<ImportedMesh()> Make;
  AttributeQuantization Bits;
  // Per attribute name the bits it must get (0: kept exact, for the reason).
  std::vector<std::pair<std::string, int>> Expect;
  const char* KeptBecause = nullptr;
};

// Each option alone and together: the decoded values are the writer's own
// dequantized ones bit for bit, within the grid's bound of the file's, and
// the reported error is the largest one found.
TEST(AttributeCoding, QuantizedValuesComeBackAsTheWriterDequantizedThem) {
  const QuantizeCase cases[] = {
      {"sphere, normals on 8 bits", ValuedSphere, {8, 0, 0}, {{"normal", 8}}},
      {"sphere, normals on 16 bits", ValuedSphere, {16, 0, 0}, {{"normal", 16}}},
      {"sphere, uv on 10 bits", ValuedSphere, {0, 10, 0}, {{"texcoord0", 10}}},
      {"sphere, colours on 5 bits", ValuedSphere, {0, 0, 5}, {{"color0", 5}}},
      {"sphere, all three", ValuedSphere, {10, 12, 8}, {{"normal", 10}, {"texcoord0", 12}, {"color0", 8}}},
      {"cube with hard edges and a UV seam",
       [] { return testing::Imported(DataPath("attr-cube.obj")); },
       {6, 6, 0},
       {{"normal", 6}, {"texcoord", 6}}},
      {"patch (TPATCH) with uv", [] { return Read(ReadObj, kPatchObj); }, {0, 4, 0}, {{"texcoord", 4}}},
      {"TMESH: a NaN normal stays exact", Soup, {8, 0, 0}, {{"normal", 0}}, "a value that is not finite"},
      {"TMESH: uchar colours stay exact", Soup, {0, 0, 4}, {{"color", 0}}, "not stored as 32-bit floats"},
  };
  for (const QuantizeCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const ImportedMesh file = test.Make();
    Coded coded;
    std::vector<QuantizedAttribute> report;
    Must(EncodeImportedBinary(file, coded.Bytes, {}, &coded.Placed, test.Bits, &report));
    Must(DecodeBinaryEncoding(coded.Bytes, coded.Table, coded.MeshType));
    Must(DecodeBinaryAttributes(coded.Bytes, coded.Table, coded.Decoded));
    ASSERT_EQ(coded.Decoded.size(), coded.Placed.size());
    for (size_t i = 0; i < coded.Decoded.size(); ++i) ExpectSame(coded.Decoded[i], coded.Placed[i], "decoded");
    std::vector<std::pair<std::string, int>> got;
    for (const QuantizedAttribute& q : report) got.emplace_back(q.Name, q.Bits);
    std::vector<std::pair<std::string, int>> expected = test.Expect;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    const bool sphere = std::string(test.Name).rfind("sphere", 0) == 0;
    for (const QuantizedAttribute& q : report) {
      if (q.Bits == 0) {
        EXPECT_NE(q.KeptExact.find(test.KeptBecause), std::string::npos) << q.KeptExact;
        continue;
      }
      const MeshAttribute& a =
          *std::find_if(coded.Decoded.begin(), coded.Decoded.end(), [&](auto& m) { return m.Name == q.Name; });
      EXPECT_EQ(q.Normal, q.Name == "normal");
      if (q.Normal) {
        // Octahedral cells are 1/K wide, K = 2^(bits-1) - 1, stretched on the
        // sphere by less than 4 (most near the fold); a unit normal
        // comes back unit length to float precision.
        const double bound = 4.0 / double((1 << (q.Bits - 1)) - 1) * 180 / 3.14159265358979;
        EXPECT_LE(q.MaxError, bound);
        // The cube's normals are axes, which the octahedral grid holds.
        EXPECT_EQ(q.MaxError > 0, sphere);
        for (int64_t e = 0; e < a.Count(); ++e) {
          const double l = std::hypot(FloatAt(a, e, 0), FloatAt(a, e, 1), FloatAt(a, e, 2));
          EXPECT_NEAR(l, 1.0, 1e-6);
        }
      } else {
        EXPECT_GT(q.MaxError, 0);
        // Half a step of the unit range each of these spans.
        EXPECT_LE(q.MaxError, 1.0 / double((1 << q.Bits) - 1) * 0.5 * 1.0001 + 1e-7);
      }
      // The sphere's values are functions of the positions: the error the
      // report gives is the largest one each vertex shows.
      if (!sphere) continue;
      double largest = 0;
      for (size_t v = 0; v < coded.Table.Positions.size(); ++v) {
        const Point3& p = coded.Table.Positions[v];
        const int64_t e = static_cast<int64_t>(v);
        if (q.Normal) {
          const auto n = NormalAt(p);
          const double m[3] = {FloatAt(a, e, 0), FloatAt(a, e, 1), FloatAt(a, e, 2)};
          const double cross =
              std::hypot(n[1] * m[2] - n[2] * m[1], n[2] * m[0] - n[0] * m[2], n[0] * m[1] - n[1] * m[0]);
          const double dot = n[0] * m[0] + n[1] * m[1] + n[2] * m[2];
          largest = std::max(largest, std::atan2(cross, dot) * 180 / 3.14159265358979);
        } else {
          for (int k = 0; k < a.Components; ++k) {
            const double want = q.Name == "texcoord0" ? UvAt(p)[k] : ColourAt(p)[k];
            largest = std::max(largest, std::fabs(want - FloatAt(a, e, k)));
          }
        }
      }
      EXPECT_NEAR(largest, q.MaxError, 1e-9);
    }
  }
}

// The program's options: the summary names each quantized attribute and its
// largest error, and bits outside the range are a usage error.
TEST(AttributeCoding, TheEncoderReportsEachQuantizedAttribute) {
  const std::filesystem::path dir = testing::MakeTempDir();
  const std::string cube = DataPath("attr-cube.obj");
  struct Row {
    std::vector<std::string> Args;
    int Status;
    const char* Says;
  };
  const Row rows[] = {
      {{"--quantize-normals", "8"}, 0, "normal on 8 bits (largest angle error "},
      {{"--quantize-uv", "12"}, 0, "texcoord on 12 bits (largest error "},
      {{"--quantize-normals", "10", "--quantize-uv", "10"}, 0, "normal on 10 bits (largest angle error 0"},
      {{"--quantize-normals", "3"}, 1, "--quantize-normals"},
      {{"--quantize-uv", "25"}, 1, "--quantize-uv"},
      {{"--quantize-colors", "17"}, 1, "--quantize-colors"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--binary"};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    args.push_back(cube);
    args.push_back((dir / "out").string());
    const auto out = testing::Run(TAVRELON_ENCODE_EXE, args);
    const auto err = testing::Run(TAVRELON_ENCODE_EXE, args, 0, 2);
    SCOPED_TRACE(row.Args[0] + " " + row.Args[1]);
    if (row.Status == 0) {
      EXPECT_EQ(out.status, 0) << err.out;
      EXPECT_NE(out.out.find(row.Says), std::string::npos) << out.out;
    } else {
      EXPECT_NE(out.status, 0);
      EXPECT_NE(err.out.find(row.Says), std::string::npos) << err.out;
    }
  }
  // A mesh kept whole (TMESH) quantizes too; uchar colours stay exact, said.
  const std::string soup = DataPath("attr-soup.ply");
  const auto kept =
      testing::Run(TAVRELON_ENCODE_EXE, {"--binary", "--quantize-colors", "8", soup, (dir / "soup").string()}, 0, 2);
  EXPECT_EQ(kept.status, 0);
  EXPECT_NE(kept.out.find(soup + ": note: attribute 'color' kept exact (not stored as 32-bit floats)"),
            std::string::npos)
      << kept.out;
  // Without the options the run is what it was: no attribute is named.
  const auto plain = testing::Run(TAVRELON_ENCODE_EXE, {"--binary", cube, (dir / "plain").string()});
  EXPECT_EQ(plain.out.find("bits (largest"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// ---- Malformed sections -------------------------------------------------------

// One attribute's header and stream as the section holds them.
struct Header {
  uint64_t Count = 1;
  std::string Name = "texcoord";
  uint8_t Type = 6, Components = 2, Flags = 0, Layout = 1;
  std::vector<uint8_t> Quantization;  // flags 4: scheme, bits, box
  uint64_t Elements = 0;
  uint8_t Predictor = 0;
  int64_t CodedSize = -1;  // -1: the stream's
  std::vector<uint8_t> Stream;
  int64_t PlainSize = -1;  // -1: the plain bits'
  std::vector<uint8_t> Plain;
  int64_t FixedSize = -1;  // predictors 16 to 18; -1: the fixed tables'
  std::vector<uint8_t> Fixed;
  std::vector<uint8_t> After;
};

bool FixedPredictor(uint8_t p) { return p >= 16 && p <= 18; }

std::vector<uint8_t> Payload(const Header& h) {
  std::vector<uint8_t> out;
  binary::PutVarint(out, h.Count);
  binary::PutVarint(out, h.Name.size());
  out.insert(out.end(), h.Name.begin(), h.Name.end());
  out.insert(out.end(), {h.Type, h.Components, h.Flags, h.Layout});
  out.insert(out.end(), h.Quantization.begin(), h.Quantization.end());
  binary::PutVarint(out, h.Elements);
  out.push_back(h.Predictor);
  binary::PutU32(out, static_cast<uint32_t>(h.CodedSize < 0 ? static_cast<int64_t>(h.Stream.size()) : h.CodedSize));
  out.insert(out.end(), h.Stream.begin(), h.Stream.end());
  binary::PutU32(out, static_cast<uint32_t>(h.PlainSize < 0 ? static_cast<int64_t>(h.Plain.size()) : h.PlainSize));
  out.insert(out.end(), h.Plain.begin(), h.Plain.end());
  if (FixedPredictor(h.Predictor) || h.FixedSize >= 0 || !h.Fixed.empty()) {
    binary::PutU32(out, static_cast<uint32_t>(h.FixedSize < 0 ? static_cast<int64_t>(h.Fixed.size()) : h.FixedSize));
    out.insert(out.end(), h.Fixed.begin(), h.Fixed.end());
  }
  out.insert(out.end(), h.After.begin(), h.After.end());
  return out;
}

// `plain`'s files with `h` as their attributes section, sealed into `bytes`
// and decoded on `table`.
Status DecodeWithSection(const BinaryEncodingBytes& plain, const Header& h, const CornerTable& table,
                         BinaryEncodingBytes& bytes, std::vector<MeshAttribute>& decoded) {
  bytes = plain;
  binary::PutSection(bytes.Vertices, binary::kSectionAttributes, Payload(h));
  binary::SealBinaryFiles(bytes);
  return DecodeBinaryAttributes(bytes, table, decoded);
}

// The valid header and stream of the patch's texture coordinates, parsed
// back out of the section the writer made.
Header ValidHeader(const std::vector<uint8_t>& payload) {
  Header h;
  size_t p = 0;
  uint64_t v = 0;
  binary::GetVarint(payload.data(), payload.size(), p, h.Count);
  binary::GetVarint(payload.data(), payload.size(), p, v);
  h.Name.assign(reinterpret_cast<const char*>(payload.data()) + p, v);
  p += v;
  h.Type = payload[p];
  h.Components = payload[p + 1];
  h.Flags = payload[p + 2];
  h.Layout = payload[p + 3];
  p += 4;
  if (h.Flags == 4) {
    const size_t box = payload[p] == 1 ? size_t{h.Components} * 8 : 0;
    h.Quantization.assign(payload.begin() + static_cast<std::ptrdiff_t>(p),
                          payload.begin() + static_cast<std::ptrdiff_t>(p + 2 + box));
    p += 2 + box;
  }
  binary::GetVarint(payload.data(), payload.size(), p, h.Elements);
  h.Predictor = payload[p++];
  const uint32_t size = binary::GetU32(payload.data() + p);
  p += 4;
  h.Stream.assign(payload.begin() + static_cast<std::ptrdiff_t>(p),
                  payload.begin() + static_cast<std::ptrdiff_t>(p + size));
  p += size;
  const uint32_t plain = binary::GetU32(payload.data() + p);
  p += 4;
  h.Plain.assign(payload.begin() + static_cast<std::ptrdiff_t>(p),
                 payload.begin() + static_cast<std::ptrdiff_t>(p + plain));
  p += plain;
  if (FixedPredictor(h.Predictor)) {
    const uint32_t fixed = binary::GetU32(payload.data() + p);
    p += 4;
    h.Fixed.assign(payload.begin() + static_cast<std::ptrdiff_t>(p),
                   payload.begin() + static_cast<std::ptrdiff_t>(p + fixed));
  }
  return h;
}

TEST(AttributeCoding, MalformedSectionsAreRefused) {
  ImportedMesh file = Read(ReadObj, kPatchObj);
  BinaryEncodingBytes plain;
  ImportedMesh bare = file;
  bare.Attributes.clear();
  Must(EncodeImportedBinary(bare, plain));
  CornerTable table;
  int32_t meshType = -1;
  Must(DecodeBinaryEncoding(plain, table, meshType));
  std::vector<MeshAttribute> placed;
  BinaryEncodingBytes carried;
  Must(EncodeImportedBinary(file, carried, {}, &placed));
  std::vector<uint8_t> payload;
  Must(binary::EncodeAttributes(placed, table, payload));
  const Header valid = ValidHeader(payload);
  ASSERT_EQ(Payload(valid), payload);
  ASSERT_FALSE(valid.Plain.empty());

  struct Row {
    const char* Name;
    std::function<void(Header&)> Break;
    const char* Reason;
  };
  const Row rows[] = {
      {"valid", [](Header&) {}, nullptr},
      {"more attributes than bytes", [](Header& h) { h.Count = 1000; }, "attribute count exceeds the section"},
      {"a name past 255 bytes", [](Header& h) { h.Name.assign(300, 'x'); }, "name longer than 255 bytes"},
      {"an unknown type", [](Header& h) { h.Type = 8; }, "unknown value type 8"},
      {"no components", [](Header& h) { h.Components = 0; }, "components not from 1 to 16"},
      {"17 components", [](Header& h) { h.Components = 17; }, "components not from 1 to 16"},
      {"unknown flags", [](Header& h) { h.Flags = 2; }, "unknown flags"},
      {"an unknown layout", [](Header& h) { h.Layout = 2; }, "unknown layout"},
      {"per vertex, another count", [](Header& h) { h.Layout = 0; }, "element count is not the vertex count"},
      {"more elements than the stream holds", [](Header& h) { h.Elements = 1u << 30; },
       "element count exceeds what the stream can hold"},
      {"one element fewer than the seams", [](Header& h) { --h.Elements; },
       "the seams do not decode to the element count"},
      {"an unknown predictor", [](Header& h) { h.Predictor = 9; }, "unknown predictor"},
      {"a coded size past the section", [](Header& h) { h.CodedSize = 1 << 20; }, "coded size exceeds the section"},
      // Cut, the stream reads the plain bits' size: refused, whichever way.
      {"a cut stream", [](Header& h) { h.Stream.resize(h.Stream.size() - 3); }, "attribute 0: "},
      {"a byte after the stream", [](Header& h) { h.Stream.push_back(0); }, "overruns or has bytes left"},
      {"a plain size past the section", [](Header& h) { h.PlainSize = static_cast<int64_t>(h.Plain.size()) + 1; },
       "coded size exceeds the section"},
      {"cut plain bits", [](Header& h) { h.Plain.pop_back(); }, "plain bits overrun or have bytes left"},
      {"a byte after the plain bits", [](Header& h) { h.Plain.push_back(0); }, "plain bits overrun or have bytes left"},
      {"bytes after the last attribute", [](Header& h) { h.After = {0}; }, "bytes after the last attribute"},
      {"a truncated header", [](Header& h) { h.After = {}, h.Count = 2; }, "attribute 1: truncated name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Header h = valid;
    row.Break(h);
    std::vector<MeshAttribute> decoded;
    BinaryEncodingBytes bytes;
    const Status status = DecodeWithSection(plain, h, table, bytes, decoded);
    if (row.Reason == nullptr) {
      EXPECT_TRUE(status.Ok()) << Describe(status);
      continue;
    }
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile);
    EXPECT_EQ(FileNameOf(status), "vertices.txt");
    EXPECT_NE(status.Reason.find(row.Reason), std::string::npos) << status.Reason;
    EXPECT_GE(status.Offset, 14);
    EXPECT_TRUE(decoded.empty());
    // The mesh itself still decodes: the section is the attributes' alone.
    CornerTable again;
    EXPECT_TRUE(DecodeBinaryEncoding(bytes, again, meshType).Ok());
  }
}

// The quantized form's own fields: the patch's texture coordinates on an
// 8-bit grid.
TEST(AttributeCoding, MalformedQuantizedSectionsAreRefused) {
  ImportedMesh file = Read(ReadObj, kPatchObj);
  BinaryEncodingBytes carried;
  std::vector<MeshAttribute> placed;
  std::vector<QuantizedAttribute> report;
  Must(EncodeImportedBinary(file, carried, {}, &placed, {0, 8, 0}, &report));
  ASSERT_EQ(report.at(0).Bits, 8);
  CornerTable table;
  int32_t meshType = -1;
  Must(DecodeBinaryEncoding(carried, table, meshType));
  ImportedMesh bare = file;
  bare.Attributes.clear();
  BinaryEncodingBytes plain;
  Must(EncodeImportedBinary(bare, plain));
  std::vector<binary::Section> sections;
  binary::BinaryHeader header;
  Must(binary::ReadSections(carried.Vertices, 'V', "vertices.txt", header, sections, {1, binary::kSectionAttributes}));
  const binary::Section* section = binary::FindSection(sections, binary::kSectionAttributes);
  ASSERT_NE(section, nullptr);
  const std::vector<uint8_t> payload(section->payload.begin(), section->payload.end());
  const Header valid = ValidHeader(payload);
  ASSERT_EQ(valid.Flags, 4);
  ASSERT_EQ(valid.Quantization.size(), 2u + 16u);
  ASSERT_EQ(Payload(valid), payload);
  auto setFloat = [](Header& h, size_t at, float x) { std::memcpy(h.Quantization.data() + at, &x, 4); };
  struct Row {
    const char* Name;
    std::function<void(Header&)> Break;
    const char* Reason;
  };
  const Row rows[] = {
      {"valid", [](Header&) {}, nullptr},
      {"flags 5", [](Header& h) { h.Flags = 5; }, "unknown flags"},
      {"quantized uint8", [](Header& h) { h.Type = 1; }, "quantized values not of float32"},
      {"an unknown scheme", [](Header& h) { h.Quantization[0] = 2; }, "unknown quantization"},
      {"octahedral pairs of 2 components", [](Header& h) { h.Quantization[0] = 0; },
       "octahedral normals not of 3 components"},
      {"no bits", [](Header& h) { h.Quantization[1] = 0; }, "quantization bits out of range"},
      {"25 bits", [](Header& h) { h.Quantization[1] = 25; }, "quantization bits out of range"},
      {"a box of NaN", [&](Header& h) { setFloat(h, 2, std::numeric_limits<float>::quiet_NaN()); },
       "not finite or upside down"},
      {"an upside-down box", [&](Header& h) { setFloat(h, 2, 2.0f); }, "not finite or upside down"},
      {"a truncated box",
       [](Header& h) { h.Quantization.resize(9), h.Elements = 0, h.Stream.clear(), h.Plain.clear(); }, "attribute 0: "},
      {"values past a 2-bit grid", [](Header& h) { h.Quantization[1] = 2; }, "outside its type or grid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Header h = valid;
    row.Break(h);
    std::vector<MeshAttribute> decoded;
    BinaryEncodingBytes bytes;
    const Status status = DecodeWithSection(plain, h, table, bytes, decoded);
    if (row.Reason == nullptr) {
      EXPECT_TRUE(status.Ok()) << Describe(status);
      ASSERT_EQ(decoded.size(), 1u);
      ExpectSame(decoded[0], placed[0], "valid");
      EXPECT_EQ(binary::AttributeNamesOf(bytes.Vertices), std::vector<std::string>{"texcoord"});
      continue;
    }
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile);
    EXPECT_NE(status.Reason.find(row.Reason), std::string::npos) << status.Reason;
    EXPECT_TRUE(decoded.empty());
  }
}

// Files written before neighbour copies existed (predictors 0 to 2 only)
// decode as they did: every corner its file's values.
TEST(AttributeCoding, EarlierFilesDecodeAsTheyDid) {
  for (const char* name : {"attr-cube", "attr-patch"}) {
    SCOPED_TRACE(name);
    const ImportedMesh file = testing::Imported(DataPath(std::string(name) + ".obj"));
    CornerTable table;
    int32_t meshType = -1;
    SurfaceParts parts;
    std::vector<MeshAttribute> decoded;
    Must(DecodeBinaryDirectory(DataPath(std::string(name) + "-minor2"), table, meshType, parts, decoded));
    ASSERT_EQ(decoded.size(), file.Attributes.size());
    EXPECT_EQ(DecodedTriangles(table, decoded, meshType), SourceTriangles(file));
  }
}

// The smallest payload of the predictors below `below`, each forced.
size_t SmallestForced(const Coded& coded, int below) {
  size_t smallest = SIZE_MAX;
  for (int p = 0; p < below; ++p) {
    std::vector<uint8_t> only;
    Must(binary::EncodeAttributes(coded.Placed, coded.Table, only, p));
    smallest = std::min(smallest, only.size());
  }
  return smallest;
}

// Flat shading: each corner takes its face's normal, which its face's other
// corners hold too. The writer picks a predictor with neighbour copies, and
// every value comes back.
TEST(AttributeCoding, FlatNormalsAreCopiedFromNeighbours) {
  ImportedMesh file;
  file.Soup = GenerateMesh(MeshKind::Sphere, 400);
  Attribute normal = PerPoint("normal", AttributeType::Float32, 3, {});
  normal.PerCorner = true;
  std::vector<float> values;
  const auto& points = file.Soup.Points;
  for (size_t c = 0; c < file.Soup.Corners.size(); c += 3) {
    const Point3 &a = points[size_t(file.Soup.Corners[c])], &b = points[size_t(file.Soup.Corners[c + 1])],
                 &d = points[size_t(file.Soup.Corners[c + 2])];
    const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    normal.CornerIndex.insert(normal.CornerIndex.end(), 3, static_cast<int32_t>(c / 3));
    values.insert(values.end(), {n[0] / l, n[1] / l, n[2] / l});
  }
  normal.Values = BytesOf(values);
  file.Attributes = {normal};
  const Coded coded = Code(file);
  ASSERT_EQ(coded.Decoded.size(), 1u);
  ExpectSame(coded.Decoded[0], coded.Placed[0], "flat normals");
  EXPECT_EQ(DecodedTriangles(coded.Table, coded.Decoded, coded.MeshType), SourceTriangles(file));
  std::vector<uint8_t> payload;
  Must(binary::EncodeAttributes(coded.Placed, coded.Table, payload));
  EXPECT_GE(ValidHeader(payload).Predictor, 3);
  // Copies make it smaller than the best predictor without them.
  EXPECT_LT(payload.size(), SmallestForced(coded, 3));
}

// Normals of a CAD-like part: each coordinate one of a few values, in many
// combinations, so that most elements are new while their components are not.
ImportedMesh FewCoordinates() {
  ImportedMesh file;
  file.Soup = GenerateMesh(MeshKind::Sphere, 2000);
  std::vector<float> values;
  for (const Point3& p : file.Soup.Points) {
    const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    for (float c : {p.x, p.y, p.z}) values.push_back(std::round(c / l * 6.0f) / 6.0f);
  }
  file.Attributes = {PerPoint("normal", AttributeType::Float32, 3, BytesOf(values))};
  return file;
}

// The bytes of `bare` (a file set without attributes) with `payload` as
// its attributes' section.
BinaryEncodingBytes WithSection(BinaryEncodingBytes bare, const std::vector<uint8_t>& payload) {
  binary::PutSection(bare.Vertices, binary::kSectionAttributes, payload);
  binary::SealBinaryFiles(bare);
  return bare;
}

// Each predictor, forced, gives back every value bit for bit (NaN payloads,
// -0, denormals, float64, integers at their limits, seams, absent corners).
TEST(AttributeCoding, EveryPredictorGivesBackEveryValue) {
  const MeshCase cases[] = {
      {"cube with hard edges and a UV seam", [] { return testing::Imported(DataPath("attr-cube.obj")); }, MANIFOLD,
       true},
      {"patch partly textured", PartlyTextured, TPATCH, true},
      {"soup of several types", Soup, TMESH, false},
      {"point cloud", PointCloud, TMESH, false},
      {"few coordinates", FewCoordinates, MANIFOLD, false},
  };
  for (const MeshCase& c : cases) {
    const ImportedMesh file = c.Make();
    const Coded coded = Code(file);
    ImportedMesh bare = file;
    bare.Attributes.clear();
    BinaryEncodingBytes plain;
    Must(EncodeImportedBinary(bare, plain));
    for (int p : {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 18}) {
      SCOPED_TRACE(std::string(c.Name) + ", predictor " + std::to_string(p));
      std::vector<uint8_t> payload;
      Must(binary::EncodeAttributes(coded.Placed, coded.Table, payload, p));
      std::vector<MeshAttribute> decoded;
      Must(DecodeBinaryAttributes(WithSection(plain, payload), coded.Table, decoded));
      ASSERT_EQ(decoded.size(), coded.Placed.size());
      for (size_t i = 0; i < decoded.size(); ++i) ExpectSame(decoded[i], coded.Placed[i], coded.Placed[i].Name);
    }
  }
}

// Few distinct coordinates: the writer names components met before by their
// recency (predictors 6 to 8), smaller than any predictor without.
TEST(AttributeCoding, CoordinatesMetBeforeAreNamedByRecency) {
  const Coded coded = Code(FewCoordinates());
  ExpectSame(coded.Decoded.at(0), coded.Placed.at(0), "normal");
  std::vector<uint8_t> payload;
  Must(binary::EncodeAttributes(coded.Placed, coded.Table, payload));
  EXPECT_GE(ValidHeader(payload).Predictor, 6);
  EXPECT_LT(payload.size() * 2, SmallestForced(coded, 6));
}

// Recencies past what was met, on a point cloud's 8-bit values (no corners:
// no neighbour copies), streams made by hand with the decoder's models.
TEST(AttributeCoding, MalformedRecenciesAreRefused) {
  const ImportedMesh file = PointCloud();
  ImportedMesh bare = file;
  bare.Attributes.clear();
  BinaryEncodingBytes plain;
  Must(EncodeImportedBinary(bare, plain));
  CornerTable table;
  int32_t meshType = -1;
  Must(DecodeBinaryEncoding(plain, table, meshType));
  ASSERT_TRUE(table.Vertices.empty());
  const size_t count = table.Positions.size();
  // Element 0 is a 0 (the first prediction); element 1 names a component
  // (or a whole element) of recency `recency`; the rest are the 0 again.
  auto stream = [&](bool element, uint32_t recency) {
    Header h;
    h.Name = "id";
    h.Type = 1;
    h.Components = 1;
    h.Layout = 0;
    h.Elements = count;
    h.Predictor = 6;
    binary::RangeEncoder enc(h.Stream);
    binary::BitWriter raw(h.Plain);
    binary::BitModel jump, again, recent;
    binary::SymbolModel lengths(65), recentLength(32), repeatLength(32);
    enc.Encode(jump, 0);
    enc.Encode(lengths, 0);
    for (size_t e = 1; e < count; ++e) {
      if (element) {
        // A repeat, then the same distance again.
        if (e == 1) {
          enc.Encode(jump, 1);
          enc.Encode(repeatLength, static_cast<int>(std::bit_width(recency)));
        } else {
          enc.Encode(again, 1);
        }
        continue;
      }
      enc.Encode(jump, 0);
      enc.Encode(recent, 1);
      enc.Encode(recentLength, static_cast<int>(std::bit_width(e == 1 ? recency : 0u)));
    }
    enc.Finish();
    raw.Finish();
    return h;
  };
  struct Row {
    const char* Name;
    bool Element;
    uint32_t Recency;
    bool Valid;
  };
  const Row rows[] = {
      {"a component met before", false, 0, true},
      {"a component's recency past the values met", false, 1, false},
      {"an element met before", true, 0, true},
      {"a repeat's recency past the elements met", true, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<MeshAttribute> decoded;
    const Status status =
        DecodeBinaryAttributes(WithSection(plain, Payload(stream(row.Element, row.Recency))), table, decoded);
    if (row.Valid) {
      ASSERT_TRUE(status.Ok()) << Describe(status);
      EXPECT_EQ(decoded.at(0).Values, std::vector<uint8_t>(count, 0));
      continue;
    }
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile);
    EXPECT_NE(status.Reason.find("recency of nothing met before"), std::string::npos) << status.Reason;
    EXPECT_TRUE(decoded.empty());
  }
}

// Predictors 16 to 18's own fields, on the patch's texture coordinates
// forced to the fixed tables (per corner: seams in the range-coded stream).
TEST(AttributeCoding, MalformedFixedTablesAreRefused) {
  ImportedMesh file = Read(ReadObj, kPatchObj);
  ImportedMesh bare = file;
  bare.Attributes.clear();
  BinaryEncodingBytes plain;
  Must(EncodeImportedBinary(bare, plain));
  CornerTable table;
  int32_t meshType = -1;
  Must(DecodeBinaryEncoding(plain, table, meshType));
  std::vector<MeshAttribute> placed;
  BinaryEncodingBytes carried;
  Must(EncodeImportedBinary(file, carried, {}, &placed));
  std::vector<uint8_t> payload;
  Must(binary::EncodeAttributes(placed, table, payload, 17));
  const Header valid = ValidHeader(payload);
  ASSERT_EQ(valid.Predictor, 17);
  ASSERT_EQ(Payload(valid), payload);
  // 128 rows, every context unused, then a state of 2^23.
  std::vector<uint8_t> unused(128, 0);
  unused.insert(unused.end(), {0, 0x80, 0, 0});
  struct Row {
    const char* Name;
    std::function<void(Header&)> Break;
    const char* Reason;
  };
  const Row rows[] = {
      {"valid", [](Header&) {}, nullptr},
      {"predictor 19", [](Header& h) { h.Predictor = 19; }, "unknown predictor"},
      {"predictor 15", [](Header& h) { h.Predictor = 15; }, "unknown predictor"},
      {"a fixed size past the section", [](Header& h) { h.FixedSize = static_cast<int64_t>(h.Fixed.size()) + 1; },
       "coded size exceeds the section"},
      {"empty fixed tables", [](Header& h) { h.Fixed.clear(); }, "fixed table row breaks its rules"},
      {"more elements than the fixed tables hold", [](Header& h) { h.Elements = 1u << 30; },
       "exceeds what the fixed-table stream can hold"},
      {"a symbol past the alphabet",
       [](Header& h) {
         h.Fixed = {1, 0x80, 1, 0x80, 8};
       },
       "fixed table row breaks its rules"},
      {"a row summing below 1024",
       [](Header& h) {
         h.Fixed = {1, 0, 0xE0, 7};
       },
       "fixed table row breaks its rules"},
      {"every context unused", [&](Header& h) { h.Fixed = unused; }, "a symbol of an unused context"},
      {"a cut fixed stream", [](Header& h) { h.Fixed.pop_back(); }, "attribute 0: "},
      {"a byte after the fixed stream", [](Header& h) { h.Fixed.push_back(0); },
       "fixed-table stream overruns or has bytes left"},
      {"a byte after the seams", [](Header& h) { h.Stream.push_back(0); }, "coded stream overruns or has bytes left"},
      {"a byte after the plain bits", [](Header& h) { h.Plain.push_back(0); }, "plain bits overrun or have bytes left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Header h = valid;
    row.Break(h);
    std::vector<MeshAttribute> decoded;
    BinaryEncodingBytes bytes;
    const Status status = DecodeWithSection(plain, h, table, bytes, decoded);
    if (row.Reason == nullptr) {
      EXPECT_TRUE(status.Ok()) << Describe(status);
      ASSERT_EQ(decoded.size(), 1u);
      ExpectSame(decoded[0], placed[0], "valid");
      EXPECT_EQ(binary::AttributeNamesOf(bytes.Vertices), std::vector<std::string>{"texcoord"});
      continue;
    }
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile);
    EXPECT_NE(status.Reason.find(row.Reason), std::string::npos) << status.Reason;
    EXPECT_TRUE(decoded.empty());
  }
}

// A smooth surface's normals and texture coordinates, per vertex: large
// enough for the decoder's second thread. A UV sphere of n rings of n
// segments (its normals are its points), each point moved a little along
// it, so that no coordinate recurs.
ImportedMesh SmoothSphere(int n) {
  constexpr double kPi = 3.14159265358979323846;
  ImportedMesh file;
  TriangleSoup& s = file.Soup;
  std::vector<float> normals, uv;
  uint32_t seed = 12345;
  auto jitter = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 * 0.0001;
  };
  auto point = [&](double t, double p, float u) {
    t += t > 0 && t < kPi ? jitter() : 0;
    p += jitter();
    const Point3 q{static_cast<float>(std::sin(t) * std::cos(p)), static_cast<float>(std::sin(t) * std::sin(p)),
                   static_cast<float>(std::cos(t))};
    s.Points.push_back(q);
    normals.insert(normals.end(), {q.x, q.y, q.z});
    uv.insert(uv.end(), {u, static_cast<float>(1 - t / kPi)});
  };
  point(0, 0, 0.5f);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < n; ++j) point(kPi * i / n, 2 * kPi * j / n, float(j) / n);
  point(kPi, 0, 0.5f);
  const int32_t south = static_cast<int32_t>(s.Points.size()) - 1;
  auto at = [&](int i, int j) { return static_cast<int32_t>(1 + (i - 1) * n + j % n); };
  for (int j = 0; j < n; ++j) {
    s.Corners.insert(s.Corners.end(), {0, at(1, j), at(1, j + 1)});
    for (int i = 1; i < n - 1; ++i) {
      s.Corners.insert(s.Corners.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      s.Corners.insert(s.Corners.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
    s.Corners.insert(s.Corners.end(), {at(n - 1, j), south, at(n - 1, j + 1)});
  }
  file.Attributes = {PerPoint("normal", AttributeType::Float32, 3, BytesOf(normals)),
                     PerPoint("texcoord", AttributeType::Float32, 2, BytesOf(uv))};
  return file;
}

// The writer takes the fixed tables for a large smooth attribute and keeps
// the adaptive models for a small one; both give back every value.
TEST(AttributeCoding, LargeSmoothAttributesTakeFixedTables) {
  // Large enough that the tables cost little beside the values.
  const Coded sphere = Code(SmoothSphere(150));
  std::vector<uint8_t> payload;
  Must(binary::EncodeAttributes(std::span(sphere.Placed).first(1), sphere.Table, payload));
  EXPECT_TRUE(FixedPredictor(ValidHeader(payload).Predictor)) << int{ValidHeader(payload).Predictor};
  for (size_t i = 0; i < sphere.Decoded.size(); ++i) ExpectSame(sphere.Decoded[i], sphere.Placed[i], "sphere");
  const Coded patch = Code(Read(ReadObj, kPatchObj));
  Must(binary::EncodeAttributes(patch.Placed, patch.Table, payload));
  EXPECT_LT(ValidHeader(payload).Predictor, 9);
}

// Attributes decoded on two threads fail as a decode in order would: the
// first broken attribute is the one named.
TEST(AttributeCoding, TheFirstBrokenAttributeIsNamed) {
  const ImportedMesh file = SmoothSphere(60);
  const Coded coded = Code(file);
  ASSERT_EQ(coded.Placed.size(), 2u);
  ImportedMesh bare = file;
  bare.Attributes.clear();
  BinaryEncodingBytes plain;
  Must(EncodeImportedBinary(bare, plain));
  Header headers[2];
  size_t bytes = 0;
  for (size_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> one;
    Must(binary::EncodeAttributes(std::span(coded.Placed).subspan(i, 1), coded.Table, one));
    headers[i] = ValidHeader(one);
    bytes += one.size();
  }
  ASSERT_GE(bytes, size_t{1} << 14);  // enough for the second thread
  struct Row {
    const char* Name;
    bool Break[2];
    const char* Reason;
  };
  const Row rows[] = {
      {"both valid", {false, false}, nullptr},
      {"the first broken", {true, false}, "attribute 0: plain bits"},
      {"the second broken", {false, true}, "attribute 1: plain bits"},
      {"both broken", {true, true}, "attribute 0: plain bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Header h[2] = {headers[0], headers[1]};
    for (size_t i = 0; i < 2; ++i)
      if (row.Break[i]) h[i].Plain.push_back(0);
    h[0].Count = 2;
    const std::vector<uint8_t> second = Payload(h[1]);
    h[0].After.assign(second.begin() + 1, second.end());  // without its count
    std::vector<MeshAttribute> decoded;
    const Status status =
        DecodeBinaryAttributes(WithSection(plain, Payload(h[0])), coded.Table, decoded, {.UseSecondThread = true});
    if (row.Reason == nullptr) {
      ASSERT_TRUE(status.Ok()) << Describe(status);
      ASSERT_EQ(decoded.size(), 2u);
      for (size_t i = 0; i < 2; ++i) ExpectSame(decoded[i], coded.Placed[i], coded.Placed[i].Name);
      continue;
    }
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile);
    EXPECT_NE(status.Reason.find(row.Reason), std::string::npos) << status.Reason;
    EXPECT_TRUE(decoded.empty());
  }
}

TEST(AttributeCoding, WriterRefusesAttributesNotInDecodedForm) {
  ImportedMesh file = Read(ReadObj, kPatchObj);
  BinaryEncodingBytes bytes;
  std::vector<MeshAttribute> placed;
  Must(EncodeImportedBinary(file, bytes, {}, &placed));
  CornerTable table;
  int32_t meshType = -1;
  Must(DecodeBinaryEncoding(bytes, table, meshType));
  ASSERT_TRUE(placed.at(0).PerCorner());
  const std::vector<std::function<void(MeshAttribute&)>> breaks = {
      [](MeshAttribute& a) { a.Components = 0; },
      [](MeshAttribute& a) { a.Values.pop_back(); },
      [](MeshAttribute& a) { a.CornerIndex.pop_back(); },
      [](MeshAttribute& a) { a.CornerIndex[5] = static_cast<int32_t>(a.Count()); },
  };
  for (size_t i = 0; i < breaks.size(); ++i) {
    std::vector<MeshAttribute> broken = placed;
    breaks[i](broken[0]);
    std::vector<uint8_t> payload;
    EXPECT_EQ(binary::EncodeAttributes(broken, table, payload).Code, ErrorCode::InvalidArgument) << i;
  }
}

}  // namespace
}  // namespace tavrelon
