// The one-file form through the programs: tavrelon-encode writes a .tvr when
// its output path ends so, tavrelon-export reads one, and failed runs leave
// every file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tavrelon/tavrelon.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(TAVRELON_SOURCE_DIR);

class OneFilePrograms : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

bool SameTable(const CornerTable& a, const CornerTable& b) {
  return a.Vertices == b.Vertices && a.Opposites == b.Opposites && a.Positions.size() == b.Positions.size() &&
         (a.Positions.empty() ||
          std::memcmp(a.Positions.data(), b.Positions.data(), a.Positions.size() * sizeof(Point3)) == 0);
}

// Two tetrahedra apart: a mesh only the binary form keeps whole (TMESH).
constexpr const char* kTwoTetrahedra =
    "OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n5 0 0\n6 0 0\n5 1 0\n5 0 1\n"
    "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 4 6 5\n3 4 5 7\n3 5 6 7\n3 6 4 7\n";

// Each input written both ways decodes to the same table from the .tvr as
// from the directory, and the .tvr holds the directory's three files.
TEST_F(OneFilePrograms, EncodeWritesTheDirectorysFilesInOne) {
  testing::WriteFile(dir_ / "two.off", kTwoTetrahedra);
  const struct {
    const char* name;
    std::vector<std::string> args;  // without the output
    int32_t type;
  } cases[] = {
      {"text encoding converted", {"--binary", (kSource / "examples" / "torus").string()}, MANIFOLD},
      {"fast decoding", {"--binary", "--fast-decode", (kSource / "examples" / "genus3").string()}, MANIFOLD},
      {"patch from a mesh file", {"--binary", (kSource / "tests" / "data" / "sheet.obj").string()}, TPATCH},
      {"quantized generated", {"--binary", "--quantize", "12", "--generate", "sphere", "--triangles", "200"}, MANIFOLD},
      {"any mesh whole", {"--binary", (dir_ / "two.off").string()}, TMESH},
  };
  for (const auto& k : cases) {
    const fs::path tvr = dir_ / "mesh.TVR";
    const fs::path directory = dir_ / "mesh";
    fs::remove_all(directory);
    for (const fs::path& out : {tvr, directory}) {
      std::vector<std::string> args = k.args;
      args.push_back(out.string());
      const auto run = testing::Run(TAVRELON_ENCODE_EXE, args);
      ASSERT_EQ(run.status, 0) << k.name << ": " << run.out;
    }
    ASSERT_TRUE(fs::is_regular_file(tvr)) << k.name;
    CornerTable fromFile, fromDirectory;
    int32_t fileType = -1, directoryType = -1;
    ASSERT_TRUE(DecodeFile(tvr.string(), fromFile, &fileType).Ok()) << k.name;
    ASSERT_TRUE(DecodeDirectory(directory.string(), fromDirectory, &directoryType).Ok()) << k.name;
    EXPECT_EQ(fileType, k.type) << k.name;
    EXPECT_EQ(directoryType, k.type) << k.name;
    EXPECT_TRUE(SameTable(fromFile, fromDirectory)) << k.name;
    BinaryEncodingBytes held;
    const std::string bytes = testing::ReadFile(tvr);
    ASSERT_TRUE(UnpackEncoding(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), held).Ok());
    const auto asText = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // The very files the directory holds.
    EXPECT_EQ(asText(held.Clers), testing::ReadFile(directory / "clers.txt")) << k.name;
    EXPECT_EQ(asText(held.Handles), testing::ReadFile(directory / "handles.txt")) << k.name;
    EXPECT_EQ(asText(held.Vertices), testing::ReadFile(directory / "vertices.txt")) << k.name;
  }
}

// Refused runs write nothing and leave an existing .tvr as it was, with no
// temporary file left beside it.
TEST_F(OneFilePrograms, RefusedRunsLeaveTheFileAsItWas) {
  const std::string torus = (kSource / "examples" / "torus").string();
  const fs::path target = dir_ / "kept.tvr";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"text form", {torus, target.string()}, "a .tvr file holds the binary form; add --binary"},
      {"split", {"--binary", "--split-components", torus, target.string()}, "not a .tvr file"},
      {"missing input", {"--binary", (dir_ / "missing.obj").string(), target.string()}, "cannot open"},
      {"missing directory", {"--binary", torus, (dir_ / "none" / "x.tvr").string()}, "cannot write the file"},
  };
  for (const auto& k : cases) {
    testing::WriteFile(target, "old");
    const auto run = testing::Run(TAVRELON_ENCODE_EXE, k.args, 0, 2);
    EXPECT_EQ(run.status, 1) << k.name;
    EXPECT_NE(run.out.find(k.message), std::string::npos) << k.name << ": " << run.out;
    EXPECT_EQ(testing::ReadFile(target), "old") << k.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << k.name;
  }
  // A run that succeeds says what it replaced.
  const auto run = testing::Run(TAVRELON_ENCODE_EXE, {"--binary", torus, target.string()}, 0, 2);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "tavrelon-encode: " + target.string() + ": replaced the encoding there\n");
}

// tavrelon-export takes a .tvr (by its name or its magic) as it takes the
// directory, and refuses a broken one without writing.
TEST_F(OneFilePrograms, ExportReadsTheFile) {
  const std::string patch = (kSource / "examples" / "patch").string();
  const fs::path tvr = dir_ / "patch.tvr";
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", patch, tvr.string()}).status, 0);
  fs::copy_file(tvr, dir_ / "patch.bin");
  const std::string fromDirectory = (dir_ / "directory.obj").string();
  ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {patch, fromDirectory}).status, 0);
  for (const char* input : {"patch.tvr", "patch.bin"}) {
    const fs::path out = dir_ / (std::string(input) + ".obj");
    const auto run = testing::Run(TAVRELON_EXPORT_EXE, {(dir_ / input).string(), out.string()});
    EXPECT_EQ(run.status, 0) << input;
    EXPECT_EQ(testing::ReadFile(out), testing::ReadFile(fromDirectory)) << input;
  }
  // The added vertex kept on request, as for a directory.
  const fs::path kept = dir_ / "kept.obj";
  ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {"--keep-patch-vertex", tvr.string(), kept.string()}).status, 0);
  EXPECT_NE(testing::ReadFile(kept), testing::ReadFile(fromDirectory));

  std::string broken = testing::ReadFile(tvr);
  broken[broken.size() / 2] ^= 0x10;
  testing::WriteFile(dir_ / "broken.tvr", broken);
  const auto run =
      testing::Run(TAVRELON_EXPORT_EXE, {(dir_ / "broken.tvr").string(), (dir_ / "broken.obj").string()}, 0, 2);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("invalid .tvr file at byte"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir_ / "broken.obj"));
}

// The bytes of the .glb's first buffer view and its JSON.
struct GlbParts {
  std::string Json;
  std::string View;
};

GlbParts PartsOf(const std::string& glb) {
  auto word = [&](size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(glb[at + k])) << (8 * k);
    return v;
  };
  GlbParts parts;
  const uint32_t jsonLength = word(12);
  parts.Json = glb.substr(20, jsonLength);
  const std::string key = R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)";
  const size_t at = parts.Json.find(key);
  if (at == std::string::npos) return parts;
  const size_t length = std::stoul(parts.Json.substr(at + key.size()));
  parts.View = glb.substr(20 + jsonLength + 8, length);
  return parts;
}

// --compress stores the encoding in the .glb: the view holds a .tvr that
// exports to the plain .glb byte for byte, and the accessors keep the plain
// file's counts and bounds.
TEST_F(OneFilePrograms, CompressedGlbHoldsTheEncoding) {
  testing::WriteFile(dir_ / "two.off", kTwoTetrahedra);
  const fs::path patchTvr = dir_ / "patch.tvr", twoTvr = dir_ / "two.tvr", binary = dir_ / "binary";
  ASSERT_EQ(
      testing::Run(TAVRELON_ENCODE_EXE, {"--binary", (kSource / "examples" / "patch").string(), patchTvr.string()})
          .status,
      0);
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", (dir_ / "two.off").string(), twoTvr.string()}).status, 0);
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", (kSource / "examples" / "genus3").string(), binary.string()})
                .status,
            0);
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"text directory", (kSource / "examples" / "torus").string()},
      {"binary directory", binary.string()},
      {"patch .tvr", patchTvr.string()},
      {"TMESH .tvr", twoTvr.string()},
  };
  for (const auto& k : cases) {
    const fs::path plain = dir_ / "plain.glb", compressed = dir_ / "compressed.glb", again = dir_ / "again.glb";
    ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {k.input, plain.string()}).status, 0) << k.name;
    ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {"--compress", k.input, compressed.string()}).status, 0) << k.name;
    const GlbParts parts = PartsOf(testing::ReadFile(compressed));
    EXPECT_NE(parts.Json.find(R"("extensionsRequired":["TAVRELON_mesh_compression"])"), std::string::npos) << k.name;
    EXPECT_NE(
        parts.Json.find(R"("extensions":{"TAVRELON_mesh_compression":{"bufferView":0,"attributes":{"POSITION":0}}})"),
        std::string::npos)
        << k.name;
    ASSERT_EQ(parts.View.substr(0, 4), "TVRM") << k.name;
    testing::WriteFile(dir_ / "held.tvr", parts.View);
    ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {(dir_ / "held.tvr").string(), again.string()}).status, 0) << k.name;
    EXPECT_EQ(testing::ReadFile(again), testing::ReadFile(plain)) << k.name;
    // The accessors' counts, types and bounds as the plain file has them.
    const std::string plainJson = PartsOf(testing::ReadFile(plain)).Json;
    for (const char* accessor : {R"("componentType":5126,)", R"("componentType":5125,)"}) {
      const auto fields = [&](const std::string& json) {
        const size_t at = json.find(accessor);
        return at == std::string::npos ? std::string() : json.substr(at, json.find('}', at) - at);
      };
      EXPECT_FALSE(fields(parts.Json).empty()) << k.name;
      EXPECT_EQ(fields(parts.Json), fields(plainJson)) << k.name;
    }
  }
  // Refused, writing nothing: another format, a decoded mesh file, the patch
  // vertex kept.
  const std::string out = (dir_ / "refused.glb").string();
  testing::WriteFile(dir_ / "mesh.txt", testing::ReadFile(kSource / "tests" / "data" / "torus-decoded.txt"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--compress", patchTvr.string(), (dir_ / "refused.obj").string()},
        std::vector<std::string>{"--compress", (dir_ / "mesh.txt").string(), out},
        std::vector<std::string>{"--compress", "--keep-patch-vertex", patchTvr.string(), out}}) {
    EXPECT_EQ(testing::Run(TAVRELON_EXPORT_EXE, args, 0, 2).status, 1) << args[1];
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "refused.obj"));
}

// From a glTF input to a compressed .glb takes the two programs: tavrelon-encode
// reads the .glb into a .tvr, tavrelon-export --compress wraps it. The result
// holds that very .tvr, keeps the input's triangles (the import merges the
// corners that share a position, so vertices may be fewer), names the
// attribute it leaves out, and passes Khronos' validator when there is one.
TEST_F(OneFilePrograms, GltfInputBecomesACompressedGlb) {
  const fs::path input = dir_ / "cube.glb", tvr = dir_ / "cube.tvr", compressed = dir_ / "cube-compressed.glb";
  const fs::path plain = dir_ / "cube-plain.glb", again = dir_ / "cube-again.glb";
  // A glTF fixture with normals beside the positions, made from our own OBJ.
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", (kSource / "tests" / "data" / "attr-cube.obj").string(),
                                               (dir_ / "cube-source.tvr").string()})
                .status,
            0);
  ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {(dir_ / "cube-source.tvr").string(), input.string()}).status, 0);
  ASSERT_NE(PartsOf(testing::ReadFile(input)).Json.find("\"NORMAL\""), std::string::npos);

  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", input.string(), tvr.string()}).status, 0);
  const auto run = testing::Run(TAVRELON_EXPORT_EXE, {"--compress", tvr.string(), compressed.string()}, 0, 2);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("attribute 'normal' not written"), std::string::npos) << run.out;

  const GlbParts parts = PartsOf(testing::ReadFile(compressed));
  EXPECT_NE(parts.Json.find(R"("extensionsRequired":["TAVRELON_mesh_compression"])"), std::string::npos);
  EXPECT_EQ(parts.View, testing::ReadFile(tvr));
  // The held encoding decodes to the plain export of the same .tvr, with the
  // input's index count.
  testing::WriteFile(dir_ / "held.tvr", parts.View);
  ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {(dir_ / "held.tvr").string(), again.string()}).status, 0);
  ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {tvr.string(), plain.string()}).status, 0);
  EXPECT_EQ(testing::ReadFile(again), testing::ReadFile(plain));
  const auto counts = [](const std::string& json) {
    std::vector<std::string> found;
    for (size_t at = json.find("\"count\":"); at != std::string::npos; at = json.find("\"count\":", at + 1)) {
      found.push_back(json.substr(at, json.find_first_of(",}", at) - at));
    }
    return found;
  };
  const std::vector<std::string> inputCounts = counts(PartsOf(testing::ReadFile(input)).Json);
  const std::vector<std::string> compressedCounts = counts(parts.Json);
  ASSERT_EQ(compressedCounts.size(), 2u) << parts.Json;
  ASSERT_GE(inputCounts.size(), 2u);
  EXPECT_EQ(compressedCounts[1], inputCounts[1]);  // accessor 1 is the indices in both
#if defined(TAVRELON_NODE) && defined(TAVRELON_GLTF_VALIDATOR)
  const auto validated = testing::Run(TAVRELON_NODE, {TAVRELON_GLTF_VALIDATOR, compressed.string()});
  EXPECT_EQ(validated.status, 0) << validated.out;
#endif
}

}  // namespace
}  // namespace tavrelon
