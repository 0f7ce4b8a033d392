// The one-file form (.tvr): the three binary files packed into one, decoded
// from a file and from memory into exactly the table of the three files, and
// every broken frame refused with where and why.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "binary/binary.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TAVRELON_SOURCE_DIR) / "examples";

// The bundled example `name` in the binary form, coded as `fast` says.
BinaryEncodingBytes ExampleBytes(const char* name, bool fast = false) {
  EncodedMesh mesh;
  EXPECT_TRUE(ReadEncodedMesh((kExamples / name).string(), mesh).Ok()) << name;
  BinaryOptions options;
  options.FastDecode = fast;
  BinaryEncodingBytes bytes;
  EXPECT_TRUE(EncodeBinary(mesh, bytes, options).Ok()) << name;
  return bytes;
}

// Two unit squares apart, one of them with a dangling triangle, and an unused
// point: a TMESH of two parts with holes, a loose triangle and a loose point.
BinaryEncodingBytes TmeshBytes() {
  TriangleSoup soup;
  for (float x : {0.0f, 5.0f}) {
    for (float y : {0.0f, 1.0f}) {
      for (float z : {0.0f, 1.0f}) soup.Points.push_back({x + z, y, z * 0.5f});
    }
  }
  soup.Points.push_back({9, 9, 9});
  soup.Points.push_back({2, 2, 2});
  soup.Corners = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 0, 4, 8};
  BinaryEncodingBytes bytes;
  EXPECT_TRUE(EncodeSoupBinary(soup, bytes).Ok());
  return bytes;
}

bool SameTable(const CornerTable& a, const CornerTable& b) {
  return a.Vertices == b.Vertices && a.Opposites == b.Opposites && a.Positions.size() == b.Positions.size() &&
         (a.Positions.empty() ||
          std::memcmp(a.Positions.data(), b.Positions.data(), a.Positions.size() * sizeof(Point3)) == 0);
}

class OneFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Every form of encoding, packed, decodes from memory and from a file to the
// table of its three files, with the same mesh type and parts.
TEST_F(OneFile, DecodesToTheTableOfItsThreeFiles) {
  const struct {
    const char* name;
    BinaryEncodingBytes bytes;
    int32_t type;
  } cases[] = {
      {"torus", ExampleBytes("torus"), MANIFOLD},
      {"torus fast", ExampleBytes("torus", true), MANIFOLD},
      {"genus3", ExampleBytes("genus3"), MANIFOLD},
      {"patch", ExampleBytes("patch"), TPATCH},
      {"tetrahedron fast", ExampleBytes("tetrahedron", true), MANIFOLD},
      {"tmesh", TmeshBytes(), TMESH},
  };
  for (const auto& k : cases) {
    CornerTable expected;
    int32_t expectedType = -1;
    SurfaceParts expectedParts;
    ASSERT_TRUE(DecodeBinaryEncoding(k.bytes, expected, expectedType, expectedParts).Ok()) << k.name;
    ASSERT_EQ(expectedType, k.type) << k.name;

    const std::vector<uint8_t> tvr = PackEncoding(k.bytes);
    BinaryEncodingBytes unpacked;
    ASSERT_TRUE(UnpackEncoding(tvr, unpacked).Ok()) << k.name;
    EXPECT_EQ(unpacked.Clers, k.bytes.Clers) << k.name;
    EXPECT_EQ(unpacked.Handles, k.bytes.Handles) << k.name;
    EXPECT_EQ(unpacked.Vertices, k.bytes.Vertices) << k.name;

    CornerTable fromMemory;
    int32_t type = -1;
    SurfaceParts parts;
    ASSERT_TRUE(DecodeBuffer(tvr, fromMemory, parts, &type).Ok()) << k.name;
    EXPECT_TRUE(SameTable(fromMemory, expected)) << k.name;
    EXPECT_EQ(type, k.type) << k.name;
    EXPECT_EQ(parts.PartEnds, expectedParts.PartEnds) << k.name;

    const fs::path path = dir_ / "mesh.tvr";
    ASSERT_TRUE(WriteEncodingFile(k.bytes, path.string()).Ok()) << k.name;
    EXPECT_EQ(testing::ReadFile(path), std::string(tvr.begin(), tvr.end())) << k.name;
    EXPECT_TRUE(LooksEncodingFile(path.string())) << k.name;
    CornerTable fromFile;
    type = -1;
    ASSERT_TRUE(DecodeFile(path.string(), fromFile, &type).Ok()) << k.name;
    EXPECT_TRUE(SameTable(fromFile, expected)) << k.name;
    EXPECT_EQ(type, k.type) << k.name;
  }
  // Only the file itself is left in the directory: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A .tvr whose bytes are edited: each edit fails with its code, the byte in
// the .tvr where it was found, and why; never a table.
TEST(OneFileRefusals, BrokenFramesAndSections) {
  const BinaryEncodingBytes torus = ExampleBytes("torus");
  const std::vector<uint8_t> good = PackEncoding(torus);
  // Where each file starts in `good`: after the 6-byte header and its size.
  auto varintLength = [](size_t n) {
    size_t length = 1;
    for (; n >= 0x80; n >>= 7) ++length;
    return length;
  };
  const size_t clersAt = 6 + varintLength(torus.Clers.size());
  const size_t handlesAt = clersAt + torus.Clers.size() + varintLength(torus.Handles.size());
  const size_t verticesAt = handlesAt + torus.Handles.size() + varintLength(torus.Vertices.size());
  ASSERT_EQ(verticesAt + torus.Vertices.size(), good.size());

  using Edit = std::vector<uint8_t> (*)(std::vector<uint8_t>);
  BinaryEncodingBytes other = ExampleBytes("sphere");
  static BinaryEncodingBytes mixed;
  mixed = torus;
  mixed.Vertices = other.Vertices;
  static size_t verticesStart;
  verticesStart = verticesAt;
  const struct {
    const char* name;
    Edit edit;
    ErrorCode code;
    int64_t offset;  // -1: any
    const char* reason;
  } cases[] = {
      {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, ErrorCode::InvalidFile, 0, "bad magic"},
      {"a directory's clers.txt", [](std::vector<uint8_t>) { return ExampleBytes("torus").Clers; },
       ErrorCode::InvalidFile, 0, "bad magic"},
      {"header cut",
       [](std::vector<uint8_t> f) {
         f.resize(5);
         return f;
       },
       ErrorCode::InvalidFile, 5, "truncated header"},
      {"major version 2",
       [](std::vector<uint8_t> f) {
         f[4] = 2;
         return f;
       },
       ErrorCode::InvalidFile, 4, "unsupported .tvr version 2.0"},
      {"no sizes",
       [](std::vector<uint8_t> f) {
         f.resize(6);
         return f;
       },
       ErrorCode::InvalidFile, 6, "truncated size of the clers.txt section"},
      {"clers size past the end",
       [](std::vector<uint8_t> f) {
         f[6] = 0xFF;
         f[7] = 0xFF;
         f[8] = 0x7F;
         return f;
       },
       ErrorCode::InvalidFile, 6, "clers.txt section size"},
      {"cut in vertices.txt",
       [](std::vector<uint8_t> f) {
         f.pop_back();
         return f;
       },
       ErrorCode::InvalidFile, -1, "vertices.txt section size"},
      {"a byte after vertices.txt",
       [](std::vector<uint8_t> f) {
         f.push_back(0);
         return f;
       },
       ErrorCode::InvalidFile, -1, "1 bytes after the last section"},
      {"a flipped bit in vertices.txt",
       [](std::vector<uint8_t> f) {
         f.back() ^= 1;
         return f;
       },
       ErrorCode::InvalidFile, -1, "vertices.txt section: checksum mismatch"},
      {"vertices.txt's kind letter",
       [](std::vector<uint8_t> f) {
         f[verticesStart + 3] = 'C';
         return f;
       },
       ErrorCode::InvalidFile, -1, "vertices.txt section: not a Tavrelon binary file of this kind"},
      {"vertices.txt of another encoding", [](std::vector<uint8_t>) { return PackEncoding(mixed); },
       ErrorCode::DifferentEncodings, -1, "not written together"},
  };
  for (const auto& k : cases) {
    const std::vector<uint8_t> file = k.edit(good);
    CornerTable table;
    int32_t type = 7;
    const Status status = DecodeBuffer(file, table, &type);
    EXPECT_EQ(status.Code, k.code) << k.name << ": " << Describe(status);
    if (k.offset >= 0) EXPECT_EQ(status.Offset, k.offset) << k.name;
    EXPECT_NE(status.Reason.find(k.reason), std::string::npos) << k.name << ": " << status.Reason;
    EXPECT_TRUE(table.Vertices.empty() && table.Positions.empty()) << k.name;
    if (k.code == ErrorCode::InvalidFile) {
      EXPECT_TRUE(Describe(status).starts_with("invalid .tvr file")) << k.name << ": " << Describe(status);
    }
  }
  // The flipped bit is found at vertices.txt's checksum, said in the .tvr.
  std::vector<uint8_t> flipped = good;
  flipped.back() ^= 1;
  CornerTable table;
  EXPECT_EQ(DecodeBuffer(flipped, table).Offset, static_cast<int64_t>(verticesAt + 10));
}

// Every truncation of a .tvr, of each coding, fails; none decodes or crashes.
TEST(OneFileRefusals, EveryTruncationFails) {
  for (const bool fast : {false, true}) {
    const std::vector<uint8_t> good = PackEncoding(ExampleBytes("tetrahedron", fast));
    for (size_t n = 0; n < good.size(); ++n) {
      CornerTable table;
      const Status status = DecodeBuffer(std::span<const uint8_t>(good.data(), n), table);
      EXPECT_EQ(status.Code, ErrorCode::InvalidFile) << n << ": " << Describe(status);
    }
  }
}

// A file that cannot be read is named, and a failed write leaves the target
// as it was.
TEST_F(OneFile, UnreadableFilesAndFailedWrites) {
  CornerTable table;
  for (const fs::path& path : {dir_ / "missing.tvr", dir_}) {
    const Status status = DecodeFile(path.string(), table);
    EXPECT_EQ(status.Code, ErrorCode::CannotOpenInput) << path;
    EXPECT_EQ(status.Path, path.string());
    EXPECT_FALSE(LooksEncodingFile(path.string()));
  }
  const Status broken = DecodeFile((kExamples / "torus" / "clers.txt").string(), table);
  EXPECT_EQ(broken.Code, ErrorCode::InvalidFile);
  EXPECT_EQ(broken.Path, (kExamples / "torus" / "clers.txt").string());

  const fs::path target = dir_ / "kept.tvr";
  testing::WriteFile(target, "old");
  const BinaryEncodingBytes bytes = ExampleBytes("tetrahedron");
  EXPECT_EQ(WriteEncodingFile(bytes, (dir_ / "no-such-dir" / "x.tvr").string()).Code, ErrorCode::WriteFailed);
  EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));
  EXPECT_EQ(testing::ReadFile(target), "old");
  ASSERT_TRUE(WriteEncodingFile(bytes, target.string()).Ok());
  EXPECT_TRUE(LooksEncodingFile(target.string()));
}

}  // namespace
}  // namespace tavrelon
