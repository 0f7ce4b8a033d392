// Runs the real program on fixture directories and compares standard output,
// exit status and the output file byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

// The tests compare this text with standard output byte for byte, so its spelling, both blank
// lines and the last line break are part of the expectation. It is expected for zero, one, two and
// four arguments, since the program takes exactly three.
constexpr const char* kUsage = "Wrong number of agruments.\n\nTavrelon InputFileDir OutFileName FileFormat\n\n";
constexpr const char* kAskii = "FileFormat - ASKII\n";
// The format line comes first and the mesh type line follows once the inputs have been opened and
// the type is read. A failure after that point is expected as this text plus one message; an
// earlier one, such as a missing handles file, has the format line alone before its message.
constexpr const char* kManifold = "FileFormat - ASKII\nMeshType - MANIFOLD\n";
constexpr const char* kTetraPoints = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
// Four triangles, then twelve corner lines of vertex and opposite corner, then the vertex count
// and the positions with six decimals. Opposites are mutual: corner 0 reads "0 10", so it sits at
// vertex 0 and faces corner 10, whose own line "3 0" names corner 0 in return.
constexpr const char* kTetraMesh =
    "4\n0 10\n2 7\n1 3\n3 2\n2 6\n0 11\n1 4\n3 1\n0 9\n2 8\n3 0\n1 5\n4\n"
    "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n"
    "0.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n";

// One run of the program: the files to lay out, the arguments, and what must come back. The file
// texts are pointers so that null (no file) stays distinct from "" (an empty file), a difference
// the handles cases depend on.
struct Case {
  const char* name;
  // File texts; null leaves the file out.
  const char* clers;
  const char* vertices;
  const char* handles;
  // DIR and OUT stand for the fixture directory and the output path.
  std::vector<std::string> args;
  std::string out;
  int status;
  // Expected output file; null when none may be created.
  const char* mesh;
};

// The usual three arguments. The first two are placeholders that the Cases test replaces with real
// paths before the program starts.
const std::vector<std::string> kRun = {"DIR", "OUT", "ASKII"};

// Sizes in the table follow from the clers text. The triangle count is the number on its second
// line plus one per symbol: 4 with C, S, E, E gives 8 triangles. The points needed are that number
// plus one, plus one per C: here 4 + 1 + 1 = 6. The stream without its closing E therefore carries
// 3 + 1 + 1 = 5 points, so that the missing symbol is reported and not a missing vertex.
std::vector<Case> Cases() {
  // The smallest closed mesh in the table: a count of 3 and a single E give 3 + 1 = 4 triangles
  // over the four points of kTetraPoints.
  const char* tet = "MANIFOLD\n3\nE\n";
  // Several cases pin the order of the checks: argument count, format word, then opening clers,
  // vertices and handles, then the mesh type, then the decoding. Where two things are wrong at
  // once, the message of the earlier check is expected. The handle cases show that a pair is
  // checked when it is used: a bad first pair is refused, while a bad second pair after "5 11"
  // changes nothing.
  return {
      {"tetrahedron", tet, kTetraPoints, "", kRun, kManifold, 0, kTetraMesh},
      {"tetrahedron with CR LF lines", "MANIFOLD\r\n3\r\nE\r\n", "0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n", "\r\n", kRun,
       kManifold, 0, kTetraMesh},
      {"patch", "TPATCH\n3\nE\n", kTetraPoints, "", kRun, "FileFormat - ASKII\nMeshType - TPATCH\n", 0, kTetraMesh},
      {"closed eight triangles with a split", "MANIFOLD\n4\nC\nS\nE\nE\n", "0 0 0\n1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n",
       "", kRun, kManifold, 0,
       "8\n0 19\n2 10\n1 3\n3 2\n2 6\n0 20\n4 4\n3 9\n0 22\n1 7\n4 1\n0 12\n5 11\n4 15\n1 23\n"
       "3 13\n5 18\n1 21\n2 16\n3 0\n1 5\n4 17\n5 8\n3 14\n6\n"
       "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n2.000000 0.000000 0.000000\n"
       "3.000000 0.000000 0.000000\n4.000000 0.000000 0.000000\n5.000000 0.000000 0.000000\n"},
      {"unread blank line is still a triangle", "MANIFOLD\n3\nE\n\n", "0 0 0 1 0 0 0 1 0 0 0 1 0.5 -0.0000001 2", "",
       kRun, kManifold, 0,
       "5\n0 10\n2 7\n1 3\n3 2\n2 6\n0 11\n1 4\n3 1\n0 9\n2 8\n3 0\n1 5\n0 -3\n0 -3\n0 -3\n5\n"
       "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n"
       "0.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n0.000000 0.000000 0.000000\n"},
      {"directory with a trailing separator",
       tet,
       kTetraPoints,
       "",
       {"DIR/", "OUT", "ASKII"},
       kManifold,
       0,
       kTetraMesh},
      {"empty directory name joins to the root",
       tet,
       kTetraPoints,
       "",
       {"", "OUT", "ASKII"},
       "FileFormat - ASKII\nCan not open clers file\n",
       1,
       nullptr},
      {"no arguments", tet, kTetraPoints, "", {}, kUsage, 1, nullptr},
      {"one argument", tet, kTetraPoints, "", {"DIR"}, kUsage, 1, nullptr},
      {"two arguments", tet, kTetraPoints, "", {"DIR", "OUT"}, kUsage, 1, nullptr},
      {"four arguments", tet, kTetraPoints, "", {"DIR", "OUT", "ASKII", "x"}, kUsage, 1, nullptr},
      {"usage before the format word", tet, kTetraPoints, "", {"DIR", "OUT", "bogus", "x"}, kUsage, 1, nullptr},
      {"lower-case format", tet, kTetraPoints, "", {"DIR", "OUT", "askii"}, "Not supported file format\n", 1, nullptr},
      {"capitalised format",
       tet,
       kTetraPoints,
       "",
       {"DIR", "OUT", "Binary"},
       "Not supported file format\n",
       1,
       nullptr},
      {"format with trailing blank",
       tet,
       kTetraPoints,
       "",
       {"DIR", "OUT", "ASKII "},
       "Not supported file format\n",
       1,
       nullptr},
      {"format checked before the directory",
       nullptr,
       nullptr,
       nullptr,
       {"DIR/none", "OUT", "ASCII"},
       "Not supported file format\n",
       1,
       nullptr},
      {"missing clers", nullptr, kTetraPoints, "", kRun, "FileFormat - ASKII\nCan not open clers file\n", 1, nullptr},
      {"missing clers and vertices", nullptr, nullptr, "", kRun, "FileFormat - ASKII\nCan not open clers file\n", 1,
       nullptr},
      {"missing vertices", tet, nullptr, "", kRun, "FileFormat - ASKII\nCan not open vertices file\n", 1, nullptr},
      {"missing handles", tet, kTetraPoints, nullptr, kRun, "FileFormat - ASKII\nCan not open handles file\n", 1,
       nullptr},
      {"text files read as binary",
       tet,
       kTetraPoints,
       "",
       {"DIR", "OUT", "BINARY"},
       "FileFormat - BINARY\nInvalid vertices file\n",
       1,
       nullptr},
      {"binary format still opens the files",
       nullptr,
       kTetraPoints,
       "",
       {"DIR", "OUT", "BINARY"},
       "FileFormat - BINARY\nCan not open clers file\n",
       1,
       nullptr},
      {"unknown mesh type", "manifold\n3\nE\n", kTetraPoints, "", kRun, "FileFormat - ASKII\nNot supported mesh type\n",
       1, nullptr},
      {"empty clers", "", kTetraPoints, "", kRun, "FileFormat - ASKII\nNot supported mesh type\n", 1, nullptr},
      {"fan larger than the points", "MANIFOLD\n2147483647\nE\n", kTetraPoints, "", kRun,
       std::string(kManifold) + "Not enough vertices\n", 1, nullptr},
      {"empty vertices", tet, "", "", kRun, std::string(kManifold) + "Not enough vertices\n", 1, nullptr},
      {"C beyond the points", "MANIFOLD\n3\nC\nE\n", kTetraPoints, "", kRun,
       std::string(kManifold) + "Not enough vertices\n", 1, nullptr},
      {"stream without its closing E", "MANIFOLD\n3\nC\n", "0 0 0 1 0 0 0 1 0 0 0 1 1 1 1", "", kRun,
       std::string(kManifold) + "Not enough clers symbols\n", 1, nullptr},
      {"handle corner outside the table", tet, kTetraPoints, "2147483647 11", kRun,
       std::string(kManifold) + "Invalid handle corner\n", 1, nullptr},
      {"unused bad handle pair", tet, kTetraPoints, "5 11 2147483647 3", kRun, kManifold, 0, kTetraMesh},
      {"output directory missing",
       tet,
       kTetraPoints,
       "",
       {"DIR", "DIR/none/out.txt", "ASKII"},
       std::string(kManifold) + "Can not open output file\n",
       1,
       nullptr},
  };
}

class EndToEnd : public ::testing::Test {
 protected:
  // Each test gets its own directory, so files left by one test cannot decide the result of
  // another.
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The checks are EXPECT and carry the case name, so one run of the test reports each failing row
// instead of stopping at the first.
TEST_F(EndToEnd, Cases) {
  for (const Case& k : Cases()) {
    const fs::path fixture = dir_ / "in";
    // The fixture directory is shared by the rows. Without this removal, a row that leaves a file
    // out would find the one written by the row before it and the missing-file cases would pass
    // the open.
    fs::remove_all(fixture);
    fs::create_directories(fixture);
    const fs::path out = dir_ / "out.txt";
    // An output left by an earlier successful row would make the check that no file was created
    // fail for a row that is meant to be refused.
    fs::remove(out);
    if (k.clers != nullptr) testing::WriteFile(fixture / "clers.txt", k.clers);
    if (k.vertices != nullptr) testing::WriteFile(fixture / "vertices.txt", k.vertices);
    if (k.handles != nullptr) testing::WriteFile(fixture / "handles.txt", k.handles);
    std::vector<std::string> args;
    // The argument is taken by copy because it is edited here; the row keeps its placeholders.
    for (std::string arg : k.args) {
      // rfind with position 0 tests for a prefix, so what follows DIR is kept: "DIR/none/out.txt"
      // becomes the fixture path followed by "/none/out.txt". An empty argument passes through
      // unchanged, which the row with the empty directory name needs.
      if (arg.rfind("DIR", 0) == 0) arg.replace(0, 3, fixture.string());
      // OUT is matched as a whole word only, unlike DIR, because no row extends the output path.
      if (arg == "OUT") arg = out.string();
      args.push_back(arg);
    }
    const auto result = testing::Run(TAVRELON_EXE, args);
    EXPECT_EQ(result.out, k.out) << k.name;
    EXPECT_EQ(result.status, k.status) << k.name;
    if (k.mesh == nullptr) {
      // A refused run must not leave even an empty file, so the output may be created only after
      // the input has been decoded.
      EXPECT_FALSE(fs::exists(out)) << k.name;
    } else {
      EXPECT_EQ(testing::ReadFile(out), k.mesh) << k.name;
    }
  }
}

// The old file holds 100000 bytes and the new text far fewer. If the program opened the file
// without truncating it, a tail of x would remain after the mesh and the comparison at the end
// would fail.
TEST_F(EndToEnd, ExistingOutputIsEmptiedAndRewritten) {
  testing::WriteFile(dir_ / "clers.txt", "MANIFOLD\n3\nE\n");
  testing::WriteFile(dir_ / "vertices.txt", kTetraPoints);
  testing::WriteFile(dir_ / "handles.txt", "");
  const fs::path out = dir_ / "out.txt";
  testing::WriteFile(out, std::string(100000, 'x'));
  const auto result = testing::Run(TAVRELON_EXE, {dir_.string(), out.string(), "ASKII"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testing::ReadFile(out), kTetraMesh);
}

// On Linux, /dev/full opens normally and fails each write with "no space left". The mesh text is
// short enough to sit in a stream's buffer, so the error may show only at the flush or close; a
// program that ignored those results would report success here.
TEST_F(EndToEnd, FullDiskIsReported) {
  testing::WriteFile(dir_ / "clers.txt", "MANIFOLD\n3\nE\n");
  testing::WriteFile(dir_ / "vertices.txt", kTetraPoints);
  testing::WriteFile(dir_ / "handles.txt", "");
  const auto result = testing::Run(TAVRELON_EXE, {dir_.string(), "/dev/full", "ASKII"});
  EXPECT_EQ(result.out, std::string(kManifold) + "Error writing to the file\n");
  EXPECT_EQ(result.status, 1);
}

// Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Only if the
// signal is ignored, blocked or handled does the write return an error that can be reported, so
// the expected message and status 1 show that the program survived it.
TEST_F(EndToEnd, FileSizeLimitIsAWriteErrorNotASignal) {
  testing::WriteFile(dir_ / "clers.txt", "MANIFOLD\n3\nE\n");
  testing::WriteFile(dir_ / "vertices.txt", kTetraPoints);
  testing::WriteFile(dir_ / "handles.txt", "");
  // The limit is 64 bytes and the tetrahedron's text is 162: 54 up to and including the vertex
  // count line, then four position lines of 27. The write is therefore certain to cross the limit.
  const auto result =
      testing::Run(TAVRELON_EXE, {dir_.string(), (dir_ / "out.txt").string(), "ASKII"}, 64, 1, RLIMIT_FSIZE);
  EXPECT_EQ(result.out, std::string(kManifold) + "Error writing to the file\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(EndToEnd, StandardErrorSaysWhereAndWhy) {
  const std::string in = dir_.string();
  // The system's own wording is asked for at run time, so the rows do not depend on how the C
  // library phrases the error.
  const std::string missing = std::strerror(ENOENT);
  struct Row {
    const char* name;
    const char* present;  // which inputs exist: c, v, h
    const char* clers;
    std::string out;
    std::string err;
  };
  // Used by rows that give no clers text of their own. The row "counts" does give one: a count of
  // 9 with a single E needs 9 + 1 = 10 points, and the vertices file holds 4.
  const std::string tetra = "MANIFOLD\n3\nE\n";
  for (const Row& k : {
           Row{"clers", "vh", "", (dir_ / "x.txt").string(), "tavrelon: " + in + "/clers.txt: " + missing + "\n"},
           Row{"vertices", "ch", "", (dir_ / "x.txt").string(), "tavrelon: " + in + "/vertices.txt: " + missing + "\n"},
           Row{"handles", "cv", "", (dir_ / "x.txt").string(), "tavrelon: " + in + "/handles.txt: " + missing + "\n"},
           Row{"output", "cvh", "", (dir_ / "none" / "x.txt").string(),
               "tavrelon: " + (dir_ / "none" / "x.txt").string() + ": " + missing + "\n"},
           Row{"counts", "cvh", "MANIFOLD\n9\nE\n", (dir_ / "x.txt").string(),
               "tavrelon: vertices.txt holds 4 points; 10 are needed\n"},
       }) {
    // The rows share one directory, so the inputs are cleared first and only those named by the
    // row's letters are written again.
    for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) fs::remove(dir_ / name);
    const std::string present = k.present;
    if (present.find('c') != std::string::npos) testing::WriteFile(dir_ / "clers.txt", *k.clers ? k.clers : tetra);
    if (present.find('v') != std::string::npos) testing::WriteFile(dir_ / "vertices.txt", kTetraPoints);
    if (present.find('h') != std::string::npos) testing::WriteFile(dir_ / "handles.txt", "");
    // With 2 as the fourth argument the text that comes back is standard error, which is why
    // result.out is compared with the row's err.
    const auto result = testing::Run(TAVRELON_EXE, {in, k.out, "ASKII"}, 0, 2);
    EXPECT_EQ(result.out, k.err) << k.name;
    EXPECT_EQ(result.status, 1) << k.name;
  }
}

TEST_F(EndToEnd, StandardErrorNamesTheFormatWordAndTheUsage) {
  // Standard output and the status stay as the Cases table has them; these
  // are the lines for people.
  const std::string usage = "tavrelon: usage:\n  tavrelon InputFileDir OutFileName ASKII|BINARY";
  struct Row {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
  };
  // The wrong words fall into two groups. Those that come close to a known word, by case, a
  // trailing blank or the spelling ASCII, are answered with that one word; PLY resembles neither,
  // so both are offered.
  for (const Row& k : {
           Row{{"DIR", "OUT", "ASCII"}, "tavrelon: FileFormat 'ASCII': the word is ASKII, exactly so"},
           Row{{"DIR", "OUT", "askii"}, "tavrelon: FileFormat 'askii': the word is ASKII, exactly so"},
           Row{{"DIR", "OUT", "ASKII "}, "tavrelon: FileFormat 'ASKII ': the word is ASKII, exactly so"},
           Row{{"DIR", "OUT", "Binary"}, "tavrelon: FileFormat 'Binary': the word is BINARY, exactly so"},
           Row{{"DIR", "OUT", "PLY"}, "tavrelon: FileFormat 'PLY': expected ASKII (the text form) or BINARY"},
           Row{{"--help"}, usage},
           Row{{}, usage},
           Row{{"DIR", "OUT", "ASKII", "x"}, usage},
       }) {
    // DIR and OUT are passed literally here, not replaced by paths. That works because these runs
    // end at the argument count or the format word, before a path is opened.
    const auto result = testing::Run(TAVRELON_EXE, k.args, 0, 2);
    // Only the beginning is compared, as the program may add more text after it. If the output is
    // shorter than the expectation, substr returns all of it and the comparison still fails.
    EXPECT_EQ(result.out.substr(0, k.err.size()), k.err) << k.args.size() << " arguments";
    EXPECT_EQ(result.status, 1);
    if (k.err == usage) {
      // The line break and indent in front and the blank behind make this match a usage line for
      // that program, not a passing mention of its name.
      for (const char* program : {"\n  tavrelon-encode ", "\n  tavrelon-export "}) {
        EXPECT_NE(result.out.find(program), std::string::npos) << program;
      }
    }
  }
  // To this program --help is just a wrong number of arguments: standard output carries the same
  // fixed usage text, and the loop above expects status 1 for it.
  const auto help = testing::Run(TAVRELON_EXE, {"--help"});
  EXPECT_EQ(help.out, kUsage);
}

TEST_F(EndToEnd, ArgumentsOfAnyLengthAreTakenWhole) {
  fs::path deep = dir_;
  // Six directory names of 60 characters with their separators add 366 characters, and the output
  // name below adds 205 more with its separator. The whole path passes 400, while each single name
  // stays under the 255 bytes that common file systems allow.
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  testing::WriteFile(deep / "clers.txt", "MANIFOLD\n3\nE\n");
  testing::WriteFile(deep / "vertices.txt", kTetraPoints);
  testing::WriteFile(deep / "handles.txt", "");
  const fs::path out = deep / (std::string(200, 'o') + ".txt");
  // Guards the test itself: with shorter paths it would still pass but prove nothing about long
  // arguments.
  ASSERT_GT(out.string().size(), 400u);
  const auto result = testing::Run(TAVRELON_EXE, {deep.string(), out.string(), "ASKII"});
  EXPECT_EQ(result.out, kManifold);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testing::ReadFile(out), kTetraMesh);
}

// Each position is judged by its move relative to its own largest coordinate. For 0.000123456 the
// text holds 0.000123, a move of 4.56e-07 or 0.369%, so it is counted. For 0.0009765625 it holds
// 0.000977, about 0.045%, which stays under the 0.1% limit. A coordinate of 1e-30 beside a 1 is
// lost too, but is nothing against that 1.
TEST_F(EndToEnd, PositionsTheSixDecimalsMoveAreSaidOnStandardError) {
  // Standard output, status and file stay as they are; one line for people,
  // only after a successful write.
  const std::string in = dir_.string();
  const std::string out = (dir_ / "out.txt").string();
  const std::string tail = "; for exact coordinates: tavrelon-export " + in + " MESH.obj\n";
  // Three of the four points have 1e-30 as their largest coordinate and print as zeros, a move of
  // 100%. The origin does not move, hence "3 of 4" in the expected lines.
  const std::string tiny = "0 0 0\n1e-30 0 0\n0 1e-30 0\n0 0 1e-30\n";
  struct Row {
    const char* name;
    std::string points;
    const char* format;
    std::string out;
    std::string err;
  };
  for (const Row& k : {
           Row{"scaled by 1e-30", tiny, "ASKII", out,
               "tavrelon: " + out +
                   ": the six decimals move 3 of 4 positions by more than 0.1% of their largest "
                   "coordinate (up to 100%, 1e-30 absolute)" +
                   tail},
           Row{"binary form, scaled by 1e-30", tiny, "BINARY", out,
               "tavrelon: " + out +
                   ": the six decimals move 3 of 4 positions by more than 0.1% of their largest "
                   "coordinate (up to 100%, 1e-30 absolute)" +
                   tail},
           Row{"one position just below 2^-10", "0 0 0\n0.000123456 0 0\n0 1 0\n0 0 1\n", "ASKII", out,
               "tavrelon: " + out +
                   ": the six decimals move 1 of 4 positions by more than 0.1% of their largest "
                   "coordinate (up to 0.369%, 4.56e-07 absolute)" +
                   tail},
           Row{"unit scale", kTetraPoints, "ASKII", out, ""},
           Row{"tiny coordinate beside a large one", "0 0 0\n1 1e-30 0\n0 1 1e-7\n0 0 1\n", "ASKII", out, ""},
           Row{"within 0.1% at 2^-10", "0 0 0\n0.0009765625 0 0\n0 0.0005 0\n0 0 0.000999\n", "ASKII", out, ""},
           Row{"failed write", tiny, "ASKII", (dir_ / "none" / "out.txt").string(),
               "tavrelon: " + (dir_ / "none" / "out.txt").string() + ": " + std::strerror(ENOENT) + "\n"},
       }) {
    // The input is built through the library and written in the form the row names, so the text
    // and binary rows start from the same positions and must give the same warning.
    const EncodedMesh mesh = testing::ReadTexts("MANIFOLD\n3\nE\n", k.points);
    if (std::string(k.format) == "BINARY") {
      BinaryEncodingBytes bytes;
      ASSERT_TRUE(EncodeBinary(mesh, bytes).Ok());
      ASSERT_TRUE(WriteBinaryEncoding(bytes, in).Ok());
    } else {
      ASSERT_TRUE(WriteEncodedMesh(mesh, in).Ok());
    }
    const auto result = testing::Run(TAVRELON_EXE, {in, k.out, k.format}, 0, 2);
    EXPECT_EQ(result.out, k.err) << k.name;
    // The only row with another output path is the failed write, so comparing the paths is enough
    // to tell which status to expect.
    EXPECT_EQ(result.status, k.out == out ? 0 : 1) << k.name;
    // A run hands back one stream, so the program is run a second time for standard output, which
    // must not mention the rounding.
    EXPECT_EQ(testing::Run(TAVRELON_EXE, {in, k.out, k.format}).out,
              std::string("FileFormat - ") + k.format + "\nMeshType - MANIFOLD\n" +
                  (k.out == out ? "" : "Can not open output file\n"))
        << k.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The text alone is 24 MB, and three floats for each of four million points take another 48 MB,
// against a limit of 67108864 bytes. The test is left out under AddressSanitizer, whose shadow
// memory reserves far more address space than such a limit allows.
TEST_F(EndToEnd, RunningOutOfMemoryIsReported) {
  // Four million points need more than the 64 MiB the run is given.
  testing::WriteFile(dir_ / "clers.txt", "MANIFOLD\n3\nE\n");
  std::string points;
  for (int i = 0; i < 4000000; ++i) points += "0 0 0\n";
  testing::WriteFile(dir_ / "vertices.txt", points);
  testing::WriteFile(dir_ / "handles.txt", "");
  const auto result =
      testing::Run(TAVRELON_EXE, {dir_.string(), (dir_ / "out.txt").string(), "ASKII"}, rlim_t{64} << 20);
  // The mesh type line is absent: memory runs out while the inputs are being loaded, before that
  // line is printed and before the output is created.
  EXPECT_EQ(result.out, "FileFormat - ASKII\nNot enough memory\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
}
#endif

}  // namespace
}  // namespace tavrelon
