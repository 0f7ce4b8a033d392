// The encoder: round trips of generated and hand-made meshes, welding, the
// refusals, and the programs as a user runs them.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "encoder/encoded_files.h"
#include "encoder/seeds.h"
#include "encoder_util.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

// Builds with welding off, so vertices at one position stay apart and the indices alone decide
// which triangles meet. A mesh that cannot be encoded leaves here as testing::Refused.
ClosedMesh Indexed(std::vector<Point3> points, std::vector<int32_t> corners) {
  TriangleSoup soup{std::move(points), std::move(corners)};
  BuildOptions options;
  options.WeldByPosition = false;
  return testing::Built(soup, options);
}

// Points that tell vertices apart; their geometry does not matter here.
std::vector<Point3> Spread(int n) {
  // The points climb a helix, and z grows by 0.1 at each step, so no two coincide.
  std::vector<Point3> points;
  for (int i = 0; i < n; ++i) {
    points.push_back(Point3{std::cos(0.9f * i), std::sin(0.9f * i), 0.1f * static_cast<float>(i)});
  }
  return points;
}

// Gives each test its own directory and removes it afterwards. The aliases below reuse this one
// class under several suite names, which keeps the tests grouped by subject without further
// fixtures.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Encodes, checks in memory, writes, and decodes the files again.
void ExpectRoundTrip(const ClosedMesh& mesh, const fs::path& dir, const std::string& name) {
  // The encoding is checked before any file exists, so a failure in the first check points to the
  // encoder and one in the second alone to writing or reading. Handles holds single corners, two
  // to a pair: genus 1 gives 2 pairs and so 4 entries.
  const Encoding encoded = testing::Encoded(mesh);
  EXPECT_EQ(Describe(CheckRoundTrip(mesh, encoded)), "ok") << name;
  const fs::path out = dir / name;
  // Callers run several meshes in one directory, so each name gets a subdirectory and must be
  // unique within its test.
  fs::create_directories(out);
  WriteEncodedFiles(encoded, out);
  EXPECT_EQ(Describe(CheckEncodedFiles(mesh, encoded.SeedCorner, out)), "ok") << name;
  // One pair for each of the 2g independent loops of the surface; zipping
  // glues every other edge.
  EXPECT_EQ(encoded.Handles.size(), static_cast<size_t>(4 * mesh.Genus)) << name;
}

using GeneratedRoundTrip = TempDir;

// The genus is checked along with the round trip because the expected number of handle entries is
// derived from it: 0 for the sphere, 4 for the torus and 12 for genus 3.
TEST_F(GeneratedRoundTrip, EveryKindAtSeveralSizes) {
  const struct {
    MeshKind kind;
    int64_t genus;
  } kinds[] = {{MeshKind::Sphere, 0}, {MeshKind::Torus, 1}, {MeshKind::Genus3, 3}};
  for (const auto& k : kinds) {
    for (int64_t triangles : {100, 1000, 20000}) {
      const std::string name = std::to_string(static_cast<int>(k.kind)) + "-" + std::to_string(triangles);
      BuildOptions options;
      // With welding off, the generated triangles must already share vertices by index, or the
      // mesh would come out with borders.
      options.WeldByPosition = false;
      const ClosedMesh mesh = testing::Built(GenerateMesh(k.kind, triangles), options);
      EXPECT_EQ(mesh.MeshType, MANIFOLD) << name;
      EXPECT_EQ(mesh.Genus, k.genus) << name;
      // The requested count is a target, not a promise: for 1000 triangles anything from 600 to
      // 1400 passes.
      EXPECT_NEAR(static_cast<double>(mesh.TriangleCount()), static_cast<double>(triangles), 0.4 * triangles) << name;
      ExpectRoundTrip(mesh, dir_, name);
    }
  }
}

// Every corner as the seed: the handle pairs must come out right whatever
// the walk's start, not only for the seed the encoder happens to try first.
TEST(SeedChoice, EveryCornerOfSmallMeshesEncodes) {
  // The sphere is left out because genus 0 has no handle pairs to get wrong.
  for (MeshKind kind : {MeshKind::Torus, MeshKind::Genus3}) {
    BuildOptions options;
    options.WeldByPosition = false;
    const ClosedMesh mesh = testing::Built(GenerateMesh(kind, 600), options);
    for (int32_t seed = 0; seed < static_cast<int32_t>(mesh.Corners.size()); ++seed) {
      Encoding encoded;
      // EncodeFromSeed reports a seed it cannot use by returning false, and here no corner may be
      // such a seed. The assertion stops at the first one, and its message names the kind and the
      // seed.
      ASSERT_TRUE(EncodeFromSeed(mesh, seed, encoded)) << "kind " << static_cast<int>(kind) << " seed " << seed;
      EXPECT_EQ(encoded.SeedCorner, seed);
      EXPECT_EQ(encoded.Handles.size(), static_cast<size_t>(4 * mesh.Genus)) << "seed " << seed;
    }
  }
}

TEST(SeedChoice, FirstSeedsCircleTheFirstVertex) {
  const ClosedMesh mesh = Indexed(Spread(4), {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3});
  const std::vector<int32_t> seeds = SeedCorners(mesh);
  // Vertex 0 of the tetrahedron is on three triangles, so three seeds can sit on it. The size is
  // asserted first because the loop indexes the list.
  ASSERT_GE(seeds.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mesh.Corners[static_cast<size_t>(seeds[static_cast<size_t>(i)])], 0);
  EXPECT_LE(seeds.size(), static_cast<size_t>(kMaxSeeds));
}

using HandMade = TempDir;

TEST_F(HandMade, EdgeMeshesRoundTrip) {
  std::vector<int32_t> csaszar;
  // Adds two triangles per vertex, with indices taken modulo 7: i = 6 gives (6, 0, 2) and (6, 2,
  // 1). Their directed edges step by 1, 2 and -3, then by 3, -1 and -2, so each pair of vertices
  // is joined once in each direction and the surface closes. With 7 vertices, 21 edges and 14
  // triangles the Euler characteristic is 0, which is genus 1.
  for (int32_t i = 0; i < 7; ++i) {
    csaszar.insert(csaszar.end(), {i, (i + 1) % 7, (i + 3) % 7, i, (i + 3) % 7, (i + 2) % 7});
  }
  const struct {
    const char* name;
    int points;
    std::vector<int32_t> corners;
    int32_t meshType;
    int64_t genus;
    // The number of triangles around the encoding's first vertex. On the smallest torus each
    // vertex has 14 * 3 / 7 = 6. On a patch that vertex is the added one, so the value is the
    // length of the rim: 4 for the pyramid and 3 for the single triangle.
    int32_t fanSize;
  } cases[] = {
      {"tetrahedron", 4, {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3}, MANIFOLD, 0, 3},
      // Seven vertices, each joined to all others: the smallest torus.
      {"smallest torus", 7, csaszar, MANIFOLD, 1, 6},
      // A bipyramid whose first vertex, an apex, has three triangles.
      {"initial fan of three", 5, {0, 1, 2, 0, 2, 3, 0, 3, 1, 4, 2, 1, 4, 3, 2, 4, 1, 3}, MANIFOLD, 0, 3},
      // An open square pyramid: its four-edge rim is closed by vertex 0.
      {"patch", 5, {4, 0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0}, TPATCH, 0, 4},
      // A single triangle is a patch too.
      {"one triangle", 3, {0, 1, 2}, TPATCH, 0, 3},
  };
  for (const auto& k : cases) {
    const ClosedMesh mesh = Indexed(Spread(k.points), k.corners);
    EXPECT_EQ(mesh.MeshType, k.meshType) << k.name;
    EXPECT_EQ(mesh.Genus, k.genus) << k.name;
    // Needed just for the fan size; ExpectRoundTrip makes its own encoding.
    const Encoding encoded = testing::Encoded(mesh);
    EXPECT_EQ(encoded.FanSize, k.fanSize) << k.name;
    ExpectRoundTrip(mesh, dir_, k.name);
  }
}

TEST_F(HandMade, TetrahedronGivesTheBundledExample) {
  const ClosedMesh mesh = Indexed({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3});
  const Encoding encoded = testing::Encoded(mesh);
  WriteEncodedFiles(encoded, dir_);
  const fs::path example = fs::path(TAVRELON_SOURCE_DIR) / "examples" / "tetrahedron";
  for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) {
    // Whole files are compared, so a change in symbols, vertex order or number format shows up
    // here.
    EXPECT_EQ(testing::ReadFile(dir_ / name), testing::ReadFile(example / name)) << name;
  }
}

TEST(Patch, AddedVertexSitsAtTheBoundaryCentroid) {
  // A square sheet of two triangles about an inner vertex; the rim's four
  // corners average to (1, 1, 0) whatever the inner vertex is.
  const ClosedMesh mesh =
      Indexed({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0.5f, 0.5f, 3}}, {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4});
  ASSERT_EQ(mesh.MeshType, TPATCH);
  const Encoding encoded = testing::Encoded(mesh);
  // The added vertex comes first in the encoding. Averaging the inner vertex in as well would give
  // x = 4.5 / 5 = 0.9 and z = 3 / 5 = 0.6, so these values show that only the rim counts.
  EXPECT_EQ(encoded.Positions[0].x, 1.0f);
  EXPECT_EQ(encoded.Positions[0].y, 1.0f);
  EXPECT_EQ(encoded.Positions[0].z, 0.0f);
  // The mesh counts the closing triangles too: four from the input and one for each of the four
  // rim edges.
  EXPECT_EQ(mesh.TriangleCount(), 8);
}

// Mesh files written by the tests; the importer reads them as a user's.
struct FileCase {
  const char* name;
  const char* file;
  std::string text;
  // Compared as a prefix of the message, so a case may give just the count or go on into the
  // advice.
  std::string refusal;  // empty: encodes
  // The vertices expected from the file, without the one that closing a patch adds.
  int32_t vertices = 0;
  int32_t meshType = MANIFOLD;
};

const char* kTetraOff = "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n";

// An octahedron; `top` and `right` replace the positions of two vertices.
std::string Octahedron(const char* top, const char* right) {
  // `right` becomes vertex 0 and `top` vertex 4. A top of "0 0 -1" falls on the opposite pole,
  // vertex 5, with which it shares no edge. A right of "0 1 0" falls on its neighbour, vertex 2,
  // so the two triangles on their common edge have no area.
  return std::string("OFF\n6 8 0\n") + right + "\n-1 0 0\n0 1 0\n0 -1 0\n" + top +
         "\n0 0 -1\n3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n3 2 0 5\n3 1 2 5\n3 3 1 5\n3 0 3 5\n";
}

std::string BinaryPly() {
  std::string text =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n";
  const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1f, 0.2f, 1};
  // These are the host's own bytes, which match the header on a little-endian machine.
  text.append(reinterpret_cast<const char*>(points), sizeof points);
  const int32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  for (const auto& f : faces) {
    // A face is one count byte followed by three 32-bit indices, 13 bytes in all, with no padding
    // between faces.
    text.push_back(3);
    text.append(reinterpret_cast<const char*>(f), sizeof f);
  }
  return text;
}

std::string Stl() {
  const char* v[] = {"0 0 0", "1 0 0", "0 1 0", "0 0 1"};
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  // This line is 8 characters long, and the case of the repeated facet relies on that: it cuts the
  // first facet out from offset 8 up to and including the newline after "endfacet".
  std::string text = "solid t\n";
  for (const auto& f : faces) {
    text += " facet normal 0 0 0\n  outer loop\n";
    // The format has no indices, so each facet spells out its corners: 12 vertex lines for 4
    // distinct positions.
    for (int k : f) text += std::string("   vertex ") + v[k] + "\n";
    text += "  endloop\n endfacet\n";
  }
  return text + "endsolid t\n";
}

// The cases that encode come first, then those refused. The counts follow from the shapes: a
// repeated triangle puts its three edges on more than two triangles, so one repeat gives 3 edges
// and two separate repeats give 6. A flipped triangle runs along its three edges in the same
// direction as its neighbours, which gives 3 inconsistent edges.
std::vector<FileCase> FileCases() {
  // Repeats are found by their set of vertices, whatever the order: 0 1 3 and 3 1 0 are the same
  // face. Numbers refer to faces in the file and not to triangles, so in twice.obj the quad is
  // face 0 alone, although it makes two triangles, and 2 3 5 is face 2.
  return {
      {"OBJ with a quad, corners split by normals", "quads.obj",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 1\nvn 0 0 1\nvn 0 0 -1\n"
       "f 1//2 4//2 3//2 2//2\nf 1//1 2//1 5//1\nf 2//1 3//1 5//1\nf 3//1 4//1 5//1\nf 4//1 1//1 5//1\n",
       "", 5},
      {"STL triangle soup", "soup.stl", Stl(), "", 4},
      {"binary PLY", "tetra.ply", BinaryPly(), "", 4},
      {"OFF with an unused vertex", "extra.off",
       "OFF\n5 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n9 9 9\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n", "", 4},
      // Two distinct vertices at one position are kept apart, one per fan.
      {"poles at one position", "poles.off", Octahedron("0 0 -1", "1 0 0"), "", 6},
      // Neighbours at one position: the zero-area triangles stay.
      {"zero-area triangles", "flat.off", Octahedron("0 0 1", "0 1 0"), "", 6},
      {"open OBJ sheet", "sheet.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n", "", 4, TPATCH},
      {"two boundary loops", "tube.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
       "f 1 2 5\nf 1 5 4\nf 2 3 6\nf 2 6 5\nf 3 1 4\nf 3 4 6\n",
       "2 boundary loops"},
      {"two components", "two.off",
       "OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n5 0 0\n6 0 0\n5 1 0\n5 0 1\n"
       "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 4 6 5\n3 4 5 7\n3 5 6 7\n3 6 4 7\n",
       "2 connected components"},
      {"fin on an edge", "fin.off",
       "OFF\n5 5 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 1 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 0 1 4\n",
       "1 non-manifold edge"},
      {"two tetrahedra sharing a vertex", "bowtie.off",
       "OFF\n7 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n-1 0 0\n0 -1 0\n0 0 -1\n"
       "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 0 4 5\n3 0 6 4\n3 4 6 5\n3 5 6 0\n",
       "1 non-manifold vertex"},
      // Repeated faces and non-manifold vertices are named by their file
      // indices: a polygon counts as one face, a facet as one.
      {"a face given twice", "twice.off",
       "OFF\n4 5 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 3 1 0\n",
       "3 non-manifold edges (on more than two triangles, or two triangles that meet twice); an encoding needs every "
       "edge on "
       "one or two triangles: remove the extra triangles (repeated faces, counted from 0 in file order: faces 1 and 4 "
       "each "
       "have the same three vertices)"},
      {"faces after a quad given twice", "twice.obj",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 1\n"
       "f 1 4 3 2\nf 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\nf 2 3 5\nf 5 1 4\n",
       "6 non-manifold edges (on more than two triangles, or two triangles that meet twice); an encoding needs every "
       "edge on "
       "one or two triangles: remove the extra triangles (repeated faces, counted from 0 in file order: faces 2 and 5; "
       "faces "
       "4 and 6 each have the same three vertices)"},
      {"a facet given twice", "twice.stl",
       Stl().insert(Stl().rfind("endsolid"), Stl().substr(8, Stl().find("endfacet") + 9 - 8)),
       "3 non-manifold edges (on more than two triangles, or two triangles that meet twice); an encoding needs every "
       "edge on "
       "one or two triangles: remove the extra triangles (repeated faces, counted from 0 in file order: faces 0 and 4 "
       "each "
       "have the same three vertices)"},
      {"two tetrahedra sharing a vertex, named", "bowtie.off",
       "OFF\n7 8 0\n-1 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n0 -1 0\n0 0 -1\n"
       "3 4 2 1\n3 4 1 3\n3 1 2 3\n3 2 4 3\n3 4 0 5\n3 4 6 0\n3 0 6 5\n3 5 6 4\n",
       "1 non-manifold vertex (a vertex of the file whose triangles form several fans); give each fan a vertex of its "
       "own: "
       "vertex 4, counted from 0 in file order"},
      {"a flipped triangle", "flipped.off",
       "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 1 2\n3 0 1 3\n3 1 2 3\n3 2 0 3\n",
       "3 edges with inconsistent orientation"},
      {"a triangle repeating a vertex", "repeat.off",
       "OFF\n4 5 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 0 1 1\n",
       "1 non-manifold edge (on more than two triangles, or two triangles that meet twice); an encoding needs every "
       "edge on one or two triangles: remove the extra triangles; 1 triangle that repeats a vertex"},
  };
}

using MeshFiles = TempDir;

TEST_F(MeshFiles, EncodeOrRefuseWithTheirCount) {
  for (const FileCase& k : FileCases()) {
    const fs::path path = dir_ / k.file;
    // Two cases use the name bowtie.off, so the file is written again for each case just before it
    // is read.
    testing::WriteFile(path, k.text);
    try {
      // No options are passed, so welding is not switched off as it is in Indexed. The STL soup
      // depends on that to come down to 4 vertices.
      const ClosedMesh mesh = testing::Built(testing::Imported(path.string()).Soup);
      // Reached only when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_EQ(k.refusal, "") << k.name << " was not refused";
      // The open sheet has 4 vertices in its file and 5 in the mesh, which includes the one
      // closing its rim.
      EXPECT_EQ(mesh.VertexCount(), k.vertices + (mesh.MeshType == TPATCH ? 1 : 0)) << k.name;
      EXPECT_EQ(mesh.MeshType, k.meshType) << k.name;
      ExpectRoundTrip(mesh, dir_, k.name);
    } catch (const testing::Refused& error) {
      // The count; the advice after it is checked once in import_test.
      EXPECT_EQ(std::string(error.what()).substr(0, k.refusal.size()), k.refusal) << k.name;
      // A case meant to encode has an empty refusal, and the prefix comparison above then compares
      // two empty strings and passes. This check is what makes an unexpected refusal fail.
      EXPECT_FALSE(k.refusal.empty()) << k.name << ": " << error.what();
    }
  }
}

// On its own, the triangle 0 1 1 is refused for its repeated vertex first. In the file case above,
// the same kind of triangle lies on an edge that already has two others, so the edge count leads
// the message there.
TEST(MeshChecks, RefusalsOfIndexedTriangles) {
  const struct {
    const char* name;
    std::vector<int32_t> corners;
    std::string refusal;
  } cases[] = {
      {"repeated vertex alone", {0, 1, 1}, "1 triangle that repeats a vertex"},
      {"no triangles", {}, "no triangles"},
  };
  for (const auto& k : cases) {
    try {
      // The result is dropped, since only the exception matters.
      Indexed(Spread(4), k.corners);
      ADD_FAILURE() << k.name << " was not refused";
    } catch (const testing::Refused& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, k.refusal.size()), k.refusal) << k.name;
    }
  }
}

TEST(MeshChecks, UnusedAndNonFiniteVertices) {
  std::vector<Point3> points = Spread(6);
  const std::vector<int32_t> tetra = {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3};
  // The triangles use vertices 0 to 3 of the six, which leaves two unused.
  EXPECT_EQ(Indexed(points, tetra).UnusedVertices, 2);
  points[5].x = NAN;  // unused: does not matter
  EXPECT_EQ(Indexed(points, tetra).VertexCount(), 4);
  // Vertex 3 is on three triangles, so unlike the NaN above this value reaches the mesh and must
  // be refused.
  points[3].y = INFINITY;
  try {
    Indexed(points, tetra);
    ADD_FAILURE() << "infinite coordinate accepted";
  } catch (const testing::Refused& error) {
    // The whole message is compared here, so the count must stand without advice after it.
    EXPECT_STREQ(error.what(), "1 vertex with non-finite coordinates");
  }
}

// The programs as a user runs them.
using Programs = TempDir;

TEST_F(Programs, EncodeThenDecodeMatchesTheStoredMesh) {
  const fs::path source = fs::path(TAVRELON_SOURCE_DIR);
  const fs::path out = dir_ / "decoded.txt";
  // Decodes the stored torus and compares the text output byte for byte, so a change in triangle
  // order or number format fails as well.
  const auto run = testing::Run(TAVRELON_EXE, {(source / "examples" / "torus").string(), out.string(), "ASKII"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testing::ReadFile(out), testing::ReadFile(source / "tests" / "data" / "torus-decoded.txt"));
}

// The bundled examples are what the encoder writes today, byte for byte.
TEST_F(Programs, ExamplesAreReproduced) {
  const fs::path source = fs::path(TAVRELON_SOURCE_DIR);
  const struct {
    const char* example;
    std::vector<std::string> args;
  } cases[] = {
      {"sphere", {"--generate", "sphere", "--triangles", "300"}},
      {"torus", {"--generate", "torus", "--triangles", "300"}},
      {"genus3", {"--generate", "genus3", "--triangles", "544"}},
      {"patch", {(source / "tests" / "data" / "sheet.obj").string()}},
  };
  for (const auto& k : cases) {
    std::vector<std::string> args = k.args;
    // The output directory is the last argument, after the options or the input file.
    args.push_back((dir_ / k.example).string());
    // Asserted, since without a successful run there are no files to compare.
    ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, args).status, 0) << k.example;
    for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) {
      EXPECT_EQ(testing::ReadFile(dir_ / k.example / name), testing::ReadFile(source / "examples" / k.example / name))
          << k.example << "/" << name;
    }
  }
}

TEST_F(Programs, EncoderExitStatusAndFiles) {
  testing::WriteFile(dir_ / "tetra.off", kTetraOff);
  testing::WriteFile(dir_ / "fin.off",
                     "OFF\n5 5 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 1 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 0 1 4\n");
  const std::string d = dir_.string();
  // The refusals cover a mesh that cannot be encoded, a missing file, an unknown kind, a generator
  // combined with an input file, and a missing output directory. The names h and i are not passed
  // to the program; they just give the last two runs a path that must not exist.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* outDir;  // where the three files must (or, on failure, must not) be
  } cases[] = {
      {{d + "/tetra.off", d + "/a"}, 0, "a"},
      {{"--generate", "genus3", "--triangles", "100", d + "/b"}, 0, "b"},
      {{d + "/fin.off", d + "/c"}, 1, "c"},
      {{d + "/missing.obj", d + "/e"}, 1, "e"},
      {{"--generate", "cube", d + "/f"}, 1, "f"},
      {{"--generate", "torus", d + "/tetra.off", d + "/g"}, 1, "g"},
      {{d + "/tetra.off"}, 1, "h"},
      {{"--help"}, 0, "i"},
  };
  for (const auto& k : cases) {
    const auto run = testing::Run(TAVRELON_ENCODE_EXE, k.args);
    EXPECT_EQ(run.status, k.status) << k.args[0];
    // Help also ends with status 0 but writes nothing, so the status alone does not tell whether
    // files are due.
    const bool written = k.status == 0 && k.args[0] != "--help";
    EXPECT_EQ(fs::exists(dir_ / k.outDir / "clers.txt"), written) << k.args[0];
    if (written) {
      // What the encoder wrote is given to the decoder program, so the two must agree on the files
      // and not just on their exit status.
      const auto decoded = testing::Run(TAVRELON_EXE, {(dir_ / k.outDir).string(), d + "/out.txt", "ASKII"});
      EXPECT_EQ(decoded.status, 0) << k.args[0];
    }
  }
}

// A replaced encoding is said on standard error, only once the new one is
// in place; a first write, and a refused run, say nothing.
TEST_F(Programs, ReplacingAnEncodingIsSaid) {
  testing::WriteFile(dir_ / "tetra.off", kTetraOff);
  testing::WriteFile(dir_ / "fin.off",
                     "OFF\n5 5 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 1 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 0 1 4\n");
  const std::string d = dir_.string();
  const std::string tetra = d + "/tetra.off";
  // The steps depend on their order. The second run finds what the first wrote, and the conversion
  // reads directory a after the refused run, which must have left the encoding there whole. The
  // message repeats the path as it was typed, including a trailing slash.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } steps[] = {
      {"first write", {tetra, d + "/a/"}, 0, ""},
      {"again", {tetra, d + "/a/"}, 0, "tavrelon-encode: " + d + "/a/: replaced the encoding there\n"},
      {"refused", {d + "/fin.off", d + "/a"}, 1, ""},
      {"converted into a new directory", {"--binary", d + "/a", d + "/b"}, 0, ""},
      {"converted over it", {d + "/a", d + "/b"}, 0, "tavrelon-encode: " + d + "/b: replaced the encoding there\n"},
  };
  for (const auto& k : steps) {
    // The last argument selects descriptor 2, so run.out holds standard error here.
    const auto run = testing::Run(TAVRELON_ENCODE_EXE, k.args, 0, 2);
    EXPECT_EQ(run.status, k.status) << k.name;
    // A successful run must print exactly this text. A refused one prints its reason, so for that
    // the next check just rules out the word "replaced".
    if (k.status == 0) EXPECT_EQ(run.out, k.err) << k.name;
    if (k.status != 0) EXPECT_EQ(run.out.find("replaced"), std::string::npos) << k.name;
  }
  // Only the directory's own three files make an encoding.
  fs::create_directories(dir_ / "c");
  // The directory exists and is not empty, yet holds no encoding, so writing into it must stay
  // silent.
  testing::WriteFile(dir_ / "c" / "notes.txt", "mine");
  EXPECT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {tetra, d + "/c"}, 0, 2).out, "");
}

// On a terminal the stages come with the share of the run done, rewritten
// in place and cleared before the summary; elsewhere nothing (the runs
// above read standard error through a pipe and get only their messages).
TEST_F(Programs, ProgressOnlyOnATerminal) {
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, so the program sees a
  // terminal, while the parent reads all of its output from the other end.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string out = (dir_ / "t").string();
    execl(TAVRELON_ENCODE_EXE, TAVRELON_ENCODE_EXE, "--generate", "torus", "--triangles", "300", out.c_str(), nullptr);
    // Reached only if the program could not be started. _exit leaves without running the exit
    // handlers copied from the test process, and 127 then fails the status check below.
    _exit(127);
  }
  // The output is read to its end before waiting, because a child that fills the terminal's buffer
  // would block and never exit. On Linux the read ends with an error rather than 0 once the
  // child's side is closed, so the loop stops on either.
  std::string seen;
  char chunk[4096];
  ssize_t got;
  while ((got = read(terminal, chunk, sizeof chunk)) > 0) seen.append(chunk, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code has a meaning only after a normal exit, so that is tested first; death by a
  // signal fails too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Each stage starts with a carriage return and the sequence that erases to the end of the line,
  // so it replaces the one before. The percentage is padded to three places, which explains the
  // two spaces before 0 and the one before 35.
  for (const char* line : {"\r\033[K  0% generating torus", "\r\033[K 35% checking torus",
                           "\r\033[K 53% encoding torus, seed 1", "\r\033[K 80% writing ", "\r\033[K 86% decoding "}) {
    EXPECT_NE(seen.find(line), std::string::npos) << line << " in " << seen;
  }
  // The last stage's text ends in "again". It must be erased directly before the summary, so that
  // none of it is left on the summary's line.
  EXPECT_NE(seen.find("again\r\033[Ktorus: MANIFOLD"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tavrelon
