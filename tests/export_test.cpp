// The exporter: decoded files of the real decoder read back and written for
// viewers, the refusals of broken files, and the program as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "export/decoded_mesh.h"
#include "export/mesh_writers.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

// A tetrahedron as tavrelon writes it: corner c is on line c + 2, the
// vertex count on line 14, the vertices on lines 15 to 18.
constexpr const char* kTetra =
    "4\n0 10\n2 7\n1 3\n3 2\n2 6\n0 11\n1 4\n3 1\n0 9\n2 8\n3 0\n1 5\n4\n"
    "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n";

// The text with line `n` (1-based) replaced; `n` past the end appends.
std::string WithLine(std::string text, int n, const std::string& line) {
  size_t start = 0;
  // Each step moves start just past the next line break, so after n - 1 steps it stands on the
  // wanted line. The text has to end in a line break: otherwise find gives npos, and npos + 1
  // wraps to 0, the start of the text.
  for (int i = 1; i < n && start < text.size(); ++i) start = text.find('\n', start) + 1;
  if (start >= text.size()) return text + line + "\n";
  // The line's own break is kept, so replacing a line with "" leaves a blank line and does not
  // shift the ones after it.
  return text.replace(start, text.find('\n', start) - start, line);
}

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with = "") {
  std::string out = text;
  // The search resumes behind the inserted text. When "\n" becomes "\r\n" the replacement contains
  // the pattern, and searching from the same place would find it again without end.
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size())) {
    out.replace(at, what.size(), with);
  }
  return out;
}

// Turns the parser's two outcomes into one string, so a table can compare messages and a wrongly
// accepted text shows up as "(accepted)" in the failure. Exceptions other than Failure are let
// through and fail the test.
std::string RefusalOf(std::string_view text, ExportOptions options = {}) {
  try {
    ParseDecodedMesh(text, options);
  } catch (const Failure& error) {
    return ExportMessage(error.What);
  }
  return "(accepted)";
}

// The file's own columns, read plainly: what the exporter must reproduce.
struct DecodedColumns {
  // Indexed by corner number: entry c of both columns comes from the same line. The coordinates
  // are flat, so vertex i has its x, y and z at 3i, 3i + 1 and 3i + 2.
  std::vector<int32_t> vertex, opposite;
  std::vector<float> coordinates;
};

// A second, deliberately simple reader that shares no code with the parser under test and checks
// nothing. It is meant for files the decoder has just written.
DecodedColumns ReadColumns(const std::string& text) {
  std::istringstream in(text);
  DecodedColumns d;
  int64_t triangles = 0, vertices = 0;
  in >> triangles;
  d.vertex.resize(3 * triangles);
  d.opposite.resize(3 * triangles);
  for (int64_t c = 0; c < 3 * triangles; ++c) in >> d.vertex[c] >> d.opposite[c];
  in >> vertices;
  std::string word;
  // Numbers are read as words and converted with strtof, the conversion the other checks here use,
  // which also takes nan and inf; extracting a float from a stream does not. The loop stops at the
  // end of the text, so a short file gives fewer coordinates than 3 * vertices, and the callers
  // compare the sizes.
  for (int64_t i = 0; i < 3 * vertices && in >> word; ++i) d.coordinates.push_back(std::strtof(word.c_str(), nullptr));
  return d;
}

// Shared through aliases by the suites RoundTrip, Writers and Program. The alias gives each suite
// its own name in the test report while the setup stays in one place.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }

  // Decodes an example directory with the real decoder; returns the file's text.
  std::string Decode(const fs::path& example) {
    // The same file is reused for each decoding within a test, so only the returned text stays
    // valid after the next call.
    const fs::path out = dir_ / "decoded.txt";
    // This is EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string. After a failed decoding the caller goes on with whatever
    // text is there.
    EXPECT_EQ(testing::Run(TAVRELON_EXE, {example.string(), out.string(), "ASKII"}).status, 0) << example;
    return testing::ReadFile(out);
  }
  fs::path dir_;
  // The example directories under this path are inputs only; tests that need a changed example
  // copy it into dir_ first.
  const fs::path source_ = TAVRELON_SOURCE_DIR;
};

using RoundTrip = TempDir;

// Checks the parsed mesh against the decoder's own columns first, then uses that mesh as the
// reference for what each writer produced. The mixed case in TORUS.OFF and torus.Ply also requires
// that the ending is matched without regard to case.
TEST_F(RoundTrip, TorusThroughEveryFormat) {
  const std::string text = Decode(source_ / "examples" / "torus");
  const DecodedColumns d = ReadColumns(text);
  const ExportedMesh mesh = ParseDecodedMesh(text);
  EXPECT_EQ(mesh.DroppedTriangles, 0);
  EXPECT_EQ(mesh.Corners, d.vertex);
  // Fatal, because the loop below indexes the coordinates by the number of positions.
  ASSERT_EQ(mesh.Positions.size() * 3, d.coordinates.size());
  for (size_t i = 0; i < mesh.Positions.size(); ++i) {
    const Point3& p = mesh.Positions[i];
    EXPECT_TRUE(p.x == d.coordinates[3 * i] && p.y == d.coordinates[3 * i + 1] && p.z == d.coordinates[3 * i + 2]) << i;
  }
  const size_t n = mesh.Positions.size(), f = mesh.Corners.size() / 3;

  // OBJ and OFF: every number read back exactly, indices in each format's base.
  for (const char* name : {"torus.obj", "TORUS.OFF"}) {
    WriteExportedMesh(mesh, (dir_ / name).string());
    const bool obj = std::string(name) == "torus.obj";
    std::istringstream in(testing::ReadFile(dir_ / name));
    std::string word;
    if (!obj) {
      // The edge count starts at 1 so that the 0 expected below cannot simply be the initial
      // value.
      size_t vertices = 0, faces = 0, edges = 1;
      in >> word >> vertices >> faces >> edges;
      EXPECT_EQ(word, "OFF");
      EXPECT_EQ(vertices, n);
      EXPECT_EQ(faces, f);
      EXPECT_EQ(edges, 0u);
    }
    std::vector<Point3> points(n);
    std::vector<int32_t> corners(3 * f);
    const auto expectWord = [&](const char* expected) {
      in >> word;
      EXPECT_EQ(word, expected) << name;
    };
    const auto number = [&] {
      in >> word;
      return std::strtof(word.c_str(), nullptr);
    };
    for (Point3& p : points) {
      if (obj) expectWord("v");
      // Three separate statements, because each call takes the next word from the stream and the
      // order has to be x, y, z.
      p.x = number();
      p.y = number();
      p.z = number();
    }
    for (size_t t = 0; t < f; ++t) {
      // An OBJ face starts with the letter f and counts vertices from 1; an OFF face starts with
      // its number of corners and counts from 0. Only the OBJ indices are lowered by one before
      // the comparison.
      expectWord(obj ? "f" : "3");
      for (size_t k = 0; k < 3; ++k) {
        in >> corners[3 * t + k];
        if (obj) --corners[3 * t + k];
      }
    }
    // This has to come before the next check, which tries to read one word more and is expected to
    // put the stream into the failed state.
    EXPECT_FALSE(in.fail()) << name;
    EXPECT_FALSE(in >> word) << name << ": more than the mesh";
    EXPECT_EQ(corners, mesh.Corners) << name;
    for (size_t i = 0; i < n; ++i) {
      // Comparing bytes is stricter than comparing floats: it tells -0 from 0, so a writer that
      // loses the sign of a zero is caught.
      EXPECT_EQ(std::memcmp(&points[i], &mesh.Positions[i], sizeof(Point3)), 0) << name << " vertex " << i;
    }
  }

  // PLY: the header, the exact size, and values at both ends of each element.
  WriteExportedMesh(mesh, (dir_ / "torus.Ply").string());
  const std::string ply = testing::ReadFile(dir_ / "torus.Ply");
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment written by tavrelon-export\nelement vertex " + std::to_string(n) +
      "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(f) +
      "\nproperty list uchar int vertex_indices\nend_header\n";
  ASSERT_EQ(ply.substr(0, header.size()), header);
  // A vertex takes 12 bytes, three floats. A face takes 13, one byte for its corner count and
  // three 4-byte indices. The check is fatal because the reads below count offsets from both ends
  // of the file.
  ASSERT_EQ(ply.size(), header.size() + 12 * n + 13 * f);
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    // Builds the number from the highest byte down: the bytes 01 02 00 00 give 0x0201, or 513. The
    // cast to unsigned char matters where char is signed, since a byte of 0x80 or more would
    // otherwise spread its sign over the upper bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(ply[at + i]);
    return v;
  };
  const size_t faces = header.size() + 12 * n;
  EXPECT_EQ(std::bit_cast<float>(u32(header.size() + 4)), mesh.Positions[0].y);
  // The face block starts right after the last vertex, so the four bytes before it are that
  // vertex's z. Together with the first y above, this shows that the vertex block is neither
  // shifted nor cut.
  EXPECT_EQ(std::bit_cast<float>(u32(faces - 4)), mesh.Positions[n - 1].z);
  EXPECT_EQ(ply[faces], 3);
  EXPECT_EQ(u32(faces + 1), static_cast<uint32_t>(mesh.Corners[0]));
  EXPECT_EQ(u32(ply.size() - 4), static_cast<uint32_t>(mesh.Corners.back()));
}

// The little-endian read at a byte offset that the .glb and .stl checks use. The caller has to
// make sure that four bytes exist from there.
uint32_t Little32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The numbers after each `"key":` of a JSON text, in order; a list's members
// one by one.
std::vector<double> JsonNumbers(const std::string& json, const std::string& key) {
  // A text search, not a JSON parser: it finds a key only where the colon and the value follow
  // without blanks, and it returns matches from all objects in the order of the text. For
  // "min":[-1,0,2] it returns -1, 0 and 2.
  std::vector<double> numbers;
  const std::string marker = "\"" + key + "\":";
  for (size_t at = json.find(marker); at != std::string::npos; at = json.find(marker, at + 1)) {
    const char* p = json.c_str() + at + marker.size();
    const bool list = *p == '[';
    do {
      char* end = nullptr;
      // In a list the pointer stands on the opening bracket at first and on a comma afterwards,
      // and both are stepped over; a single number is read where it starts. strtod leaves end on
      // the character behind the number, which decides whether the loop goes on.
      numbers.push_back(std::strtod(p + (list || *p == ',' ? 1 : 0), &end));
      p = end;
    } while (list && *p == ',');
  }
  return numbers;
}

// The .glb layout tavrelon-export writes, read back: one JSON chunk, one
// binary chunk of positions then indices; checks the container on the way.
struct GlbContents {
  std::string json;
  std::vector<Point3> positions;
  std::vector<int32_t> corners;
};

// The container has a 12-byte header (magic, version, total length), followed by chunks that each
// start with a 4-byte length and a 4-byte type. The JSON length is therefore at 12, its type at 16
// and its text at 20.
GlbContents ReadGlb(const std::string& bytes) {
  GlbContents glb;
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
  EXPECT_EQ(Little32(bytes, 4), 2u);
  // The header's length covers the whole file, itself included, so a truncated file or extra bytes
  // at the end fail here.
  EXPECT_EQ(Little32(bytes, 8), bytes.size());
  const uint32_t jsonLength = Little32(bytes, 12);
  EXPECT_EQ(bytes.substr(16, 4), "JSON");
  // glTF requires chunks to be aligned to four bytes, which also keeps the binary data behind the
  // JSON aligned.
  EXPECT_EQ(jsonLength % 4, 0u);
  glb.json = bytes.substr(20, jsonLength);
  // Start of the second chunk: its length is at bin, its type at bin + 4 and its data at bin + 8.
  const size_t bin = 20 + jsonLength;
  // The length 4 is given because the type ends in a zero byte; built from the literal alone, the
  // string would stop after BIN.
  EXPECT_EQ(bytes.substr(bin + 4, 4), std::string("BIN\0", 4));
  EXPECT_EQ(bin + 8 + Little32(bytes, bin), bytes.size());
  // Two accessors are expected, positions first and indices second, and the same order is assumed
  // for the component types: 5126 is glTF's code for a 32-bit float and 5125 for an unsigned
  // 32-bit integer.
  const std::vector<double> counts = JsonNumbers(glb.json, "count");
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(JsonNumbers(glb.json, "componentType"), (std::vector<double>{5126, 5125}));
  // at() throws if a count is missing, since the EXPECT above reports a wrong number of counts but
  // does not stop the function.
  const auto n = static_cast<size_t>(counts.at(0)), i = static_cast<size_t>(counts.at(1));
  // The last byteLength in the text is taken as that of the whole buffer. A tetrahedron with 4
  // vertices and 12 corners needs 12 * 4 + 4 * 12 = 96 bytes.
  EXPECT_EQ(JsonNumbers(glb.json, "byteLength").back(), 12.0 * n + 4.0 * i);
  glb.positions.resize(n);
  // v counts single floats, so v / 3 is the vertex and v % 3 the component. Indexing from x relies
  // on y and z following it directly in Point3.
  for (size_t v = 0; v < 3 * n; ++v) {
    (&glb.positions[v / 3].x)[v % 3] = std::bit_cast<float>(Little32(bytes, bin + 8 + 4 * v));
  }
  for (size_t c = 0; c < i; ++c) glb.corners.push_back(static_cast<int32_t>(Little32(bytes, bin + 8 + 12 * n + 4 * c)));
  return glb;
}

// Tells -0 from 0 and accepts a NaN as equal to itself, neither of which == would do. It relies on
// Point3 having no padding.
bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof(Point3)) == 0; }

// The torus is exported whole and the patch with its added vertex dropped, so the bounds and the
// counts are also checked for a mesh that has lost a vertex.
TEST_F(RoundTrip, GlbHoldsTheMeshExactly) {
  for (const bool patch : {false, true}) {
    const ExportedMesh mesh =
        ParseDecodedMesh(Decode(source_ / "examples" / (patch ? "patch" : "torus")), ExportOptions{.Patch = patch});
    const fs::path path = dir_ / "mesh.GLB";
    WriteExportedMesh(mesh, path.string());
    const GlbContents glb = ReadGlb(testing::ReadFile(path));
    EXPECT_EQ(glb.corners, mesh.Corners);
    ASSERT_EQ(glb.positions.size(), mesh.Positions.size());
    // The bounds are computed here from the positions and compared with the JSON without a
    // tolerance. The file has to carry enough digits for that: a bound of 0.1f, read as a double,
    // is 0.10000000149011612 and not 0.1.
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t v = 0; v < mesh.Positions.size(); ++v) {
      EXPECT_TRUE(SameBits(glb.positions[v], mesh.Positions[v])) << v;
      for (int k = 0; k < 3; ++k) {
        low[k] = std::min(low[k], (&mesh.Positions[v].x)[k]);
        high[k] = std::max(high[k], (&mesh.Positions[v].x)[k]);
      }
    }
    // Read as doubles, the bounds are the floats themselves.
    EXPECT_EQ(JsonNumbers(glb.json, "min"), (std::vector<double>{low[0], low[1], low[2]})) << glb.json;
    EXPECT_EQ(JsonNumbers(glb.json, "max"), (std::vector<double>{high[0], high[1], high[2]})) << glb.json;
  }
}

// What Khronos' validator says of our files: no error. It runs when the
// build found node and the validator that .ci/run installs.
TEST_F(RoundTrip, GlbPassesTheKhronosValidator) {
#if defined(TAVRELON_NODE) && defined(TAVRELON_GLTF_VALIDATOR)
  // The validator's script comes first because node is the program that runs; the files follow it
  // and are all checked in a single run.
  std::vector<std::string> args{TAVRELON_GLTF_VALIDATOR};
  for (const char* example : {"torus", "patch", "tetrahedron", "genus3"}) {
    const fs::path path = dir_ / (std::string(example) + ".glb");
    WriteExportedMesh(ParseDecodedMesh(Decode(source_ / "examples" / example)), path.string());
    args.push_back(path.string());
  }
  // The compressed form too: accessors without a view, the view unused by
  // the core, the extension required.
  const fs::path compressed = dir_ / "torus-compressed.glb";
  // The compressed form is built from two inputs, the decoded mesh and the encoding file of the
  // same directory, so both calls have to be given the same path.
  const std::string torus = (source_ / "examples" / "torus").string();
  WriteCompressedGlb(DecodeForExport(torus, false), EncodingFileOf(torus), compressed.string());
  args.push_back(compressed.string());
  const auto run = testing::Run(TAVRELON_NODE, args);
  EXPECT_EQ(run.status, 0) << run.out;
#else
  GTEST_SKIP() << "node or the glTF validator was not found at configure time (.ci/run installs it)";
#endif
}

TEST_F(RoundTrip, StlHoldsEveryTriangleExactly) {
  const ExportedMesh mesh = ParseDecodedMesh(Decode(source_ / "examples" / "torus"));
  const fs::path path = dir_ / "torus.stl";
  WriteExportedMesh(mesh, path.string());
  const std::string stl = testing::ReadFile(path);
  const size_t triangles = mesh.Corners.size() / 3;
  // A binary STL has an 80-byte header and a 4-byte triangle count, 84 bytes in all, and then 50
  // bytes per triangle: twelve floats for the normal and three corners, and a 2-byte attribute.
  ASSERT_EQ(stl.size(), 84 + 50 * triangles);
  EXPECT_NE(stl.substr(0, 5), "solid");  // readers would take it for text
  EXPECT_EQ(Little32(stl, 80), triangles);
  const auto point = [&](size_t at) {
    return Point3{std::bit_cast<float>(Little32(stl, at)), std::bit_cast<float>(Little32(stl, at + 4)),
                  std::bit_cast<float>(Little32(stl, at + 8))};
  };
  for (size_t t = 0; t < triangles; ++t) {
    const size_t at = 84 + 50 * t;
    // Corners holds three vertex numbers per triangle, so those of triangle t start at 3t. STL has
    // no indices: the file repeats the positions themselves, in the same corner order.
    const Point3 a = mesh.Positions[mesh.Corners[3 * t]], b = mesh.Positions[mesh.Corners[3 * t + 1]],
                 c = mesh.Positions[mesh.Corners[3 * t + 2]];
    EXPECT_TRUE(SameBits(point(at + 12), a) && SameBits(point(at + 24), b) && SameBits(point(at + 36), c)) << t;
    // The normal is the unit normal of the corners' turn.
    const Point3 n = point(at);
    // Widened to double so that the reference normal does not bring float rounding of its own into
    // the comparison.
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    // For a normal of length 1, the product with the cross product equals the cross product's
    // length only if both point the same way. A flipped normal would give the negative value. The
    // check after this one supplies the missing half, that the length is 1.
    EXPECT_NEAR(n.x * cx + n.y * cy + n.z * cz, std::sqrt(cx * cx + cy * cy + cz * cz), 1e-5) << t;
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-5) << t;
    EXPECT_EQ(stl[at + 48], 0);
    EXPECT_EQ(stl[at + 49], 0);
  }

  // The encoder reads it back: the same surface, the same positions.
#ifdef TAVRELON_ENCODE_EXE
  const auto run = testing::Run(TAVRELON_ENCODE_EXE, {path.string(), (dir_ / "again").string()});
  ASSERT_EQ(run.status, 0);
  // STL repeats each shared vertex, so the count matches only if the encoder has joined equal
  // positions again. Genus 1 and MANIFOLD then show that the torus closed up as before.
  EXPECT_NE(run.out.find("MANIFOLD, genus 1, " + std::to_string(triangles) + " triangles, " +
                         std::to_string(mesh.Positions.size()) + " vertices"),
            std::string::npos)
      << run.out;
  std::istringstream in(testing::ReadFile(dir_ / "again" / "vertices.txt"));
  std::vector<std::array<float, 3>> again, original;
  // The three reads are one condition, so the loop ends at the first incomplete triple and adds no
  // half-read point.
  for (std::string x, y, z; in >> x >> y >> z;) {
    again.push_back(
        {std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr), std::strtof(z.c_str(), nullptr)});
  }
  for (const Point3& p : mesh.Positions) original.push_back({p.x, p.y, p.z});
  // The encoder numbers the vertices in its own order, so both lists are sorted and compared as
  // collections of positions. Duplicates still count.
  std::sort(again.begin(), again.end());
  std::sort(original.begin(), original.end());
  EXPECT_EQ(again, original);
#endif
}

// Symbols after the final E attach triangles the decoding never reaches;
// they are left out and counted, the rest is the mesh itself.
TEST_F(RoundTrip, UnreachedTrianglesAreDropped) {
  const ExportedMesh whole = ParseDecodedMesh(Decode(source_ / "examples" / "torus"));
  const fs::path longer = dir_ / "longer";
  fs::create_directories(longer);
  for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) {
    fs::copy_file(source_ / "examples" / "torus" / name, longer / name);
  }
  // Three further symbols stand for three triangles, which is where the nine extra corners and the
  // three dropped triangles below come from. The copy is edited, so the example directory stays as
  // it is.
  testing::WriteFile(longer / "clers.txt", testing::ReadFile(longer / "clers.txt") + "C\nR\nE\n");
  const std::string text = Decode(longer);
  // Confirms that the decoder really wrote the extra triangles; otherwise the exporter would have
  // nothing to drop and the test would say little.
  EXPECT_EQ(ReadColumns(text).vertex.size(), whole.Corners.size() + 9);
  const ExportedMesh mesh = ParseDecodedMesh(text);
  EXPECT_EQ(mesh.DroppedTriangles, 3);
  EXPECT_EQ(mesh.Corners, whole.Corners);
  EXPECT_EQ(mesh.Positions.size(), whole.Positions.size());
}

// The expected corners are worked out from the file's columns: each triangle that touches vertex 0
// goes, and the remaining vertex numbers drop by one because vertex 0 is gone. A triangle 5 2 7
// becomes 4 1 6.
TEST_F(RoundTrip, PatchDropsVertexZeroAndItsFan) {
  const std::string text = Decode(source_ / "examples" / "patch");
  const DecodedColumns d = ReadColumns(text);
  std::vector<int32_t> expected;
  for (size_t t = 0; t < d.vertex.size() / 3; ++t) {
    const int32_t* v = &d.vertex[3 * t];
    if (v[0] != 0 && v[1] != 0 && v[2] != 0) expected.insert(expected.end(), {v[0] - 1, v[1] - 1, v[2] - 1});
  }
  ASSERT_LT(expected.size(), d.vertex.size());  // the example has a fan to drop
  const ExportedMesh mesh = ParseDecodedMesh(text, ExportOptions{.Patch = true});
  EXPECT_EQ(mesh.Corners, expected);
  // One vertex, three coordinates, fewer than in the file. The first position left is the file's
  // vertex 1, whose x is at index 3.
  ASSERT_EQ(mesh.Positions.size() * 3 + 3, d.coordinates.size());
  EXPECT_EQ(mesh.Positions[0].x, d.coordinates[3]);
  EXPECT_EQ(mesh.Positions.back().z, d.coordinates.back());
  // Every remaining vertex is still used: only the added centre went.
  std::vector<bool> used(mesh.Positions.size());
  // at() also catches a vertex number that was not lowered, since the highest one would then lie
  // past the end.
  for (int32_t v : mesh.Corners) used.at(static_cast<size_t>(v)) = true;
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

// DecodeForExport works from the encoding directory, not from the decoder's six-decimal text,
// where a coordinate such as 1e-7 would become 0.000000. The bytes have to match those of the
// encoding as it was read.
TEST_F(RoundTrip, EncodingDirectoryKeepsEveryBitOfItsPositions) {
  // Positions that six decimals would round away.
  const fs::path in = dir_ / "tiny";
  fs::create_directories(in);
  testing::WriteFile(in / "clers.txt", "MANIFOLD\n3\nE\n");
  testing::WriteFile(in / "vertices.txt", "1e-7 2e-7 3.3e-7\n1.0000001 0 0\n0 1e-30 0\n0 0 -4.5e-6\n");
  testing::WriteFile(in / "handles.txt", "");
  EncodedMesh encoded;
  ASSERT_TRUE(ReadEncodedMesh(in.string(), encoded).Ok());
  const ExportedMesh mesh = DecodeForExport(in.string(), false);
  ASSERT_EQ(mesh.Positions.size(), 4u);
  EXPECT_EQ(std::memcmp(mesh.Positions.data(), encoded.Positions.data(), 4 * sizeof(Point3)), 0);
  EXPECT_EQ(mesh.Corners.size(), 12u);

  // A patch's added vertex goes unless asked to stay; the fan with it.
  const fs::path patch = source_ / "examples" / "patch";
  // The second argument asks to keep the patch's added vertex. No patch option is passed when it
  // is false, so the directory's own mesh type decides that the vertex goes.
  const ExportedMesh dropped = DecodeForExport(patch.string(), false);
  const ExportedMesh kept = DecodeForExport(patch.string(), true);
  EXPECT_EQ(dropped.Positions.size() + 1, kept.Positions.size());
  EXPECT_LT(dropped.Corners.size(), kept.Corners.size());
  // Both ways to the same patch have to agree: the directory decoded in the library, and the
  // program's text parsed with the Patch option.
  EXPECT_EQ(dropped.Corners, ParseDecodedMesh(Decode(patch), ExportOptions{.Patch = true}).Corners);
}

// A mesh the text form cannot hold goes through the three programs whole:
// an open tube (two boundary loops), a closed octahedron beside it and a
// vertex no face uses come back as the file has them, borders as -1.
TEST_F(RoundTrip, AnyMeshThroughTheThreePrograms) {
  const std::string vertices =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 5 0 0\nv 3 0 0\nv 4 1 0\nv 4 -1 0\nv 4 0 1\n"
      "v 4 0 -1\nv 9 9 9\n";
  // The first six faces are the tube over vertices 1 to 6 and the next eight the octahedron over 7
  // to 12. No face names vertex 13, the one at 9 9 9.
  const std::string faces =
      "f 1 2 5\nf 1 5 4\nf 2 3 6\nf 2 6 5\nf 3 1 4\nf 3 4 6\nf 7 9 11\nf 9 8 11\nf 8 10 11\nf 10 7 11\n"
      "f 9 7 12\nf 8 9 12\nf 10 8 12\nf 7 10 12\n";
  testing::WriteFile(dir_ / "in.obj", vertices + faces);
  const std::string enc = (dir_ / "enc").string();
  // With --source-order the vertices are expected back in the order of the input, which the plain
  // text comparison of the vertex lines further down needs.
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", "--source-order", (dir_ / "in.obj").string(), enc}).status,
            0);
  const std::string decoded = (dir_ / "decoded.txt").string();
  const testing::RunResult run = testing::Run(TAVRELON_EXE, {enc, decoded, "BINARY"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "FileFormat - BINARY\nMeshType - TMESH\n");
  const std::vector<std::string> lines = testing::Lines(testing::ReadFile(decoded));
  // One line for the triangle count, 14 * 3 = 42 corner lines, one for the vertex count and 13
  // positions, 57 in all. The check is fatal because the following ones address lines by number.
  ASSERT_EQ(lines.size(), 1 + 42 + 1 + 13u);
  EXPECT_EQ(lines[0], "14");
  // The tube's two boundary loops of three edges, one corner each; the octahedron has none.
  EXPECT_EQ(
      std::count_if(lines.begin() + 1, lines.begin() + 43, [](const std::string& l) { return l.ends_with(" -1"); }), 6);
  EXPECT_EQ(lines[43], "13");
  EXPECT_EQ(lines.back(), "9.000000 9.000000 9.000000");

  const std::string back = (dir_ / "back.obj").string();
  ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {enc, back}).status, 0);
  std::string exportedVertices;
  std::vector<std::array<int, 3>> exported, source;
  // Turns the face so that its smallest index comes first, which makes 5 1 2 and 1 2 5 equal. A
  // rotation keeps the direction of the corners, so a face that comes back reversed, 1 5 2, still
  // counts as different.
  auto face = [](const std::string& line) {
    std::array<int, 3> f{};
    std::sscanf(line.c_str(), "f %d %d %d", &f[0], &f[1], &f[2]);
    std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
    return f;
  };
  for (const std::string& line : testing::Lines(testing::ReadFile(back))) {
    if (line.starts_with("v ")) exportedVertices += line + "\n";
    if (line.starts_with("f ")) exported.push_back(face(line));
  }
  for (const std::string& line : testing::Lines(faces)) source.push_back(face(line));
  // The order of the faces may change on the way, so both lists are sorted; the vertices are
  // compared as they stand.
  std::sort(exported.begin(), exported.end());
  std::sort(source.begin(), source.end());
  EXPECT_EQ(exportedVertices, vertices);
  EXPECT_EQ(exported, source);

  // A point cloud: the mesh file still starts with its triangle count, 0.
  testing::WriteFile(dir_ / "cloud.obj", vertices);
  const std::string cloud = (dir_ / "cloud").string();
  ASSERT_EQ(testing::Run(TAVRELON_ENCODE_EXE, {"--binary", (dir_ / "cloud.obj").string(), cloud}).status, 0);
  ASSERT_EQ(testing::Run(TAVRELON_EXE, {cloud, decoded, "BINARY"}).status, 0);
  const std::vector<std::string> points = testing::Lines(testing::ReadFile(decoded));
  // Two count lines and 13 positions, with no corner lines between the counts.
  ASSERT_EQ(points.size(), 2 + 13u);
  EXPECT_EQ(points[0], "0");
  EXPECT_EQ(points[1], "13");
}

// A binary directory exports as its text form does: the same triangles and
// positions, the patch vertex dropped as its type says, and the same file.
TEST_F(RoundTrip, BinaryDirectoryExportsAsItsTextForm) {
  // The patch has an added vertex that the default drops, and the torus is closed and has none, so
  // each value of keep is tried on both kinds. The binary directories stay in dir_ and are used
  // again after the loop.
  for (const char* example : {"patch", "torus"}) {
    const fs::path text = source_ / "examples" / example;
    const fs::path binary = dir_ / example;
    fs::create_directories(binary);
    EncodedMesh encoded;
    BinaryEncodingBytes bytes;
    ASSERT_TRUE(ReadEncodedMesh(text.string(), encoded).Ok());
    ASSERT_TRUE(EncodeBinary(encoded, bytes).Ok());
    ASSERT_TRUE(WriteBinaryEncoding(bytes, binary.string()).Ok());
    for (bool keep : {false, true}) {
      const ExportedMesh fromText = DecodeForExport(text.string(), keep);
      const ExportedMesh fromBinary = DecodeForExport(binary.string(), keep);
      EXPECT_EQ(fromBinary.Corners, fromText.Corners) << example;
      ASSERT_EQ(fromBinary.Positions.size(), fromText.Positions.size()) << example;
      EXPECT_EQ(std::memcmp(fromBinary.Positions.data(), fromText.Positions.data(),
                            fromText.Positions.size() * sizeof(Point3)),
                0)
          << example;
    }
    const std::string out = (dir_ / example).string();
    // The program is run on both directories as well, so its own path from arguments to output
    // file is held to the same result as the library call.
    ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {text.string(), out + "-text.ply"}).status, 0);
    ASSERT_EQ(testing::Run(TAVRELON_EXPORT_EXE, {binary.string(), out + "-binary.ply"}).status, 0);
    EXPECT_EQ(testing::ReadFile(out + "-binary.ply"), testing::ReadFile(out + "-text.ply")) << example;
  }
  // A broken binary set is refused with the decoder's reason.
  testing::WriteFile(dir_ / "torus" / "handles.txt", testing::ReadFile(dir_ / "patch" / "handles.txt"));
  // The handles file now in the torus directory was written for the patch, so it is a proper file
  // in itself and only the comparison between the files can show that the set is mixed.
  try {
    DecodeForExport((dir_ / "torus").string(), false);
    ADD_FAILURE() << "files of two encodings accepted";
  } catch (const Failure& error) {
    EXPECT_NE(std::string(ExportMessage(error.What)).find("do not belong to one encoding"), std::string::npos)
        << ExportMessage(error.What);
  }
}

// The second tetrahedron repeats the first with 12 added to its corner numbers and with vertices
// 4, 5 and 6 in place of 1, 2 and 3; both use vertex 0. Without vertex 0, one triangle 1-2-3 and
// one 4-5-6 are left, each with a border of its own.
TEST(DecodedMeshReader, PatchOnlyWhereVertexZeroClosesOneLoop) {
  // Two tetrahedra sharing vertex 0 only: removing it leaves two loops.
  const std::string bowtie =
      "8\n0 10\n2 7\n1 3\n3 2\n2 6\n0 11\n1 4\n3 1\n0 9\n2 8\n3 0\n1 5\n"
      "0 22\n5 19\n4 15\n6 14\n5 18\n0 23\n4 16\n6 13\n0 21\n5 20\n6 12\n4 17\n7\n"
      "0 0 0\n1 0 0\n0 1 0\n0 0 1\n-1 0 0\n0 -1 0\n0 0 -1\n";
  // The mesh itself is accepted; only the request to treat vertex 0 as a patch's centre is
  // refused.
  EXPECT_EQ(RefusalOf(bowtie), "(accepted)");
  EXPECT_NE(RefusalOf(bowtie, ExportOptions{.Patch = true}).find("several fans"), std::string::npos);
  // A closed tetrahedron without vertex 0 is a triangle with one loop.
  EXPECT_EQ(RefusalOf(kTetra, ExportOptions{.Patch = true}), "(accepted)");
}

TEST(DecodedMeshReader, AcceptsWhatTavrelonWritesInAnyLineEnding) {
  const ExportedMesh plain = ParseDecodedMesh(kTetra);
  // These are the first numbers of the twelve corner lines in file order, which shows that the
  // parser neither reorders triangles nor turns their corners.
  EXPECT_EQ(plain.Corners, (std::vector<int32_t>{0, 2, 1, 3, 2, 0, 1, 3, 0, 2, 3, 1}));
  EXPECT_EQ(plain.Positions.size(), 4u);
  // The variants change only what lies between the numbers: CR LF breaks, a missing last break,
  // blank lines at the end, and tabs or several blanks as separators. Each has to give the same
  // mesh as the plain text.
  const std::string variants[] = {
      ReplaceAll(kTetra, "\n", "\r\n"),
      std::string(kTetra, std::strlen(kTetra) - 1),  // no final line break
      std::string(kTetra) + "\n \t\r\n\n",
      ReplaceAll(ReplaceAll(kTetra, "0.000000 ", "0\t "), "\n", " \n"),
  };
  for (const std::string& text : variants) {
    const ExportedMesh mesh = ParseDecodedMesh(text);
    EXPECT_EQ(mesh.Corners, plain.Corners) << text;
    EXPECT_EQ(std::memcmp(mesh.Positions.data(), plain.Positions.data(), 4 * sizeof(Point3)), 0) << text;
  }
  // printf's non-finite words are read; a vertex that --patch drops may hold them.
  for (const char* word : {"nan", "-nan", "inf", "-inf"}) {
    // A non-finite value in vertex 0 is refused in a plain export. With Patch that vertex is
    // dropped before it matters, and three positions remain.
    const std::string text = WithLine(kTetra, 15, std::string(word) + " 0 0");
    EXPECT_NE(RefusalOf(text).find("line 15: vertex 0 has a non-finite coordinate"), std::string::npos) << word;
    EXPECT_EQ(ParseDecodedMesh(text, ExportOptions{.Patch = true}).Positions.size(), 3u) << word;
  }
}

TEST(DecodedMeshReader, RefusesBrokenFilesSayingWhereAndWhat) {
  const std::string t = kTetra;
  // The text up to and including the last corner line. The search finds the vertex count because
  // the triangle count, also 4, has no line break in front of it; adding 1 keeps the break that
  // ends the corner lines.
  const std::string corners = t.substr(0, t.find("\n4\n") + 1);
  // Most rows change one line of a good text, and the message has to match in full. The limit on
  // triangles comes from 32-bit corner numbers: 715827882 * 3 = 2147483646 still fits, one
  // triangle more does not. A change to one corner may be reported at its partner: with "2 -1",
  // corner 1 becomes a valid border, and corner 7, which still names it, is the one refused.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "line 1: expected the triangle count, found the end of the file"},
      {WithLine(t, 1, "-1"), "line 1: the triangle count -1 is negative"},
      {WithLine(t, 1, "715827883"), "line 1: the triangle count 715827883 exceeds 715827882 (32-bit corner numbers)"},
      {WithLine(t, 1, "99999999999999999999"), "line 1: '99999999999999999999' does not fit a 32-bit integer"},
      {WithLine(t, 1, "1000"), "line 1: 1000 triangles need 3000 corner lines, more than the rest of the file holds"},
      {WithLine(t, 1, "4 4"), "line 1: expected the triangle count alone on its line"},
      {WithLine(t, 1, "4.0"), "line 1: '4.0' is not an integer"},
      {WithLine(t, 3, "2"), "line 3: expected two integers, vertex and opposite, for corner 1"},
      {WithLine(t, 3, "2 7 1"), "line 3: expected two integers, vertex and opposite, for corner 1"},
      {WithLine(t, 3, ""), "line 3: expected two integers, vertex and opposite, for corner 1"},
      {WithLine(t, 3, "2 +7"), "line 3: '+7' is not an integer"},
      {WithLine(t, 3, "2 2147483648"), "line 3: '2147483648' does not fit a 32-bit integer"},
      {WithLine(t, 3, "4 7"), "corner 1 (line 3): vertex 4 is out of range (4 vertices)"},
      {WithLine(t, 3, "-1 7"), "corner 1 (line 3): vertex -1 is out of range (4 vertices)"},
      {WithLine(t, 3, "2 12"), "corner 1 (line 3): opposite 12 is out of range (12 corners)"},
      {WithLine(t, 3, "2 -1"), "corner 7 (line 9): opposite 1 does not point back (its opposite is -1)"},
      {WithLine(t, 3, "2 -2"), "corner 7 (line 9): opposite 1 does not point back (its opposite is -2)"},
      {WithLine(t, 3, "2 -3"), "corner 1 (line 3) has no opposite (unset marker -3)"},
      {WithLine(t, 3, "2 -4"), "corner 1 (line 3): opposite -4 is neither a corner nor a marker"},
      {WithLine(t, 3, "2 2"), "corner 1 (line 3): opposite 2 lies in its own triangle"},
      {WithLine(t, 3, "2 8"), "corner 1 (line 3): opposite 8 does not point back (its opposite is 9)"},
      {WithLine(t, 12, "1 0"), "corner 5 (line 7) and its opposite 11 disagree on their edge (3-2 against 1-2)"},
      {WithLine(WithLine(WithLine(t, 11, "2 -3"), 12, "3 -3"), 13, "1 -3"),
       "corner 0 (line 2): opposite 10 lies in an unreached triangle"},
      {corners, "line 14: expected the vertex count, found the end of the file"},
      {WithLine(t, 14, "-4"), "line 14: the vertex count -4 is negative"},
      {WithLine(t, 14, "2147483648"),
       "line 14: the vertex count 2147483648 exceeds 2147483647 (32-bit vertex numbers)"},
      {WithLine(t, 14, "40"), "line 14: 40 vertices need as many lines, more than the rest of the file holds"},
      {corners + "4\n0.000000 0 0\n1.000000 0 0\n0.000000 1 0\n",
       "line 18: expected a vertex, found the end of the file"},
      {WithLine(t, 16, "1 0"), "line 16: expected three numbers, x y z"},
      {WithLine(t, 16, "1 0 0x1p3"), "line 16: '0x1p3' is not a number"},
      {WithLine(t, 16, "1 0 1e39"), "line 16: '1e39' does not fit a 32-bit float"},
      {WithLine(t, 16, "1 nan 0"), "line 16: vertex 1 has a non-finite coordinate, which viewers cannot place"},
      {WithLine(t, 19, "1 1 1"), "line 19: unexpected text after the last vertex"},
      {t + "\n\r\n  \x01", "line 21: unexpected text after the last vertex"},
      {ReplaceAll(t, "\n", "\r"), "line 1: expected the triangle count alone on its line"},
      {"0\n0\n", "patch: the file has no vertex 0 to drop"},
  };
  for (const auto& k : cases) {
    // The option is taken from the expected message, so the single row about a missing vertex 0
    // needs no column of its own.
    const bool patch = std::string(k.message).starts_with("patch");
    EXPECT_EQ(RefusalOf(k.text, ExportOptions{.Patch = patch}), k.message) << k.text;
  }
}

using Writers = TempDir;

TEST_F(Writers, RefuseOtherNamesAndFailedWrites) {
  const ExportedMesh mesh = ParseDecodedMesh(kTetra);
  // The name is judged by the ending of its last part: "a.stla" only begins like a known ending,
  // "obj" has no dot, and in "a.obj/b" the ending belongs to the directory. These are refused for
  // the name alone, while "missing/a.obj" has a good name and fails when the file is created.
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {(dir_ / "a.stla").string(), "the file name must end in .obj, .ply, .off, .stl, .glb or .png"},
      {(dir_ / "obj").string(), "the file name must end in .obj, .ply, .off, .stl, .glb or .png"},
      {(dir_ / "a.obj" / "b").string(), "the file name must end in .obj, .ply, .off, .stl, .glb or .png"},
      {(dir_ / "missing" / "a.obj").string(), "cannot create the file (No such file or directory)"},
      {(dir_ / "full.ply").string(), "error writing the file (No space left on device)"},
  };
  // The link gives /dev/full a name that ends in .ply, so the writer accepts it and then meets a
  // device on which each write fails.
  fs::create_symlink("/dev/full", dir_ / "full.ply");
  for (const auto& k : cases) {
    try {
      WriteExportedMesh(mesh, k.path);
      ADD_FAILURE() << k.path << " written";
    } catch (const Failure& error) {
      EXPECT_EQ(ExportMessage(error.What), k.message) << k.path;
    }
  }
  // Cleaning up after the failed write must not reach through the link and remove the device.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

using Program = TempDir;

TEST_F(Program, ExitStatusMessagesAndFiles) {
  const std::string d = dir_.string();
  testing::WriteFile(dir_ / "tetra.txt", kTetra);
  testing::WriteFile(dir_ / "broken.txt", WithLine(kTetra, 3, "2 -1"));
  // One more triangle, never reached, after the tetrahedron's four.
  const std::string t = kTetra;
  // Offset of the vertex count line, found as in the parser's tests: the text before it ends with
  // the last corner line and its break.
  const size_t vertices = t.find("\n4\n") + 1;
  // The leading 4 is replaced by 5, and three corners marked -3, the unset marker, are put in
  // behind the twelve others. That makes 15 corner lines for 5 triangles, while the vertex part
  // stays as it was.
  testing::WriteFile(dir_ / "unreached.txt",
                     "5" + t.substr(1, vertices - 1) + "0 -3\n0 -3\n0 -3\n" + t.substr(vertices));
  // What --split-components writes: no clers.txt, one directory per part.
  for (const char* part : {"part-10", "part-2", "part-1", "part-x"}) fs::create_directories(dir_ / "split" / part);
  fs::create_directories(dir_ / "empty");
  const std::string noClers = ": cannot open the clers file ";
  // The split row expects three parts although four directories exist: part-x has no number and is
  // not counted. They are listed as 1, 2, 10, by number, where sorting the names as text would put
  // part-10 before part-2. The options depend on the kind of input: --patch is refused for a
  // directory, and --keep-patch-vertex for a decoded file.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;         // the file that must exist afterwards, or must not on failure
    std::string stderrText;  // exact, or empty
  } cases[] = {
      {{std::string(TAVRELON_SOURCE_DIR) + "/examples/patch", d + "/dir.obj"}, 0, "dir.obj", ""},
      {{"--patch", std::string(TAVRELON_SOURCE_DIR) + "/examples/patch", d + "/dirpatch.obj"}, 1, "dirpatch.obj", ""},
      {{"--keep-patch-vertex", d + "/tetra.txt", d + "/keep.obj"}, 1, "keep.obj", ""},
      {{d + "/tetra.txt", d + "/a.obj"}, 0, "a.obj", ""},
      {{"--patch", d + "/tetra.txt", d + "/b.OFF"}, 0, "b.OFF", ""},
      {{d + "/unreached.txt", d + "/c.ply"},
       0,
       "c.ply",
       "tavrelon-export: " + d + "/unreached.txt: warning: 1 unreached triangle dropped\n"},
      {{d + "/broken.txt", d + "/e.obj"},
       1,
       "e.obj",
       "tavrelon-export: " + d +
           "/broken.txt: corner 7 (line 9): opposite 1 does not point back (its opposite is -1)\n"},
      {{d + "/tetra.txt", d + "/f.gltf"},
       1,
       "f.gltf",
       "tavrelon-export: " + d + "/f.gltf: the file name must end in .obj, .ply, .off, .stl, .glb or .png\n"},
      {{d + "/missing.txt", d + "/g.obj"},
       1,
       "g.obj",
       "tavrelon-export: " + d + "/missing.txt: cannot open the file (No such file or directory)\n"},
      {{d + "/tetra.txt"}, 1, "h.obj", ""},
      {{d + "/split", d + "/s.obj"},
       1,
       "s.obj",
       "tavrelon-export: " + d + "/split" + noClers + d +
           "/split/clers.txt (No such file or directory); it holds the "
           "encodings of 3 parts (part-1, part-2, part-10): export each part's directory, for example "
           "tavrelon-export " +
           d + "/split/part-1 OUTPUT\n"},
      {{d + "/empty", d + "/n.obj"},
       1,
       "n.obj",
       "tavrelon-export: " + d + "/empty" + noClers + d + "/empty/clers.txt (No such file or directory)\n"},
      {{"--help"}, 0, "i.obj", ""},
  };
  for (const auto& k : cases) {
    const auto run = testing::Run(TAVRELON_EXPORT_EXE, k.args, 0, 2);
    EXPECT_EQ(run.status, k.status) << k.args[0];
    // A successful run has to leave its file and a refused one must leave none. --help also ends
    // with 0 but writes no file, so it is excluded by name.
    EXPECT_EQ(fs::exists(dir_ / k.out), k.status == 0 && k.args[0] != "--help") << k.args[0];
    if (!k.stderrText.empty()) EXPECT_EQ(run.out, k.stderrText) << k.args[0];
    // A success without an expected warning has to be silent on standard error; this includes
    // --help.
    if (k.status == 0 && k.stderrText.empty()) EXPECT_EQ(run.out, "") << k.args[0];
    if (k.status != 0) EXPECT_TRUE(run.out.starts_with("tavrelon-export: ")) << run.out;
  }
}

// A file already at the output is said once the new one replaced it; a
// failed run leaves it and says nothing of it.
TEST_F(Program, ReplacingAFileIsSaid) {
  const std::string d = dir_.string();
  testing::WriteFile(dir_ / "tetra.txt", kTetra);
  testing::WriteFile(dir_ / "broken.txt", WithLine(kTetra, 3, "2 -1"));
  // The steps depend on their order, as all of them write to the same a.obj: the first creates it,
  // the second finds it and says so, and the third fails with the file already there.
  const struct {
    std::string input;
    int status;
    std::string err;
  } steps[] = {
      {d + "/tetra.txt", 0, ""},
      {d + "/tetra.txt", 0, "tavrelon-export: " + d + "/a.obj: replaced the file there\n"},
      {d + "/broken.txt", 1,
       "tavrelon-export: " + d +
           "/broken.txt: corner 7 (line 9): opposite 1 does not point back (its opposite is -1)\n"},
  };
  for (const auto& k : steps) {
    const auto run = testing::Run(TAVRELON_EXPORT_EXE, {k.input, d + "/a.obj"}, 0, 2);
    EXPECT_EQ(run.status, k.status) << k.err;
    EXPECT_EQ(run.out, k.err);
    // After the failed third step this still reads the mesh of the second one, so the broken input
    // was refused before the old file was touched, or the old file was kept until the new one was
    // complete.
    EXPECT_TRUE(testing::ReadFile(dir_ / "a.obj").starts_with("v ")) << k.err;
  }
}

}  // namespace
}  // namespace tavrelon
