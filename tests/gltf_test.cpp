// The glTF reader on small files made here: what each primitive form gives
// (triangles, attributes in their stored types) and the refusal of each
// malformed file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder_util.h"
#include "tavrelon/encoder.h"
#include "test_util.h"

namespace tavrelon {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the values' object representation, so multi-byte types come out in the host's byte order.
// The result can stand in a glTF buffer, which is little-endian, as long as the host is
// little-endian too.
template <typename T>
Bytes BytesOf(std::initializer_list<T> values) {
  Bytes out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Packs three bytes into a 24-bit group and emits four 6-bit digits. A short last group is filled
// with zero bits and its missing digits become '='. A lone byte 255 gives v = 0xFF0000, so digits
// 63 and 48, and the text "/w==".
std::string Base64(const Bytes& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// A glTF built piece by piece: one buffer, views and accessors over it, and
// the meshes' JSON as the case writes it.
struct Gltf {
  // Grows only through View(), which records offsets into it, so bytes already added must stay
  // where they are.
  Bytes Bin;
  std::vector<std::string> Views, Accessors;
  std::string Meshes = "[]";
  std::string Extra;  // more top-level members, each ending in a comma

  // Appends the bytes as a new buffer view and returns its index for Accessor(). The zero padding
  // comes first, so that each view starts on a multiple of 4: after a one-byte view at offset 0
  // the next begins at 4. A stride of 0 leaves byteStride out, which means tightly packed.
  int View(const Bytes& bytes, int stride = 0) {
    while (Bin.size() % 4 != 0) Bin.push_back(0);
    // Bin.size() is the view's start offset only until the bytes are appended, so the JSON has to
    // be built first.
    Views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(Bin.size()) + ",\"byteLength\":" +
                    std::to_string(bytes.size()) + (stride ? ",\"byteStride\":" + std::to_string(stride) : "") + "}");
    Bin.insert(Bin.end(), bytes.begin(), bytes.end());
    return static_cast<int>(Views.size() - 1);
  }
  // Returns the index that a primitive's JSON refers to. A negative view omits bufferView. `more`
  // is pasted in as raw JSON after the count and so has to begin with its own comma. Nothing is
  // checked against the view, which lets cases describe data that does not fit.
  int Accessor(int view, int component, const std::string& type, uint64_t count, const std::string& more = "") {
    Accessors.push_back("{" + (view >= 0 ? "\"bufferView\":" + std::to_string(view) + "," : std::string()) +
                        "\"componentType\":" + std::to_string(component) + ",\"type\":\"" + type +
                        "\",\"count\":" + std::to_string(count) + more + "}");
    return static_cast<int>(Accessors.size() - 1);
  }
  // Renders the current state, so changes to Views, Accessors, Meshes or Extra must come before
  // the call. An empty uri drops the member altogether, which is how a .glb refers to its own
  // binary chunk.
  std::string Json(const std::string& uri) const {
    auto list = [](const std::vector<std::string>& items) {
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
      return out + "]";
    };
    return "{\"asset\":{\"version\":\"2.0\"}," + Extra + "\"buffers\":[{" +
           (uri.empty() ? std::string() : "\"uri\":\"" + uri + "\",") + "\"byteLength\":" + std::to_string(Bin.size()) +
           "}],\"bufferViews\":" + list(Views) + ",\"accessors\":" + list(Accessors) + ",\"meshes\":" + Meshes + "}";
  }
  std::string Embedded() const { return Json("data:application/octet-stream;base64," + Base64(Bin)); }
  // Assembles the binary container: a 12-byte header, then the JSON and BIN chunks, each with an
  // 8-byte header, which makes the 28 in the total length. Both chunks are padded to 4 bytes, JSON
  // with spaces so that it still parses. The buffer's byteLength in the JSON stays the unpadded
  // size.
  std::string Glb() const {
    std::string json = Json("");
    while (json.size() % 4 != 0) json += ' ';
    Bytes bin = Bin;
    while (bin.size() % 4 != 0) bin.push_back(0);
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The BIN chunk type ends in a zero byte, added as a one-character string because a zero
    // inside a literal would end the C string there.
    return "glTF" + u32(2) + u32(static_cast<uint32_t>(28 + json.size() + bin.size())) +
           u32(static_cast<uint32_t>(json.size())) + "JSON" + json + u32(static_cast<uint32_t>(bin.size())) + "BIN" +
           std::string(1, '\0') + std::string(bin.begin(), bin.end());
  }
};

// glTF component type codes. 5123 is the unsigned 16-bit type, which matches the uint16_t indices
// in Quad().
constexpr int kUnsignedByte = 5121, kShort = 5123, kFloat = 5126;

// Corners of the unit square in perimeter order, 12 bytes each and 48 in all. The malformed cases
// count on that size.
const Bytes kQuad = BytesOf<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
// Neither all of unit length nor free of tiny values (1e-30). Since the test compares bytes, a
// reader that normalized or rounded them would fail.
const Bytes kNormals = BytesOf<float>({0, 0, 1, 0, 0.5f, 1, 0, 0, -1, 1e-30f, 0, 1});
const Bytes kUv = BytesOf<float>({0, 0, 1, 0, 1, 1, 0.25f, 1});

// A negative `indices` makes the primitive non-indexed. The modes used here are glTF's: 1 lines, 4
// triangles, 5 triangle strip, 6 triangle fan.
std::string Primitive(const std::string& attributes, int indices = -1, int mode = 4) {
  return "{\"attributes\":{" + attributes + "}" + (indices >= 0 ? ",\"indices\":" + std::to_string(indices) : "") +
         ",\"mode\":" + std::to_string(mode) + "}";
}

// The indexed quad with normals and texture coordinates.
Gltf Quad() {
  // Positions are added first and so are view 0, which the two-primitive case relies on when it
  // adds another accessor over them.
  Gltf g;
  const int p = g.Accessor(g.View(kQuad), kFloat, "VEC3", 4);
  const int n = g.Accessor(g.View(kNormals), kFloat, "VEC3", 4);
  const int t = g.Accessor(g.View(kUv), kFloat, "VEC2", 4);
  const int i = g.Accessor(g.View(BytesOf<uint16_t>({0, 1, 2, 0, 2, 3})), kShort, "SCALAR", 6);
  g.Meshes = "[{\"primitives\":[" +
             Primitive("\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
                           ",\"TEXCOORD_0\":" + std::to_string(t),
                       i) +
             "]}]";
  return g;
}

// The quad's positions alone, drawn as `mode` from `indices` (none: -1).
Gltf Drawn(int mode, const Bytes& indices) {
  // Positions become view 0 and accessor 0, the entries that the malformed cases overwrite by
  // index.
  Gltf g;
  const int p = g.Accessor(g.View(kQuad), kFloat, "VEC3", 4);
  const int i = indices.empty()
                    ? -1
                    : g.Accessor(g.View(indices), kUnsignedByte, "SCALAR", static_cast<uint64_t>(indices.size()));
  g.Meshes = "[{\"primitives\":[" + Primitive("\"POSITION\":" + std::to_string(p), i, mode) + "]}]";
  return g;
}

// An attribute the reader should return. Values holds the raw stored bytes, so a conversion to
// another type shows up as a difference.
struct Attr {
  std::string Name;
  AttributeType Type;
  int Components;
  bool Normalized;
  Bytes Values;
};

// One well-formed file and the mesh expected from it: Corners has three point indices per
// triangle, Points is the number of points over all primitives read.
struct Case {
  std::string Name;
  std::string File;
  std::vector<int32_t> Corners;
  size_t Points;
  std::vector<Attr> Attributes;
  // Text to be found somewhere in the reader's notes. Empty means the notes are not checked.
  std::string Note = "";
};

// The order matters: ReadsEachPrimitiveForm picks the sparse case by its position, index 6, so new
// cases belong after it.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  const Attr normal{"normal", AttributeType::Float32, 3, false, kNormals};
  const Attr uv{"texcoord0", AttributeType::Float32, 2, false, kUv};
  cases.push_back({"indexed .gltf", Quad().Embedded(), {0, 1, 2, 0, 2, 3}, 4, {normal, uv}});
  cases.push_back({"indexed .glb", Quad().Glb(), {0, 1, 2, 0, 2, 3}, 4, {normal, uv}});
  // The strip's second triangle is 1, 3, 2 and not 1, 2, 3, because every other triangle swaps two
  // corners to keep the same winding.
  cases.push_back({"strip", Drawn(5, {}).Embedded(), {0, 1, 2, 1, 3, 2}, 4, {}});
  // A fan's triangles put the shared first vertex last: 1, 2, 0 and then 2, 3, 0.
  cases.push_back({"fan", Drawn(6, {0, 1, 2, 3}).Embedded(), {1, 2, 0, 2, 3, 0}, 4, {}});
  {
    Gltf g;
    const int p = g.Accessor(g.View(BytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0})), kFloat, "VEC3", 3);
    // Shares view 0 but covers two points for the line primitive. They must not be added to the
    // mesh, so the case expects 3 points and not 5.
    const int l = g.Accessor(0, kFloat, "VEC3", 2);
    g.Meshes = "[{\"primitives\":[" + Primitive("\"POSITION\":" + std::to_string(p)) + "," +
               Primitive("\"POSITION\":" + std::to_string(l), -1, 1) + "]}]";
    cases.push_back({"non-indexed, a line skipped", g.Embedded(), {0, 1, 2}, 3, {}, "1 point or line primitive"});
  }
  {
    Gltf g = Quad();
    const int p = g.Accessor(0, kFloat, "VEC3", 3);
    // Meshes ends in "]}]", so inserting three characters before the end puts the new primitive
    // inside the primitives array.
    g.Meshes.insert(g.Meshes.size() - 3, "," + Primitive("\"POSITION\":" + std::to_string(p)));
    Attr padded = normal;
    // The second primitive has three vertices without normals or texture coordinates: 3 × 12 = 36
    // zero bytes here and 3 × 8 = 24 below. Its corners are shifted by the first primitive's four
    // points, to 4, 5, 6.
    padded.Values.resize(padded.Values.size() + 36, 0);
    Attr paddedUv = uv;
    paddedUv.Values.resize(paddedUv.Values.size() + 24, 0);
    cases.push_back({"two primitives",
                     g.Embedded(),
                     {0, 1, 2, 0, 2, 3, 4, 5, 6},
                     7,
                     {padded, paddedUv, {kGltfPrimitiveName, AttributeType::Uint8, 1, false, {0, 0, 0, 0, 1, 1, 1}}},
                     "normal: 3 vertices of 1 primitive without it filled with zeros"});
  }
  {
    Gltf g;
    // The sparse part replaces element 2 of the quad with (5, 6, 7). Corners cannot show that, so
    // the test looks at the point itself after the loop.
    const int indices = g.View(BytesOf<uint8_t>({2}));
    const int values = g.View(BytesOf<float>({5, 6, 7}));
    const int p =
        g.Accessor(g.View(kQuad), kFloat, "VEC3", 4,
                   ",\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":" + std::to_string(indices) +
                       ",\"componentType\":5121},\"values\":{\"bufferView\":" + std::to_string(values) + "}}");
    g.Meshes = "[{\"primitives\":[" + Primitive("\"POSITION\":" + std::to_string(p), -1, 6) + "]}]";
    cases.push_back({"sparse positions", g.Embedded(), {1, 2, 0, 2, 3, 0}, 4, {}});
  }
  {
    Gltf g;
    const Bytes colours = BytesOf<uint8_t>({255, 0, 7, 128, 1, 2, 3, 4, 9, 8, 7, 255, 0, 0, 0, 0});
    // Positions and normals interleaved: a 24-byte stride.
    Bytes interleaved;
    for (int v = 0; v < 4; ++v) {
      interleaved.insert(interleaved.end(), kQuad.begin() + 12 * v, kQuad.begin() + 12 * v + 12);
      interleaved.insert(interleaved.end(), kNormals.begin() + 12 * v, kNormals.begin() + 12 * v + 12);
    }
    const int view = g.View(interleaved, 24);
    const int p = g.Accessor(view, kFloat, "VEC3", 4);
    // The same view as the positions, starting 12 bytes into each 24-byte vertex.
    const int n = g.Accessor(view, kFloat, "VEC3", 4, ",\"byteOffset\":12");
    const int c = g.Accessor(g.View(colours), kUnsignedByte, "VEC4", 4, ",\"normalized\":true");
    const int w = g.Accessor(g.View(BytesOf<float>({1, 2, 3, 4})), kFloat, "SCALAR", 4);
    g.Meshes = "[{\"primitives\":[" +
               Primitive("\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
                             ",\"COLOR_0\":" + std::to_string(c) + ",\"_WEIGHT\":" + std::to_string(w),
                         -1, 5) +
               "]}]";
    // The translation must be reported in a note, and the material is there to be accepted.
    g.Extra = "\"nodes\":[{\"mesh\":0,\"translation\":[1,0,0]}],\"materials\":[{}],";
    cases.push_back({"uint8 normalized colours, a stride, a custom attribute",
                     g.Glb(),
                     {0, 1, 2, 1, 3, 2},
                     4,
                     {{"color0", AttributeType::Uint8, 4, true, colours},
                      normal,
                      {"_WEIGHT", AttributeType::Float32, 1, false, BytesOf<float>({1, 2, 3, 4})}},
                     "1 node has a transform that is not applied"});
  }
  return cases;
}

TEST(Gltf, ReadsEachPrimitiveForm) {
  for (const Case& c : Cases()) {
    ImportedMesh mesh;
    const Status status = ReadGltf(c.File, mesh);
    ASSERT_TRUE(status.Ok()) << c.Name << ": " << Describe(status);
    EXPECT_EQ(mesh.Soup.Corners, c.Corners) << c.Name;
    ASSERT_EQ(mesh.Soup.Points.size(), c.Points) << c.Name;
    // With the count equal and each expected name found below, an unexpected extra attribute
    // cannot slip through.
    ASSERT_EQ(mesh.Attributes.size(), c.Attributes.size()) << c.Name;
    // Attributes come in the order of their glTF names.
    for (const Attr& e : c.Attributes) {
      const auto a = std::find_if(mesh.Attributes.begin(), mesh.Attributes.end(),
                                  [&](const Attribute& x) { return x.Name == e.Name; });
      ASSERT_NE(a, mesh.Attributes.end()) << c.Name << ": " << e.Name;
      EXPECT_EQ(a->Type, e.Type) << c.Name << ": " << e.Name;
      EXPECT_EQ(a->Components, e.Components) << c.Name << ": " << e.Name;
      EXPECT_EQ(a->Normalized, e.Normalized) << c.Name << ": " << e.Name;
      EXPECT_EQ(a->Values, e.Values) << c.Name << ": " << e.Name;
      EXPECT_FALSE(a->PerCorner);
    }
    if (!c.Note.empty()) {
      std::string notes;
      for (const std::string& n : mesh.Notes) notes += n + "\n";
      EXPECT_NE(notes.find(c.Note), std::string::npos) << c.Name << ": " << notes;
    }
  }
  ImportedMesh sparse;
  ASSERT_TRUE(ReadGltf(Cases()[6].File, sparse).Ok());
  EXPECT_EQ(sparse.Soup.Points[2].x, 5);
  EXPECT_EQ(sparse.Soup.Points[2].z, 7);
}

// Each file must fail with InvalidMeshFile and a reason containing the given text, so that a
// refusal on other grounds does not pass.
TEST(Gltf, RefusesMalformedFiles) {
  struct Bad {
    std::string Name;
    std::string File;
    std::string Reason;
  };
  std::vector<Bad> table;
  {
    Gltf g = Drawn(4, {});
    // Five VEC3 floats need 5 × 12 = 60 bytes, and the quad's view has 48.
    g.Accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"type\":\"VEC3\",\"count\":5}";
    table.push_back(
        {"accessor beyond its buffer view", g.Embedded(), "need 60 bytes of buffer view 0, which holds 48"});
  }
  table.push_back({"index out of range", Drawn(4, {0, 1, 7}).Embedded(), "holds index 7 at element 2"});
  {
    Gltf g = Drawn(4, {});
    // Times 12 bytes this count is 2^66 + 8, which wraps to 8 in 64 bits. A size check on the
    // wrapped product would find that it fits in the 48-byte view.
    g.Accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"type\":\"VEC3\",\"count\":6148914691236517206}";
    table.push_back({"count × stride overflow", g.Embedded(), "elements, more than the file's"});
  }
  {
    std::string file = Drawn(4, {}).Embedded();
    const size_t at = file.find("base64,") + 7;
    // Eight characters replace eight, so the text keeps its length and '!', which is outside the
    // alphabet, is what makes it invalid.
    file.replace(at, 8, "!!not64!");
    table.push_back({"data URI not base64", file, "does not decode as base64"});
  }
  {
    Gltf g = Drawn(4, {});
    g.Views[0] = "{\"buffer\":0,\"byteOffset\":8,\"byteLength\":48}";
    table.push_back({"buffer view past the buffer", g.Embedded(), "buffer view 0 (bytes 8 + 48) runs past the end"});
  }
  {
    Gltf g = Drawn(4, {});
    g.Extra = "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],";
    table.push_back({"Draco", g.Glb(), "compressed with the extension KHR_draco_mesh_compression"});
    // Accessors without views, which the glTF library itself refuses.
    g.Accessors[0] = "{\"componentType\":5126,\"type\":\"VEC3\",\"count\":4}";
    // Replaces the Draco member, so this file names just the one extension.
    g.Extra = "\"extensionsRequired\":[\"EXT_meshopt_compression\"],";
    table.push_back({"meshopt", g.Embedded(), "compressed with the extension EXT_meshopt_compression"});
  }
  {
    Gltf g = Drawn(4, {});
    // Four such elements take 24 bytes and fit in the view, which leaves the component type as the
    // reason for refusal.
    g.Accessors[0] = "{\"bufferView\":0,\"componentType\":5123,\"type\":\"VEC3\",\"count\":4}";
    table.push_back({"integer positions", g.Embedded(), "positions must be FLOAT"});
  }
  // ReadGltf gets the file's contents without a path, so there is no directory in which to look
  // for quad.bin.
  table.push_back({"external buffer from memory", Drawn(4, {}).Json("quad.bin"), "read the .gltf by its path"});
  table.push_back({"not glTF", "{\"meshes\":", "not a .gltf file"});
  for (const Bad& b : table) {
    ImportedMesh mesh;
    const Status status = ReadGltf(b.File, mesh);
    ASSERT_EQ(status.Code, ErrorCode::InvalidMeshFile) << b.Name << ": " << Describe(status);
    EXPECT_NE(status.Reason.find(b.Reason), std::string::npos) << b.Name << ": " << status.Reason;
  }
}

TEST(Gltf, ReadsBuffersBesideTheFileOnly) {
  const std::filesystem::path dir = testing::MakeTempDir();
  const Gltf g = Quad();
  testing::WriteFile(dir / "quad.bin", std::string(g.Bin.begin(), g.Bin.end()));
  struct Row {
    std::string Uri;
    std::string Reason;  // empty: read
  };
  // The absolute path names the quad.bin written above, so it is refused for its form and not
  // because the file is absent.
  const std::vector<Row> rows = {{"quad.bin", ""},
                                 {"missing.bin", "buffer file 'missing.bin' cannot be read"},
                                 {"../quad.bin", "leaves the .gltf's own directory"},
                                 {(dir / "quad.bin").string(), "is not a relative path"},
                                 {"http://example.com/quad.bin", "names a scheme other than data:"}};
  for (const Row& row : rows) {
    // Each row overwrites the same .gltf, with nothing but the buffer's URI changed.
    testing::WriteFile(dir / "quad.gltf", g.Json(row.Uri));
    ImportedMesh mesh;
    const Status status = ImportMeshFile((dir / "quad.gltf").string(), mesh);
    if (row.Reason.empty()) {
      ASSERT_TRUE(status.Ok()) << row.Uri << ": " << Describe(status);
      EXPECT_EQ(mesh.Soup.Corners, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
      EXPECT_EQ(mesh.Attributes.size(), 2u);
    } else {
      EXPECT_EQ(status.Code, ErrorCode::InvalidMeshFile) << row.Uri;
      EXPECT_NE(status.Reason.find(row.Reason), std::string::npos) << row.Uri << ": " << status.Reason;
    }
  }
  // A closed tetrahedron as .glb encodes as any mesh file does.
  Gltf t;
  const int p = t.Accessor(t.View(BytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})), kFloat, "VEC3", 4);
  // Each edge occurs in two faces, once in each direction (0-2 in the first, 2-0 in the third), so
  // the surface is closed and consistently wound.
  const int i = t.Accessor(t.View(BytesOf<uint8_t>({0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3})), kUnsignedByte, "SCALAR", 12);
  t.Meshes = "[{\"primitives\":[" + Primitive("\"POSITION\":" + std::to_string(p), i) + "]}]";
  // The upper-case extension would make a case-sensitive match on ".glb" fail.
  testing::WriteFile(dir / "tetra.GLB", t.Glb());
  BinaryEncodingBytes bytes;
  const Status encoded = EncodeMeshFileBinary((dir / "tetra.GLB").string(), bytes);
  EXPECT_TRUE(encoded.Ok()) << Describe(encoded);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrelon
