// The binary form: exact round trips of the examples and of awkward float
// bits, the quantized grid, and the failure each malformed file gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <functional>

#include "binary/binary.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using binary::BinaryFailure;
using binary::BinaryFiles;
using binary::BinaryStatus;

// An example's text form, read by the decoder's own readers.
EncodedMesh ReadExample(const std::string& name) {
  const auto dir = std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples" / name;
  return testing::ReadTexts(testing::ReadFile(dir / "clers.txt"), testing::ReadFile(dir / "vertices.txt"),
                            testing::ReadFile(dir / "handles.txt"));
}

BinaryFiles Write(const EncodedMesh& plain, int quantizeBits = 0, double* maxError = nullptr) {
  BinaryFiles files;
  std::string error;
  EXPECT_TRUE(binary::WriteBinary(binary::InputOf(plain, quantizeBits), files, error, maxError)) << error;
  return files;
}

BinaryFailure Read(const BinaryFiles& files, binary::DecodedBinary& out) {
  return binary::ReadBinary(files.Vertices, files.Handles, files.Clers, out);
}

bool SameBits(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0;
}

void ExpectRoundTrip(const EncodedMesh& plain, const std::string& name) {
  const BinaryFiles files = Write(plain);
  // Coding the positions on a second thread writes the same bytes.
  BinaryFiles beside;
  std::string error;
  ASSERT_TRUE(binary::WriteBinary(binary::InputOf(plain, 0, true), beside, error)) << name << ": " << error;
  EXPECT_TRUE(beside.Clers == files.Clers && beside.Handles == files.Handles && beside.Vertices == files.Vertices)
      << name;
  binary::DecodedBinary back;
  const BinaryFailure failure = Read(files, back);
  ASSERT_FALSE(failure) << name << ": " << failure.reason;
  EXPECT_EQ(back.MeshType, plain.MeshType) << name;
  EXPECT_EQ(back.FanSize, plain.FanSize) << name;
  EXPECT_EQ(back.Symbols, plain.Symbols) << name;
  EXPECT_EQ(back.Handles, plain.Handles) << name;
  EXPECT_TRUE(SameBits(back.Positions, plain.Positions)) << name;
}

TEST(BinaryForm, ExamplesComeBackExactly) {
  for (const char* name : {"tetrahedron", "sphere", "torus", "genus3", "patch"}) ExpectRoundTrip(ReadExample(name), name);
}

TEST(BinaryForm, EveryFloatBitComesBack) {
  EncodedMesh plain = ReadExample("torus");
  const uint32_t awkward[] = {0x80000000u /* -0 */, 0x00000001u /* smallest denormal */, 0x807FFFFFu,
                              0x7F800000u /* inf */, 0xFF800000u, 0x7FC00000u /* NaN */, 0x7FA12345u /* payload */,
                              0xFFFFFFFFu, 0x7F7FFFFFu /* largest */, 0x00800000u};
  for (size_t i = 0; i < plain.Positions.size(); ++i) {
    float* xyz = &plain.Positions[i].x;
    xyz[i % 3] = std::bit_cast<float>(awkward[i % std::size(awkward)]);
  }
  ExpectRoundTrip(plain, "awkward floats");
  // Decimal-grid values with a few that are off the grid.
  for (size_t i = 0; i < plain.Positions.size(); ++i) {
    plain.Positions[i] = Point3{static_cast<float>(i % 97) / 100.0f, static_cast<float>(i % 13) * 0.25f, -1.5f};
  }
  plain.Positions[5].y = std::bit_cast<float>(0x7FC00001u);
  plain.Positions[9].x = 1.0f / 3.0f;
  ExpectRoundTrip(plain, "decimal grid");
}

TEST(BinaryForm, SymbolsAfterTheDecodeEndsAreKept) {
  EncodedMesh plain = ReadExample("tetrahedron");
  plain.Symbols.insert(plain.Symbols.end(), {'C', 'S', 'E'});
  ExpectRoundTrip(plain, "tail");
}

TEST(BinaryForm, QuantizedPositionsStayWithinHalfAStep) {
  EncodedMesh plain = ReadExample("sphere");
  for (Point3& p : plain.Positions) p.z = 2.5f;  // an axis of zero extent stays exact
  double maxError = -1;
  const BinaryFiles files = Write(plain, 12, &maxError);
  binary::DecodedBinary back;
  ASSERT_FALSE(Read(files, back));
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const Point3& p : plain.Positions) {
    const float xyz[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], xyz[a]), hi[a] = std::max(hi[a], xyz[a]);
  }
  double worst = 0;
  for (size_t i = 0; i < plain.Positions.size(); ++i) {
    EXPECT_EQ(back.Positions[i].z, 2.5f);
    worst = std::max({worst, std::fabs(double{back.Positions[i].x} - plain.Positions[i].x),
                      std::fabs(double{back.Positions[i].y} - plain.Positions[i].y)});
  }
  EXPECT_EQ(worst, maxError);
  EXPECT_LE(worst, (hi[0] - lo[0]) / 4095.0 / 2 * 1.001 + 1e-7);
  EXPECT_EQ(back.Symbols, plain.Symbols);
}

TEST(BinaryForm, WriterRefusesWhatWouldNotComeBack) {
  EncodedMesh plain = ReadExample("tetrahedron");
  BinaryFiles files;
  std::string error;
  EncodedMesh bad = plain;
  bad.Symbols[0] = '\n';
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(bad), files, error));
  bad = plain;
  bad.Handles = {1};
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(bad), files, error));
  bad = plain;
  bad.Symbols.pop_back();  // the stream no longer ends
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(bad), files, error));
  EXPECT_EQ(error, "the symbols end before the mesh does");
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(plain, 7), files, error));
}

// Malformed files: what each gives.
enum class Which { Vertices, Handles, Clers };

std::vector<uint8_t>& FileOf(BinaryFiles& files, Which which) {
  return which == Which::Vertices ? files.Vertices : which == Which::Handles ? files.Handles : files.Clers;
}

BinaryStatus InvalidOf(Which which) {
  return which == Which::Vertices  ? BinaryStatus::InvalidVertices
         : which == Which::Handles ? BinaryStatus::InvalidHandles
                                   : BinaryStatus::InvalidClers;
}

TEST(BinaryForm, EveryTruncationIsRefusedByItsFile) {
  const BinaryFiles whole = Write(ReadExample("torus"));
  for (Which which : {Which::Vertices, Which::Handles, Which::Clers}) {
    const std::vector<uint8_t>& file = FileOf(const_cast<BinaryFiles&>(whole), which);
    for (size_t cut = 0; cut < file.size(); ++cut) {
      BinaryFiles files = whole;
      FileOf(files, which).assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      binary::DecodedBinary out;
      EXPECT_EQ(Read(files, out).status, InvalidOf(which)) << "cut at " << cut;
      // Resealed, the checks behind the checksum refuse it too (or another file does).
      BinaryFiles sealed = files;
      binary::SealBinaryFiles(sealed);
      EXPECT_TRUE(Read(sealed, out)) << "sealed cut at " << cut;
    }
  }
}

// The header's size; the first section's id and size bytes follow it.
constexpr size_t kBody = 14;

// Replaces the varint at `at` in the first section of a small file (whose
// section size is one byte, right after its id) and reseals the files.
void ReplaceVarint(BinaryFiles& files, std::vector<uint8_t>& file, size_t at, uint64_t value) {
  size_t end = at;
  while (file[end] & 0x80) ++end;
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(end + 1));
  std::vector<uint8_t> bytes;
  for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<uint8_t>(value | 0x80));
  bytes.push_back(static_cast<uint8_t>(value));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  file[kBody + 1] = static_cast<uint8_t>(file[kBody + 1] + bytes.size() - (end + 1 - at));
  binary::SealBinaryFiles(files);
}

// The tetrahedron's files: the header, then section 1 (id and size bytes)
// whose payload starts at kBody + 2: vertices (count, ...), handles (pair
// count), clers (type, fan size, coded count, tail count).
TEST(BinaryForm, MalformedFilesGiveTheirFailure) {
  const EncodedMesh tetrahedron = ReadExample("tetrahedron");
  const BinaryFiles whole = Write(tetrahedron);
  const BinaryFiles other = Write(ReadExample("sphere"));
  ASSERT_EQ(whole.Clers[kBody], 1);
  ASSERT_LT(whole.Clers[kBody + 1], 0x80);
  struct Case {
    const char* name;
    void (*edit)(BinaryFiles&, const BinaryFiles& other);
    BinaryStatus status;
  };
  const Case cases[] = {
      {"bad magic", [](BinaryFiles& f, const BinaryFiles&) { f.Vertices[0] = 'X'; }, BinaryStatus::InvalidVertices},
      {"clers file given as handles", [](BinaryFiles& f, const BinaryFiles&) { f.Handles = f.Clers; },
       BinaryStatus::InvalidHandles},
      {"future version", [](BinaryFiles& f, const BinaryFiles&) { f.Clers[4] = 3; }, BinaryStatus::InvalidClers},
      {"damaged body", [](BinaryFiles& f, const BinaryFiles&) { f.Vertices.back() ^= 1; },
       BinaryStatus::InvalidVertices},
      {"vertices of another encoding", [](BinaryFiles& f, const BinaryFiles& o) { f.Vertices = o.Vertices; },
       BinaryStatus::DifferentEncodings},
      {"clers of another encoding", [](BinaryFiles& f, const BinaryFiles& o) { f.Clers = o.Clers; },
       BinaryStatus::DifferentEncodings},
      {"unknown mesh type code", [](BinaryFiles& f, const BinaryFiles&) { ReplaceVarint(f, f.Clers, kBody + 2, 7); },
       BinaryStatus::UnknownMeshType},
      {"huge vertex count",
       [](BinaryFiles& f, const BinaryFiles&) { ReplaceVarint(f, f.Vertices, kBody + 2, uint64_t{1} << 35); },
       BinaryStatus::InvalidVertices},
      {"huge handle pair count",
       [](BinaryFiles& f, const BinaryFiles&) { ReplaceVarint(f, f.Handles, kBody + 2, uint64_t{1} << 31); },
       BinaryStatus::InvalidHandles},
      {"coded symbol count beyond the stream",
       [](BinaryFiles& f, const BinaryFiles&) { ReplaceVarint(f, f.Clers, kBody + 4, uint64_t{1} << 40); },
       BinaryStatus::InvalidClers},
      {"coded stream that overruns its count",
       [](BinaryFiles& f, const BinaryFiles&) {
         f.Clers[kBody + 4] = static_cast<uint8_t>(f.Clers[kBody + 4] + 1);
         binary::SealBinaryFiles(f);
       },
       BinaryStatus::InvalidClers},
      {"unknown required section",
       [](BinaryFiles& f, const BinaryFiles&) {
         f.Handles.insert(f.Handles.end(), {7, 1, 0});
         binary::SealBinaryFiles(f);
       },
       BinaryStatus::InvalidHandles},
      {"too few positions for the fan",
       [](BinaryFiles& f, const BinaryFiles&) { ReplaceVarint(f, f.Vertices, kBody + 2, 2); },
       BinaryStatus::NotDecodable},
  };
  for (const Case& k : cases) {
    BinaryFiles files = whole;
    k.edit(files, other);
    binary::DecodedBinary out;
    const BinaryFailure failure = Read(files, out);
    EXPECT_EQ(failure.status, k.status) << k.name << ": " << failure.reason;
  }
  // An unknown optional section is skipped.
  BinaryFiles files = whole;
  files.Handles.insert(files.Handles.end(), {8, 1, 0});
  binary::SealBinaryFiles(files);
  binary::DecodedBinary out;
  EXPECT_FALSE(Read(files, out));
  EXPECT_EQ(out.Handles, tetrahedron.Handles);
}

// The program on binary files: the same output as the text form, byte for
// byte, and one line per refusal.
class BinaryProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The example's text form converted into dir_/name.
  std::filesystem::path Convert(const std::string& example, const std::string& name) {
    EncodedMesh mesh;
    EXPECT_TRUE(ReadEncodedMesh(std::string(TAVRELON_SOURCE_DIR) + "/examples/" + example, mesh).Ok());
    BinaryEncodingBytes bytes;
    EXPECT_TRUE(EncodeBinary(mesh, bytes).Ok());
    const auto out = dir_ / name;
    std::filesystem::create_directories(out);
    EXPECT_TRUE(WriteBinaryEncoding(bytes, out.string()).Ok());
    return out;
  }
  testing::RunResult Run(const std::filesystem::path& in, const std::string& form) {
    return testing::Run(TAVRELON_EXE, {in.string(), (dir_ / ("out-" + form)).string(), form});
  }
  std::filesystem::path dir_;
};

TEST_F(BinaryProgram, DecodesToTheTextFormsFile) {
  for (const char* example : {"tetrahedron", "sphere", "torus", "genus3", "patch"}) {
    const auto binary = Convert(example, example);
    const auto text = Run(std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples" / example, "ASKII");
    const auto run = Run(binary, "BINARY");
    EXPECT_EQ(run.status, 0) << example;
    EXPECT_EQ(run.out, "FileFormat - BINARY\n" + text.out.substr(text.out.find('\n') + 1)) << example;
    EXPECT_EQ(testing::ReadFile(dir_ / "out-BINARY"), testing::ReadFile(dir_ / "out-ASKII")) << example;
  }
}

TEST_F(BinaryProgram, RefusalsAreOneLineAndNoFile) {
  const auto torus = Convert("torus", "torus");
  const auto sphere = Convert("sphere", "sphere");
  const std::string clers = testing::ReadFile(torus / "clers.txt");
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"missing clers", [](const auto& d) { std::filesystem::remove(d / "clers.txt"); }, "Can not open clers file\n"},
      {"text clers", [](const auto& d) { testing::WriteFile(d / "clers.txt", "MANIFOLD\n3\nE\n"); },
       "Invalid clers file\n"},
      {"truncated vertices",
       [](const auto& d) {
         const std::string v = testing::ReadFile(d / "vertices.txt");
         testing::WriteFile(d / "vertices.txt", v.substr(0, v.size() / 2));
       },
       "Invalid vertices file\n"},
      {"handles of another encoding",
       [&](const auto& d) { std::filesystem::copy_file(sphere / "handles.txt", d / "handles.txt",
                                                        std::filesystem::copy_options::overwrite_existing); },
       "MeshType - MANIFOLD\nFiles of different encodings\n"},
  };
  for (const Row& row : rows) {
    const auto in = Convert("torus", "spoiled");
    row.spoil(in);
    std::filesystem::remove(dir_ / "out-BINARY");
    const auto run = Run(in, "BINARY");
    EXPECT_EQ(run.out, "FileFormat - BINARY\n" + row.out) << row.name;
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out-BINARY")) << row.name;
  }
}

TEST_F(BinaryProgram, BinaryFilesReadAsTextPointToBinary) {
  const auto binary = Convert("torus", "torus");
  const std::vector<std::string> args = {binary.string(), (dir_ / "out-ASKII").string(), "ASKII"};
  const auto run = testing::Run(TAVRELON_EXE, args);
  EXPECT_EQ(run.out, "FileFormat - ASKII\nNot supported mesh type\n");
  EXPECT_EQ(run.status, 1);
  const auto err = testing::Run(TAVRELON_EXE, args, 0, 2);
  EXPECT_EQ(err.out, "tavrelon: " + binary.string() + " holds the binary form: read it with BINARY\n");
}

}  // namespace
}  // namespace tavrelon
