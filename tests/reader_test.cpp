#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode.h"
#include "mesh_file/mesh_file.h"
#include "test_util.h"
#include "text/text_form.h"
#include "text/text_stream.h"

namespace tavrelon {
namespace {

// The symbols the decoder sees: the fan prefix, then the file's.
std::string Clers(const EncodedMesh& mesh) {
  std::string prefix(static_cast<size_t>(FanPrefixLength(mesh.FanSize) - 1), 'C');
  return prefix + "R" + std::string(mesh.Symbols.begin(), mesh.Symbols.end());
}

TEST(ReadFloat, ReadsAsTheCLibraryDoes) {
  struct Case {
    const char* text;
    float value;
  };
  const float denormal = std::nextafter(0.0f, 1.0f);
  for (const Case& k : {Case{"+5", 5.0f}, Case{"1e39", INFINITY}, Case{"-1e39", -INFINITY}, Case{"1e-50", 0.0f},
                        Case{"1.4e-45", denormal}, Case{"0x1p3", 8.0f}, Case{"-0X1.8", -1.5f}, Case{"inf", INFINITY},
                        Case{"-Infinity", -INFINITY}, Case{"INF", INFINITY}, Case{"1.00000001", 1.0f}, Case{".5", 0.5f},
                        Case{"7.", 7.0f}, Case{"1E2", 100.0f}, Case{"0.1", 0.1f}, Case{"16777217", 16777216.0f}}) {
    TextStream in;
    in.OpenMemory(k.text);
    float value = -123;
    ASSERT_EQ(in.ReadFloat(value), ReadResult::Stored) << k.text;
    EXPECT_EQ(value, k.value) << k.text;
  }
  for (const char* text : {"nan", "NaN", "-nan(123)", "nAn"}) {
    TextStream in;
    in.OpenMemory(text);
    float value = 0;
    ASSERT_EQ(in.ReadFloat(value), ReadResult::Stored) << text;
    EXPECT_TRUE(std::isnan(value)) << text;
  }
  for (const char* text : {"x", "1e", "1e+", "-", ".", "+.e1", "0x", "infin", "nan(12"}) {
    TextStream in;
    in.OpenMemory(text);
    float value = 0;
    EXPECT_EQ(in.ReadFloat(value), ReadResult::NoMatch) << text;
  }
}

// Plain decimals take a shortcut through double arithmetic; it must round
// exactly as strtof does, also on and beside the midpoints between floats.
TEST(ReadFloat, PlainDecimalsRoundAsStrtof) {
  std::mt19937_64 rng(7);
  std::vector<std::string> texts = {"16777217",
                                    "16777219",
                                    "33554434",
                                    "0.000000000000000000001",
                                    "1e-38",
                                    "0.0000000000000000000000000000000000000117549435",
                                    "340282356779733661637539395458142568448",
                                    "-0",
                                    "00000000000000000001.5"};
  char text[96];
  for (int i = 0; i < 300000; ++i) {
    // Random short decimals, as meshes hold them.
    const int fraction = static_cast<int>(rng() % 13);
    std::snprintf(
        text, sizeof text, "%s%llu.%0*llu", (rng() & 1) ? "-" : "", (unsigned long long)(rng() % 100000), fraction,
        (unsigned long long)(rng() % 1000000000000ull) % static_cast<unsigned long long>(std::pow(10, fraction)));
    texts.push_back(text);
  }
  for (int i = 0; i < 100000; ++i) {
    // A midpoint between two neighbouring floats, written exactly, and its
    // decimal neighbours.
    const float f = std::ldexp(static_cast<float>(rng() % (1u << 24)), static_cast<int>(rng() % 40) - 30);
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    const int places = static_cast<int>(rng() % 19);
    std::snprintf(text, sizeof text, "%.*f", places, mid);
    texts.push_back(text);
  }
  // Every length of integer part and fraction around the eight-digit groups
  // and the 19 digits that fit the shortcut.
  for (int whole = 0; whole <= 21; ++whole) {
    for (int after = -1; after <= 21; ++after) {
      std::string t = (whole + after) % 2 ? "-" : "";
      for (int i = 0; i < whole; ++i) t += static_cast<char>('1' + (i * 7 + after) % 9);
      if (after >= 0) t += '.';
      for (int i = 0; i < after; ++i) t += static_cast<char>('0' + (i * 3 + whole) % 10);
      if (whole + std::max(after, 0) > 0) texts.push_back(t);
    }
  }
  size_t mismatches = 0;
  for (const std::string& t : texts) {
    // Alone in its buffer, and with the room behind it that lets digits be
    // read eight at a time.
    for (const std::string& tail : {std::string("\n"), "\n" + std::string(40, ' ')}) {
      TextStream in;
      in.OpenMemory(t + tail);
      float value = 0;
      const float expected = std::strtof(t.c_str(), nullptr);
      const bool same = in.ReadFloat(value) == ReadResult::Stored && std::memcmp(&value, &expected, sizeof value) == 0;
      if (!same && ++mismatches <= 10) ADD_FAILURE() << t << ": " << value << " vs " << expected;
      char next = 0;
      if (same && (in.ReadChar(next) != ReadResult::Stored || next != '\n')) ADD_FAILURE() << t << " stopped elsewhere";
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The same texts one a line, read in blocks as vertices.txt is: tokens
  // inside a block take a shortcut of their own.
  std::string lines;
  for (const std::string& t : texts) lines += t + (lines.size() % 3 ? "\n" : " ");
  TextStream in;
  in.OpenMemory(lines);
  std::vector<float> got(texts.size() + 1);
  ASSERT_EQ(in.ReadFloats(got.data(), got.size()), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const float expected = std::strtof(texts[i].c_str(), nullptr);
    if (std::memcmp(&got[i], &expected, sizeof expected) != 0 && ++mismatches <= 10) {
      ADD_FAILURE() << texts[i] << ": " << got[i] << " vs " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// A decimal ends where strtof ends it, whatever follows its digits, with
// room behind it or without.
TEST(ReadFloat, PlainDecimalsEndWhereStrtofEnds) {
  size_t checked = 0;
  for (const char* number : {"0", "7", "12345678", "1234567.5", "0.12345678", "3.141592653589793", "0.1234567812345678",
                             "99999999.25", "-0.000000001", "12.", ".12345678"}) {
    for (const char* follow : {" ", "e5 ", "E-2 ", "z ", ".5 ", "-1 ", "/ ", ": ", "\x80 ", "\r\n"}) {
      for (size_t room : {size_t{0}, size_t{40}}) {
        const std::string text = std::string(number) + follow + std::string(room, ' ');
        char* end = nullptr;
        const float expected = std::strtof(text.c_str(), &end);
        TextStream in;
        in.OpenMemory(text);
        float value = 0;
        ASSERT_EQ(in.ReadFloat(value), ReadResult::Stored) << text;
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
        char next = 0;
        ASSERT_EQ(in.ReadChar(next), ReadResult::Stored) << text;
        EXPECT_EQ(next, *end == '\r' ? '\n' : *end) << text;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

// Reading values in blocks (on two threads for long runs) must store the same
// values and stop at the same place as reading them one by one, whatever
// forms the values take, wherever the 1 MiB refills fall and whether the
// stopping text is in the first or the second half of a run.
TEST(ReadFloats, MatchesReadingOneByOne) {
  const std::filesystem::path dir = testing::MakeTempDir();
  std::mt19937 rng(11);
  // Two numbers with no whitespace between them are odd too.
  const char* odd[] = {"1e5", "-inf", "0x1p3",    "nan", "1.5E-3", "123456789012345678901234",
                       "7.",  ".25",  "16777217", "-0",  "1.5-2",  "0.25+7"};
  for (int trial = 0; trial < 6; ++trial) {
    std::string text;
    char number[48];
    while (text.size() < (trial < 3 ? 3000000u : 200000u)) {
      if (rng() % 500 == 0) {
        text += odd[rng() % std::size(odd)];
      } else {
        std::snprintf(number, sizeof number, "%.*f", static_cast<int>(rng() % 10),
                      std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), -static_cast<int>(rng() % 40)));
        text += number;
      }
      text += (rng() % 3 == 0) ? "\r\n" : (rng() % 2 ? " " : "\t ");
    }
    // Where reading stops: a word, in the first or the second half, or none.
    const size_t cut = text.find(' ', (trial % 3 == 0 ? 1 : 6) * text.size() / 10);
    // A word, or a started exponent that the failed read consumes.
    if (trial % 3 != 2) text.insert(cut + 1, trial % 2 ? "stop 1 2 3 " : "1e+ 1 2 3 ");
    testing::WriteFile(dir / "v.txt", text);

    TextStream one;
    std::string reason;
    ASSERT_TRUE(one.Open((dir / "v.txt").string(), reason));
    std::vector<float> expected;
    float value = 0;
    while (one.ReadFloat(value) == ReadResult::Stored) expected.push_back(value);
    std::string expectedRest;
    one.ReadWord(expectedRest);

    for (size_t block : {size_t{1000}, size_t{3} << 18}) {
      TextStream blocks;
      ASSERT_TRUE(blocks.Open((dir / "v.txt").string(), reason));
      std::vector<float> got;
      std::vector<float> buffer(block);
      for (;;) {
        const size_t stored = blocks.ReadFloats(buffer.data(), block);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stored));
        if (stored < block) break;
      }
      ASSERT_EQ(got.size(), expected.size()) << trial << " " << block;
      EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << trial << " " << block;
      std::string rest;
      blocks.ReadWord(rest);
      EXPECT_EQ(rest, expectedRest) << trial << " " << block;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadInt, ReadsSignedDecimalsThatFit32Bits) {
  struct Case {
    const char* text;
    ReadResult result;
    int32_t value;
    const char* rest;  // what "%c" reads next
  };
  for (const Case& k :
       {Case{"+5\n", ReadResult::Stored, 5, "\n"}, Case{"-17 x", ReadResult::Stored, -17, " "},
        Case{"2147483647", ReadResult::Stored, INT32_MAX, ""}, Case{"-2147483648", ReadResult::Stored, INT32_MIN, ""},
        Case{"2147483648\nC", ReadResult::NoMatch, 0, "\n"}, Case{"99999999999999999999x", ReadResult::NoMatch, 0, "x"},
        Case{"  abc", ReadResult::NoMatch, 0, "a"}, Case{"\n-x", ReadResult::NoMatch, 0, "-"},
        Case{" \n ", ReadResult::EndOfFile, 0, ""}}) {
    TextStream in;
    in.OpenMemory(k.text);
    int32_t value = 0;
    EXPECT_EQ(in.ReadInt(value), k.result) << k.text;
    EXPECT_EQ(value, k.value) << k.text;
    char next = 0;
    if (*k.rest == '\0') {
      EXPECT_EQ(in.ReadChar(next), ReadResult::EndOfFile) << k.text;
    } else {
      ASSERT_EQ(in.ReadChar(next), ReadResult::Stored) << k.text;
      EXPECT_EQ(next, *k.rest) << k.text;
    }
  }
}

TEST(TextStream, NumbersAndLineBreaksAcrossChunkEdges) {
  // Files larger than one read chunk: a number and a CR LF pair straddle it.
  const auto dir = testing::MakeTempDir();
  std::string text(1 << 20, ' ');
  text.replace(text.size() - 3, 3, "123");
  text += "456\r\n7";
  testing::WriteFile(dir / "f", text);
  TextStream in;
  std::string reason;
  ASSERT_TRUE(in.Open(dir / "f", reason));
  int32_t value = 0;
  ASSERT_EQ(in.ReadInt(value), ReadResult::Stored);
  EXPECT_EQ(value, 123456);
  std::string tail(((1 << 20) - 1), ' ');
  tail += "\r\nX";
  testing::WriteFile(dir / "g", tail);
  TextStream g;
  ASSERT_TRUE(g.Open(dir / "g", reason));
  char ch = 0;
  for (int i = 0; i < (1 << 20) - 1; ++i) g.ReadChar(ch);
  ASSERT_EQ(g.ReadChar(ch), ReadResult::Stored);
  EXPECT_EQ(ch, '\n');
  ASSERT_EQ(g.ReadChar(ch), ReadResult::Stored);
  EXPECT_EQ(ch, 'X');
  std::filesystem::remove_all(dir);
}

TEST(ReadVertices, TakesNumbersThreeAtATime) {
  struct Case {
    const char* text;
    size_t points;
  };
  for (const Case& k : {Case{"0 0 0\n1 0 0\n0 1 0\n", 3}, Case{"0 0 0\n1 0 0\n0 1 0", 3}, Case{"", 0},
                        Case{" \n\t ", 0}, Case{"1 2 3 4 5 6 7", 2}, Case{"1 2\n3", 1},
                        Case{"1 2 3\n4 five 6\n7 8 9", 1}, Case{"1 2 3\r\n4 5 6\r\n", 2}}) {
    EncodedMesh mesh;
    ReadEncodedMeshTexts("MANIFOLD 2", k.text, "", mesh);
    EXPECT_EQ(mesh.Positions.size(), k.points) << k.text;
  }
  EncodedMesh mesh;
  ReadEncodedMeshTexts("MANIFOLD 2", "1 2\n3 1.00000001 -0 7", "", mesh);
  EXPECT_EQ(mesh.Positions[0].z, 3.0f);
  EXPECT_EQ(mesh.Positions[1].x, 1.0f);
  EXPECT_TRUE(std::signbit(mesh.Positions[1].y));
}

TEST(ReadHandles, TakesIntegersUntilTextThatDoesNotFit) {
  struct Case {
    const char* text;
    std::vector<int32_t> list;
  };
  for (const Case& k : {Case{"", {}}, Case{"  \n", {}}, Case{"5 11\n3\n-4", {5, 11, 3, -4}}, Case{"1 2 x 3", {1, 2}},
                        Case{"1 2.5 3", {1, 2}}, Case{"1 9999999999 3", {1}}}) {
    EXPECT_EQ(testing::ReadTexts("MANIFOLD 2", "0 0 0 1 0 0 0 1 0", k.text).Handles, k.list) << k.text;
  }
}

TEST(ReadClers, FanPrefixThenEveryOtherCharacter) {
  struct Case {
    const char* name;
    const char* text;
    int32_t type, fan;
    const char* list;
  };
  for (const Case& k : {
           Case{"fan of five", "MANIFOLD\n5\nC\nR\nE\n", MANIFOLD, 5, "CCCRCRE"},
           Case{"patch", "TPATCH\n5\nC\nR\nE\n", TPATCH, 5, "CCCRCRE"},
           Case{"fan of three", "MANIFOLD\n3\nE", MANIFOLD, 3, "CRE"},
           Case{"fan of two", "MANIFOLD\n2\nE\n", MANIFOLD, 2, "RE"},
           Case{"fan of one", "MANIFOLD\n1\nE\n", MANIFOLD, 1, "RE"},
           Case{"fan of zero", "MANIFOLD\n0\nE\n", MANIFOLD, 0, "RE"},
           Case{"negative fan", "MANIFOLD\n-7\nE\n", MANIFOLD, -7, "RE"},
           Case{"ends after line two", "MANIFOLD\n3\n", MANIFOLD, 3, "CR"},
           Case{"final blank line", "MANIFOLD\n3\nE\n\n", MANIFOLD, 3, "CRE\n"},
           Case{"type and fan on one line", "  MANIFOLD 3\nE\n", MANIFOLD, 3, "CRE"},
           Case{"blank lines before the fan", "MANIFOLD\n\n\n3\nE\n", MANIFOLD, 3, "CRE"},
           Case{"blank after the fan shifts", "MANIFOLD\n3 \nC\nR\nE\n", MANIFOLD, 3, "CR\n\n\n\n"},
           Case{"CR LF line breaks", "MANIFOLD\r\n3\r\nC\r\nE\r\n", MANIFOLD, 3, "CRCE"},
           Case{"symbols unchecked", "MANIFOLD\n3\nx\ne\n", MANIFOLD, 3, "CRxe"},
           Case{"no fan number", "MANIFOLD\nCXE\n", MANIFOLD, 0, "RX\n"},
           Case{"fan out of range", "MANIFOLD\n4294967296\nE\n", MANIFOLD, 0, "RE"},
       }) {
    const EncodedMesh mesh = testing::ReadTexts(k.text, testing::Points(8));
    EXPECT_EQ(mesh.MeshType, k.type) << k.name;
    EXPECT_EQ(mesh.FanSize, k.fan) << k.name;
    EXPECT_EQ(Clers(mesh), k.list) << k.name;
  }
}

// Symbols are taken a loaded stretch at a time: the same list as one "%c"
// read after another, wherever CRs, lone CRs and the 1 MiB refills fall.
TEST(ReadClers, StretchesMatchReadingCharacterByCharacter) {
  const std::filesystem::path dir = testing::MakeTempDir();
  std::mt19937 rng(5);
  const char* pieces[] = {"C\n", "R\n", "E\n", "S\n", "L\n", "C\r\n", "\r\n", "\r", "\n", "CC", "x"};
  for (size_t size : {size_t{40}, size_t{3000}, size_t{2500000}}) {
    for (int crs = 0; crs < 2; ++crs) {
      std::string body;
      while (body.size() < size) body += crs ? pieces[rng() % std::size(pieces)] : pieces[rng() % 5];
      const std::string text = "MANIFOLD\n3\n" + body;
      // The reference: one "%c" read after another from the line break
      // after the fan size on, every other one kept.
      TextStream one;
      one.OpenMemory(body);
      std::vector<char> expected;
      char ch = 0;
      while (one.ReadChar(ch) == ReadResult::Stored) {
        expected.push_back(ch);
        if (one.ReadChar(ch) != ReadResult::Stored) break;
      }
      testing::WriteFile(dir / "clers.txt", text);
      testing::WriteFile(dir / "vertices.txt", testing::Points(8));
      testing::WriteFile(dir / "handles.txt", "");
      EncodedMesh fromFile;
      ASSERT_TRUE(ReadEncodedMesh(dir.string(), fromFile).Ok());
      EXPECT_TRUE(fromFile.Symbols == expected) << size << " " << crs;
      EXPECT_TRUE(testing::ReadTexts(text, testing::Points(8)).Symbols == expected) << size << " " << crs;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadClers, RefusesWhatCannotBeDecoded) {
  struct Case {
    const char* name;
    const char* text;
    int points;
    ErrorCode code;
    int32_t type;  // -1 when the type word was not read
  };
  for (const Case& k : {
           Case{"lower-case type", "manifold\n3\nE\n", 8, ErrorCode::UnsupportedMeshType, -1},
           Case{"empty file", "", 8, ErrorCode::UnsupportedMeshType, -1},
           Case{"type with trailing text", "MANIFOLDS\n3\nE\n", 8, ErrorCode::UnsupportedMeshType, -1},
           Case{"fan needs more points", "MANIFOLD\n8\nE\n", 8, ErrorCode::NotEnoughVertices, MANIFOLD},
           Case{"huge fan", "TPATCH\n2147483647\nE\n", 8, ErrorCode::NotEnoughVertices, TPATCH},
           Case{"seed needs three points", "MANIFOLD\n2\nE\n", 2, ErrorCode::NotEnoughVertices, MANIFOLD},
       }) {
    EncodedMesh mesh;
    const Status status = ReadEncodedMeshTexts(k.text, testing::Points(k.points), "", mesh);
    EXPECT_EQ(status.Code, k.code) << k.name;
    EXPECT_EQ(mesh.MeshType, k.type) << k.name;
  }
}

// The program decodes while the positions are still being parsed and, when
// the stream names more vertices than there are or fails, decodes again in
// order: every case must end as reading and then decoding does, with the
// same first failure and its counts, the same type and the same tables.
TEST(ReadAndDecode, MatchesReadingThenDecoding) {
  const std::filesystem::path dir = testing::MakeTempDir();
  const std::string tet = "MANIFOLD\n3\nC\nR\nE\n";
  struct Case {
    std::string clers, vertices, handles;
  };
  std::vector<Case> cases = {
      {tet, testing::Points(5), ""},
      // A C beyond the points: at the start, in the middle, or as the last
      // symbol.
      {tet, testing::Points(4), ""},
      {"MANIFOLD\n3\nC\nC\nC\nR\nE\n", testing::Points(5), ""},
      {"MANIFOLD\n3\nR\nC\n", testing::Points(4), ""},
      // A C beyond the points before, or after, a handle naming no corner.
      {"MANIFOLD\n3\nC\nL\nE\n", testing::Points(4), "2147483647 8"},
      {"MANIFOLD\n3\nL\nC\nE\n", testing::Points(4), "2147483647 8"},
      // Symbols run out, with and without enough points.
      {"MANIFOLD\n3\nC\nC\n", testing::Points(4), ""},
      {"MANIFOLD\n3\nC\nC\n", testing::Points(9), ""},
      // The fan needs more points than there are, or than the file could
      // hold (nothing is decoded ahead then); no points at all.
      {"TPATCH\n9\nE\n", testing::Points(5), ""},
      {"MANIFOLD\n50000000\nE\n", testing::Points(5), ""},
      {"MANIFOLD\n11\nE\n", "1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1", ""},
      {tet, "", ""},
      {tet, "1 2", ""},
      // Fewer points than the vertex pass places; a broken type word.
      {"TPATCH\n4\nE\n", testing::Points(4), ""},
      {"MANIFOL\n3\nE\n", testing::Points(4), ""},
      {"", testing::Points(4), ""},
  };
  for (const char* example : {"tetrahedron", "torus", "sphere", "genus3", "patch"}) {
    const std::filesystem::path from = std::filesystem::path(TAVRELON_SOURCE_DIR) / "examples" / example;
    cases.push_back({testing::ReadFile(from / "clers.txt"), testing::ReadFile(from / "vertices.txt"),
                     testing::ReadFile(from / "handles.txt")});
    // Its positions one short, and one point only.
    std::string fewer = cases.back().vertices;
    fewer.resize(fewer.rfind('\n', fewer.size() - 2) + 1);
    cases.push_back({cases.back().clers, fewer, cases.back().handles});
    cases.push_back({cases.back().clers, "1 2 3\n", cases.back().handles});
  }
  RunOptions twoThreads;
  twoThreads.UseSecondThread = true;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    testing::WriteFile(dir / "clers.txt", k.clers);
    testing::WriteFile(dir / "vertices.txt", k.vertices);
    testing::WriteFile(dir / "handles.txt", k.handles);
    EncodedMesh expectedMesh;
    CornerTable expected;
    Status expectedStatus = ReadEncodedMesh(dir.string(), expectedMesh);
    if (expectedStatus.Ok()) expectedStatus = Decode(expectedMesh, expected);
    EncodedMesh mesh;
    CornerTable table;
    const Status status = ReadAndDecode(dir.string(), mesh, table, twoThreads);
    EXPECT_EQ(status.Code, expectedStatus.Code) << i;
    EXPECT_EQ(status.Needed, expectedStatus.Needed) << i;
    EXPECT_EQ(status.Present, expectedStatus.Present) << i;
    EXPECT_EQ(mesh.MeshType, expectedMesh.MeshType) << i;
    EXPECT_EQ(table.Vertices, expected.Vertices) << i;
    EXPECT_EQ(table.Opposites, expected.Opposites) << i;
    ASSERT_EQ(table.Positions.size(), expected.Positions.size()) << i;
    if (!table.Positions.empty()) {
      EXPECT_EQ(std::memcmp(table.Positions.data(), expected.Positions.data(), table.Positions.size() * sizeof(Point3)),
                0)
          << i;
    }
    // The vertex pass of a closed mesh left to the writer, which runs it on
    // its second thread (odd cases: first, on one thread): the same file.
    EncodedMesh deferredMesh;
    CornerTable deferredTable;
    DeferredVertexPass pass;
    const Status deferredStatus = ReadAndDecode(dir.string(), deferredMesh, deferredTable, twoThreads, &pass);
    EXPECT_EQ(deferredStatus.Code, expectedStatus.Code) << i;
    if (deferredStatus.Ok()) {
      EXPECT_EQ(pass.Holds(), deferredMesh.MeshType == MANIFOLD) << i;
      ASSERT_TRUE(WriteMeshFile(expected, (dir / "expected.txt").string()).Ok());
      ASSERT_TRUE(
          WriteMeshFile(deferredTable, (dir / "deferred.txt").string(), i % 2 == 0 ? twoThreads : RunOptions{}, pass)
              .Ok());
      EXPECT_FALSE(pass.Due()) << i;
      EXPECT_EQ(testing::ReadFile(dir / "deferred.txt"), testing::ReadFile(dir / "expected.txt")) << i;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadEncodedMesh, OpenFailureNamesTheFirstMissingFileAndWhy) {
  const auto dir = testing::MakeTempDir();
  testing::WriteFile(dir / "clers.txt", "MANIFOLD\n3\nE\n");
  EncodedMesh mesh;
  const Status status = ReadEncodedMesh(dir.string(), mesh);
  EXPECT_EQ(status.Code, ErrorCode::CannotOpenInput);
  EXPECT_EQ(FileNameOf(status), "vertices.txt");
  EXPECT_EQ(status.Path, dir.string() + "/vertices.txt");
  EXPECT_EQ(status.Reason, std::strerror(ENOENT));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrelon
