// Attributes as the readers import them: every value bit for bit in its
// stored type, per point or per corner through the triangulation, and the
// refusals of faces whose attribute numbers do not fit.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encoder_util.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

// Feeds small mesh texts to the OBJ, PLY and OFF readers and compares the attributes, notes or
// refusal they give with values written out by hand. The import cases go through a table: each
// row's text is read, then its attributes are compared field by field, with the values compared as
// raw bytes. One helper builds the same PLY mesh as text and in both byte orders, so that a single
// expectation serves three rows. The last test runs the encoder program instead and compares its
// output and files for a mesh with attributes and the same mesh without.
template <typename T>
std::vector<uint8_t> BytesOf(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  // Comparing bytes is stricter than comparing floats: -0.0f equals 0 as a number but differs in
  // its sign bit, so the NOFF case would catch a reader that lost the sign. The bytes are in the
  // host's order.
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// The expected state of one Attribute, in the order the rows below fill it in by position; a field
// added in the middle would shift every row.
struct Expected {
  std::string Name;
  std::string Origin;
  AttributeType Type;
  int Components;
  bool Normalized;
  std::vector<uint8_t> Values;
  // Rows for attributes stored per point leave out the last two fields, and so also require that
  // CornerIndex is empty.
  bool PerCorner = false;
  // One entry per triangle corner, in the order of Soup.Corners: the number of the value in Values
  // counted from 0, or -1 where the face gave none.
  std::vector<int32_t> CornerIndex = {};
};

// Attributes are matched by position, so their order is checked too. The name goes into each
// message because many cases run through the same checks.
void ExpectAttributes(const ImportedMesh& mesh, const std::vector<Expected>& expected, const std::string& name) {
  // The loop indexes both lists by the same i, so a difference in size has to stop here. ASSERT
  // returns from this helper only; the calling test goes on to its next case.
  ASSERT_EQ(mesh.Attributes.size(), expected.size()) << name;
  for (size_t i = 0; i < expected.size(); ++i) {
    const Attribute& a = mesh.Attributes[i];
    const Expected& e = expected[i];
    const std::string where = name + ", attribute " + e.Name;
    EXPECT_EQ(a.Name, e.Name) << where;
    EXPECT_EQ(a.Origin, e.Origin) << where;
    EXPECT_EQ(a.Type, e.Type) << where;
    EXPECT_EQ(a.Components, e.Components) << where;
    EXPECT_EQ(a.Normalized, e.Normalized) << where;
    EXPECT_EQ(a.Values, e.Values) << where;
    EXPECT_EQ(a.PerCorner, e.PerCorner) << where;
    EXPECT_EQ(a.CornerIndex, e.CornerIndex) << where;
  }
}

// A PLY of two triangles over four vertices holding a normal, a uchar
// colour, a float property of its own and a double one, in each body form.
std::string Ply(const std::string& format) {
  // The header puts y and z between nx and ny, so a reader has to gather the normal by property
  // name and cannot take three neighbouring columns. Every body below must write its columns in
  // exactly this order.
  std::string text = "ply\nformat " + format +
                     " 1.0\nelement vertex 4\nproperty float x\nproperty float nx\nproperty float y\n"
                     "property float z\nproperty float ny\nproperty float nz\nproperty uchar red\n"
                     "property uchar green\nproperty uchar blue\nproperty uchar alpha\nproperty float quality\n"
                     "property double weight\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
  // These numbers exist in three places: here for the binary bodies, in asText for the ascii body
  // and in plyValues of the test as expected bytes. A change to one needs the same change in the
  // others.
  const float coords[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const float normals[4][3] = {{0.1f, 0, -1}, {0, 0.3f, 1}, {-0.5f, 0, 1}, {0, 1e-30f, 1}};
  const uint8_t colors[4][4] = {{255, 0, 7, 128}, {1, 2, 3, 4}, {200, 100, 50, 0}, {9, 8, 7, 255}};
  const float quality[4] = {0.25f, -3.5f, 1e20f, 7};
  const double weight[4] = {0.1, 2, -1e-300, 3};
  if (format == "ascii") {
    // Each row holds nx, ny, nz, quality and weight as text, because std::to_string prints six
    // decimals and would turn 1e-30 into 0.000000. Only five of the six slots are filled; the last
    // is a null pointer and is not read.
    const char* asText[4][6] = {{"0.1", "0", "-1", "0.25", "0.1"},
                                {"0", "0.3", "1", "-3.5", "2"},
                                {"-0.5", "0", "1", "1e20", "-1e-300"},
                                {"0", "1e-30", "1", "7", "3"}};
    for (int v = 0; v < 4; ++v) {
      // The coordinates are only 0 or 1, which six decimals print exactly, so std::to_string
      // serves for them.
      text += std::to_string(coords[v][0]) + " " + asText[v][0] + " " + std::to_string(coords[v][1]) + " " +
              std::to_string(coords[v][2]) + " " + asText[v][1] + " " + asText[v][2];
      // The uint8_t promotes to int in the call, so 255 is written as the digits 255 and not as
      // one character.
      for (int k = 0; k < 4; ++k) text += " " + std::to_string(colors[v][k]);
      text += std::string(" ") + asText[v][3] + " " + asText[v][4] + "\n";
    }
    return text + "3 0 1 2\n3 0 2 3\n";
  }
  const bool big = format == "binary_big_endian";
  // Appends one scalar, byte by byte, reversed for big endian: the int 1 goes out as 00 00 00 01
  // instead of 01 00 00 00. The unreversed branch copies memory as it is, so the helper needs a
  // little-endian host.
  auto put = [&](const void* value, size_t size) {
    const char* bytes = static_cast<const char*>(value);
    for (size_t k = 0; k < size; ++k) text += bytes[big ? size - 1 - k : k];
  };
  for (int v = 0; v < 4; ++v) {
    // The same x, nx, y, z, ny, nz order as the header. With the 4 colour bytes, the float and the
    // double a vertex takes 24 + 4 + 4 + 8 = 40 bytes, with no padding between them.
    for (const float f : {coords[v][0], normals[v][0], coords[v][1], coords[v][2], normals[v][1], normals[v][2]})
      put(&f, 4);
    for (int k = 0; k < 4; ++k) put(&colors[v][k], 1);
    put(&quality[v], 4);
    put(&weight[v], 8);
  }
  for (const std::vector<int32_t> face : {std::vector<int32_t>{0, 1, 2}, std::vector<int32_t>{0, 2, 3}}) {
    // The list count is a uchar, one byte with the value 3, so it has no byte order; the three
    // indices after it are 4-byte ints and go through put. A face is 13 bytes.
    text += '\3';
    for (const int32_t i : face) put(&i, 4);
  }
  return text;
}

// All three PLY forms are held against the same list, so text and either byte order must give
// identical bytes. Attributes are expected in the order in which their first property stands in
// the header.
TEST(Attributes, EachReaderKeepsEveryValueAsStored) {
  const std::string cube =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
      "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
      "f 1//1 4//1 3//1 2//1\nf 5//2 6//2 7//2 8//2\nf 1//3 2//3 6//3 5//3\n"
      "f 2//4 3//4 7//4 6//4\nf 3//5 4//5 8//5 7//5\nf 4//6 1//6 5//6 8//6\n";
  std::vector<int32_t> perFace;
  // A quad becomes two triangles, hence six corners in a row with the same normal: 0 six times,
  // then 1 six times, up to 5, which makes 36 entries.
  for (int32_t f = 0; f < 6; ++f) perFace.insert(perFace.end(), 6, f);
  // The normal is expected closed up as nx ny nz, without the y and z that lie between its parts
  // in the file.
  const std::vector<uint8_t> plyValues[] = {
      BytesOf<float>({0.1f, 0, -1, 0, 0.3f, 1, -0.5f, 0, 1, 0, 1e-30f, 1}),
      BytesOf<uint8_t>({255, 0, 7, 128, 1, 2, 3, 4, 200, 100, 50, 0, 9, 8, 7, 255}),
      BytesOf<float>({0.25f, -3.5f, 1e20f, 7}), BytesOf<double>({0.1, 2, -1e-300, 3})};
  const std::vector<Expected> ply = {{"normal", "nx ny nz", AttributeType::Float32, 3, false, plyValues[0]},
                                     {"color", "red green blue alpha", AttributeType::Uint8, 4, true, plyValues[1]},
                                     {"quality", "quality", AttributeType::Float32, 1, false, plyValues[2]},
                                     {"weight", "weight", AttributeType::Float64, 1, false, plyValues[3]}};
  const char* square = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
  // In the seam case one vt has three numbers, so all eight are stored with three and the missing
  // one is 0. Its second face starts with -5/-4: of 6 vertices and 8 texture coordinates so far
  // these are vertex 2 and coordinate 5, stored as index 4. In the COFF cases whole numbers give
  // normalized Uint8, while a 0.1 among them makes the colour Float32 for every vertex.
  const struct {
    std::string name;
    testing::MeshReader read;
    std::string text;
    std::vector<Expected> attributes;
  } cases[] = {
      {"OBJ cube, a normal per face",
       &ReadObj,
       cube,
       {{"normal", "vn", AttributeType::Float32, 3, false,
         BytesOf<float>({0, 0, -1, 0, 0, 1, 0, -1, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0}), true, perFace}}},
      // Two quads along a UV seam: vertices 2 and 5 take other texture
      // coordinates in the second quad; negative numbers count back.
      {"OBJ quads with a UV seam",
       &ReadObj,
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
       "vt 0 0\nvt 0.1 0\nvt 0.1 0.7\nvt 0 0.7 0.5\nvt 0.9 0\nvt 1 0\nvt 1 0.7\nvt 0.9 0.7\n"
       "f 1/1 2/2 3/3 4/4\nf -5/-4 5/6 6/7 -4/-1\n",
       {{"texcoord", "vt", AttributeType::Float32, 3, false,
         BytesOf<float>(
             {0, 0, 0, 0.1f, 0, 0, 0.1f, 0.7f, 0, 0, 0.7f, 0.5f, 0.9f, 0, 0, 1, 0, 0, 1, 0.7f, 0, 0.9f, 0.7f, 0}),
         true, std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}}}},
      // Faces without vt beside faces with them: -1 where none was given.
      {"OBJ vt on some faces",
       &ReadObj,
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nvt 0.5 0.25\nf 1/1 2/1 4/1\nf 1 3 4\n",
       {{"texcoord", "vt", AttributeType::Float32, 2, false, BytesOf<float>({0.5f, 0.25f}), true,
         std::vector<int32_t>{-1, -1, -1, 0, 0, 0, -1, -1, -1}}}},
      {"OBJ vertex colours",
       &ReadObj,
       "v 0 0 0 1 0.5 0\nv 1 0 0 0 0 1e-3\nv 0 1 0 0.25 0.25 0.25 # grey\nf 1 2 3\n",
       {{"color", "v x y z r g b", AttributeType::Float32, 3, false,
         BytesOf<float>({1, 0.5f, 0, 0, 0, 1e-3f, 0.25f, 0.25f, 0.25f})}}},
      {"PLY ascii", &ReadPly, Ply("ascii"), ply},
      {"PLY binary little endian", &ReadPly, Ply("binary_little_endian"), ply},
      {"PLY binary big endian", &ReadPly, Ply("binary_big_endian"), ply},
      {"PLY texture coordinates, a colour without alpha, a lone green",
       &ReadPly,
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
       "property float s\nproperty float t\nproperty float red\nproperty float green\nproperty float blue\n"
       "property uchar green\nend_header\n0 0 0 0.5 1e-3 0.25 1 0 17\n",
       {{"texcoord", "s t", AttributeType::Float32, 2, false, BytesOf<float>({0.5f, 1e-3f})},
        {"color", "red green blue", AttributeType::Float32, 3, false, BytesOf<float>({0.25f, 1, 0})},
        {"green", "green", AttributeType::Uint8, 1, false, BytesOf<uint8_t>({17})}}},
      {"COFF, integer colours",
       &ReadOff,
       std::string("COFF\n4 2 0\n") + "0 0 0 255 0 10\n1 0 0 1 2 3\n1 1 0 0 0 0\n0 1 0 9 8 7 # c\n"
                                      "3 0 1 2\n3 0 2 3 255 0 0\n",
       {{"color", "COFF colours", AttributeType::Uint8, 3, true,
         BytesOf<uint8_t>({255, 0, 10, 1, 2, 3, 0, 0, 0, 9, 8, 7})}}},
      {"COFF, float colours",
       &ReadOff,
       std::string("COFF\n4 2 0\n") + "0 0 0 1 0 0.1 1\n1 0 0 1 2 3 4\n1 1 0 0 0 0 0.5\n0 1 0 9 8 7 6\n"
                                      "3 0 1 2\n3 0 2 3\n",
       {{"color", "COFF colours", AttributeType::Float32, 4, false,
         BytesOf<float>({1, 0, 0.1f, 1, 1, 2, 3, 4, 0, 0, 0, 0.5f, 9, 8, 7, 6})}}},
      {"NOFF",
       &ReadOff,
       "NOFF\n4 2 0\n0 0 0 0 0 1\n1 0 0 0 0.3 1\n1 1 0 -0 0 1\n0 1 0 1e-40 0 1\n3 0 1 2\n3 0 2 3\n",
       {{"normal", "NOFF normals", AttributeType::Float32, 3, false,
         BytesOf<float>({0, 0, 1, 0, 0.3f, 1, -0.0f, 0, 1, 1e-40f, 0, 1})}}},
      {"STNCOFF",
       &ReadOff,
       "STCNOFF\n3 1 0\n0 0 0 0 0 1 10 20 30 40 0.5 0.75\n1 0 0 0 0 1 1 2 3 4 1 0\n0 1 0 0 0 1 0 0 0 0 0 1\n3 0 1 "
       "2\n",
       {{"normal", "STCNOFF normals", AttributeType::Float32, 3, false, BytesOf<float>({0, 0, 1, 0, 0, 1, 0, 0, 1})},
        {"color", "STCNOFF colours", AttributeType::Uint8, 4, true,
         BytesOf<uint8_t>({10, 20, 30, 40, 1, 2, 3, 4, 0, 0, 0, 0})},
        {"texcoord", "STCNOFF texture coordinates", AttributeType::Float32, 2, false,
         BytesOf<float>({0.5f, 0.75f, 1, 0, 0, 1})}}},
      {"positions only", &ReadOff, std::string("OFF\n4 2 0\n") + square + "3 0 1 2\n3 0 2 3\n", {}},
  };
  for (const auto& k : cases) {
    const ImportedMesh mesh = testing::Read(k.read, k.text);
    ExpectAttributes(mesh, k.attributes, k.name);
  }
  // Each cube corner, the meeting point of three faces, carries three normals.
  const ImportedMesh read = testing::Read(&ReadObj, cube);
  // Sets count a normal once even when both triangles of a face meet at the vertex, as they do at
  // one end of each diagonal. Without that, some cube corners would count more than three.
  std::vector<std::set<int32_t>> normalsAt(8);
  for (size_t c = 0; c < read.Soup.Corners.size(); ++c)
    normalsAt[static_cast<size_t>(read.Soup.Corners[c])].insert(read.Attributes[0].CornerIndex[c]);
  for (const auto& normals : normalsAt) EXPECT_EQ(normals.size(), 3u);
}

// What a reader passes over is named in a note with its count, never
// dropped without a word.
TEST(Attributes, ReadersNameWhatTheyPassOver) {
  // In the OBJ row the four vertices carry a colour, nothing, one extra number and two extra
  // words; the last two together make the count of 2. In the PLY row the unread values stand
  // before, within and after the data the mesh needs, so they must still be stepped over
  // correctly.
  const struct {
    testing::MeshReader read;
    std::string text;
    std::vector<std::string> notes;
  } cases[] = {
      {&ReadObj,
       "v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0 1\nv 0 0 1 x y\nf 1 2 3\nl 1 4\n",
       {"1 of 4 vertices carry a colour (v x y z r g b); colours are carried only when every vertex has one, so "
        "these are not",
        "2 vertices carry values after x y z other than a colour r g b (a w coordinate); they are not carried by "
        "the encoding",
        "1 line or point element (l, p) ignored; only faces are encoded"}},
      {&ReadOff,
       "OFF\n3 1 0\n0 0 0\n1 0 0 7\n0 1 0\n3 0 1 2 255 0 0\n",
       {"1 face colour (values after a face's indices) not carried by the encoding",
        "1 vertex line carries values after x y z that the header word OFF does not announce; they are not "
        "carried by the encoding"}},
      {&ReadPly,
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "property list uchar int tags\nelement face 1\nproperty list uchar int vertex_indices\n"
       "property uchar red\nelement material 2\nproperty float shine\nend_header\n"
       "0 0 0 0\n1 0 0 1 5\n0 1 0 0\n3 0 1 2 9\n0.5\n1\n",
       {"list 'tags' of 3 vertex items not carried by the encoding",
        "property 'red' of 1 face item not carried by the encoding",
        "property 'shine' of 2 material items not carried by the encoding"}},
  };
  for (const auto& k : cases) {
    const ImportedMesh mesh = testing::Read(k.read, k.text);
    // The whole list is compared, so an extra note, a missing one or a changed order fails as well
    // as changed wording.
    EXPECT_EQ(mesh.Notes, k.notes) << k.text;
    // Every row holds exactly one triangle, so three corners show that the passed-over values were
    // not taken for indices or further faces.
    EXPECT_EQ(mesh.Soup.Corners.size(), 3u) << k.text;
  }
}

// A polygon that the fan would leave is ear-clipped; each corner keeps its
// texture coordinate and normal in whatever triangle it lands.
TEST(Attributes, CornersFollowTheEarClipping) {
  // The fourth point (2,1) is a notch in the outline. A fan from the first corner would make the
  // triangle (4,0), (0,0), (2,1), which winds against the polygon, so the cut has to run between
  // the second and fourth corners.
  const ImportedMesh mesh =
      testing::Read(&ReadObj,
                    "v 4 0 0\nv 2 3 0\nv 0 0 0\nv 2 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 0 2\n"
                    "f 1/4/1 2/3/2 3/2/1 4/1/2\n");
  const std::vector<int32_t> fan = {0, 1, 2, 0, 2, 3};
  // Were the corners in fan order, the checks below would pass without any reordering having been
  // tested.
  ASSERT_NE(mesh.Soup.Corners, fan);
  ASSERT_EQ(mesh.Attributes.size(), 2u);
  for (size_t c = 0; c < 6; ++c) {
    const int32_t v = mesh.Soup.Corners[c];
    // The face pairs its numbers so that the right index follows from the vertex alone. Its third
    // corner 3/2/1 is vertex 2 from 0, with texture coordinate 1 = 3 - 2 and normal 0 = 2 % 2.
    // This holds whichever triangles the clipping makes.
    EXPECT_EQ(mesh.Attributes[0].CornerIndex[c], 3 - v) << c;
    EXPECT_EQ(mesh.Attributes[1].CornerIndex[c], v % 2) << c;
  }
}

TEST(Attributes, RefusalsNameTheLine) {
  const char* tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvn 0 0 1\n";
  const struct {
    testing::MeshReader read;
    std::string text;
    std::string refusal;
  } cases[] = {
      {&ReadObj, std::string(tri) + "f 1/1 2/2 3/3\n",
       "line 7: texture coordinate number 3 does not exist; the file defines 2 (vt)"},
      {&ReadObj, std::string(tri) + "f 1//1 2//1 3//9\n",
       "line 7: normal number 9 does not exist; the file defines 1 (vn)"},
      {&ReadObj, std::string(tri) + "f 1/-3 2/1 3/1\n",
       "line 7: texture coordinate number -3 counts back past the first texture coordinate (2 so far)"},
      {&ReadObj, std::string(tri) + "f 1/0 2/1 3/1\n",
       "line 7: texture coordinate number 0; OBJ numbers them from 1 (or back from -1)"},
      {&ReadObj, std::string(tri) + "f 1/1 2/2 3\n",
       "line 7: a corner of the form v in a face whose first corner '1/1' is v/vt; every corner of a face gives the "
       "same numbers"},
      {&ReadObj, std::string(tri) + "f 1/1/1 2//1 3/2/1\n",
       "line 7: a corner of the form v//vn in a face whose first corner '1/1/1' is v/vt/vn; every corner of a face "
       "gives the same numbers"},
      {&ReadObj, std::string(tri) + "f 1/1/1/1 2/1/1 3/1/1\n",
       "line 7: expected the end of a corner (v, v/vt, v//vn or v/vt/vn), found '/1'"},
      {&ReadObj, std::string(tri) + "f 1/x 2/1 3/1\n",
       "line 7: expected a texture coordinate number (a corner is v, v/vt, v//vn or v/vt/vn), found 'x'"},
      {&ReadObj, "vn 0 nan 1\n",
       "line 1: the y coordinate of a normal (vn) 'nan' is not finite (beyond the largest float, inf or nan); every "
       "coordinate must be a finite number"},
      {&ReadOff, "COFF\n3 1 0\n0 0 0 1 2 3\n1 0 0 1 2 3 4\n0 1 0 1 2 3\n3 0 1 2\n",
       "line 4: a vertex colour of 4 values where the first vertex has 3; COFF gives every vertex 3 (r g b) or 4 (r g "
       "b a)"},
      {&ReadOff, "COFF\n3 1 0\n0 0 0 1 2\n1 0 0 1 2\n0 1 0 1 2\n3 0 1 2\n",
       "line 3: a vertex colour of 2 values; COFF gives every vertex 3 (r g b) or 4 (r g b a)"},
      {&ReadOff, "NOFF\n3 1 0\n0 0 0 0 0\n",
       "line 3: expected the z coordinate of a normal, found the end of the line"},
      {&ReadPly,
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
       "property uchar red\nend_header\n0 0 0 256\n",
       "line 9: a value of vertex 0 is 256, outside its type (0 to 255)"},
  };
  for (const auto& k : cases) {
    ImportedMesh mesh;
    const Status status = k.read(k.text, mesh);
    // An accepted text ends the whole test here, since code, line and reason mean something only
    // for a refusal.
    ASSERT_FALSE(status.Ok()) << k.text;
    EXPECT_EQ(status.Code, ErrorCode::InvalidMeshFile) << k.text;
    // The status keeps the line number apart from the reason; they are joined here so that each
    // row can show the refusal as one sentence.
    EXPECT_EQ("line " + std::to_string(status.Line) + ": " + status.Reason, k.refusal) << k.text;
  }
}

// The program names what it does not carry, once per attribute, and
// encodes the mesh as without them.
TEST(Attributes, TheEncoderNamesWhatItDoesNotCarry) {
  const std::filesystem::path dir = testing::MakeTempDir();
  const std::string tetra = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
  testing::WriteFile(dir / "plain.obj", tetra + "f 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n");
  // The vertices and faces are those of plain.obj in the same order, starting at the same corners.
  // Any difference between the two encodings can then come only from the vt and vn numbers.
  testing::WriteFile(dir / "uv.obj", tetra + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n" +
                                         "f 1/1/1 3/3/1 2/2/1\nf 1/1/1 2/2/1 4/3/1\nf 2/2/1 3/3/1 4/1/1\n"
                                         "f 3/3/1 1/1/1 4/2/1\n");
  const std::string file = (dir / "uv.obj").string();
  const auto noted = testing::Run(TAVRELON_ENCODE_EXE, {file, (dir / "a").string()}, 0, 2);
  EXPECT_EQ(noted.status, 0);
  // The complete output is compared, so a note repeated per face or corner would fail. The counts
  // are of vt and vn lines in the file, 3 and 1, not of the 12 corners that use them.
  EXPECT_EQ(noted.out, "tavrelon-encode: " + file +
                           ": note: 3 texture coordinates (vt) not carried by the encoding\n"
                           "tavrelon-encode: " +
                           file + ": note: 1 normal (vn) not carried by the encoding\n");
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {(dir / "plain.obj").string(), (dir / "b").string()}, 0, 2).status, 0);
  for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) {
    // Only files that the plain mesh's encoding produced are compared; a name absent there is
    // passed over.
    if (std::filesystem::exists(dir / "b" / name))
      EXPECT_EQ(testing::ReadFile(dir / "a" / name), testing::ReadFile(dir / "b" / name)) << name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrelon
