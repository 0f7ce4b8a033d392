// The binary form in both codings (adaptive and fast-decoding): exact round
// trips of the examples, generated meshes and awkward float bits, the
// quantized grid, the fast form's tables and rANS stream, and the failure
// each malformed file gives, on every decode path.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <functional>

#include "binary/binary.h"
#include "binary/fast_symbols.h"
#include "binary/positions_choose.h"
#include "binary/positions_coder.h"
#include "binary/positions_fixed.h"
#include "binary/rans.h"
#include "binary/tmesh.h"
#include "mesh_file/mesh_file.h"
#include "test_util.h"
#ifdef TAVRELON_HAVE_ENCODER
#include "encoder_util.h"
#include "tavrelon/encoder.h"
#endif

namespace tavrelon {
namespace {

// A failure as the tests expect it: the code, and for one file's failure the
// file.
struct Expected {
  // Compared together with the file by the defaulted equality, so a right code blamed on the wrong
  // file still fails a test.
  ErrorCode Code;
  // A view that owns nothing. What it points at, a literal such as "clers.txt" or the name taken
  // from a status, has to outlive the value.
  std::string_view File;
  // Left implicit on purpose of use: a table of cases can give a bare ErrorCode where an Expected
  // is wanted, and the file is then empty, which is what KindOf gives for codes other than
  // InvalidFile.
  Expected(ErrorCode code, std::string_view file = {}) : Code(code), File(file) {}
  bool operator==(const Expected&) const = default;
};
const Expected kBadClers{ErrorCode::InvalidFile, "clers.txt"};
const Expected kBadVertices{ErrorCode::InvalidFile, "vertices.txt"};
const Expected kBadHandles{ErrorCode::InvalidFile, "handles.txt"};

// Reduces a status to what the tables of cases compare. The file counts only for InvalidFile; for
// other codes it is dropped, so a DifferentEncodings status equals
// Expected(ErrorCode::DifferentEncodings) whatever file the status may name. Reason and Offset are
// lost here and are compared separately where they matter.
Expected KindOf(const Status& status) {
  return Expected(status.Code, status.Code == ErrorCode::InvalidFile ? FileNameOf(status) : std::string_view());
}

// GoogleTest finds this by argument-dependent lookup and prints a mismatch as the numeric code,
// then the file if there is one. Without it a failed comparison would show raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << static_cast<int>(e.Code) << (e.File.empty() ? "" : " ") << e.File;
}

// An example's text form, read by the decoder's own readers.
EncodedMesh ReadExample(const std::string& name) {
  // Starts from the source directory the build defines, so the tests do not depend on the
  // directory they are run from.
  const auto dir = std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples" / name;
  return testing::ReadTexts(testing::ReadFile(dir / "clers.txt"), testing::ReadFile(dir / "vertices.txt"),
                            testing::ReadFile(dir / "handles.txt"));
}

// The one place where the tests turn a mesh into binary files. A failed write is recorded with
// EXPECT, not ASSERT, so the caller still gets whatever `files` holds and goes on. The default
// `tables` leaves the choice of position coding to the writer; tests about one certain coding pass
// Always or Never.
BinaryEncodingBytes Write(const EncodedMesh& plain, int quantizeBits = 0, double* maxError = nullptr, bool fast = false,
                          binary::FixedTables tables = binary::FixedTables::Within, bool staticSymbols = false) {
  BinaryEncodingBytes files;
  // The third argument, false here, is the one that shares the work with a second thread.
  // Round-trip tests pass true there and expect the same bytes.
  binary::BinaryInput input = binary::InputOf(plain, quantizeBits, false, fast, staticSymbols);
  // InputOf takes no argument for this, so it is set on the input afterwards and before the write.
  input.PositionsOnFixedTables = tables;
  const Status status = binary::WriteBinary(input, files, maxError);
  EXPECT_TRUE(status.Ok()) << Describe(status);
  return files;
}

BinaryEncodingBytes WriteFast(const EncodedMesh& plain) { return Write(plain, 0, nullptr, true); }
// Only the symbols are pinned to the static tables; the position coding stays the writer's choice.
// The Static coding of the round-trip test pins both.
BinaryEncodingBytes WriteStatic(const EncodedMesh& plain) {
  return Write(plain, 0, nullptr, false, binary::FixedTables::Within, true);
}

// The order is vertices, handles, clers. All three are byte vectors of one type, so the compiler
// would not notice a swap.
Status Read(const BinaryEncodingBytes& files, binary::DecodedBinary& out) {
  return binary::ReadBinary(files.Vertices, files.Handles, files.Clers, out);
}

// Compares bytes, since float equality would be wrong both ways: a NaN differs from itself, and -0
// equals 0. The size test comes first so that memcmp never reads past the shorter vector. It
// relies on Point3 being plain floats without padding.
bool SameBits(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0;
}

// The three decodes of the files, each on its own path: the plain data
// (conversion), the table in memory (one thread) and tavrelon's directory
// decode (the fast form's symbols and positions on a second thread, the
// vertex pass left to the writer), its table as the mesh file it writes.
struct Decodes {
  // Each status stands beside the result it speaks for, and a result means something only when its
  // status is Ok. The three are kept apart so a test can require the same failure from them all.
  Status read;
  binary::DecodedBinary plain;
  Status table;
  CornerTable tableOut;
  Status directory;
  std::string meshFile;  // of the directory decode, when it succeeded
};

// Runs the three paths on the same bytes and judges none of them: a malformed file is a normal
// input here, and the caller compares the statuses. The only thing expected to work is writing the
// files to disk.
Decodes DecodeEveryWay(const BinaryEncodingBytes& files) {
  Decodes d;
  d.read = Read(files, d.plain);
  // Handed to both table decodes because they require it. Its value is not looked at here; the
  // mesh type is checked through the plain data.
  int32_t meshType = -1;
  d.table = DecodeBinaryEncoding(files, d.tableOut, meshType);
  const auto dir = testing::MakeTempDir();
  EXPECT_TRUE(WriteBinaryEncoding(files, dir.string()).Ok());
  CornerTable table;
  // Carries the vertex work that the directory decode puts off. It has to go to WriteMeshFile
  // together with its table, which is why this path is compared by its mesh file and not by the
  // table itself.
  DeferredVertexPass pass;
  d.directory = DecodeBinaryDirectory(dir.string(), table, meshType, pass);
  RunOptions twoThreads;
  twoThreads.UseSecondThread = true;
  // The order of the test matters: the table is written only after a decode that succeeded. After
  // a failure of either step meshFile stays empty, so a caller that compares two mesh files should
  // also check that the decodes were Ok.
  if (d.directory.Ok() && WriteMeshFile(table, (dir / "mesh.txt").string(), twoThreads, pass).Ok()) {
    d.meshFile = testing::ReadFile(dir / "mesh.txt");
  }
  std::filesystem::remove_all(dir);
  return d;
}

// The mesh file of the text form's decode.
std::string TextMeshFile(const EncodedMesh& plain) {
  // The reference for the binary paths. Decode finishes the table by itself, so the writer gets no
  // deferred pass and no thread option; a directory decode must still come to the same text.
  CornerTable table;
  EXPECT_TRUE(Decode(plain, table).Ok());
  const auto dir = testing::MakeTempDir();
  EXPECT_TRUE(WriteMeshFile(table, (dir / "mesh.txt").string()).Ok());
  std::string text = testing::ReadFile(dir / "mesh.txt");
  std::filesystem::remove_all(dir);
  return text;
}

// The codings: adaptive symbols with adaptive or fixed-table positions, the
// fast-decoding form, and symbols on static tables (with fixed-table
// positions).
enum class Coding { Adaptive, Fixed, Fast, Static };
const char* NameOf(Coding coding) {
  return coding == Coding::Fast     ? " (fast)"
         : coding == Coding::Fixed  ? " (fixed)"
         : coding == Coding::Static ? " (static)"
                                    : " (adaptive)";
}
// Pins the position coding one way or the other, never leaving it to the writer. Otherwise a
// change in the writer's choice could turn the Adaptive and Fixed rounds into the same test.
binary::FixedTables TablesOf(Coding coding) {
  return coding == Coding::Fixed || coding == Coding::Static ? binary::FixedTables::Always : binary::FixedTables::Never;
}

// Every coding of `plain`: every symbol, handle and float bit back, and
// tavrelon's tables exactly those of the text form.
void ExpectRoundTrip(const EncodedMesh& plain, const std::string& mesh) {
  // The text form's decode is the measure for the rest of the function. The ASSERTs here leave
  // only this function, so a test that loops over meshes goes on to the next one.
  CornerTable expected;
  ASSERT_TRUE(Decode(plain, expected).Ok()) << mesh;
  const std::string expectedFile = TextMeshFile(plain);
  // The writer's own choice among the position codings, with the codings
  // and the symbols shared between two threads, writes the bytes and reports
  // the error of one thread, lossless and on a grid.
  for (const int bits : {0, 12}) {
    // Both start at -1, which no real error can be, so if only one of the two writes reported its
    // error the comparison below would show it.
    double oneError = -1, twoError = -1;
    const BinaryEncodingBytes one = Write(plain, bits, &oneError);
    BinaryEncodingBytes two;
    // Same input but for the third argument, which is true: two threads. `one` came through Write
    // with false. Sharing the work may change only the time taken, not a byte.
    const Status status = binary::WriteBinary(binary::InputOf(plain, bits, true), two, &twoError);
    ASSERT_TRUE(status.Ok()) << mesh << ": " << Describe(status);
    EXPECT_TRUE(one.Clers == two.Clers && one.Handles == two.Handles && one.Vertices == two.Vertices)
        << mesh << ", " << bits << " bits";
    EXPECT_EQ(oneError, twoError) << mesh << ", " << bits << " bits";
  }
  for (const Coding coding : {Coding::Adaptive, Coding::Fixed, Coding::Fast, Coding::Static}) {
    // Fast and static are separate switches of the writer, and no coding here sets both. Adaptive
    // and Fixed set neither and differ only in the tables used for positions.
    const bool fast = coding == Coding::Fast, staticSymbols = coding == Coding::Static;
    const std::string name = mesh + NameOf(coding);
    const BinaryEncodingBytes files = Write(plain, 0, nullptr, fast, TablesOf(coding), staticSymbols);
    // Coding the positions on a second thread writes the same bytes.
    BinaryEncodingBytes beside;
    // Must repeat the settings of `files` but for the thread argument. Were the pinned tables left
    // out, the writer could pick another position coding and the bytes would differ for a reason
    // that has nothing to do with threads.
    binary::BinaryInput besideInput = binary::InputOf(plain, 0, true, fast, staticSymbols);
    besideInput.PositionsOnFixedTables = TablesOf(coding);
    const Status status = binary::WriteBinary(besideInput, beside);
    ASSERT_TRUE(status.Ok()) << name << ": " << Describe(status);
    EXPECT_TRUE(beside.Clers == files.Clers && beside.Handles == files.Handles && beside.Vertices == files.Vertices)
        << name;
    // The form asked for: section 7 and stand-alone positions, or neither.
    binary::BinaryClers clers;
    binary::BinaryVertices vertices;
    // A round trip succeeds whichever coding was written, so it cannot tell that the switches were
    // obeyed. These reads look at the sections themselves before anything is decoded.
    ASSERT_TRUE(binary::ReadBinaryClers(files.Clers, clers).Ok()) << name;
    ASSERT_TRUE(binary::ReadBinaryVertices(files.Vertices, vertices).Ok()) << name;
    EXPECT_EQ(clers.Fast, fast) << name;
    EXPECT_EQ(clers.Static, staticSymbols) << name;
    EXPECT_EQ(binary::PositionsStandAlone(vertices), fast) << name;
    // Residuals first marks the fixed-table coding, which only Fixed and Static ask for. The three
    // position codings are told apart by this flag and the stand-alone one: neither is set for
    // Adaptive.
    EXPECT_EQ(binary::PositionsResidualsFirst(vertices), coding == Coding::Fixed || coding == Coding::Static) << name;
    // The fast form codes all symbols in its stream, also those that follow the end of the decode,
    // so the writer leaves no tail. The reader does accept a fast file with one, which a later
    // test builds by hand.
    if (fast) EXPECT_EQ(clers.TailCount, 0) << name;

    const Decodes d = DecodeEveryWay(files);
    ASSERT_TRUE(d.read.Ok()) << name << ": " << Describe(d.read);
    // The plain data is compared with the input field by field. Symbols and handles must match in
    // full and in order, positions by their bits.
    EXPECT_EQ(d.plain.MeshType, plain.MeshType) << name;
    EXPECT_EQ(d.plain.FanSize, plain.FanSize) << name;
    EXPECT_EQ(d.plain.Symbols, plain.Symbols) << name;
    EXPECT_EQ(d.plain.Handles, plain.Handles) << name;
    EXPECT_TRUE(SameBits(d.plain.Positions, plain.Positions)) << name;
    ASSERT_TRUE(d.table.Ok()) << name << ": " << Describe(d.table);
    // Vertices and opposites are compared as whole arrays, so the same mesh with its triangles or
    // corners numbered in another order would fail.
    EXPECT_EQ(d.tableOut.Vertices, expected.Vertices) << name;
    EXPECT_EQ(d.tableOut.Opposites, expected.Opposites) << name;
    EXPECT_TRUE(SameBits(d.tableOut.Positions, expected.Positions)) << name;
    ASSERT_TRUE(d.directory.Ok()) << name << ": " << Describe(d.directory);
    // The directory decode's table still lacked its vertex pass when it was returned, so what
    // counts is the finished file, byte for byte.
    EXPECT_EQ(d.meshFile, expectedFile) << name;
  }
}

TEST(BinaryForm, ExamplesComeBackExactly) {
  for (const char* name : {"tetrahedron", "sphere", "torus", "genus3", "patch"})
    ExpectRoundTrip(ReadExample(name), name);
}

TEST(EitherForm, OneCallReadsAndDecodesWhicheverFormADirectoryHolds) {
  const EncodedMesh torus = ReadExample("torus");
  CornerTable expected;
  ASSERT_TRUE(Decode(torus, expected).Ok());
  const auto dir = testing::MakeTempDir();
  // Form alone chooses text or binary; the options under Binary refine it. A default WriteOptions
  // therefore gives the text form in the loop below.
  WriteOptions fast;
  fast.Form = EncodingForm::Binary;
  fast.Binary.FastDecode = true;
  WriteOptions compact;
  compact.Form = EncodingForm::Binary;
  // The three forms go into one directory in turn, text, compact and fast, so each write must
  // fully replace the files before it. LooksBinary has to change its answer after the first round
  // for the same directory.
  for (const WriteOptions& options : {WriteOptions{}, compact, fast}) {
    SCOPED_TRACE(static_cast<int>(options.Form));
    ASSERT_TRUE(WriteEncoding(torus, dir.string(), options).Ok());
    EXPECT_EQ(LooksBinary(dir.string()), options.Form == EncodingForm::Binary);
    EncodedMesh back;
    ASSERT_TRUE(ReadEncoding(dir.string(), back).Ok());
    EXPECT_EQ(back.Symbols, torus.Symbols);
    EXPECT_EQ(std::memcmp(back.Positions.data(), torus.Positions.data(), torus.Positions.size() * sizeof(Point3)), 0);
    CornerTable table;
    // Starts at a value that is not expected, so the check against MANIFOLD also shows that the
    // decode stored the type.
    int32_t meshType = -1;
    ASSERT_TRUE(DecodeDirectory(dir.string(), table, &meshType).Ok());
    EXPECT_EQ(meshType, MANIFOLD);
    EXPECT_EQ(table.Vertices, expected.Vertices);
    EXPECT_EQ(table.Opposites, expected.Opposites);
  }
  // A failure of either form leaves the table empty and says which file.
  std::filesystem::remove(dir / "handles.txt");
  // The directory still holds the fast binary form from the last round, now without its handles.
  // The mesh type argument is left out here, which the call allows.
  CornerTable table;
  const Status status = DecodeDirectory(dir.string(), table);
  EXPECT_EQ(status.Code, ErrorCode::CannotOpenInput);
  EXPECT_EQ(FileNameOf(status), "handles.txt");
  EXPECT_EQ(table.TriangleCount(), 0);
  // The version string and its three numbers are separate constants, so they are held together
  // here: raising one without the other fails.
  EXPECT_EQ(std::string(kVersion),
            std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." + std::to_string(kVersionPatch));
  std::filesystem::remove_all(dir);
}

TEST(BinaryForm, EveryFloatBitComesBack) {
  EncodedMesh plain = ReadExample("torus");
  // Ten bit patterns that ordinary arithmetic or comparison would merge or change: both
  // infinities, negative zero, NaNs with different payloads, and the ends of the denormal and
  // normal ranges. A coder that went through decimal text or float equality would lose some of
  // them.
  const uint32_t awkward[] = {
      0x80000000u /* -0 */,  0x00000001u /* smallest denormal */, 0x807FFFFFu, 0x7F800000u /* inf */,     0xFF800000u,
      0x7FC00000u /* NaN */, 0x7FA12345u /* payload */,           0xFFFFFFFFu, 0x7F7FFFFFu /* largest */, 0x00800000u};
  for (size_t i = 0; i < plain.Positions.size(); ++i) {
    float* xyz = &plain.Positions[i].x;
    // One coordinate of each point is replaced and the other two stay ordinary. As 3 and 10 share
    // no factor, a run of 30 points puts each pattern on each axis once: point 0 gets -0 in x,
    // point 10 gets it in y, point 20 in z.
    xyz[i % 3] = std::bit_cast<float>(awkward[i % std::size(awkward)]);
  }
  ExpectRoundTrip(plain, "awkward floats");
  // Decimal-grid values with a few that are off the grid.
  for (size_t i = 0; i < plain.Positions.size(); ++i) {
    // Values with few decimals, so that a decimal grid fits an axis. Point 100, for example,
    // becomes x = 3 / 100 = 0.03 and y = 9 * 0.25 = 2.25, while z is the same for all.
    plain.Positions[i] = Point3{static_cast<float>(i % 97) / 100.0f, static_cast<float>(i % 13) * 0.25f, -1.5f};
  }
  // The exceptions come after the grid is laid, since the loop above would overwrite them. They
  // are few, so a grid still pays and these values must travel beside it as exact bits.
  plain.Positions[5].y = std::bit_cast<float>(0x7FC00001u);
  plain.Positions[9].x = 1.0f / 3.0f;
  plain.Positions[11].x = -0.0f;  // on the grid as 0, yet another float
  plain.Positions[12].y = std::numeric_limits<float>::infinity();
  ExpectRoundTrip(plain, "decimal grid");
}

#ifdef TAVRELON_HAVE_ENCODER
// Large enough that the fast form's symbols reach the connectivity in
// several steps, and with every kind of connectivity.
TEST(BinaryForm, GeneratedMeshesComeBackExactly) {
  for (const auto& [kind, triangles] :
       {std::pair{MeshKind::Sphere, 100000}, {MeshKind::Torus, 3000}, {MeshKind::Genus3, 3000}}) {
    BuildOptions options;
    // The other options keep their defaults. The encoded mesh that results is itself the measure
    // for the round trip, so the generator's output need not match any stored data.
    options.WeldByPosition = false;
    const EncodedMesh encoded = testing::Encoded(testing::Built(GenerateMesh(kind, triangles), options));
    // The sphere has to pass 65536 symbols for the stepwise hand-over of symbols to be exercised.
    // If a change to the generator made it smaller the round trip would still succeed and hide
    // that, so the size is checked.
    if (kind == MeshKind::Sphere) ASSERT_GT(encoded.Symbols.size(), size_t{1} << 16);
    ExpectRoundTrip(encoded, "generated " + std::to_string(static_cast<int>(kind)));
  }
}
#endif

TEST(BinaryForm, SymbolsAfterTheDecodeEndsAreKept) {
  EncodedMesh plain = ReadExample("tetrahedron");
  // The mesh is complete before these three, and the decode never uses them. They are still part
  // of the text form, so a conversion that dropped them would not give back the same clers file.
  plain.Symbols.insert(plain.Symbols.end(), {'C', 'S', 'E'});
  ExpectRoundTrip(plain, "tail");
}

TEST(BinaryForm, QuantizedPositionsStayWithinHalfAStep) {
  EncodedMesh plain = ReadExample("sphere");
  // With no extent there is no step to divide by, so this axis tests the special case: z must come
  // back as exactly 2.5, not as something near it.
  for (Point3& p : plain.Positions) p.z = 2.5f;  // an axis of zero extent stays exact
  // Values off any grid keep their bits.
  const size_t infinite = 7, nan = 8;
  // An infinity or a NaN has no place on a grid and would spoil the range of its axis if it were
  // counted, so the two points are also kept out of the measured error below.
  plain.Positions[infinite].x = -std::numeric_limits<float>::infinity();
  plain.Positions[nan].y = std::bit_cast<float>(0x7FC00123u);
  // Start the wrong way round so that the first finite value sets both ends. Only finite values
  // are taken, since the infinite x would make the extent, and with it the allowed error,
  // infinite.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const Point3& p : plain.Positions) {
    const float xyz[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      if (std::isfinite(xyz[a])) lo[a] = std::min(lo[a], xyz[a]), hi[a] = std::max(hi[a], xyz[a]);
    }
  }
  for (const Coding coding : {Coding::Adaptive, Coding::Fixed, Coding::Fast}) {
    const bool fast = coding == Coding::Fast;
    SCOPED_TRACE(NameOf(coding));
    // Starts negative, so a writer that failed to report an error could not match the worst
    // distance, which is at least 0.
    double maxError = -1;
    const BinaryEncodingBytes files = Write(plain, 12, &maxError, fast, TablesOf(coding));
    binary::DecodedBinary back;
    ASSERT_TRUE(Read(files, back).Ok()) << fast;
    double worst = 0;
    for (size_t i = 0; i < plain.Positions.size(); ++i) {
      EXPECT_EQ(back.Positions[i].z, 2.5f);
      if (i == infinite || i == nan) continue;
      // Measured in double, so that subtracting two floats adds no rounding of its own and the
      // result can be compared exactly with the error the writer reports.
      worst = std::max({worst, std::fabs(double{back.Positions[i].x} - plain.Positions[i].x),
                        std::fabs(double{back.Positions[i].y} - plain.Positions[i].y)});
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(back.Positions[infinite].x),
              std::bit_cast<uint32_t>(plain.Positions[infinite].x));
    EXPECT_EQ(std::bit_cast<uint32_t>(back.Positions[nan].y), 0x7FC00123u);
    // Exact equality is meant: the writer has to report the error of the floats the reader will
    // produce, not an estimate from the step size.
    EXPECT_EQ(worst, maxError) << fast;
    // 12 bits give 4096 grid points and so 4095 steps across the range, and rounding moves a value
    // by half a step at most. For an extent of 2 that is 2 / 4095 / 2, about 0.000244. The small
    // factor and the 1e-7 leave room for rounding to float. The extent of x serves for y too.
    EXPECT_LE(worst, (hi[0] - lo[0]) / 4095.0 / 2 * 1.001 + 1e-7) << fast;
    EXPECT_EQ(back.Symbols, plain.Symbols);
  }
}

TEST(BinaryForm, WriterRefusesWhatWouldNotComeBack) {
  EncodedMesh plain = ReadExample("tetrahedron");
  BinaryEncodingBytes files;
  EncodedMesh bad = plain;
  // Each case starts again from the good mesh, so only one thing is wrong at a time. A newline is
  // no symbol, and the binary form has no code for it.
  bad.Symbols[0] = '\n';
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(bad), files).Ok());
  bad = plain;
  // Handles come in pairs, so a list of one number has half a pair and could not be stated by a
  // pair count.
  bad.Handles = {1};
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(bad), files).Ok());
  bad = plain;
  // The writer follows the connectivity as it codes, so it notices that the symbols run out. Code
  // and reason are both checked here, since this is the refusal a user is most likely to have to
  // understand.
  bad.Symbols.pop_back();  // the stream no longer ends
  const Status status = binary::WriteBinary(binary::InputOf(bad), files);
  EXPECT_EQ(status.Code, ErrorCode::InvalidConnectivity);
  EXPECT_EQ(status.Reason, "the symbols end before the mesh does");
  // The mesh is good this time and the grid is what is refused: 7 bits, where other tests use 10
  // and 12.
  EXPECT_FALSE(binary::WriteBinary(binary::InputOf(plain, 7), files).Ok());
}

// The tetrahedron's files byte for byte in each coding: a change to any
// layer (frame, sections, symbols, handles, positions) that changes what is
// written shows here, before files already written stop reading back.
TEST(BinaryForm, WrittenBytesStayPut) {
  // The smallest example, so that the whole of each file can stand in the test as text and a
  // difference can be found by eye.
  const EncodedMesh tetrahedron = ReadExample("tetrahedron");
  auto hex = [](const std::vector<uint8_t>& bytes) {
    std::string text;
    // Two lower-case digits for each byte, high half first: 0x5A becomes "5a". The expected
    // strings must be in the same form, since they are compared as text.
    for (uint8_t b : bytes) text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
    return text;
  };
  struct Case {
    const char* name;
    int quantizeBits;
    bool fast;
    const char *clers, *handles, *vertices;
    // Comes last and has a default, so only the case that pins the fixed tables has to name it.
    binary::FixedTables tables = binary::FixedTables::Within;
  };
  const Case cases[] = {
      {"adaptive", 0, false, "545652430200f632df04bfe2027a0104000601000304efe8a95c",
       "545652480200f632df04a584089d010100",
       "545652560200f632df04be083ef8011d04000100000100000100000e0000000000002cf551414ede01bcfbd000"},
      {"quantized", 12, false, "545652430200c759d5aebfe2027a0104000601000304efe8a95c",
       "545652480200c759d5aea584089d010100",
       "545652560200c759d5ae3142cad801470400020c00000000100001100001303f020c00000000100001100001303f020c000000001000"
       "01100001303f0f00000000000135160fd571fe905f5ce75000fefff73f552aff01"},
      {"fast", 0, true,
       "5456524302004b8519a1183aea79010400060100072202002004e00700000000000000000000000000000000000000000000000000"
       "842120",
       "5456524802004b8519a1a584089d010100",
       "5456525602004b8519a1afff4e07016804020100000100000100000200ab0502d50202002001e0070000000000000000000000000000"
       "0200ab0502d50202002001e0070000000000000000000000000000020080060280020000000000000000000000000000000c00000003"
       "7be022037be0f604bda60000"},
      {"fixed-table positions", 0, false, "5456524302000b96df0fbfe2027a0104000601000304efe8a95c",
       "5456524802000b96df0fa584089d010100",
       "5456525602000b96df0f66c8f0f0012804040100000100000100000001040300ab050155028002000c0000003628bc4606bd7dfa06bd80"
       "aa",
       binary::FixedTables::Always},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes with the settings of the case, then compares the three files separately, so that a
    // failure says which of them changed.
    const BinaryEncodingBytes files = Write(tetrahedron, c.quantizeBits, nullptr, c.fast, c.tables);
    EXPECT_EQ(hex(files.Clers), c.clers);
    EXPECT_EQ(hex(files.Handles), c.handles);
    EXPECT_EQ(hex(files.Vertices), c.vertices);
  }
  // What the writer wrote before its fixed-table positions had shared rows
  // (context source 0, a row set per axis) still reads, to the same mesh.
  auto bytes = [](const std::string& text) {
    std::vector<uint8_t> out;
    // Takes two digits at a time, the reverse of `hex`: "0a10" gives 10 and 16. A single digit
    // left at the end would be ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
      out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
  };
  // Bytes kept as they are because today's writer no longer produces them. They must not be made
  // anew when the format of the writer changes, or the promise to read such files would go
  // untested.
  BinaryEncodingBytes before;
  before.Clers = bytes("545652430200e4c103c5bfe2027a0104000601000304efe8a95c");
  before.Handles = bytes("545652480200e4c103c5a584089d010100");
  before.Vertices = bytes(
      "545652560200e4c103c55e0e2d5a01390404010000010000010000000100030080040180020280020200800602800202008006028002000"
      "0"
      "000c0000002000150004bda10004bda600");
  const Decodes old = DecodeEveryWay(before);
  ASSERT_TRUE(old.read.Ok()) << Describe(old.read);
  ASSERT_TRUE(old.directory.Ok()) << Describe(old.directory);
  const Decodes now = DecodeEveryWay(Write(tetrahedron, 0, nullptr, false, binary::FixedTables::Always));
  EXPECT_EQ(old.meshFile, now.meshFile);
  // Needed beside the comparison: two decodes that both failed to give a file would leave two
  // empty strings, which are equal.
  EXPECT_FALSE(old.meshFile.empty());
}

// The compact coder's models start block by block on first use; each must
// start as if all had been made up front, or the bytes (and every file
// written before) would change, though a round trip would not notice. The
// examples use their contexts in orders of their own: their clers.txt, by
// size and FNV-1a digest of its body (the header's set identifier follows
// the positions' bytes too).
TEST(BinaryForm, CompactSymbolBytesStayPutOnTheExamples) {
  struct Case {
    const char* name;
    // The size is kept beside the digest because it says more when it differs: the coder got
    // better or worse, not merely different.
    size_t size;
    uint64_t digest;
  };
  const Case cases[] = {{"sphere", 41, 0xf5855c7ead1bcf48ull},
                        {"torus", 48, 0x6735fdd280cf7eacull},
                        {"genus3", 109, 0x7ecc07ccf885ace6ull},
                        {"patch", 43, 0xf35699f7665a59fcull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Default settings, so the symbols go through the adaptive coder.
    const BinaryEncodingBytes files = Write(ReadExample(c.name));
    uint64_t digest = 14695981039346656037ull;
    // Starts after the header, for the reason given above. Each byte is mixed in by exclusive or
    // before the multiplication, the order that makes it FNV-1a; the sum wraps at 64 bits, which
    // unsigned arithmetic defines.
    for (size_t i = binary::kFileHeaderSize; i < files.Clers.size(); ++i)
      digest = (digest ^ files.Clers[i]) * 1099511628211ull;
    EXPECT_EQ(files.Clers.size(), c.size);
    EXPECT_EQ(digest, c.digest);
  }
}

// The fast form's tables: what any count row normalizes to is a row the
// reader takes back.
TEST(FastTables, NormalizedCountsAreValidRows) {
  // The edges of the rule: nothing counted, a single symbol at either end of the alphabet, equal
  // counts, very unequal ones, and a count of 2^40, which would overflow 32-bit arithmetic when
  // scaled.
  std::vector<std::vector<uint64_t>> rows = {
      {0, 0, 0, 0, 0},       {1, 0, 0, 0, 0}, {0, 0, 0, 0, 5000000},           {1, 1, 1, 1, 1},
      {1000000, 1, 0, 0, 1}, {3, 0, 7, 0, 0}, {uint64_t{1} << 40, 1, 1, 1, 1},
  };
  // 65 symbols must each keep a frequency of at least 1 although their true share is far below one
  // slot, so the slots have to be taken from the symbol that holds nearly all the counts.
  std::vector<uint64_t> wide(66, 1);  // every symbol once beside one near-certain
  wide[20] = 1000000;
  rows.push_back(wide);
  std::vector<uint64_t> last(66, 0);  // only the last symbol: its neighbours take the rest
  last[65] = 12;
  rows.push_back(last);
  // A fixed seed, so a failing row can be met again by its number.
  std::mt19937_64 random(5);
  for (int i = 0; i < 20; ++i) {
    std::vector<uint64_t> row(i % 2 ? 66 : 5);
    // About a quarter of the counts are 0. The others are shifted right by 20 to 63 bits, so they
    // range from values of up to 44 bits down to 0 or 1, and one row mixes magnitudes that differ
    // by many powers of two.
    for (uint64_t& c : row) c = random() % 4 == 0 ? 0 : random() >> (20 + random() % 44);
    rows.push_back(row);
  }
  for (size_t k = 0; k < rows.size(); ++k) {
    const std::vector<uint64_t>& counts = rows[k];
    const std::vector<uint32_t> f = binary::NormalizeCounts(counts);
    ASSERT_EQ(f.size(), counts.size()) << k;
    // Both are collected over the whole row: `total` tells an unused row from a used one, and
    // `sum` has to come out at exactly the coder's total, since each slot must belong to one
    // symbol.
    uint64_t total = 0, sum = 0;
    size_t counted = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      total += counts[i];
      sum += f[i];
      counted += counts[i] > 0;
      // A symbol that occurs must have a slot, or the encoder could not code it at all, however
      // rare it is.
      if (counts[i] > 0) EXPECT_GE(f[i], 1u) << k << " symbol " << i;
      // No symbol may take the whole range, not even one that stands alone, so the rest of the
      // slots has to go to symbols that never occur.
      EXPECT_LE(f[i], binary::kRansMaxFrequency) << k << " symbol " << i;
    }
    // All-zero counts: an unused row.
    EXPECT_EQ(sum, total == 0 ? 0 : binary::kRansTotal) << k;
    // With one symbol counted, its frequency has to be the highest allowed and no less. For {1, 0,
    // 0, 0, 0} the first symbol takes the maximum, and uncounted neighbours hold the few slots
    // that are left.
    if (counted == 1) {
      for (size_t i = 0; i < f.size(); ++i) {
        if (counts[i] > 0) EXPECT_EQ(f[i], binary::kRansMaxFrequency) << k;
      }
    }
    // The second half of the promise: the row is written and read again. The reader must stop
    // exactly at the end of the bytes, as the next row or the stream begins there.
    std::vector<uint8_t> bytes;
    binary::PutRansRow(bytes, f);
    std::vector<binary::RansTable> tables;
    size_t p = 0;
    ASSERT_TRUE(binary::ReadRansRows(bytes.data(), bytes.size(), p, 1, f.size(), tables)) << k;
    EXPECT_EQ(p, bytes.size()) << k;
    EXPECT_EQ(tables[0].Used(), total > 0) << k;
    // The table keeps the frequencies as they were written, so encoder and decoder work from
    // identical rows. An unused row has none to compare.
    if (total > 0) EXPECT_EQ(std::vector<uint32_t>(tables[0].freq.begin(), tables[0].freq.end()), f) << k;
  }
}

TEST(FastTables, MalformedRowsAreRefusedAtTheirField) {
  // Rows over 5 symbols; `at` is where the reader stops.
  const struct {
    // A row is a count of symbols, then for each a symbol and its frequency, all as varints. {2,
    // 0, 32, 4, 0xE0, 0x07} gives symbol 0 the frequency 32 and symbol 4 the frequency 0x60 + (7
    // << 7) = 992, together 1024, the total a used row must reach.
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    // A fault in one pair stops at the start of that pair: the repeated symbol above byte 4. A
    // fault of the row as a whole, such as frequencies that sum to 1023 or 1025, stops at the
    // row's start.
    size_t at;
  } cases[] = {
      {"unused", {0}, true, 1},
      {"two symbols", {2, 0, 32, 4, 0xE0, 0x07}, true, 6},
      {"one symbol can not take it all", {1, 3, 0x80, 0x08}, false, 1},
      {"the most one symbol takes", {2, 1, 0xE0, 0x07, 2, 32}, true, 6},
      {"a frequency above it", {2, 1, 0xE1, 0x07, 2, 31}, false, 1},
      {"a frequency of 0", {3, 0, 0, 1, 0x80, 0x04, 2, 0x80, 0x04}, false, 1},
      {"frequencies a count short", {2, 0, 0x80, 0x04, 1, 0xFF, 0x03}, false, 0},
      {"frequencies a count over", {2, 0, 0x80, 0x04, 1, 0x81, 0x04}, false, 0},
      {"a symbol repeated", {2, 1, 0x80, 0x04, 1, 0x80, 0x04}, false, 4},
      {"symbols out of order", {2, 3, 0x80, 0x04, 1, 0x80, 0x04}, false, 4},
      {"a symbol outside the alphabet", {2, 0, 0x80, 0x04, 5, 0x80, 0x04}, false, 4},
      {"more symbols than the alphabet", {6}, false, 0},
      {"no row", {}, false, 0},
      {"a pair cut short", {2, 0, 0x80, 0x04, 1}, false, 4},
      {"a varint of eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0}, false, 0},
      {"a count in a longer form", {0x82, 0x00, 0, 0x80, 0x04, 1, 0x80, 0x04}, true, 8},
  };
  for (const auto& k : cases) {
    std::vector<binary::RansTable> tables;
    // Passed by reference and moved by the reader, also when it refuses the row; that position is
    // what error messages are built on, so it is checked in both outcomes.
    size_t p = 0;
    EXPECT_EQ(binary::ReadRansRows(k.bytes.data(), k.bytes.size(), p, 1, 5, tables), k.valid) << k.name;
    EXPECT_EQ(p, k.at) << k.name;
  }
  // A bad row after good ones stops at its own start.
  const std::vector<uint8_t> three = {0, 1, 4, 0xE0, 0x07, 0};
  std::vector<binary::RansTable> tables;
  size_t p = 0;
  EXPECT_FALSE(binary::ReadRansRows(three.data(), three.size(), p, 3, 5, tables));
  EXPECT_EQ(p, 1u);
}

// Random symbols in random contexts, one of them near-certain, on one lane
// or on three taken in turn: the stream gives them back and ends exactly; a
// byte less or more does not.
TEST(FastTables, RansStreamsComeBackExactly) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 24; ++trial) {
    // The first twelve trials use one lane and the next twelve repeat the same sizes, alphabets
    // and context counts on three.
    const int lanes = trial < 12 ? 1 : 3;
    const size_t alphabet = trial % 2 ? 66 : 5;
    const size_t contexts = 1 + static_cast<size_t>(trial % 4);
    // Trials 0 and 12 are empty; the others grow by 4000 symbols up to 44000, enough for the state
    // to put out many bytes.
    const size_t n = trial % 12 == 0 ? 0 : static_cast<size_t>(trial % 12) * 4000;
    std::vector<uint32_t> context(n), symbol(n);
    // One row of counts for each context, filled while the symbols are drawn, so that a symbol
    // which occurs is sure to have a frequency.
    std::vector<std::vector<uint64_t>> counts(contexts, std::vector<uint64_t>(alphabet, 0));
    for (size_t i = 0; i < n; ++i) {
      context[i] = static_cast<uint32_t>(random() % contexts);
      // Context 0 is near-certain, context 1 uniform, the others skewed.
      const uint32_t r = static_cast<uint32_t>(random());
      // Context 0 gives symbol 1 about once in 64 and otherwise 0. From context 2 on the number of
      // trailing zero bits decides: half the draws give 0, a quarter 1, and so on. The top bit is
      // set first so that the count is at most 31, and it is then cut to the last symbol of the
      // alphabet.
      symbol[i] = context[i] == 0   ? (r % 64 == 0 ? 1 : 0)
                  : context[i] == 1 ? r % alphabet
                                    : std::min<uint32_t>(std::countr_zero(r | 0x80000000u), alphabet - 1);
      ++counts[context[i]][symbol[i]];
    }
    std::vector<binary::RansTable> tables;
    // The tables stand in context order, as the encoder below and the slots made from them are
    // both indexed by context.
    for (const auto& row : counts) tables.push_back(binary::MakeRansTable(binary::NormalizeCounts(row)));
    binary::RansEncoder encoder(lanes);
    // rANS works as a stack: the symbol put in last comes out first. Encoding therefore runs from
    // the end to the start, so that the decoder can go forwards. The lane is i % lanes in both
    // directions and must agree, or a symbol would be taken from another lane's state.
    for (size_t i = n; i-- > 0;)
      encoder.Put(tables[context[i]], static_cast<int>(symbol[i]), static_cast<int>(i % lanes));
    const std::vector<uint8_t> stream = encoder.Finish();
    // Each lane's state takes four bytes at the front, before any other output.
    ASSERT_GE(stream.size(), 4u * lanes);
    for (int lane = 0; lane < lanes; ++lane) {
      const uint8_t* b = stream.data() + 4 * lane;
      // The state is stored with its highest byte first. It must lie from kRansLow up to 2^31, the
      // range the coder keeps between symbols and the one the readers of the coded sections check
      // before they decode.
      const uint32_t state = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
      EXPECT_GE(state, binary::kRansLow) << trial;
      EXPECT_LT(state, 1u << 31) << trial;
    }
    if (n == 0) EXPECT_EQ(stream.size(), 4u * lanes);
    // With nothing coded, the state is still where it started: 0x00800000, which is 2^23, the low
    // end of the range.
    if (n == 0 && lanes == 1) EXPECT_EQ(stream, (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x00}));
    // One flat array holding kRansTotal slots for each table, so the slots of context c begin at c
    // * kRansTotal. For context 2 and a total of 1024 that is 2048.
    const std::vector<uint32_t> slots = binary::MakeRansSlots(tables);
    auto decodes = [&](const std::vector<uint8_t>& bytes) {
      binary::RansDecoder decoder(bytes.data(), bytes.size(), lanes);
      // A wrong symbol does not end the loop. All n symbols are taken, so that the question
      // whether the bytes were used up exactly is asked at the right moment.
      bool same = true;
      for (size_t i = 0; i < n; ++i) {
        same &= decoder.Get(slots.data() + context[i] * binary::kRansTotal, static_cast<int>(i % lanes)) ==
                static_cast<int>(symbol[i]);
      }
      return same && decoder.ExactlyConsumed();
    };
    EXPECT_TRUE(decodes(stream)) << trial;
    // The decoder gets a buffer one byte short, and for an empty message even the state is then
    // incomplete. It has to get through this without reading beyond the end and report it through
    // ExactlyConsumed.
    std::vector<uint8_t> changed(stream.begin(), stream.end() - 1);
    EXPECT_FALSE(decodes(changed)) << trial;
    // Here the symbols can all come back right, so only the check of what was consumed can tell
    // that something is left over.
    changed = stream;
    changed.push_back(0);
    EXPECT_FALSE(decodes(changed)) << trial;
  }
}

// Malformed files: what each gives.
enum class Which { Vertices, Handles, Clers };

// Returns a reference, so that callers can change the chosen file where it stands. Which gives the
// tests one way to name a file for both editing and the expected failure.
std::vector<uint8_t>& FileOf(BinaryEncodingBytes& files, Which which) {
  return which == Which::Vertices ? files.Vertices : which == Which::Handles ? files.Handles : files.Clers;
}

// The counterpart of FileOf: damage to a file, found by that file's own checks, is blamed on it by
// name.
Expected InvalidOf(Which which) {
  return which == Which::Vertices ? kBadVertices : which == Which::Handles ? kBadHandles : kBadClers;
}

TEST(BinaryForm, EveryTruncationIsRefusedByItsFile) {
  for (const bool staticSymbols : {false, true}) {
    const BinaryEncodingBytes whole =
        Write(ReadExample("torus"), 0, nullptr, false, binary::FixedTables::Within, staticSymbols);
    for (Which which : {Which::Vertices, Which::Handles, Which::Clers}) {
      // The cast only lets FileOf take the constant files; nothing is written through this
      // reference. Each round works on a copy.
      const std::vector<uint8_t>& file = FileOf(const_cast<BinaryEncodingBytes&>(whole), which);
      for (size_t cut = 0; cut < file.size(); ++cut) {
        BinaryEncodingBytes files = whole;
        // From 0 bytes, an empty file, up to one byte less than the whole. The other two files
        // stay complete, so the failure has to name the one that was cut.
        FileOf(files, which).assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        binary::DecodedBinary out;
        // The cut is found from the file alone, before its contents are compared with the others,
        // so code and name are both certain here.
        EXPECT_EQ(KindOf(Read(files, out)), InvalidOf(which)) << "cut at " << cut;
        // Resealed, the checks behind the checksum refuse it too (or another file does).
        BinaryEncodingBytes sealed = files;
        // Sealing makes the header agree with the shortened contents, which takes the checksum out
        // of the way. A cut vertices file may then surface as a mismatch with the symbols, so only
        // the refusal is required, not its kind.
        binary::SealBinaryFiles(sealed);
        EXPECT_FALSE(Read(sealed, out).Ok()) << "sealed cut at " << cut;
      }
    }
  }
}

// The header's size; the first section's id and size bytes follow it.
constexpr size_t kBody = 14;

// Replaces the varint at `at` in the first section of a small file (whose
// section size is one byte, right after its id) and reseals the files.
void ReplaceVarint(BinaryEncodingBytes& files, std::vector<uint8_t>& file, size_t at, uint64_t value) {
  // Finds the last byte of the old varint: the bytes before it have the high bit set. `at` must be
  // the first byte of a varint and not one in its middle.
  size_t end = at;
  while (file[end] & 0x80) ++end;
  // Removed and inserted in two steps because old and new may differ in length: a count of one
  // byte becomes six when 2^35 is put in its place.
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(end + 1));
  std::vector<uint8_t> bytes;
  // Seven bits at a time, lowest first, with the high bit on all bytes but the last. 300 would
  // become 0xAC 0x02, and 0 is the single byte 0 pushed after the loop.
  for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<uint8_t>(value | 0x80));
  bytes.push_back(static_cast<uint8_t>(value));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  // The section's size has to follow the change in length. From one byte to six it grows by 5, and
  // the sum must stay below 0x80, as only a single size byte is updated.
  file[kBody + 1] = static_cast<uint8_t>(file[kBody + 1] + bytes.size() - (end + 1 - at));
  // `file` has to be one of the members of `files`, or the seal would not cover the edit.
  binary::SealBinaryFiles(files);
}

// The tetrahedron's files: the header, then section 1 (id and size bytes)
// whose payload starts at kBody + 2: vertices (count, ...), handles (pair
// count), clers (type, fan size, coded count, tail count).
TEST(BinaryForm, MalformedFilesGiveTheirFailure) {
  const EncodedMesh tetrahedron = ReadExample("tetrahedron");
  // Built once; each case edits its own copy. `other` is a valid set of another mesh, so mixing
  // the two gives files that are each in order but do not belong together.
  const BinaryEncodingBytes whole = Write(tetrahedron);
  const BinaryEncodingBytes other = Write(ReadExample("sphere"));
  // The edits address bytes by fixed positions, so these two checks make sure that section 1 comes
  // first and that its size is a single byte. If the layout changed, the cases would otherwise
  // damage something else than their names say.
  ASSERT_EQ(whole.Clers[kBody], 1);
  ASSERT_LT(whole.Clers[kBody + 1], 0x80);
  struct Case {
    const char* name;
    // A plain function pointer, so the edits cannot capture; what they need beyond the files comes
    // in through `other`. Edits that do not seal are meant to be caught by the header's checks,
    // those that do by the checks behind them.
    void (*edit)(BinaryEncodingBytes&, const BinaryEncodingBytes& other);
    Expected status;
  };
  const Case cases[] = {
      {"bad magic", [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) { f.Vertices[0] = 'X'; }, kBadVertices},
      {"clers file given as handles", [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) { f.Handles = f.Clers; },
       kBadHandles},
      {"future version", [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) { f.Clers[4] = 3; }, kBadClers},
      {"damaged body", [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) { f.Vertices.back() ^= 1; },
       kBadVertices},
      {"vertices of another encoding",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes& o) { f.Vertices = o.Vertices; },
       Expected(ErrorCode::DifferentEncodings)},
      {"clers of another encoding", [](BinaryEncodingBytes& f, const BinaryEncodingBytes& o) { f.Clers = o.Clers; },
       Expected(ErrorCode::DifferentEncodings)},
      {"unknown mesh type code",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) { ReplaceVarint(f, f.Clers, kBody + 2, 7); },
       Expected(ErrorCode::UnsupportedMeshType)},
      {"huge vertex count",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) {
         // Takes six bytes as a varint. The reader has to refuse it from the size of the file and
         // not try to reserve room for so many points.
         ReplaceVarint(f, f.Vertices, kBody + 2, uint64_t{1} << 35);
       },
       kBadVertices},
      {"huge handle pair count",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) {
         // Another count that is a valid varint but far more than the few bytes of the section can
         // hold.
         ReplaceVarint(f, f.Handles, kBody + 2, uint64_t{1} << 31);
       },
       kBadHandles},
      {"coded symbol count beyond the stream",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) {
         // The count is the third varint; it stands two bytes into the payload since type and fan
         // size take one byte each here.
         ReplaceVarint(f, f.Clers, kBody + 4, uint64_t{1} << 40);
       },
       kBadClers},
      {"coded stream that overruns its count",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) {
         // Changed in place, which works because the count is small enough to stay one byte. One
         // symbol more than was coded passes the check of counts, and the stream itself has to
         // show that it is too short.
         f.Clers[kBody + 4] = static_cast<uint8_t>(f.Clers[kBody + 4] + 1);
         binary::SealBinaryFiles(f);
       },
       kBadClers},
      {"unknown required section",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) {
         // A whole section by hand: its id 7, its size 1 and one byte of payload. The handles
         // reader does not know it and must refuse the file, since skipping it could mean losing
         // part of the data.
         f.Handles.insert(f.Handles.end(), {7, 1, 0});
         binary::SealBinaryFiles(f);
       },
       kBadHandles},
      {"too few positions for the fan",
       [](BinaryEncodingBytes& f, const BinaryEncodingBytes&) { ReplaceVarint(f, f.Vertices, kBody + 2, 2); },
       Expected(ErrorCode::InvalidConnectivity)},
  };
  for (const Case& k : cases) {
    BinaryEncodingBytes files = whole;
    k.edit(files, other);
    binary::DecodedBinary out;
    // Only the conversion path is used here. The tests of the other forms run their malformed
    // files through all three.
    const Status failure = Read(files, out);
    EXPECT_EQ(KindOf(failure), k.status) << k.name << ": " << Describe(failure);
  }
  // An unknown optional section is skipped.
  BinaryEncodingBytes files = whole;
  // Differs from the refused section only in its id, 8 in place of 7. This shows that the id alone
  // decides between refusing and skipping.
  files.Handles.insert(files.Handles.end(), {8, 1, 0});
  binary::SealBinaryFiles(files);
  binary::DecodedBinary out;
  EXPECT_TRUE(Read(files, out).Ok());
  EXPECT_EQ(out.Handles, tetrahedron.Handles);
}

// Edits inside a section: the files' sections taken apart and put together
// again, then resealed.
struct Section {
  // Id and payload only. The size is not stored, as SetSections works it out again from the
  // payload, so an edit may change the length freely.
  uint64_t id;
  std::vector<uint8_t> payload;
};

size_t GetVarint(const std::vector<uint8_t>& bytes, size_t at, uint64_t& value) {
  value = 0;
  for (int shift = 0;; shift += 7) {
    // Reads with at(), so a varint that runs off the end throws and fails the test instead of
    // reading foreign memory.
    const uint8_t b = bytes.at(at++);
    // The lowest seven bits come first. {0x80, 0x04} gives 0 + (4 << 7) = 512, and the returned
    // position is two further on. Returning the position lets calls be chained, each starting
    // where the one before ended.
    value |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return at;
  }
}

// Replaces the index-th of the varints that start `payload`.
void SetVarint(std::vector<uint8_t>& payload, int index, uint64_t value) {
  size_t at = 0;
  uint64_t old;
  // Steps over the varints before the wanted one, so those must all be varints. This holds for the
  // counts that open section 1, but not for fields of fixed width further on.
  for (int i = 0; i < index; ++i) at = GetVarint(payload, at, old);
  const size_t end = GetVarint(payload, at, old);
  std::vector<uint8_t> bytes;
  // Old and new may differ in length; what follows in the payload just moves. The section's size
  // is not touched here but set when the sections are put together again.
  binary::PutVarint(bytes, value);
  payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(end));
  payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
}

std::vector<Section> SectionsOf(const std::vector<uint8_t>& file) {
  std::vector<Section> sections;
  // Begins after the header and steps from section to section. It trusts the sizes it reads, so it
  // is meant for files the writer made or for edits that kept the sections whole.
  for (size_t p = kBody; p < file.size();) {
    Section s;
    uint64_t size;
    // The inner call reads the id and returns where the size begins, the outer one reads the size
    // and returns where the payload begins.
    p = GetVarint(file, GetVarint(file, p, s.id), size);
    s.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(p),
                     file.begin() + static_cast<std::ptrdiff_t>(p + size));
    p += size;
    sections.push_back(std::move(s));
  }
  return sections;
}

void SetSections(std::vector<uint8_t>& file, const std::vector<Section>& sections) {
  // Keeps the old header as it is and drops the rest. The header then no longer agrees with the
  // contents, so the caller has to seal the files before they are read.
  file.resize(kBody);
  for (const Section& s : sections) {
    binary::PutVarint(file, s.id);
    binary::PutVarint(file, s.payload.size());
    file.insert(file.end(), s.payload.begin(), s.payload.end());
  }
}

std::vector<uint8_t> PayloadOf(const BinaryEncodingBytes& files, Which which, uint64_t id) {
  // The cast is for FileOf only; the sections are copies, so the caller's files do not change.
  for (const Section& s : SectionsOf(FileOf(const_cast<BinaryEncodingBytes&>(files), which))) {
    if (s.id == id) return s.payload;
  }
  // A missing section fails the test but still returns, with an empty payload. Callers that index
  // into the result need the section to be there.
  ADD_FAILURE() << "no section " << id;
  return {};
}

void EditSection(BinaryEncodingBytes& files, Which which, uint64_t id,
                 const std::function<void(std::vector<uint8_t>&)>& edit) {
  // Takes the file apart, edits the payload, puts it together and seals all three files. Sealing
  // at the end lets the edit get past the checksum to the check it is meant for. If no section has
  // the id, the contents stay as they were, so a wrong id shows only as a failure that does not
  // come.
  std::vector<Section> sections = SectionsOf(FileOf(files, which));
  for (Section& s : sections) {
    if (s.id == id) edit(s.payload);
  }
  SetSections(FileOf(files, which), sections);
  binary::SealBinaryFiles(files);
}

// Where `rows` table rows that start at `at` end.
size_t RowsEnd(const std::vector<uint8_t>& bytes, size_t at, int rows) {
  // A row is a count m followed by m pairs, so 2 * m varints are skipped. {2, 0, 32, 4, 0xE0,
  // 0x07} ends at 6, and an unused row is the single byte 0. The values are not checked, only
  // passed over.
  for (int r = 0; r < rows; ++r) {
    uint64_t m, v;
    at = GetVarint(bytes, at, m);
    for (uint64_t k = 0; k < 2 * m; ++k) at = GetVarint(bytes, at, v);
  }
  return at;
}

// The parts of a stand-alone positions section's payload.
struct StandAlone {
  // These are offsets into the payload, not values: `size` is where the four-byte coded size
  // stands, and `plain` is where the uncoded bits begin after the stream.
  size_t predictor = 0, axes[3] = {0, 0, 0}, rows = 0, size = 0, stream = 0, plain = 0;
};

StandAlone LayoutOf(const std::vector<uint8_t>& payload) {
  // Walks the payload in its own order: count, predictor, three axes, 48 table rows, coded size,
  // stream, plain bits. The tests use the offsets to hit one field at a time.
  StandAlone l;
  uint64_t count;
  l.predictor = GetVarint(payload, 0, count);
  size_t at = l.predictor + 1;
  for (size_t& axis : l.axes) {
    axis = at;
    // One byte gives the kind of axis, and the kind gives the length of what follows: 2 bytes for
    // a decimal grid (1), 13 for a quantized one (2), none for float bits (0). With a count of two
    // bytes and three decimal axes, the predictor is at 2, the axes at 3, 6 and 9, and the rows at
    // 12.
    at += 1 + (payload.at(at) == 1 ? 2 : payload.at(at) == 2 ? 13 : 0);
  }
  l.rows = at;
  l.size = RowsEnd(payload, at, 48);
  uint32_t coded = 0;
  // The coded size is four bytes of fixed width, lowest first, unlike the varints around it and
  // unlike the coder's state, which has its highest byte first.
  for (int i = 0; i < 4; ++i) coded |= uint32_t{payload.at(l.size + i)} << (8 * i);
  l.stream = l.size + 4;
  l.plain = l.stream + coded;
  return l;
}

// The torus on a decimal grid, its first x off the grid.
EncodedMesh DecimalTorus() {
  EncodedMesh plain = ReadExample("torus");
  for (size_t i = 0; i < plain.Positions.size(); ++i) {
    plain.Positions[i] = Point3{static_cast<float>(i % 97) / 100.0f, static_cast<float>(i % 13) * 0.25f, -1.5f};
  }
  // One value off the grid is enough for the stream to hold an off-grid mark. The cases that turn
  // the x axis into float bits depend on meeting it.
  plain.Positions[0].x = 1.0f / 3.0f;
  return plain;
}

TEST(FastForm, MalformedFilesGiveTheirFailure) {
  const EncodedMesh torus = ReadExample("torus");
  const BinaryEncodingBytes fast = WriteFast(torus);
  const BinaryEncodingBytes adaptive = Write(torus);
  const BinaryEncodingBytes grid = WriteFast(DecimalTorus());
  // Offsets taken from the undamaged payload. They hold for `grid` only, so the cases that use
  // `layout` all have it as their base.
  const StandAlone layout = LayoutOf(PayloadOf(grid, Which::Vertices, 1));
  ASSERT_EQ(PayloadOf(grid, Which::Vertices, 1)[layout.axes[0]], 1);  // x on a decimal grid
  // The size of the symbols section sets how many symbols may be stated, so the two cases at that
  // bound work it out from the actual size.
  const size_t symbolsSize = PayloadOf(fast, Which::Clers, 7).size();
  struct Case {
    const char* name;
    // A pointer to one of the sets above, copied before it is edited, so no case sees the damage
    // of another.
    const BinaryEncodingBytes* base;
    std::function<void(BinaryEncodingBytes&)> edit;
    Expected status;
    // A prefix of the expected reason, as some messages go on with figures. It tells apart the
    // many failures that share one code and file.
    std::string reason;
  };
  // Wraps an edit of one payload as an edit of the files, finding the section and sealing
  // afterwards. The edit is captured by value because the lambda passed in is gone by the time the
  // case runs.
  auto symbols = [](std::function<void(std::vector<uint8_t>&)> edit) {
    return [edit](BinaryEncodingBytes& f) { EditSection(f, Which::Clers, 7, edit); };
  };
  auto positions = [](std::function<void(std::vector<uint8_t>&)> edit) {
    return [edit](BinaryEncodingBytes& f) { EditSection(f, Which::Vertices, 1, edit); };
  };
  const std::string pastTheEnd = "coded symbols run past the end or use an empty table";
  const std::string badStart = "the symbols' first coder state is out of range";
  const Case cases[] = {
      {"symbols a byte short", &fast, symbols([](auto& p) { p.pop_back(); }), kBadClers, pastTheEnd},
      {"a byte after the symbols", &fast, symbols([](auto& p) { p.push_back(0); }), kBadClers,
       "coded symbols end before the section does"},
      {"a symbol row over six symbols", &fast, symbols([](auto& p) { p[0] = 6; }), kBadClers, "bad symbol table"},
      {"symbol rows only", &fast, symbols([](auto& p) { p.resize(RowsEnd(p, 0, 25)); }), kBadClers, pastTheEnd},
      {"a first state of 2^31 or more", &fast, symbols([](auto& p) { p[RowsEnd(p, 0, 25)] |= 0x80; }), kBadClers,
       badStart},
      {"a first state below 2^23", &fast, symbols([](auto& p) {
         // The stream follows 25 table rows and opens with the state, highest byte first. Clearing
         // the first byte and the top bit of the second leaves at most 0x007FFFFF, just under
         // 2^23.
         const size_t at = RowsEnd(p, 0, 25);
         p[at] = 0;
         p[at + 1] &= 0x7F;
       }),
       kBadClers, badStart},
      {"both symbols sections", &fast,
       [&](BinaryEncodingBytes& f) {
         // The adaptive symbols are valid in themselves and are added after the fast ones. The
         // file is refused because it would be unclear which of the two to decode.
         std::vector<Section> sections = SectionsOf(f.Clers);
         sections.push_back(Section{3, PayloadOf(adaptive, Which::Clers, 3)});
         SetSections(f.Clers, sections);
         binary::SealBinaryFiles(f);
       },
       kBadClers, "two symbols sections"},
      {"a coded count above what the symbols hold", &fast,
       [&](BinaryEncodingBytes& f) {
         // The reader allows 175 symbols for each byte of the section plus 16 bytes more. For a
         // section of 100 bytes that is 175 * 116 = 20300, so 20301 is the first count refused,
         // before any symbol is decoded.
         EditSection(f, Which::Clers, 1, [&](auto& p) { SetVarint(p, 2, 175 * (symbolsSize + 16) + 1); });
       },
       kBadClers, "coded symbol count " + std::to_string(175 * (symbolsSize + 16) + 1) + " exceeds"},
      {"the most coded symbols the section may hold", &fast,
       [&](BinaryEncodingBytes& f) {
         // Exactly at the bound, so the count passes and the failure comes from the stream
         // instead. Together with the case before, this pins the bound from both sides.
         EditSection(f, Which::Clers, 1, [&](auto& p) { SetVarint(p, 2, 175 * (symbolsSize + 16)); });
       },
       kBadClers, pastTheEnd},
      {"an unknown predictor", &grid, positions([&](auto& p) { p[layout.predictor] = 3; }), kBadVertices,
       "unknown predictor"},
      {"significant digits with the stand-alone predictor", &grid,
       positions([&](auto& p) { p[layout.axes[0] + 2] = 3; }), kBadVertices,
       "significant digits in a stand-alone decimal grid"},
      {"an off-grid value on a float-bits axis", &grid, positions([&](auto& p) {
         // An axis of float bits has no parameters, so the two bytes that followed the decimal
         // kind are taken out as well. Left in, they would be read as the next axis and another
         // failure would come first.
         p[layout.axes[0]] = 0;
         p.erase(p.begin() + static_cast<std::ptrdiff_t>(layout.axes[0] + 1),
                 p.begin() + static_cast<std::ptrdiff_t>(layout.axes[0] + 3));
       }),
       kBadVertices, "an off-grid value on a float-bits axis"},
      {"a length row over 67 symbols", &grid, positions([&](auto& p) { p[layout.rows] = 67; }), kBadVertices,
       "bad length table"},
      {"a coded size beyond the section", &grid, positions([&](auto& p) {
         // All that follows the size field, plus one: for a payload of 300 bytes with the stream
         // at 100 this is 201, the smallest size that does not fit.
         const size_t beyond = p.size() - layout.stream + 1;
         for (int i = 0; i < 4; ++i) p[layout.size + i] = static_cast<uint8_t>(beyond >> (8 * i));
       }),
       kBadVertices, "coded size exceeds the section"},
      {"a coded size one short", &grid, positions([&](auto& p) { --p[layout.size]; }), kBadVertices,
       "coded positions run past the end or use an empty table"},
      {"a byte after the plain bits", &grid, positions([](auto& p) { p.push_back(0); }), kBadVertices,
       "coded positions end before the section does"},
  };
  for (const Case& k : cases) {
    BinaryEncodingBytes files = *k.base;
    k.edit(files);
    const Decodes d = DecodeEveryWay(files);
    EXPECT_EQ(KindOf(d.read), k.status) << k.name << ": " << Describe(d.read);
    // The reason from the conversion path is compared with the case; the other two paths are then
    // held to that reason in full.
    EXPECT_EQ(d.read.Reason.substr(0, k.reason.size()), k.reason) << k.name;
    // Every decode path: the same failure, at the same place.
    for (const Status* status : {&d.table, &d.directory}) {
      EXPECT_EQ(KindOf(*status), k.status) << k.name << ": " << Describe(*status);
      EXPECT_EQ(status->Reason, d.read.Reason) << k.name;
      // The offset must match too, although the paths decode in different orders and on different
      // threads.
      EXPECT_EQ(status->Offset, d.read.Offset) << k.name;
    }
  }
}

// Where a static symbols payload's rows end: parent and child overrides
// (a count, then per row a gap and the row), then the reach row.
size_t StaticRowsEnd(const std::vector<uint8_t>& bytes) {
  // A static row begins with a bit mask of its symbols, not with a count. Frequencies follow for
  // the symbols in the mask except the highest one.
  auto row = [&](size_t at) {
    uint64_t mask, v;
    at = GetVarint(bytes, at, mask);
    // Goes on only while a higher symbol remains, which leaves out the last. For mask 5, symbols 0
    // and 2, one frequency is read: at 0 a higher bit remains, at 1 the bit is clear, and at 2
    // nothing is left above. The limit of 63 keeps the shift within the 64 bits.
    for (int s = 0; s < 63 && (mask >> (s + 1)) != 0; ++s) {
      if ((mask >> s) & 1) at = GetVarint(bytes, at, v);
    }
    return at;
  };
  size_t at = 0;
  // Parent level first, then child level. The gap is read before each row and only passed over,
  // since the position of the next field does not depend on its value.
  for (int level = 0; level < 2; ++level) {
    uint64_t n, gap;
    at = GetVarint(bytes, at, n);
    for (uint64_t k = 0; k < n; ++k) at = row(GetVarint(bytes, at, gap));
  }
  return row(at);
}

TEST(StaticForm, MalformedFilesGiveTheirFailure) {
  const EncodedMesh torus = ReadExample("torus");
  const BinaryEncodingBytes coded = WriteStatic(torus);
  const BinaryEncodingBytes adaptive = Write(torus);
  const std::vector<uint8_t> payload = PayloadOf(coded, Which::Clers, 9);
  // Where the coder's state begins. Without it the cases could not tell damage to the tables from
  // damage to the stream.
  const size_t streamAt = StaticRowsEnd(payload);
  // The state takes four bytes, so this makes sure that there is coded data behind it for the
  // byte-by-byte damage at the end.
  ASSERT_LT(streamAt + 4, payload.size());
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;  // of section 9's payload
    std::string reason;
    // Expected place of the failure, counted from the start of the payload. `check` compares it
    // with the offset in the file, so the payload's own start is added before the call.
    int64_t at;  // into the payload
  };
  auto prepend = [](std::vector<uint8_t> bytes) {
    return [bytes](std::vector<uint8_t>& p) {
      // The parent override count becomes 1, with the row given.
      p.erase(p.begin());
      // Count 1, then the gap and the row as given, and behind them the rest of the payload. The
      // gap is therefore at 1 and the row at 2, which are the places the cases expect. {0, 3,
      // 0xF1, 0x1F} states the frequency 0x71 + (0x1F << 7) = 4081, one above the limit.
      std::vector<uint8_t> head = {1};
      head.insert(head.end(), bytes.begin(), bytes.end());
      p.insert(p.begin(), head.begin(), head.end());
    };
  };
  // The edits remove exactly one byte, so the count has to be the single byte 0 with no rows
  // behind it.
  ASSERT_EQ(payload[0], 0);  // the torus keeps the default parent rows
  const Case cases[] = {
      {"more parent rows than parents", [](auto& p) { p[0] = 73; }, "bad count of table rows", 0},
      {"a parent index past the parents", prepend({72, 3, 0x80, 0x10}), "table row index out of range", 1},
      {"a row of one symbol", prepend({0, 1}), "bad symbol table row", 2},
      {"a frequency above 4080", prepend({0, 3, 0xF1, 0x1F}), "bad symbol table row", 2},
      {"a frequency of 0", prepend({0, 3, 0}), "bad symbol table row", 2},
      {"a mask outside the symbols", prepend({0, 0x20}), "bad symbol table row", 2},
      {"a row cut short",
       [](auto& p) {
         // Count 1, gap 0, mask 3, and then nothing: the frequency that symbol 0 must have is
         // missing. The payload ends inside the row, so the row's start is reported.
         p.assign({1, 0, 3});
       },
       "bad symbol table row", 2},
      {"rows only", [&](auto& p) { p.resize(streamAt); }, "the symbols' stream is shorter than its state",
       static_cast<int64_t>(streamAt)},
      {"a first state of 2^31 or more", [&](auto& p) { p[streamAt] |= 0x80; },
       "the symbols' first coder state is out of range", static_cast<int64_t>(streamAt)},
      {"a first state below 2^23", [&](auto& p) { p[streamAt] = 0, p[streamAt + 1] = 0x7F; },
       "the symbols' first coder state is out of range", static_cast<int64_t>(streamAt)},
      {"a byte after the symbols", [](auto& p) { p.push_back(0); }, "coded symbols end before the section does",
       static_cast<int64_t>(payload.size())},
  };
  // An `at` of -1 means that the place is not part of the case. It is still compared between the
  // decode paths.
  auto check = [](const char* name, const BinaryEncodingBytes& files, const std::string& reason, int64_t at) {
    const Decodes d = DecodeEveryWay(files);
    EXPECT_EQ(KindOf(d.read), kBadClers) << name << ": " << Describe(d.read);
    EXPECT_EQ(d.read.Reason.substr(0, reason.size()), reason) << name << ": " << Describe(d.read);
    if (at >= 0) EXPECT_EQ(d.read.Offset, at) << name;
    // Every decode path: the same failure, at the same place.
    for (const Status* status : {&d.table, &d.directory}) {
      EXPECT_EQ(KindOf(*status), kBadClers) << name << ": " << Describe(*status);
      EXPECT_EQ(status->Reason, d.read.Reason) << name;
      EXPECT_EQ(status->Offset, d.read.Offset) << name;
    }
  };
  // Read from the undamaged file to learn where the coded payload starts. The edits keep that
  // start valid as long as the section's size still takes as many bytes as before.
  binary::BinaryClers clers;
  ASSERT_TRUE(binary::ReadBinaryClers(coded.Clers, clers).Ok());
  for (const Case& k : cases) {
    BinaryEncodingBytes files = coded;
    EditSection(files, Which::Clers, 9, k.edit);
    check(k.name, files, k.reason, k.at < 0 ? -1 : static_cast<int64_t>(clers.CodedOffset) + k.at);
  }
  const size_t size = payload.size();
  BinaryEncodingBytes both = coded;
  std::vector<Section> sections = SectionsOf(both.Clers);
  // The same mixture as in the fast form's test: no more than one section may hold the symbols,
  // whichever coding they use.
  sections.push_back(Section{3, PayloadOf(adaptive, Which::Clers, 3)});
  SetSections(both.Clers, sections);
  binary::SealBinaryFiles(both);
  check("both symbols sections", both, "two symbols sections", -1);
  BinaryEncodingBytes over = coded;
  // The static form has its own bound, 1417 symbols for each byte of the section plus 16. One more
  // than the bound is refused from the counts alone.
  EditSection(over, Which::Clers, 1, [&](auto& p) { SetVarint(p, 2, 1417 * (size + 16) + 1); });
  check("a coded count above what the section holds", over,
        "coded symbol count " + std::to_string(1417 * (size + 16) + 1) + " exceeds", -1);
  // Any damage in the stream is refused (which reason depends on where the
  // decode first goes wrong), never decoded into a table.
  for (size_t at = streamAt; at < size; ++at) {
    BinaryEncodingBytes files = coded;
    EditSection(files, Which::Clers, 9, [&](auto& p) { p[at] ^= 0x24; });
    const Decodes d = DecodeEveryWay(files);
    EXPECT_FALSE(d.read.Ok()) << at;
    EXPECT_FALSE(d.table.Ok()) << at;
    EXPECT_FALSE(d.directory.Ok()) << at;
  }
}

// Which failure wins when a fast file holds several, on every decode path:
// the counts, then a symbol stream that is not valid (whatever its symbols
// did to the connectivity), then the connectivity, then the positions. Files
// whose parts come from either coding decode alike.
TEST(FastForm, TheMostCompressiblePositionsStillFitTheReadersBound) {
  // Equal points cost each coordinate one most-likely symbol: the densest
  // payload the stand-alone coder writes.
  for (const int64_t count : {int64_t{1}, int64_t{2000000}}) {
    // No connectivity is passed, with null tables and no triangles. The stand-alone coding
    // predicts without it, which is what allows these calls.
    const std::vector<Point3> points(static_cast<size_t>(count), Point3{0.5f, 0.5f, 0.5f});
    std::vector<uint8_t> payload;
    binary::EncodePositions(points.data(), count, nullptr, nullptr, 0, 0, true, payload, nullptr);
    // MaxPositions is the reader's limit on the stated count for a payload of this size, there to
    // refuse huge counts early. If it were too low, the reader would refuse files that the writer
    // makes. One point tests the fixed cost of the payload, two million the cost per point.
    EXPECT_LE(count, binary::MaxPositions(payload.size())) << count;
  }
}

// The fixed-table positions against the adaptive ones on the same tables
// and axes: every value on a grid back bit for bit, an unseen vertex
// (a TMESH's added one) given the same value by both.
TEST(FixedPositions, ComeBackAsTheAdaptiveCodingGivesThem) {
  const EncodedMesh torus = ReadExample("torus");
  CornerTable table;
  ASSERT_TRUE(Decode(torus, table).Ok());
  const int64_t count = static_cast<int64_t>(torus.Positions.size());
  std::mt19937 random(7);
  // Four kinds of positions from one mesh; 3 matches no branch and gives the torus unchanged. The
  // generator is shared by reference, so the values depend on the order in which the cases ask for
  // their sets.
  auto sets = [&](int which) {
    std::vector<Point3> p = torus.Positions;
    for (size_t i = 0; i < p.size(); ++i) {
      float* xyz = &p[i].x;
      for (int a = 0; a < 3; ++a) {
        if (which == 0) {
          // Any bits, specials included.
          xyz[a] = std::bit_cast<float>(static_cast<uint32_t>(random()));
        } else if (which == 1) {
          // Three significant digits over six decades, some off any grid.
          const int exponent = static_cast<int>(random() % 6) - 3;
          // A whole number from 100 to 999 times a power of ten from -3 to 2: 457 and -2 give
          // 4.57. The magnitudes vary from point to point, so a fixed number of decimals does not
          // suit them.
          xyz[a] = static_cast<float>((100 + static_cast<int>(random() % 900)) * std::pow(10.0, exponent));
          // About one value in fifty has no short decimal form, which makes both codings switch to
          // exact bits in the middle of the grid values.
          if (random() % 50 == 0) xyz[a] = 1.0f / 3.0f;
        } else if (which == 2) {
          // The torus's own values on a two-decimal grid.
          xyz[a] = std::round(xyz[a] * 100.0f) / 100.0f;
        }
      }
    }
    return p;
  };
  struct Case {
    const char* name;
    std::vector<Point3> positions;
    int quantizeBits;
    bool unseen;
  };
  const Case cases[] = {
      {"float bits", sets(0), 0, false},
      {"significant digits", sets(1), 0, false},
      {"two decimals", sets(2), 0, false},
      {"the torus", sets(3), 0, false},
      {"the torus at 12 bits", sets(3), 12, false},
      {"unseen vertices", sets(2), 0, true},
      {"unseen, quantized", sets(3), 10, true},
  };
  // One vertex in five is marked, beginning with 3, then 8 and 13. The first three are left
  // unmarked.
  std::vector<uint8_t> unseen(static_cast<size_t>(count), 0);
  for (size_t i = 3; i < unseen.size(); i += 5) unseen[i] = 1;
  // Only says which file, and from what offset, a failure should be reported for; the payload here
  // was never in a file.
  const binary::FilePart part{"vertices.txt", 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 holds what the adaptive coding gave and index 1 what the fixed tables gave. They are
    // compared once both have been decoded.
    std::vector<Point3> back[2];
    for (const binary::FixedTables tables : {binary::FixedTables::Never, binary::FixedTables::Always}) {
      std::vector<uint8_t> payload;
      binary::EncodePositions(c.positions.data(), count, table.Vertices.data(), table.Opposites.data(),
                              table.TriangleCount(), c.quantizeBits, false, payload, nullptr,
                              c.unseen ? unseen.data() : nullptr, tables);
      const bool fixed = tables == binary::FixedTables::Always;
      ASSERT_FALSE(payload.empty());
      // Makes sure that the payload is in the coding asked for. If both rounds came out in the
      // same one, the comparison would prove nothing.
      EXPECT_EQ(binary::ResidualsFirst(payload.data(), payload.size()), fixed);
      std::vector<Point3>& out = back[fixed ? 1 : 0];
      // Filled with zeros before the decode, so a vertex the decoder left out would not keep a
      // value from the round before.
      out.assign(c.positions.size(), Point3{});
      const Status status = binary::DecodePositions(payload.data(), payload.size(), count, table.Vertices.data(),
                                                    table.Opposites.data(), table.TriangleCount(), out.data(), part);
      ASSERT_TRUE(status.Ok()) << Describe(status);
    }
    // Covers unseen vertices and quantized values as well: the two codings have to agree there
    // too, though neither need match the input.
    EXPECT_TRUE(SameBits(back[0], back[1]));
    // Only lossless cases can be compared with the input, and an unseen vertex is left out because
    // its own value is not kept: both codings put one of their own in its place.
    if (c.quantizeBits == 0) {
      for (size_t i = 0; i < c.positions.size(); ++i) {
        if (c.unseen && unseen[i]) continue;
        EXPECT_EQ(std::memcmp(&back[1][i], &c.positions[i], sizeof(Point3)), 0) << i;
      }
    }
  }
}

TEST(FixedPositions, TheMostCompressiblePositionsStillFitTheReadersBound) {
  for (const int64_t count : {int64_t{1}, int64_t{2000000}}) {
    const std::vector<Point3> points(static_cast<size_t>(count), Point3{0.5f, 0.5f, 0.5f});
    std::vector<uint8_t> payload;
    binary::EncodePositions(points.data(), count, nullptr, nullptr, 0, 0, false, payload, nullptr, nullptr,
                            binary::FixedTables::Always);
    // Confirms the coding first, because the bound is tested for this payload's density and not
    // for that of the stand-alone form.
    ASSERT_TRUE(binary::ResidualsFirst(payload.data(), payload.size()));
    EXPECT_LE(count, binary::MaxPositions(payload.size())) << count;
  }
}

// The parts of a fixed-table positions section's payload.
struct FixedLayout {
  // Offsets again, as in StandAlone, with one field more: `layout` is where the three bytes of the
  // context layout begin, before the rows.
  size_t predictor = 0, axes[3] = {0, 0, 0}, layout = 0, rows = 0, size = 0, stream = 0, plain = 0;
};

FixedLayout FixedLayoutOf(const std::vector<uint8_t>& payload) {
  // Follows the same path as LayoutOf up to the end of the axes. There the layout bytes say how
  // many table rows come next, where the stand-alone form has a fixed number.
  FixedLayout l;
  uint64_t count;
  l.predictor = GetVarint(payload, 0, count);
  size_t at = l.predictor + 1;
  for (size_t& axis : l.axes) {
    axis = at;
    at += 1 + (payload.at(at) == 1 ? 2 : payload.at(at) == 2 ? 13 : 0);
  }
  l.layout = at;
  // The three bytes are the first class, the number of classes and the context source, in that
  // order.
  l.rows = at + 3;
  // Source bit 2: one row set for the three axes.
  const size_t classes = payload.at(at + 1);
  // With four classes, a shared set has 4 + 1 = 5 rows, while separate sets for the three axes
  // have 3 * 4 + 3 = 15. A wrong number here would put `size`, and what follows it, at the wrong
  // place.
  l.size = RowsEnd(payload, l.rows, (payload.at(at + 2) & 4) != 0 ? classes + 1 : 3 * classes + 3);
  uint32_t coded = 0;
  for (int i = 0; i < 4; ++i) coded |= uint32_t{payload.at(l.size + i)} << (8 * i);
  l.stream = l.size + 4;
  l.plain = l.stream + coded;
  return l;
}

// Every context source the layout byte names, pinned in turn (the writer
// picks one by size, so a mesh alone would not reach each), gives back
// what the adaptive coding gives.
TEST(FixedPositions, EveryContextSourceComesBack) {
  const EncodedMesh torus = ReadExample("torus");
  CornerTable table;
  ASSERT_TRUE(Decode(torus, table).Ok());
  const int64_t count = static_cast<int64_t>(torus.Positions.size());
  // Starts as a copy only to have the right length; the loop below replaces all three coordinates
  // of each point.
  std::vector<Point3> digits = torus.Positions;
  std::mt19937 random(11);
  for (Point3& p : digits) {
    // Three significant digits: steps, unaligned marks and off-grid values.
    for (float* x : {&p.x, &p.y, &p.z}) {
      *x = static_cast<float>((100 + static_cast<int>(random() % 900)) * std::pow(10.0, random() % 4 - 2.0));
      // About one value in forty is put off the grid, so each context source also meets marks for
      // exact bits.
      if (random() % 40 == 0) *x = 1.0f / 3.0f;
    }
  }
  struct Case {
    const char* name;
    const std::vector<Point3>* positions;
    int quantizeBits;
  };
  const Case cases[] = {{"the torus", &torus.Positions, 0},
                        {"significant digits", &digits, 0},
                        {"the torus at 12 bits", &torus.Positions, 12}};
  const binary::FilePart part{"vertices.txt", 0};
  for (const Case& c : cases) {
    // The adaptive coding's decode serves as the measure, not the input, because the 12-bit case
    // does not give back its input.
    std::vector<uint8_t> adaptive;
    binary::EncodePositions(c.positions->data(), count, table.Vertices.data(), table.Opposites.data(),
                            table.TriangleCount(), c.quantizeBits, false, adaptive, nullptr, nullptr,
                            binary::FixedTables::Never);
    std::vector<Point3> expected(c.positions->size());
    ASSERT_TRUE(binary::DecodePositions(adaptive.data(), adaptive.size(), count, table.Vertices.data(),
                                        table.Opposites.data(), table.TriangleCount(), expected.data(), part)
                    .Ok());
    // The header (predictor and axes) as the writer puts it.
    std::vector<uint8_t> fixed;
    binary::EncodePositions(c.positions->data(), count, table.Vertices.data(), table.Opposites.data(),
                            table.TriangleCount(), c.quantizeBits, false, fixed, nullptr, nullptr,
                            binary::FixedTables::Always);
    // FixedLayoutOf expects the payload of a whole section, which opens with the vertex count.
    // EncodePositions does not write that count, so a single byte 0 stands in for it.
    std::vector<uint8_t> section{0};
    section.insert(section.end(), fixed.begin(), fixed.end());
    // The 1 takes the added byte off again. With three decimal axes the layout is at 11 in
    // `section`, so the header, one predictor byte and nine for the axes, is 10 bytes long in
    // `fixed`.
    const size_t headerSize = FixedLayoutOf(section).layout - 1;
    // EncodeFixed works from choices already made, such as the grids of the axes. They are made
    // here from the same input as for `fixed`, so that they agree with the header copied from it.
    const binary::PositionsChoice choice =
        binary::ChoosePositionsCoding(c.positions->data(), count, table.Vertices.data(), table.Opposites.data(),
                                      table.TriangleCount(), c.quantizeBits, false);
    // The values 0, 1 and 2 are the sources with a set of rows per axis, and 4, 5 and 6 are the
    // same with bit 2 set for shared rows. 3 and 7 are missing because the reader refuses them.
    for (const int source : {0, 1, 2, 4, 5, 6}) {
      SCOPED_TRACE(std::string(c.name) + ", source " + std::to_string(source));
      std::vector<uint8_t> payload(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(headerSize));
      // Adds its part behind the header already in `payload`. The number of prediction terms has
      // to follow the predictor byte in that header, since the decoder takes it from there; with
      // another number the residuals would be added to other predictions.
      binary::EncodeFixed(c.positions->data(), count, table.Vertices.data(), table.Opposites.data(),
                          table.TriangleCount(), choice, fixed[0] == binary::kFixedOne ? 1 : binary::kMaxTerms, payload,
                          nullptr, nullptr, source);
      // Shows that the source asked for was really used. It is the third of the layout bytes,
      // right behind the header.
      ASSERT_EQ(payload.at(headerSize + 2), source);
      std::vector<Point3> back(c.positions->size());
      const Status status = binary::DecodePositions(payload.data(), payload.size(), count, table.Vertices.data(),
                                                    table.Opposites.data(), table.TriangleCount(), back.data(), part);
      ASSERT_TRUE(status.Ok()) << Describe(status);
      EXPECT_TRUE(SameBits(back, expected));
    }
  }
}

TEST(FixedPositions, MalformedSectionsGiveTheirFailure) {
  const BinaryEncodingBytes grid = Write(DecimalTorus(), 0, nullptr, false, binary::FixedTables::Always);
  // The second base, for the one failure that needs a quantized axis. `layout` belongs to `grid`
  // and `q` to this one; they are not interchangeable.
  const BinaryEncodingBytes quantized = Write(ReadExample("torus"), 12, nullptr, false, binary::FixedTables::Always);
  const std::vector<uint8_t> gridPayload = PayloadOf(grid, Which::Vertices, 1);
  const FixedLayout layout = FixedLayoutOf(gridPayload);
  const FixedLayout q = FixedLayoutOf(PayloadOf(quantized, Which::Vertices, 1));
  // These three checks guard the edits below, which assume a decimal x axis in one file, a
  // quantized one in the other, and a predictor of the fixed-table coding.
  ASSERT_EQ(gridPayload[layout.axes[0]], 1);  // x on a decimal grid
  ASSERT_TRUE(gridPayload[layout.predictor] == binary::kFixedMean ||
              gridPayload[layout.predictor] == binary::kFixedOne);
  ASSERT_EQ(PayloadOf(quantized, Which::Vertices, 1)[q.axes[0]], 2);
  struct Case {
    const char* name;
    const BinaryEncodingBytes* base;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string reason;
  };
  const std::string pastTheEnd = "coded positions run past the end or use an empty table";
  const Case cases[] = {
      {"an unknown predictor", &grid, [&](auto& p) { p[layout.predictor] = 6; }, "unknown predictor"},
      {"the axes only", &grid, [&](auto& p) { p.resize(layout.layout + 2); }, "truncated context layout"},
      {"no context class", &grid, [&](auto& p) { p[layout.layout + 1] = 0; }, "bad context layout"},
      {"seventeen context classes", &grid, [&](auto& p) { p[layout.layout + 1] = 17; }, "bad context layout"},
      {"a first class past the last", &grid, [&](auto& p) { p[layout.layout] = 58; }, "bad context layout"},
      {"an unknown context source", &grid, [&](auto& p) { p[layout.layout + 2] = 3; }, "bad context layout"},
      {"an unknown shared context source", &grid, [&](auto& p) { p[layout.layout + 2] = 7; }, "bad context layout"},
      {"an unknown context source flag", &grid, [&](auto& p) { p[layout.layout + 2] = 8; }, "bad context layout"},
      {"a residual row over 115 symbols", &grid, [&](auto& p) { p[layout.rows] = 115; }, "bad residual table"},
      {"rows cut short", &grid, [&](auto& p) { p.resize(layout.size - 1); }, "bad residual table"},
      {"an off-grid value on a float-bits axis", &grid,
       [&](auto& p) {
         // As in the fast form's test, the kind becomes float bits and its two parameter bytes go
         // with it, so that the following axes are still read correctly.
         p[layout.axes[0]] = 0;
         p.erase(p.begin() + static_cast<std::ptrdiff_t>(layout.axes[0] + 1),
                 p.begin() + static_cast<std::ptrdiff_t>(layout.axes[0] + 3));
       },
       "an off-grid value on a float-bits axis"},
      {"a coded size beyond the section", &grid,
       [&](auto& p) {
         // One byte more than there is behind the size field, the smallest excess the reader has
         // to notice.
         const size_t beyond = p.size() - layout.stream + 1;
         for (int i = 0; i < 4; ++i) p[layout.size + i] = static_cast<uint8_t>(beyond >> (8 * i));
       },
       "coded size exceeds the section"},
      {"a coded size one short", &grid, [&](auto& p) { --p[layout.size]; }, pastTheEnd},
      {"a first state of 2^31 or more", &grid, [&](auto& p) { p[layout.stream] |= 0x80; },
       "the positions' first coder state is out of range"},
      {"plain bits cut short", &grid, [&](auto& p) { p.resize(layout.plain + (p.size() - layout.plain) / 2); },
       pastTheEnd},
      {"a byte after the plain bits", &grid, [](auto& p) { p.push_back(0); },
       "coded positions end before the section does"},
      // Found only once the connectivity is known.
      {"a quantized grid of one bit", &quantized, [&](auto& p) { p[q.axes[0] + 1] = 1; }, "coordinate off its grid"},
  };
  for (const Case& k : cases) {
    BinaryEncodingBytes files = *k.base;
    EditSection(files, Which::Vertices, 1, k.edit);
    const Decodes d = DecodeEveryWay(files);
    EXPECT_EQ(KindOf(d.read), kBadVertices) << k.name << ": " << Describe(d.read);
    // Only the start of the reason is compared, and only for this path; the loop below requires
    // the others to give the whole of it.
    EXPECT_EQ(d.read.Reason.substr(0, k.reason.size()), k.reason) << k.name;
    // Every decode path (the directory's decodes the residuals on its second
    // thread): the same failure, at the same place.
    for (const Status* status : {&d.table, &d.directory}) {
      EXPECT_EQ(KindOf(*status), kBadVertices) << k.name << ": " << Describe(*status);
      EXPECT_EQ(status->Reason, d.read.Reason) << k.name;
      EXPECT_EQ(status->Offset, d.read.Offset) << k.name;
    }
  }
}

TEST(FastForm, FailuresComeInTheirOrder) {
  const EncodedMesh torus = ReadExample("torus");
  const BinaryEncodingBytes fast = WriteFast(torus);
  const BinaryEncodingBytes adaptive = Write(torus);
  const std::string expectedFile = TextMeshFile(torus);
  const std::vector<uint8_t> symbols = PayloadOf(fast, Which::Clers, 7);
  // Behind the 25 rows of symbol tables. Damage placed by this offset leaves the tables valid.
  const size_t streamAt = RowsEnd(symbols, 0, 25);
  auto damageSymbols = [&](BinaryEncodingBytes& f) {
    // The byte halfway between the start of the stream and its end: tables and first state stay
    // good, the early symbols decode correctly, and the error shows only when decoding is well
    // under way.
    EditSection(f, Which::Clers, 7, [&](auto& p) { p[(streamAt + p.size()) / 2] ^= 0x5A; });
  };
  auto damagePositions = [](BinaryEncodingBytes& f) {
    // A byte too many: the points themselves still decode, and the fault is known only at the end
    // of the section.
    EditSection(f, Which::Vertices, 1, [](auto& p) { p.push_back(1); });
  };
  auto vertexCount = [](uint64_t count) {
    return [count](BinaryEncodingBytes& f) {
      // Changes what is stated and not what is coded, so the count can disagree with the symbols,
      // the positions or both.
      EditSection(f, Which::Vertices, 1, [&](auto& p) { SetVarint(p, 0, count); });
    };
  };
  // A pair offered at a corner the decode never reaches: the symbols run out.
  auto badHandle = [](BinaryEncodingBytes& f) {
    // One pair whose first varint is 0x40 + (4 << 7) + (0x3D << 14) = 1,000,000, far beyond the
    // corners of this small mesh.
    EditSection(f, Which::Handles, 1, [](auto& p) { p = {1, 0xC0, 0x84, 0x3D, 0}; });
  };

  // The damaged stream's symbols alone would fail the decode otherwise.
  {
    // Establishes what the cases rest on: the damaged symbols must also break the connectivity,
    // and with a code other than InvalidFile. Only then does kBadClers in the cases show that the
    // stream's own failure was preferred.
    BinaryEncodingBytes files = fast;
    damageSymbols(files);
    const std::vector<uint8_t> damaged = PayloadOf(files, Which::Clers, 7);
    binary::FastSymbolDecoder decoder(damaged);
    // A copy of the torus, so that it has the right number of symbols to decode into and good
    // handles and positions. Only the symbols are overwritten.
    EncodedMesh garbage = torus;
    decoder.Decode(garbage.Symbols.data(), static_cast<int64_t>(garbage.Symbols.size()));
    ASSERT_NE(garbage.Symbols, torus.Symbols);
    CornerTable table;
    const Status status = Decode(garbage, table);
    ASSERT_FALSE(status.Ok());
    ASSERT_NE(status.Code, ErrorCode::InvalidFile);
  }

  struct Case {
    const char* name;
    const BinaryEncodingBytes* base;
    // Applied in the order given to the same copy. Each edit seals the files when it is done, so a
    // second one starts from a consistent set.
    std::vector<std::function<void(BinaryEncodingBytes&)>> edits;
    // The failure that has to win. For most cases it is a bare error code turned into an Expected,
    // with no file.
    Expected code;
  };
  const Case cases[] = {
      {"damaged symbols", &fast, {damageSymbols}, kBadClers},
      {"damaged symbols and too few vertices for the fan",
       &fast,
       {damageSymbols, vertexCount(2)},
       ErrorCode::NotEnoughVertices},
      {"damaged symbols and positions", &fast, {damageSymbols, damagePositions}, kBadClers},
      {"damaged symbols and a bad handle", &fast, {damageSymbols, badHandle}, kBadClers},
      {"a bad handle and damaged positions", &fast, {badHandle, damagePositions}, ErrorCode::NotEnoughClers},
      {"a vertex short for the symbols, positions of the count",
       &fast,
       {vertexCount(torus.Positions.size() - 1)},
       ErrorCode::NotEnoughVertices},
      {"damaged positions", &fast, {damagePositions}, kBadVertices},
      {"fast symbols, adaptive positions",
       &fast,
       {[&](BinaryEncodingBytes& f) {
         // Both files come from the same mesh but from different writes, so sealing has to make
         // them one set again. Without it they would be refused as different encodings.
         f.Vertices = adaptive.Vertices;
         binary::SealBinaryFiles(f);
       }},
       ErrorCode::None},
      {"adaptive symbols, stand-alone positions",
       &adaptive,
       {[&](BinaryEncodingBytes& f) {
         f.Vertices = fast.Vertices;
         binary::SealBinaryFiles(f);
       }},
       ErrorCode::None},
      {"adaptive symbols, damaged stand-alone positions",
       &adaptive,
       {[&](BinaryEncodingBytes& f) {
         // Needs no seal of its own, since damagePositions seals as part of its edit, and by then
         // the vertices have been exchanged.
         f.Vertices = fast.Vertices;
         damagePositions(f);
       }},
       kBadVertices},
      {"the last symbols in the tail",
       &fast,
       {[&](BinaryEncodingBytes& f) {
         // The writer never makes such a fast file, so it is built here: all symbols but the last
         // three in the stream, those three in the tail.
         const size_t n = torus.Symbols.size() - 3;
         std::vector<uint8_t> coded, tail;
         binary::EncodeFastSymbols(std::span(torus.Symbols).first(n), coded);
         for (size_t i = n; i < torus.Symbols.size(); ++i) {
           // The tail stores one byte per symbol, its code, without any entropy coding.
           tail.push_back(static_cast<uint8_t>(binary::SymbolCode(torus.Symbols[i])));
         }
         std::vector<Section> sections = SectionsOf(f.Clers);
         // In section 1 the varints are type, fan size, coded count and tail count, so indexes 2
         // and 3 are the two counts. They must add up to the number of symbols and agree with the
         // sections below.
         SetVarint(sections[0].payload, 2, n);
         SetVarint(sections[0].payload, 3, 3);
         // Relies on the order the writer uses, where the symbols section comes second. Its
         // payload is replaced whole, tables included, because the counts behind the tables
         // changed too.
         sections[1].payload = coded;
         sections.push_back(Section{5, tail});
         SetSections(f.Clers, sections);
         binary::SealBinaryFiles(f);
       }},
       ErrorCode::None},
  };
  for (const Case& k : cases) {
    BinaryEncodingBytes files = *k.base;
    for (const auto& edit : k.edits) edit(files);
    const Decodes d = DecodeEveryWay(files);
    // The table in memory is decoded on one thread and sets the measure; the directory decode,
    // with its second thread, must give the same failure however the two threads happen to run.
    EXPECT_EQ(KindOf(d.table), k.code) << k.name << ": " << Describe(d.table);
    EXPECT_EQ(KindOf(d.directory), k.code) << k.name << ": " << Describe(d.directory);
    EXPECT_EQ(d.directory.Reason, d.table.Reason) << k.name;
    EXPECT_EQ(d.directory.Offset, d.table.Offset) << k.name;
    // Needed is compared as well, so a message that states how many were wanted reads the same on
    // both paths.
    EXPECT_EQ(d.directory.Needed, d.table.Needed) << k.name;
    // The conversion's reader agrees.
    // (A decode failure it gives as InvalidConnectivity, with the decode's
    // message.)
    EXPECT_EQ(d.read.Code == ErrorCode::InvalidConnectivity ? k.code : KindOf(d.read), k.code)
        << k.name << ": " << Describe(d.read);
    // Cases that mix the codings are expected to succeed, and then the result has to be complete:
    // the same mesh file and the same plain data as the unmixed torus.
    if (k.code.Code == ErrorCode::None) {
      EXPECT_EQ(d.meshFile, expectedFile) << k.name;
      EXPECT_EQ(d.plain.Symbols, torus.Symbols) << k.name;
      EXPECT_TRUE(SameBits(d.plain.Positions, torus.Positions)) << k.name;
    }
  }
}

// The program on binary files: the same output as the text form, byte for
// byte, and one line per refusal.
class BinaryProgram : public ::testing::Test {
 protected:
  // A new directory for each test, so that files and outputs of one cannot be taken for those of
  // another.
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The example's text form converted into dir_/name.
  std::filesystem::path Convert(const std::string& example, const std::string& name, bool fast = false) {
    EncodedMesh mesh;
    // Goes through the library's public calls, unlike Write, so that the options a user can set
    // are the ones tested. It uses EXPECT because a function that returns a value cannot use
    // ASSERT.
    EXPECT_TRUE(ReadEncodedMesh(std::string(TAVRELON_SOURCE_DIR) + "/examples/" + example, mesh).Ok());
    BinaryEncodingBytes bytes;
    BinaryOptions options;
    options.FastDecode = fast;
    EXPECT_TRUE(EncodeBinary(mesh, bytes, options).Ok());
    const auto out = dir_ / name;
    // Done on each call and harmless if the directory is there already. Converting again under the
    // same name replaces the three files, which the refusal test counts on.
    std::filesystem::create_directories(out);
    EXPECT_TRUE(WriteBinaryEncoding(bytes, out.string()).Ok());
    return out;
  }
  testing::RunResult Run(const std::filesystem::path& in, const std::string& form) {
    // Input, output and form are the program's arguments. The output is named after the form, so a
    // text run and a binary run can be compared, while two runs of the same form write to the same
    // file.
    return testing::Run(TAVRELON_EXE, {in.string(), (dir_ / ("out-" + form)).string(), form});
  }
  std::filesystem::path dir_;
};

TEST_F(BinaryProgram, DecodesToTheTextFormsFile) {
  for (const char* example : {"tetrahedron", "sphere", "torus", "genus3", "patch"}) {
    // The text run comes first, as its output and its file are the measure for both binary codings
    // of the example.
    const auto text = Run(std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples" / example, "ASKII");
    for (const bool fast : {false, true}) {
      const std::string name = example + std::string(fast ? " (fast)" : "");
      const auto binary = Convert(example, name, fast);
      const auto run = Run(binary, "BINARY");
      EXPECT_EQ(run.status, 0) << name;
      // The first line names the form and so has to differ. It is cut off the text run's output,
      // up to and including the first newline, and the rest must be the same.
      EXPECT_EQ(run.out, "FileFormat - BINARY\n" + text.out.substr(text.out.find('\n') + 1)) << name;
      EXPECT_EQ(testing::ReadFile(dir_ / "out-BINARY"), testing::ReadFile(dir_ / "out-ASKII")) << name;
    }
  }
}

// The program's decode of fixed-table positions: residuals on the second
// thread, positions once the connectivity is done.
TEST_F(BinaryProgram, FixedTablePositionsDecodeToTheTextFormsFile) {
  for (const char* example : {"tetrahedron", "sphere", "torus", "genus3", "patch"}) {
    const auto text = Run(std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples" / example, "ASKII");
    // Written through the internal writer because Convert offers only the choice between compact
    // and fast, and this test needs the fixed tables pinned.
    const auto in = dir_ / (example + std::string(" (fixed)"));
    std::filesystem::create_directories(in);
    ASSERT_TRUE(
        WriteBinaryEncoding(Write(ReadExample(example), 0, nullptr, false, binary::FixedTables::Always), in.string())
            .Ok());
    const auto run = Run(in, "BINARY");
    EXPECT_EQ(run.status, 0) << example;
    EXPECT_EQ(run.out, "FileFormat - BINARY\n" + text.out.substr(text.out.find('\n') + 1)) << example;
    EXPECT_EQ(testing::ReadFile(dir_ / "out-BINARY"), testing::ReadFile(dir_ / "out-ASKII")) << example;
  }
}

TEST_F(BinaryProgram, RefusalsAreOneLineAndNoFile) {
  const auto torus = Convert("torus", "torus");
  // A second, valid encoding, from which one file is borrowed to make a set that does not belong
  // together.
  const auto sphere = Convert("sphere", "sphere");
  const std::string clers = testing::ReadFile(torus / "clers.txt");
  struct Row {
    const char* name;
    // Gets the directory of a fresh conversion and may change or remove anything in it.
    std::function<void(const std::filesystem::path&)> spoil;
    // What the program prints after its first line. Whether the mesh type line is part of it shows
    // how far the program came: it is printed once the files' headers and counts can be read,
    // before later failures.
    std::string out;
    bool fast = false;
  };
  // An edit of the files in place, resealed.
  auto edited = [](Which which, uint64_t id, std::function<void(std::vector<uint8_t>&)> edit) {
    return [=](const std::filesystem::path& d) {
      // Reads the three files back as text, turns them into bytes, edits one section and writes
      // them all. Writing all three is needed because sealing changes the headers of the others
      // too.
      BinaryEncodingBytes files;
      const std::string bytes[] = {testing::ReadFile(d / "clers.txt"), testing::ReadFile(d / "vertices.txt"),
                                   testing::ReadFile(d / "handles.txt")};
      files.Clers.assign(bytes[0].begin(), bytes[0].end());
      files.Vertices.assign(bytes[1].begin(), bytes[1].end());
      files.Handles.assign(bytes[2].begin(), bytes[2].end());
      EditSection(files, which, id, edit);
      // An ASSERT inside the lambda leaves only the lambda, so the row still runs, and its failure
      // is reported as well.
      ASSERT_TRUE(WriteBinaryEncoding(files, d.string()).Ok());
    };
  };
  // The torus with fixed-table positions, edited.
  auto fixed = [](std::function<void(std::vector<uint8_t>&)> edit, int quantizeBits = 0) {
    return [=](const std::filesystem::path& d) {
      // Ignores what Convert put there and overwrites it, because Convert cannot make fixed-table
      // positions. The directory is only used as the place to write to.
      BinaryEncodingBytes files =
          Write(ReadExample("torus"), quantizeBits, nullptr, false, binary::FixedTables::Always);
      EditSection(files, Which::Vertices, 1, edit);
      ASSERT_TRUE(WriteBinaryEncoding(files, d.string()).Ok());
    };
  };
  const std::vector<Row> rows = {
      {"missing clers", [](const auto& d) { std::filesystem::remove(d / "clers.txt"); }, "Can not open clers file\n"},
      {"text clers", [](const auto& d) { testing::WriteFile(d / "clers.txt", "MANIFOLD\n3\nE\n"); },
       "Invalid clers file\n"},
      {"truncated vertices",
       [](const auto& d) {
         // Half the file, cut without sealing, so it is the header's check that refuses it.
         const std::string v = testing::ReadFile(d / "vertices.txt");
         testing::WriteFile(d / "vertices.txt", v.substr(0, v.size() / 2));
       },
       "Invalid vertices file\n"},
      {"handles of another encoding",
       [&](const auto& d) {
         // The destination exists already, and copy_file fails on that unless it is told to
         // overwrite.
         std::filesystem::copy_file(sphere / "handles.txt", d / "handles.txt",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "MeshType - MANIFOLD\nFiles of different encodings\n"},
      {"fast symbols, damaged", edited(Which::Clers, 7, [](auto& p) { p[(RowsEnd(p, 0, 25) + p.size()) / 2] ^= 0x5A; }),
       "MeshType - MANIFOLD\nInvalid clers file\n", true},
      {"fast symbols, their tables alone", edited(Which::Clers, 7, [](auto& p) { p.resize(RowsEnd(p, 0, 25)); }),
       "MeshType - MANIFOLD\nInvalid clers file\n", true},
      {"stand-alone positions, a byte too many", edited(Which::Vertices, 1, [](auto& p) { p.push_back(1); }),
       "MeshType - MANIFOLD\nInvalid vertices file\n", true},
      {"fixed-table positions, a byte too many", fixed([](auto& p) { p.push_back(1); }),
       "MeshType - MANIFOLD\nInvalid vertices file\n"},
      {"fixed-table positions, a quantized grid of one bit",
       fixed([](auto& p) { p[FixedLayoutOf(p).axes[0] + 1] = 1; }, 12), "MeshType - MANIFOLD\nInvalid vertices file\n"},
  };
  for (const Row& row : rows) {
    // Uses one directory for all rows and writes all three files again, which undoes what the row
    // before had removed or damaged.
    const auto in = Convert("torus", "spoiled", row.fast);
    row.spoil(in);
    // Without this a file from an earlier run could be mistaken for one the refused run had left
    // behind.
    std::filesystem::remove(dir_ / "out-BINARY");
    const auto run = Run(in, "BINARY");
    // The whole output is compared, so a second message or a stray line would fail. Status and
    // absence of the file are checked separately below.
    EXPECT_EQ(run.out, "FileFormat - BINARY\n" + row.out) << row.name;
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out-BINARY")) << row.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Found by these tests: the second thread took a byte per stated symbol and
// decoded them all before the counts were checked, so a 4 MB clers file
// stating more triangles than a table holds ran out of memory (and took
// seconds) instead of being refused.
TEST_F(BinaryProgram, CountsAreCheckedBeforeTheSymbolsAreDecoded) {
  BinaryEncodingBytes files = WriteFast(ReadExample("tetrahedron"));
  const uint64_t coded = static_cast<uint64_t>(kMaxTriangles);
  // The tetrahedron's symbols, filled up with zeros to the size that makes the count believable.
  // At 175 symbols for each byte, and 16 bytes allowed on top, coded / 175 bytes are enough for
  // the count to pass that bound even after the division rounds down.
  EditSection(files, Which::Clers, 7, [&](auto& p) { p.resize(coded / 175); });
  EditSection(files, Which::Clers, 1, [&](auto& p) { SetVarint(p, 2, coded); });
  ASSERT_TRUE(WriteBinaryEncoding(files, dir_.string()).Ok());
  // 256 << 20 is 256 MiB, little enough that room for all the stated symbols would not be found.
  // AddressSanitizer reserves far more address space than this for itself, so the test is left out
  // of such builds.
  const auto run =
      testing::Run(TAVRELON_EXE, {dir_.string(), (dir_ / "out.txt").string(), "BINARY"}, rlim_t{256} << 20);
  // The complaint has to be about the count, not about the zeros in the stream: it shows that the
  // count was judged before the symbols were.
  EXPECT_EQ(run.out, "FileFormat - BINARY\nMeshType - MANIFOLD\nToo many triangles\n");
  EXPECT_EQ(run.status, 1);
}
#endif

TEST_F(BinaryProgram, BinaryFilesReadAsTextPointToBinary) {
  const auto binary = Convert("torus", "torus");
  // Kept in a variable because the program is run twice with the same arguments, once for each
  // output stream.
  const std::vector<std::string> args = {binary.string(), (dir_ / "out-ASKII").string(), "ASKII"};
  const auto run = testing::Run(TAVRELON_EXE, args);
  // The text reader takes the start of the binary clers file for a mesh type and does not know it.
  // Standard output keeps this plain message, and the advice goes elsewhere.
  EXPECT_EQ(run.out, "FileFormat - ASKII\nNot supported mesh type\n");
  EXPECT_EQ(run.status, 1);
  // The same run once more, now capturing stream 2, standard error; the 0 before it stands where
  // the memory limit goes. The advice names the directory and the form to ask for, and does not
  // mix with the output that other programs may read.
  const auto err = testing::Run(TAVRELON_EXE, args, 0, 2);
  EXPECT_EQ(err.out, "tavrelon: " + binary.string() + " holds the binary form: read it with BINARY\n");
}

}  // namespace
}  // namespace tavrelon
