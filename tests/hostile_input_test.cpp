// Regression table of hostile inputs: every crash, hang or sanitizer report
// the fuzz targets (fuzz/) found, and the resource-bound cases of inputs sized
// to hurt. Each must end with its one clear message and status 1, fast; the
// fuzz campaigns and the sanitizer build watch speed and memory, not these
// tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"
#ifdef TAVRELON_HAVE_ENCODER
#include "encoder_util.h"
#include "tavrelon/encoder.h"
#endif

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTetraPoints = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";

std::string Repeat(std::string_view line, int times) {
  std::string text;
  text.reserve(line.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// Bytes of every value, the same on every run.
std::string Noise(size_t size, uint32_t seed) {
  std::string text(size, '\0');
  for (char& ch : text) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  return text;
}

struct DecodeCase {
  const char* name;
  std::string clers;
  std::string vertices;
  std::string handles;
  // Everything the run prints; it ends with status 1 and no output file.
  std::string out;
};

std::vector<DecodeCase> DecodeCases() {
  const std::string manifold = "FileFormat - ASKII\nMeshType - MANIFOLD\n";
  const std::string noHeader = "FileFormat - ASKII\nNot supported mesh type\n";
  return {
      {"a million S and nothing else", Repeat("S\n", 1000000), kTetraPoints, "", noHeader},
      {"a million S after the header", "MANIFOLD\n3\n" + Repeat("S\n", 1000000), kTetraPoints, "",
       manifold + "Not enough clers symbols\n"},
      {"binary noise", Noise(1 << 16, 1), kTetraPoints, "", noHeader},
      {"binary noise after the header", "MANIFOLD\n3\n" + Noise(1 << 16, 2), kTetraPoints, "",
       manifold + "Not enough vertices\n"},
      {"a million L after the header", "MANIFOLD\n2\n" + Repeat("L\n", 1000000), kTetraPoints, "",
       manifold + "Not enough clers symbols\n"},
      // Found by decode_fuzz: a fan of sixty million decoded before the four
      // points were counted.
      {"a fan of sixty million", "MANIFOLD\n59622505\nE\n", kTetraPoints, "", manifold + "Not enough vertices\n"},
  };
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(HostileInput, DecoderEndsWithItsMessage) {
  for (const DecodeCase& k : DecodeCases()) {
    testing::WriteFile(dir_ / "clers.txt", k.clers);
    testing::WriteFile(dir_ / "vertices.txt", k.vertices);
    testing::WriteFile(dir_ / "handles.txt", k.handles);
    const fs::path out = dir_ / "out.txt";
    fs::remove(out);
    const auto result = testing::Run(TAVRELON_EXE, {dir_.string(), out.string(), "ASKII"});
    EXPECT_EQ(result.out, k.out) << k.name;
    EXPECT_EQ(result.status, 1) << k.name;
    EXPECT_FALSE(fs::exists(out)) << k.name;
  }
}

#ifdef TAVRELON_HAVE_ENCODER
struct MeshCase {
  const char* name;
  TriangleSoup soup;
  bool weld;
  // The refusal of BuildClosedMesh.
  const char* message;
};

TEST(HostileMesh, RefusedWithItsReason) {
  // Welding joins sources 3, 5 and 7, and 1 and 9. The four triangles form a
  // sphere whose edge between the joined vertices 5 and 9 is shared by all
  // four, paired up by source vertex as two stacked edges.
  const std::vector<Point3> folded = {{0, 0, 0},     {0, 2, 0},        {1.25f, 0, 1}, {0, 2.25f, 0}, {1.5f, 0, 1.25f},
                                      {0, 2.25f, 0}, {1.75f, 0, 1.5f}, {0, 2.25f, 0}, {1, 0, 0},     {0, 2, 0}};
  std::vector<Point3> foldedSplit = folded;
  for (float z : {1.0f, 2.0f, 3.0f, 4.0f}) foldedSplit.push_back({1, 1, z});
  const std::vector<MeshCase> cases = {
      // Found by encode_fuzz: built as a sphere with vertices 4 and 6 on two
      // triangles each, and then no seed decoded back to it.
      {"welded fold", {folded, {5, 4, 9, 6, 5, 9, 7, 6, 9, 4, 7, 9}}, true, "1 non-manifold edge"},
      // Found by encode_fuzz once folds were refused: a sphere of 128
      // triangles whose welded centroids made two edges join the same two
      // vertices, every vertex on three triangles or more; built, and then
      // no seed decoded back to it (its blob is in the fuzz seeds as
      // bad-stacked-edge). This is the smallest of the kind: the fold above
      // with every triangle split at a new point.
      {"welded stacked edge",
       {foldedSplit, {5, 4, 10, 4, 9, 10, 9, 5, 10, 6, 5, 11, 5, 9, 11, 9, 6, 11,
                      7, 6, 12, 6, 9, 12, 9, 7, 12, 4, 7, 13, 7, 9, 13, 9, 4, 13}},
       true,
       "1 non-manifold edge"},
      // The same fold without welding: three vertices on two triangles.
      {"pillow of two triangles",
       {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 1, 0, 2}},
       false,
       "3 vertices on only two triangles"},
  };
  for (const MeshCase& k : cases) {
    BuildOptions options;
    options.WeldByPosition = k.weld;
    std::string message;
    try {
      testing::Built(k.soup, options);
    } catch (const testing::Refused& error) {
      message = error.what();
    }
    // The count that starts the message; the advice follows it.
    EXPECT_EQ(message.substr(0, std::string(k.message).size()), k.message) << k.name;
  }
}

// Mesh files that the readers' fuzz target (import_fuzz) found hard: each is
// read or refused at once, with the refusal given.
TEST(HostileMeshFile, ReadOrRefusedAtOnce) {
  const struct {
    const char* name;
    testing::MeshReader read;
    std::string text;
    const char* refusal;  // empty: read
  } cases[] = {
      // Found by import_fuzz: an element without properties but with a count
      // of 2^32 + 3 items made the reader loop over items that hold no bytes.
      {"PLY element of 2^32 items without properties", &ReadPly,
       "ply\nformat ascii 1.0\nelement empty 4294967299\nelement vertex 0\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n",
       ""},
      // Found by import_fuzz: colours of no vertices were copied from a null
      // pointer (undefined, though no bytes).
      {"COFF without vertices", &ReadOff, "STCOFF  0 0 -2 -1", ""},
  };
  for (const auto& k : cases) {
    std::string refusal;
    try {
      testing::Read(k.read, k.text);
    } catch (const testing::Refused& error) {
      refusal = error.what();
    }
    EXPECT_EQ(refusal, k.refusal) << k.name;
  }
}
#endif

}  // namespace
}  // namespace tavrelon
