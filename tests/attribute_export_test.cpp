// Attributes end to end: a mesh file with normals, texture coordinates and
// colours through tavrelon-encode --binary and tavrelon-export into OBJ, PLY
// and .glb, and the .glb through the two programs again: every corner keeps
// its values bit for bit and the triangles stay the file's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

// One name for the same attribute across formats: OBJ and PLY say
// "texcoord" and "color" where glTF numbers its sets.
std::string CommonName(const std::string& name) {
  if (name == "texcoord" || name == "color") return name + "0";
  return name;
}

using Corner = std::string;
using Triangle = std::array<Corner, 3>;

// Per triangle its corners as position bits and every attribute's bytes
// (sorted by name), from its smallest rotation; sorted.
std::vector<Triangle> CornerValues(const ImportedMesh& file) {
  std::map<std::string, const Attribute*> byName;
  for (const Attribute& a : file.Attributes) byName[CommonName(a.Name)] = &a;
  const TriangleSoup& soup = file.Soup;
  std::vector<Triangle> out;
  for (size_t c = 0; c + 2 < soup.Corners.size(); c += 3) {
    Triangle t;
    for (size_t k = 0; k < 3; ++k) {
      const size_t point = static_cast<size_t>(soup.Corners[c + k]);
      t[k].assign(reinterpret_cast<const char*>(&soup.Points[point]), sizeof(Point3));
      for (const auto& [name, a] : byName) {
        const int32_t e = a->PerCorner ? a->CornerIndex[c + k] : static_cast<int32_t>(point);
        const size_t size = static_cast<size_t>(a->Components * AttributeTypeSize(a->Type));
        t[k] += "|" + name + ":" + std::to_string(static_cast<int>(a->Type)) + ":";
        if (e >= 0) t[k].append(reinterpret_cast<const char*>(a->Values.data()) + static_cast<size_t>(e) * size, size);
      }
    }
    out.push_back(std::min({t, Triangle{t[1], t[2], t[0]}, Triangle{t[2], t[0], t[1]}}));
  }
  std::sort(out.begin(), out.end());
  return out;
}

ImportedMesh Import(const fs::path& path) {
  ImportedMesh mesh;
  const Status status = ImportMeshFile(path.string(), mesh);
  EXPECT_TRUE(status.Ok()) << path << ": " << Describe(status);
  return mesh;
}

class AttributeExport : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }

  // `input` encoded in the binary form and exported as `name`.
  fs::path Through(const fs::path& input, const std::string& name) {
    const std::string enc = (dir_ / (name + "-enc")).string();
    const auto encoded = testing::Run(TAVRELON_ENCODE_EXE, {"--binary", input.string(), enc}, 0, 2);
    EXPECT_EQ(encoded.status, 0) << encoded.out;
    // Carried: no attribute named as left behind (a glTF's nodes and scenes
    // are, by their own note).
    EXPECT_EQ(encoded.out.find(") not carried"), std::string::npos) << encoded.out;
    EXPECT_EQ(encoded.out.find("' not carried"), std::string::npos) << encoded.out;
    const fs::path out = dir_ / name;
    const auto exported = testing::Run(TAVRELON_EXPORT_EXE, {enc, out.string()}, 0, 2);
    EXPECT_EQ(exported.status, 0) << exported.out;
    return out;
  }

  fs::path dir_;
  const fs::path data_ = fs::path(TAVRELON_SOURCE_DIR) / "tests" / "data";
};

TEST_F(AttributeExport, EveryCornerKeepsItsValues) {
  struct Case {
    const char* Input;
    const char* Output;
  };
  const Case cases[] = {
      {"attr-cube.obj", "cube.obj"},
      {"attr-cube.obj", "cube.ply"},
      {"attr-octahedron.ply", "octahedron.ply"},
      // Faces without texture coordinates stay without them (PLY and glTF
      // give every vertex a value).
      {"attr-patch.obj", "patch.obj"},
      {"attr-soup.ply", "soup.ply"},
#ifdef TAVRELON_HAVE_GLTF
      {"attr-cube.obj", "cube.glb"},
      {"attr-octahedron.ply", "octahedron.glb"},
      // Two primitives come back as two, each triangle in its own.
      {"attr-two-primitives.gltf", "two.glb"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Input) + " -> " + c.Output);
    const ImportedMesh source = Import(data_ / c.Input);
    const ImportedMesh back = Import(Through(data_ / c.Input, c.Output));
    ASSERT_EQ(back.Attributes.size(), source.Attributes.size());
    EXPECT_EQ(CornerValues(back), CornerValues(source));
  }
}

#ifdef TAVRELON_HAVE_GLTF
TEST_F(AttributeExport, GlbThroughTheProgramsAgainIsExact) {
  for (const char* input : {"attr-cube.obj", "attr-octahedron.ply", "attr-two-primitives.gltf"}) {
    SCOPED_TRACE(input);
    const fs::path first = Through(data_ / input, std::string(input) + ".glb");
    const fs::path second = Through(first, std::string(input) + "-again.glb");
    const ImportedMesh a = Import(first), b = Import(second);
    ASSERT_FALSE(a.Attributes.empty());
    EXPECT_EQ(CornerValues(b), CornerValues(a));
#if defined(TAVRELON_NODE) && defined(TAVRELON_GLTF_VALIDATOR)
    const auto run = testing::Run(TAVRELON_NODE, {TAVRELON_GLTF_VALIDATOR, first.string(), second.string()});
    EXPECT_EQ(run.status, 0) << run.out;
#endif
  }
}
#endif

// Every point with its values, sorted: also those no face uses.
std::vector<std::string> PointValues(const ImportedMesh& file) {
  std::vector<std::string> out;
  for (size_t p = 0; p < file.Soup.Points.size(); ++p) {
    std::string s(reinterpret_cast<const char*>(&file.Soup.Points[p]), sizeof(Point3));
    for (const Attribute& a : file.Attributes) {
      const size_t size = static_cast<size_t>(a.Components * AttributeTypeSize(a.Type));
      if (!a.PerCorner) s.append(reinterpret_cast<const char*>(a.Values.data()) + p * size, size);
    }
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(AttributeExport, PointsNoFaceUsesKeepTheirValues) {
  const fs::path input = data_ / "attr-soup.ply";
  const ImportedMesh source = Import(input);
  const ImportedMesh back = Import(Through(input, "soup-back.ply"));
  EXPECT_EQ(PointValues(back), PointValues(source));
}

// Corner values of a triangle whichever way it is wound.
std::vector<Triangle> Unwound(std::vector<Triangle> triangles) {
  for (Triangle& t : triangles)
    t = std::min(t, std::min({Triangle{t[0], t[2], t[1]}, {t[2], t[1], t[0]}, {t[1], t[0], t[2]}}));
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

// Faces turned by --orient keep each corner's own values.
TEST_F(AttributeExport, OrientedFacesKeepTheirCornersValues) {
  std::string cube = testing::ReadFile(data_ / "attr-cube.obj");
  const std::string face = "f 1/1/3 2/2/3 6/7/3 5/6/3";
  ASSERT_NE(cube.find(face), std::string::npos);
  cube.replace(cube.find(face), face.size(), "f 5/6/3 6/7/3 2/2/3 1/1/3");
  const fs::path input = dir_ / "turned.obj";
  testing::WriteFile(input, cube);
  for (const char* orient : {"--orient", "--orient=outward"}) {
    SCOPED_TRACE(orient);
    const std::string enc = (dir_ / "turned-enc").string();
    const auto encoded = testing::Run(TAVRELON_ENCODE_EXE, {"--binary", orient, input.string(), enc}, 0, 2);
    ASSERT_EQ(encoded.status, 0) << encoded.out;
    const fs::path out = dir_ / "turned-back.obj";
    ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {enc, out.string()}, 0, 2).status, 0);
    const ImportedMesh source = Import(input), back = Import(out);
    EXPECT_EQ(Unwound(CornerValues(back)), Unwound(CornerValues(source)));
    // Two triangles of the file were turned; the rest come back as wound.
    const std::vector<Triangle> a = CornerValues(back), b = CornerValues(source);
    std::vector<Triangle> common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    EXPECT_EQ(common.size(), a.size() - 2);
  }
}

TEST_F(AttributeExport, FormatsThatCannotHoldAnAttributeSaySo) {
  const std::string enc = (dir_ / "enc").string();
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", (data_ / "attr-octahedron.ply").string(), enc}).status, 0);
  struct Case {
    const char* Output;
    std::vector<std::string> Said;
  };
  const Case cases[] = {
      {"o.obj", {"attribute 'color' not written: an OBJ holds one set of float texture coordinates"}},
      {"o.off",
       {"attribute 'normal' not written", "attribute 'color' not written", "attribute 'texcoord' not written"}},
      {"o.ply", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Output);
    const auto run = testing::Run(TAVRELON_EXPORT_EXE, {enc, (dir_ / c.Output).string()}, 0, 2);
    EXPECT_EQ(run.status, 0);
    for (const std::string& said : c.Said) EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
    if (c.Said.empty()) EXPECT_EQ(run.out.find("not written"), std::string::npos) << run.out;
  }
}

#ifdef TAVRELON_HAVE_GLTF
// glTF's NORMAL must be unit vectors; a file's zero or unnormalised normals
// go into the .glb exactly, under a name of their own, and it still validates.
TEST_F(AttributeExport, NormalsThatAreNotUnitKeepTheirValuesUnderTheirOwnName) {
  const fs::path obj = dir_ / "bad-normals.obj";
  testing::WriteFile(obj,
                     "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                     "vn 0 0 -1\nvn 0 0 0\nvn 0 -2 0\nvn 1 1 1\n"
                     "f 1//1 3//1 2//1\nf 1//2 2//2 4//2\nf 1//3 4//3 3//3\nf 2//4 3//4 4//4\n");
  const std::string enc = (dir_ / "enc").string();
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", obj.string(), enc}).status, 0);
  const fs::path glb = dir_ / "o.glb";
  const auto run = testing::Run(TAVRELON_EXPORT_EXE, {enc, glb.string()}, 0, 2);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("attribute 'normal' written as _NORMAL: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("values are not unit vectors, as NORMAL requires"), std::string::npos) << run.out;
  ImportedMesh source = Import(obj);
  const ImportedMesh back = Import(glb);
  ASSERT_EQ(back.Attributes.size(), 1u);
  EXPECT_EQ(back.Attributes[0].Name, "_NORMAL");
  source.Attributes[0].Name = "_NORMAL";
  EXPECT_EQ(CornerValues(back), CornerValues(source));
#if defined(TAVRELON_NODE) && defined(TAVRELON_GLTF_VALIDATOR)
  const auto validated = testing::Run(TAVRELON_NODE, {TAVRELON_GLTF_VALIDATOR, glb.string()});
  EXPECT_EQ(validated.status, 0) << validated.out;
#endif
}
#endif

}  // namespace
}  // namespace tavrelon
