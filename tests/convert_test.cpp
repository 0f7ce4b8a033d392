// Conversion between the text and the binary form: the strict reading of the
// text form, and tavrelon-encode converting directories as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "binary/binary.h"
#include "encoder/encoded_files.h"
#include "encoder/grid.h"
#include "encoder/strict_text.h"
#include "encoder_util.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFour = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";

TEST(StrictText, RefusesWhatTheDecoderWouldDropOrMisread) {
  const struct {
    const char* name;
    std::string clers, vertices, handles;
    std::string fault;  // empty: accepted
  } cases[] = {
      {"canonical", "MANIFOLD\n3\nE\n", kFour, "", ""},
      {"CR LF line breaks, the last one missing", "MANIFOLD\r\n3\r\nE", "0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1", "", ""},
      {"blanks before the type and the fan size", "  MANIFOLD  3\nE\n", kFour, "", ""},
      {"every number the C library reads", "MANIFOLD\n3\nE\n", "+0 -0 1e-50\n0x1p-3 1 0\n0 1e40 0\n0 0 1\n", "", ""},
      {"signed handles", "MANIFOLD\n3\nE\n", kFour, "+1 -2\n", ""},
      {"unknown type", "MANIFOLDS\n3\nE\n", kFour, "",
       "clers.txt: line 1: mesh type 'MANIFOLDS' is neither MANIFOLD nor TPATCH"},
      {"empty clers", "\n", kFour, "", "clers.txt: line 2: empty file; expected the mesh type, MANIFOLD or TPATCH"},
      {"missing fan size", "TPATCH\nC\nE\n", kFour, "",
       "clers.txt: line 2: missing fan size: expected a decimal integer after the mesh type, found 'C'"},
      {"no fan size at the end", "TPATCH\n", kFour, "",
       "clers.txt: line 2: missing fan size: expected a decimal integer after the mesh type, found the end of the "
       "file"},
      {"fan size beyond 32 bits", "MANIFOLD\n4294967299\nE\n", kFour, "",
       "clers.txt: line 2: fan size '4294967299' does not fit a 32-bit integer"},
      {"text after the fan size", "MANIFOLD\n3 \nE\n", kFour, "",
       "clers.txt: line 2: expected a line break after the fan size, found ' '"},
      {"bad symbol", "MANIFOLD\n3\nC\nX\nE\n", kFour, "",
       "clers.txt: line 4: 'X' is not a symbol: each line after the fan size holds one of C, L, E, R, S"},
      {"lower-case symbol", "MANIFOLD\n3\ne\n", kFour, "",
       "clers.txt: line 3: 'e' is not a symbol: each line after the fan size holds one of C, L, E, R, S"},
      {"two letters on a line", "MANIFOLD\n3\nCE\n", kFour, "",
       "clers.txt: line 3: expected a line break after the symbol, found 'E'"},
      {"blank after a symbol", "MANIFOLD\n3\nE \n", kFour, "",
       "clers.txt: line 3: expected a line break after the symbol, found ' '"},
      {"a lone CR", "MANIFOLD\n3\nE\rE\n", kFour, "",
       "clers.txt: line 3: expected a line break after the symbol, found a CR without LF"},
      {"final blank line", "MANIFOLD\n3\nE\n\n", kFour, "",
       "clers.txt: line 4: empty line; each line after the fan size holds one symbol: C, L, E, R or S"},
      {"blank line in CR LF", "MANIFOLD\r\n3\r\n\r\nE\r\n", kFour, "",
       "clers.txt: line 3: empty line; each line after the fan size holds one symbol: C, L, E, R or S"},
      {"odd handles", "MANIFOLD\n3\nE\n", kFour, "1 2\n3\n",
       "handles.txt: line 2: an odd number of integers (3); each handle is a pair: partner corner, offered corner"},
      {"text in handles", "MANIFOLD\n3\nE\n", kFour, "1 2\n3 x4\n",
       "handles.txt: line 2: 'x4' is not a 32-bit integer (a corner number)"},
      {"a fraction in handles", "MANIFOLD\n3\nE\n", kFour, "1.5 2\n",
       "handles.txt: line 1: '1.5' is not a 32-bit integer (a corner number)"},
      {"handle beyond 32 bits", "MANIFOLD\n3\nE\n", kFour, "1 2147483648\n",
       "handles.txt: line 1: '2147483648' is not a 32-bit integer (a corner number)"},
      {"a word in vertices", "MANIFOLD\n3\nE\n", std::string(kFour) + "\nx 1 2\n", "",
       "vertices.txt: line 6: 'x' is not a number (the decoder stops reading there)"},
      {"numbers run together", "MANIFOLD\n3\nE\n", "0 0 0\n1 0 0\n0 1 0\n0 0 1-2\n", "",
       "vertices.txt: line 4: '1-2' is not a number (the decoder stops reading there)"},
      {"trailing pair", "MANIFOLD\n3\nE\n", std::string(kFour) + "1 2\n", "",
       "vertices.txt: line 5: a trailing group of 2 numbers after the last position; positions take three numbers (x y "
       "z)"},
      {"well formed, but the decoder refuses", "MANIFOLD\n5\nE\n", kFour, "",
       "the decoder refuses it: not enough vertices: 4 held, 6 needed"},
  };
  for (const auto& k : cases) {
    // Declared inside the loop so that an accepted row cannot pass on symbols or positions left by
    // the row before it.
    EncodedMesh mesh;
    const auto fault = ReadTextStrictly(k.clers, k.vertices, k.handles, mesh);
    // A success has to be mapped to the empty string here, because Describe gives "ok" for it,
    // while the table marks acceptance with "".
    EXPECT_EQ(fault.Ok() ? "" : Describe(fault), k.fault) << k.name;
    if (fault.Ok()) {
      // Accepted: what the decoder reads, all of it.
      EXPECT_EQ(mesh.Symbols.size(), 1u) << k.name;
      // The accepted rows all share one shape, one E and four positions, which lets fixed counts
      // serve them. For the row with 1e-50, 0x1p-3 and 1e40 the count shows that reading went past
      // those numbers to the end. A new accepted row has to keep this shape or bring its own
      // counts.
      EXPECT_EQ(mesh.Positions.size(), 4u) << k.name;
    }
  }
}

// Runs the two programs as child processes on files in a directory made anew for each test, so
// fixed names such as "out" cannot clash between tests. The leading colons are needed because
// plain testing, inside this namespace, finds the project's own helpers.
class Convert : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }

  // The captured argument picks the stream that ends up in the result's out field: 1 for standard
  // output, where the summary goes, and 2 for standard error, where refusals go. A test that looks
  // for a refusal's text has to pass 2.
  testing::RunResult Encode(std::vector<std::string> args, int captured = 1) {
    return testing::Run(TAVRELON_ENCODE_EXE, args, 0, captured);
  }
  // The decoder's mesh file of an encoding directory in the given form.
  std::string Decoded(const fs::path& dir, const char* form) {
    const fs::path out = dir_ / "decoded.txt";
    // The output name is the same for each call, so the previous result is removed first.
    // Otherwise a decoder run that wrote nothing would hand back the earlier text, and a
    // comparison of two forms could pass on it.
    fs::remove(out);
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(testing::Run(TAVRELON_EXE, {dir.string(), out.string(), form}).status, 0) << dir << " " << form;
    return testing::ReadFile(out);
  }
  fs::path dir_;
  // The examples under this directory are used in place as inputs. A test that might write into
  // its input works on a copy under dir_ instead, as Refusals does.
  const fs::path source_ = TAVRELON_SOURCE_DIR;
};

// The files of a text encoding directory. Loops over this array copy and compare whole
// directories, so a file added to the text form has to be added here to be covered.
const char* kNames[] = {"clers.txt", "vertices.txt", "handles.txt"};

// Whether a binary directory holds the fast-decoding form: its symbols in
// section 7 and positions that stand alone.
bool FastForm(const fs::path& dir) {
  const std::string clersText = testing::ReadFile(dir / "clers.txt");
  const std::string verticesText = testing::ReadFile(dir / "vertices.txt");
  // The file helper returns a string while the binary readers take unsigned bytes, hence the
  // copies.
  const std::vector<uint8_t> clersBytes(clersText.begin(), clersText.end());
  const std::vector<uint8_t> verticesBytes(verticesText.begin(), verticesText.end());
  binary::BinaryClers clers;
  binary::BinaryVertices vertices;
  // A failed read is recorded but does not end the function, so the value returned afterwards
  // means something only when both reads succeed.
  EXPECT_TRUE(binary::ReadBinaryClers(clersBytes, clers).Ok()) << dir;
  EXPECT_TRUE(binary::ReadBinaryVertices(verticesBytes, vertices).Ok()) << dir;
  // The two halves of the form have to agree: fast symbols with positions that depend on others,
  // or the reverse, is reported as a failure. That is why returning the symbols' flag alone is
  // enough.
  EXPECT_EQ(clers.Fast, binary::PositionsStandAlone(vertices)) << dir;
  return clers.Fast;
}

// The examples are the writer's canonical text, so the way back gives every
// byte again; a generated mesh of some size too. In both binary codings.
TEST_F(Convert, TextToBinaryToTextGivesTheSameFilesAndDecode) {
  std::vector<fs::path> inputs;
  for (const char* example : {"tetrahedron", "sphere", "torus", "genus3", "patch"})
    inputs.push_back(source_ / "examples" / example);
  // ASSERT, because the generated directory becomes one of the inputs below and the loop could not
  // read it if this run failed.
  ASSERT_EQ(Encode({"--generate", "genus3", "--triangles", "5000", (dir_ / "generated").string()}).status, 0);
  inputs.push_back(dir_ / "generated");
  for (const fs::path& text : inputs) {
    for (const bool fast : {false, true}) {
      // Keeps the two passes over an input apart: torus gives torus-binary and torus-again, then
      // torus-fast-binary and torus-fast-again.
      const std::string name = text.filename().string() + (fast ? "-fast" : "");
      const fs::path binary = dir_ / (name + "-binary");
      const fs::path again = dir_ / (name + "-again");
      std::vector<std::string> args = {"--binary", text.string(), binary.string()};
      // Inserted at index 1, right after --binary, so that the options stay ahead of the two
      // directories.
      if (fast) args.insert(args.begin() + 1, "--fast-decode");
      const auto there = Encode(args);
      ASSERT_EQ(there.status, 0) << name;
      ASSERT_TRUE(LooksBinary(binary.string())) << name;
      EXPECT_EQ(FastForm(binary), fast) << name;
      // Without --binary the same program goes the other way, from the binary directory to the
      // text form. No option tells it what the input is.
      ASSERT_EQ(Encode({binary.string(), again.string()}).status, 0) << name;
      uint64_t textBytes = 0;
      for (const char* file : kNames) {
        // Compared with the files the round trip started from, not with a second conversion, so a
        // change made alike in both directions still shows.
        EXPECT_EQ(testing::ReadFile(again / file), testing::ReadFile(text / file)) << name << "/" << file;
        textBytes += fs::file_size(text / file);
      }
      // The summary's text form is the one written.
      EXPECT_NE(there.out.find("of the text form's " + std::to_string(textBytes) + " B"), std::string::npos)
          << there.out;
      // The original text, decoded, is the reference for both the binary directory and the text
      // made from it. The form argument has to match the directory being read: ASKII for text,
      // BINARY for binary.
      const std::string decoded = Decoded(text, "ASKII");
      EXPECT_EQ(Decoded(binary, "BINARY"), decoded) << name;
      EXPECT_EQ(Decoded(again, "ASKII"), decoded) << name;
    }
  }
}

// Here the binary form comes straight from a mesh file, with no text directory in between. The
// reference is the stored patch example, so sheet.obj and examples/patch have to describe the same
// mesh with the same numbering; changing one means changing the other.
TEST_F(Convert, MeshFileToBinaryDecodesAsItsTextForm) {
  const std::string sheet = (source_ / "tests" / "data" / "sheet.obj").string();
  for (const bool fast : {false, true}) {
    const fs::path out = dir_ / (fast ? "sheet-fast" : "sheet");
    // Both branches spell out the vector type because a bare braced list cannot be an operand of
    // the conditional operator.
    const auto run = Encode(fast ? std::vector<std::string>{"--binary", "--fast-decode", sheet, out.string()}
                                 : std::vector<std::string>{"--binary", sheet, out.string()});
    ASSERT_EQ(run.status, 0) << fast;
    EXPECT_NE(
        run.out.find("TPATCH, genus 0, 160 triangles, 82 vertices, 0 handle pairs, seed 1; binary form: clers.txt "),
        std::string::npos)
        << run.out;
    // Checked in both passes, so the plain run must also not produce the fast form.
    EXPECT_EQ(FastForm(out), fast);
    EXPECT_EQ(Decoded(out, "BINARY"), Decoded(source_ / "examples" / "patch", "ASKII")) << fast;
  }
}

// Each refusal once: exit status 1, the reason on standard error, nothing
// written.
TEST_F(Convert, Refusals) {
  // A copy: a refusal that failed would write into it.
  const fs::path torus = dir_ / "torus";
  fs::create_directories(torus);
  for (const char* f : kNames) fs::copy_file(source_ / "examples" / "torus" / f, torus / f);
  auto broken = [&](const char* name, const char* file, const std::string& text) {
    const fs::path dir = dir_ / name;
    fs::create_directories(dir);
    for (const char* f : kNames) fs::copy_file(source_ / "examples" / "tetrahedron" / f, dir / f);
    testing::WriteFile(dir / file, text);
    return dir.string();
  };
  // Shared by the cases, which works because none of them may create it. If one did, the existence
  // check would fail for it and for those after it.
  const std::string out = (dir_ / "out").string();
  // The calls to broken run while the table is built, so their directories exist before the first
  // case starts. The path torus/. names the input directory with another spelling, so comparing
  // the two arguments as plain strings would miss it. The values 7 and 25 lie one step outside
  // each end of the range 8 to 24.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--binary", broken("symbol", "clers.txt", "MANIFOLD\n3\nE\nQ\n"), out},
       "symbol: clers.txt: line 4: 'Q' is not a symbol: each line after the fan size holds one of C, L, E, R, S"},
      {{"--binary", broken("handles", "handles.txt", "0 1 2\n"), out},
       "handles: handles.txt: line 1: an odd number of integers (3); each handle is a pair: partner corner, offered "
       "corner"},
      {{broken("vertices", "vertices.txt", std::string(kFour) + "1 2 zero\n"), out},
       "vertices: vertices.txt: line 5: 'zero' is not a number (the decoder stops reading there)"},
      {{"--binary", broken("fan", "clers.txt", "MANIFOLD\nE\n"), out},
       "fan: clers.txt: line 2: missing fan size: expected a decimal integer after the mesh type, found 'E'"},
      {{"--orient", torus.string(), out},
       "--orient applies to a mesh file; an encoding directory is converted as it is (only --binary, --quantize, "
       "--quantize-error, --fast-decode and --static-symbols apply)"},
      {{"--split-components", torus.string(), out}, "--split-components applies to a mesh file"},
      {{"--vertex-map", out + ".map", torus.string(), out}, "--vertex-map applies to a mesh file"},
      {{"--binary", torus.string(), (torus / ".").string()}, "OUTDIR is the input directory"},
      {{"--quantize", "12", torus.string(), out}, "--quantize requires --binary"},
      {{"--fast-decode", torus.string(), out}, "--fast-decode requires --binary"},
      {{"--binary", "--quantize", "7", torus.string(), out}, "--quantize: Value 7 not in range 8 to 24"},
      {{"--binary", "--quantize", "25", torus.string(), out}, "--quantize: Value 25 not in range 8 to 24"},
  };
  for (const auto& k : cases) {
    const auto run = Encode(k.args, 2);
    EXPECT_EQ(run.status, 1) << k.message;
    // A substring search, so the table may give only the part of a message that matters; the three
    // "applies to a mesh file" rows rely on this.
    EXPECT_NE(run.out.find(k.message), std::string::npos) << run.out;
    // Exactly one line break means one line on standard error: no usage text and no second message
    // after the reason.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_FALSE(fs::exists(out)) << k.message;
  }
  // The check on out says nothing about the case whose output directory is the input itself, so
  // the copied torus is compared with the example it came from.
  for (const char* f : kNames)
    EXPECT_EQ(testing::ReadFile(torus / f), testing::ReadFile(source_ / "examples" / "torus" / f)) << f;
}

TEST_F(Convert, QuantizedPositionsStayWithinTheReportedError) {
  const fs::path text = source_ / "examples" / "torus";
  const fs::path binary = dir_ / "q12";
  const auto run = Encode({"--binary", "--quantize", "12", text.string(), binary.string()});
  ASSERT_EQ(run.status, 0);
  const size_t at = run.out.find("bits per axis, largest error ");
  ASSERT_NE(at, std::string::npos) << run.out;
  // 29 is the length of the text searched for above, which puts the start at the first digit of
  // the error; strtod then stops at the first character that is not part of the number. Changing
  // the phrase means changing this count.
  const double reported = std::strtod(run.out.c_str() + at + 29, nullptr);

  EncodedMesh exact, quantized;
  ASSERT_TRUE(ReadEncodedMesh(text.string(), exact).Ok());
  ASSERT_TRUE(ReadBinaryEncodedMesh(binary.string(), quantized).Ok());
  // Only positions are put on the grid, so symbols and handles must come back exactly. Equal order
  // also lets the loop below pair positions by index.
  EXPECT_EQ(quantized.Symbols, exact.Symbols);
  EXPECT_EQ(quantized.Handles, exact.Handles);
  ASSERT_EQ(quantized.Positions.size(), exact.Positions.size());
  double worst = 0;
  double extent = 0;
  for (int axis = 0; axis < 3; ++axis) {
    auto at = [axis](const Point3& p) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; };
    // Starting from the infinities lets the first point set both bounds, wherever the mesh lies.
    float lo = INFINITY, hi = -INFINITY;
    for (const Point3& p : exact.Positions) lo = std::min(lo, at(p)), hi = std::max(hi, at(p));
    extent = std::max(extent, static_cast<double>(hi) - lo);
    for (size_t i = 0; i < exact.Positions.size(); ++i) {
      // Widened to double before subtracting, so the small difference is not rounded to a float
      // again.
      worst = std::max(worst, std::fabs(static_cast<double>(at(quantized.Positions[i])) - at(exact.Positions[i])));
    }
  }
  // An error of zero would mean the positions were never quantized, and the upper bound below
  // would then hold without testing anything.
  EXPECT_GT(worst, 0);
  EXPECT_NEAR(worst, reported, 0.001 * reported);  // as printed, three digits
  // Half a grid step on the widest axis, and a float's rounding of it.
  EXPECT_LE(worst, extent / 4095 / 2 * (1 + 1e-3) + 1e-6);
  // The same connectivity as the exact encoding.
  auto tables = [](const std::string& file) { return file.substr(0, file.rfind('\n', file.find('.'))); };
  EXPECT_EQ(tables(Decoded(binary, "BINARY")), tables(Decoded(text, "ASKII")));
}

// A mesh kept whole (TMESH) converts by decoding it and coding it again: the
// fast coding gives the same mesh file, a grid positions within its error,
// and the text form, which cannot hold it, refuses.
TEST_F(Convert, AMeshKeptWholeConvertsInTheBinaryForm) {
  // An octahedron with per-corner texture coordinates, a loose triangle and
  // a point no face uses.
  const std::string obj =
      "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\nv 5 5 5\nv 6 5 5\nv 5 6 5\nv 9 9 9\n"
      "vt 0 0\nvt 1 0\nvt 0 1\n"
      "f 1/1 3/2 5/3\nf 3/1 2/2 5/3\nf 2/1 4/2 5/3\nf 4/1 1/2 5/3\nf 3/1 1/2 6/3\nf 2/1 3/2 6/3\nf 4/1 2/2 6/3\n"
      "f 1/1 4/2 6/3\nf 7/1 8/2 9/3\n";
  // In the first two faces vertex 3 takes texture coordinate 2 and then 1, so the coordinates
  // belong to corners and cannot be stored one per vertex.
  testing::WriteFile(dir_ / "whole.obj", obj);
  const fs::path whole = dir_ / "whole";
  ASSERT_EQ(Encode({"--binary", (dir_ / "whole.obj").string(), whole.string()}).status, 0);
  const std::string decoded = Decoded(whole, "BINARY");
  CornerTable table;
  // Starts at a value that is not a mesh type the test expects, so the check for TMESH passes only
  // if the decoder set it.
  int32_t meshType = -1;
  SurfaceParts parts;
  std::vector<MeshAttribute> attributes;
  ASSERT_TRUE(DecodeBinaryDirectory(whole.string(), table, meshType, parts, attributes).Ok());
  // The rest of the test depends on this. If the encoder stopped keeping this mesh whole, the
  // conversions below would exercise the ordinary path and say nothing about TMESH.
  ASSERT_EQ(meshType, TMESH);

  const auto fast = Encode({"--binary", "--fast-decode", whole.string(), (dir_ / "fast").string()});
  ASSERT_EQ(fast.status, 0) << fast.out;
  EXPECT_NE(fast.out.find("TMESH"), std::string::npos) << fast.out;
  EXPECT_EQ(Decoded(dir_ / "fast", "BINARY"), decoded);
  // The texture coordinates go along.
  ASSERT_TRUE(DecodeBinaryDirectory((dir_ / "fast").string(), table, meshType, parts, attributes).Ok());
  // Has to come before the index below. The vector already served the decode of the first
  // directory, so a count of one also requires the call to replace its contents and not append.
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].Name, "texcoord");

  EXPECT_EQ(Encode({"--binary", "--quantize", "12", whole.string(), (dir_ / "grid").string()}).status, 0);
  const auto text = Encode({whole.string(), (dir_ / "text").string()}, 2);
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("the text form cannot hold it"), std::string::npos) << text.out;
  // The refusal has to come before the output directory is made, so that a failed conversion
  // leaves no empty or partial directory behind.
  EXPECT_FALSE(fs::exists(dir_ / "text"));
}

// The last check before the encoder keeps binary files: files that hold the
// encoding pass, with quantized positions replaced by the exact ones for the
// comparison with the source; positions beyond the error allowed, and files
// of another mesh, fail.
TEST_F(Convert, CheckBinaryFilesTellsTheEncodingFromOthers) {
  // Keeps a mesh together with the encoding made from it, because CheckBinaryFiles compares the
  // files with both.
  struct Encoded {
    ClosedMesh Mesh;
    Encoding Encoded;
  };
  auto encode = [](MeshKind kind) {
    Encoded e;
    e.Mesh = testing::Built(GenerateMesh(kind, 400), BuildOptions{.WeldByPosition = false});
    // Made from the mesh stored on the line above, so the order matters: the encoding has to
    // describe that very mesh.
    e.Encoded = testing::Encoded(e.Mesh);
    return e;
  };
  const Encoded torus = encode(MeshKind::Torus);
  auto write = [&](const BinaryEncodingBytes& bytes, const char* name) {
    const fs::path dir = dir_ / name;
    fs::create_directories(dir);
    EXPECT_TRUE(WriteBinaryEncoding(bytes, dir.string()).Ok()) << name;
    return dir;
  };
  // Compares bits, not values, so 0 and -0 count as different and a changed last digit shows. The
  // size test comes first and keeps memcmp within both arrays.
  auto sameBits = [](const std::vector<Point3>& a, const std::vector<Point3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0;
  };

  BinaryEncodingBytes exactBytes;
  double none = 0;
  ASSERT_TRUE(EncodeBinary(torus.Encoded, exactBytes, {}, &none).Ok());
  const fs::path exact = write(exactBytes, "exact");
  DecodedArrays decoded;
  // The false and 0 say that the files claim exact positions and no error is allowed. The last
  // argument is optional and receives what was decoded.
  EXPECT_EQ(Describe(CheckBinaryFiles(torus.Mesh, torus.Encoded, false, 0, exact, &decoded)), "ok");
  EXPECT_EQ(decoded.Corners.size(), torus.Mesh.Corners.size());
  EXPECT_TRUE(sameBits(decoded.Positions, torus.Encoded.Positions));

  BinaryEncodingBytes gridBytes;
  double maxError = 0;
  ASSERT_EQ(CodeOnGrid(torus.Encoded, {}, 10, 0, gridBytes, maxError), 10);
  // The halved bound further down relies on this: with an error of zero, half of it would still be
  // zero and the stricter check would not fail.
  ASSERT_GT(maxError, 0);
  const fs::path grid = write(gridBytes, "grid");
  // Cleared so that the exact positions left by the first check cannot satisfy the comparison
  // after this one.
  decoded = {};
  EXPECT_EQ(Describe(CheckBinaryFiles(torus.Mesh, torus.Encoded, true, maxError, grid, &decoded)), "ok");
  // The grid files hold rounded positions, yet the array handed back matches the source bit for
  // bit, which shows that the exact positions were put in their place.
  EXPECT_TRUE(sameBits(decoded.Positions, torus.Encoded.Positions));
  // The same grid files fail once they are declared exact, and on the next line once the allowed
  // error is half of what they really have. So both the flag and the bound take effect.
  EXPECT_EQ(CheckBinaryFiles(torus.Mesh, torus.Encoded, false, 0, grid).Code, ErrorCode::DecodedDiffers);
  EXPECT_EQ(CheckBinaryFiles(torus.Mesh, torus.Encoded, true, maxError / 2, grid).Code, ErrorCode::DecodedDiffers);

  const Encoded sphere = encode(MeshKind::Sphere);
  BinaryEncodingBytes sphereBytes;
  ASSERT_TRUE(EncodeBinary(sphere.Encoded, sphereBytes, {}, &none).Ok());
  // The sphere's files are a well-formed encoding in themselves, so this fails only because they
  // are compared with the torus. Being readable is not enough to pass.
  EXPECT_EQ(CheckBinaryFiles(torus.Mesh, torus.Encoded, false, 0, write(sphereBytes, "sphere")).Code,
            ErrorCode::DecodedDiffers);
}

}  // namespace
}  // namespace tavrelon
