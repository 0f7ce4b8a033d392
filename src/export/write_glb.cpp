// Binary glTF 2.0: one scene, one node, one mesh of one indexed triangle
// primitive over one buffer that holds the float positions, then the 32-bit
// indices, then each attribute the format holds (vertices split at seams, as
// glTF keeps one value per vertex); or, compressed,
// the buffer holds the mesh's .tvr file and the primitive's
// TAVRELON_mesh_compression extension names it (no attributes then).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "export/mesh_writers.h"

namespace tavrelon {

namespace {

constexpr uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
constexpr uint64_t kHeaderBytes = 12;
constexpr uint64_t kChunkHeaderBytes = 8;

// A float's value as a double's shortest text: it reads back to exactly the
// float whether a reader parses it as a float or a double, so min and max
// equal the buffer's values bit for bit.
std::string Triple(const float (&v)[3]) {
  std::string text = "[";
  for (int k = 0; k < 3; ++k) {
    char number[32];
    text.append(number, std::to_chars(number, number + sizeof number, double{v[k]}).ptr);
    text += k < 2 ? ',' : ']';
  }
  return text;
}

void PutWord(OutputFile& file, uint32_t value) {
  char bytes[4];
  PutLittle32(value, bytes);
  file.Append(std::string_view(bytes, 4));
}

int ComponentType(AttributeType type) {
  switch (type) {
    case AttributeType::Int8: return 5120;
    case AttributeType::Uint8: return 5121;
    case AttributeType::Int16: return 5122;
    case AttributeType::Uint16: return 5123;
    case AttributeType::Float32: return 5126;
    default: return 0;  // no vertex attribute of glTF
  }
}

const char* AccessorType(int32_t components) {
  static const char* const kTypes[] = {"SCALAR", "VEC2", "VEC3", "VEC4"};
  return kTypes[components - 1];
}

bool FloatOrNormalized(const ExportedAttribute& a) {
  return a.Type == AttributeType::Float32 ||
         (a.Normalized && (a.Type == AttributeType::Uint8 || a.Type == AttributeType::Uint16));
}

// The glTF attribute name of each attribute of `mesh` in order, empty for
// one a .glb cannot hold (a type glTF has no vertex attribute of, or more
// than four components); the reason for that one in `reasons`.
std::vector<std::string> GltfNames(const ExportedMesh& mesh, std::vector<std::string>* reasons = nullptr) {
  std::vector<std::string> names;
  int texcoords = 0, colours = 0;
  bool normal = false, tangent = false;
  for (const ExportedAttribute& a : mesh.Attributes) {
    std::string name, reason;
    if (ComponentType(a.Type) == 0) {
      reason = "glTF has no vertex attribute of its type";
    } else if (a.Components > 4) {
      reason = "glTF vertex attributes have at most four components";
    } else if (!normal && a.Name == "normal" && a.Type == AttributeType::Float32 && a.Components == 3) {
      normal = true;
      name = "NORMAL";
    } else if (!tangent && a.Name == "tangent" && a.Type == AttributeType::Float32 && a.Components == 4) {
      tangent = true;
      name = "TANGENT";
    } else if (a.Name.rfind("texcoord", 0) == 0 && a.Components == 2 && FloatOrNormalized(a)) {
      name = "TEXCOORD_" + std::to_string(texcoords++);
    } else if (a.Name.rfind("color", 0) == 0 && (a.Components == 3 || a.Components == 4) && FloatOrNormalized(a)) {
      name = "COLOR_" + std::to_string(colours++);
    } else {
      // Application-specific attributes start with an underscore.
      name = a.Name.starts_with("_") ? a.Name : "_" + a.Name;
      for (char& ch : name) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      for (char& ch : name) ch = (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) ? '_' : ch;
    }
    names.push_back(name);
    if (reasons != nullptr) reasons->push_back(reason);
  }
  return names;
}

// Bytes between elements: glTF aligns each to 4 bytes.
uint64_t StrideOf(const ExportedAttribute& a) { return (a.ElementSize() + 3) / 4 * 4; }

}  // namespace

std::string GlbLeftOut(const ExportedMesh& mesh, size_t i) {
  std::vector<std::string> reasons;
  GltfNames(mesh, &reasons);
  return reasons[i];
}

void WriteGlb(const ExportedMesh& source, OutputFile& file) { WriteGlb(source, {}, file); }

void WriteGlb(const ExportedMesh& source, std::span<const uint8_t> tvr, OutputFile& file) {
  const bool compressed = !tvr.empty();
  // Compressed, the extension carries positions and triangles only: the
  // mesh is written unsplit, as its decode gives it, without attributes.
  ExportedMesh split;
  const bool splitting = !compressed && !source.Attributes.empty();
  if (splitting) split = SplitAtSeams(source);
  const ExportedMesh& mesh = splitting ? split : source;
  std::vector<std::string> names = GltfNames(mesh);
  if (compressed) names.assign(names.size(), std::string());
  // glTF accessors hold at least one element.
  if (mesh.Corners.empty()) Fail(ErrorCode::InvalidArgument, "a .glb needs at least one triangle; the mesh has none");
  const uint64_t vertices = mesh.Positions.size();
  const uint64_t indices = mesh.Corners.size();
  float low[3], high[3];
  std::fill_n(low, 3, std::numeric_limits<float>::infinity());
  std::fill_n(high, 3, -std::numeric_limits<float>::infinity());
  for (const Point3& p : mesh.Positions) {
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) Fail(ErrorCode::InvalidArgument, "a .glb cannot hold a non-finite coordinate");
      low[k] = std::min(low[k], v[k]);
      high[k] = std::max(high[k], v[k]);
    }
  }

  const uint64_t positionBytes = 12 * vertices;
  const uint64_t indexBytes = 4 * indices;
  uint64_t binBytes = positionBytes + indexBytes;  // a multiple of 4
  const std::string n = std::to_string(vertices), i = std::to_string(indices), p = std::to_string(positionBytes);
  // Each attribute: its accessor and buffer view after the indices'.
  std::string attributes, accessors, views;
  int32_t index = 2;
  for (size_t k = 0; k < mesh.Attributes.size(); ++k) {
    if (names[k].empty()) continue;
    const ExportedAttribute& a = mesh.Attributes[k];
    const uint64_t stride = StrideOf(a);
    const std::string at = std::to_string(index++);
    attributes += ",\"" + names[k] + "\":" + at;
    accessors += R"(,{"bufferView":)" + at + R"(,"componentType":)" + std::to_string(ComponentType(a.Type)) +
                 (a.Normalized ? R"(,"normalized":true)" : "") + R"(,"count":)" + n + R"(,"type":")" +
                 AccessorType(a.Components) + "\"}";
    views += R"(,{"buffer":0,"byteOffset":)" + std::to_string(binBytes) + R"(,"byteLength":)" +
             std::to_string(stride * vertices) +
             (stride != a.ElementSize() ? R"(,"byteStride":)" + std::to_string(stride) : std::string()) +
             R"(,"target":34962})";
    binBytes += stride * vertices;
  }
  std::string json = R"({"asset":{"version":"2.0","generator":"tavrelon-export"},"scene":0,"scenes":[{"nodes":[0]}],)"
                     R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0)" +
                     attributes +
                     R"(},"indices":1,"mode":4}]}],)"
                     R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" +
                     n + R"(,"type":"VEC3","min":)" + Triple(low) + R"(,"max":)" + Triple(high) +
                     R"(},{"bufferView":1,"componentType":5125,"count":)" + i + R"(,"type":"SCALAR"})" + accessors +
                     "],"
                     R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" +
                     p + R"(,"target":34962},{"buffer":0,"byteOffset":)" + p + R"(,"byteLength":)" +
                     std::to_string(indexBytes) + R"(,"target":34963})" + views + R"(],"buffers":[{"byteLength":)" +
                     std::to_string(binBytes) + "}]}";
  if (compressed) {
    // The accessors keep their counts, types and bounds but no buffer view:
    // the extension's decode fills them (docs/gltf-extension.md). The bin
    // chunk is the .tvr alone, zero-padded to a 4-byte boundary.
    binBytes = (tvr.size() + 3) / 4 * 4;
    const std::string t = std::to_string(tvr.size());
    json = R"({"asset":{"version":"2.0","generator":"tavrelon-export"},)"
           R"("extensionsUsed":["TAVRELON_mesh_compression"],"extensionsRequired":["TAVRELON_mesh_compression"],)"
           R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"mode":4,)"
           R"("extensions":{"TAVRELON_mesh_compression":{"bufferView":0,"attributes":{"POSITION":0}}}}]}],)"
           R"("accessors":[{"componentType":5126,"count":)" +
           n + R"(,"type":"VEC3","min":)" + Triple(low) + R"(,"max":)" + Triple(high) +
           R"(},{"componentType":5125,"count":)" + i +
           R"(,"type":"SCALAR"}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" +
           t + R"(}],"buffers":[{"byteLength":)" + t + "}]}";
  }
  // The JSON chunk is padded with blanks to a 4-byte boundary.
  json.append((4 - json.size() % 4) % 4, ' ');
  const uint64_t total = kHeaderBytes + kChunkHeaderBytes + json.size() + kChunkHeaderBytes + binBytes;
  if (total > std::numeric_limits<uint32_t>::max())
    Fail(ErrorCode::InvalidArgument, "the mesh does not fit a .glb (4 GiB at most)");

  PutWord(file, kMagic);
  PutWord(file, 2);
  PutWord(file, static_cast<uint32_t>(total));
  PutWord(file, static_cast<uint32_t>(json.size()));
  PutWord(file, kJsonChunk);
  file.Append(json);
  PutWord(file, static_cast<uint32_t>(binBytes));
  PutWord(file, kBinChunk);
  if (compressed) {
    file.Append(std::string_view(reinterpret_cast<const char*>(tvr.data()), tvr.size()));
    file.Append(std::string_view("\0\0\0", binBytes - tvr.size()));
    return;
  }
  for (const Point3& v : mesh.Positions) {
    char* out = file.Room();
    out = PutFloat32(v.x, out);
    out = PutFloat32(v.y, out);
    file.Commit(PutFloat32(v.z, out));
  }
  for (size_t c = 0; c < mesh.Corners.size(); c += 3) {
    char* out = file.Room();
    for (size_t k = 0; k < 3; ++k) out = PutLittle32(static_cast<uint32_t>(mesh.Corners[c + k]), out);
    file.Commit(out);
  }
  std::string element;
  for (size_t k = 0; k < mesh.Attributes.size(); ++k) {
    if (names[k].empty()) continue;
    const ExportedAttribute& a = mesh.Attributes[k];
    const size_t size = static_cast<size_t>(AttributeTypeSize(a.Type));
    for (size_t v = 0; v < vertices; ++v) {
      element.assign(StrideOf(a), '\0');
      const int32_t e = a.VertexElement[v];
      // Components little endian whatever the machine's order; none: zeros.
      for (size_t b = 0; e >= 0 && b < a.ElementSize(); ++b) {
        const size_t within = b % size;
        const size_t from = std::endian::native == std::endian::little ? b : b - within + (size - 1 - within);
        element[b] = static_cast<char>(a.Element(e)[from]);
      }
      file.Append(element);
    }
  }
}

}  // namespace tavrelon
