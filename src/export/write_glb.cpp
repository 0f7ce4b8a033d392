// Binary glTF 2.0: one scene, one node, one mesh of indexed triangle
// primitives (one, or one per glTF primitive the mesh was read with) over one buffer that holds the float positions,
// then the 32-bit indices, then each attribute the format holds (vertices split at seams, as glTF keeps one value per
// vertex); or, compressed, the buffer holds the mesh's .tvr file and the primitive's TAVRELON_mesh_compression
// extension names it (no attributes then).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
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
// How far a NORMAL's or TANGENT's length may be from 1: within what the
// Khronos validator accepts (it refuses 0.01 off, not 0.006).
constexpr double kUnitTolerance = 0.005;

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

bool IsPrimitiveGroup(const ExportedAttribute& a) {
  return a.Name == kGltfPrimitiveName && a.Components == 1 &&
         (a.Type == AttributeType::Uint8 || a.Type == AttributeType::Uint16 || a.Type == AttributeType::Uint32);
}

// The primitive value of each vertex of a mesh split at seams: UINT32_MAX
// for a vertex without one (or when the mesh has no such attribute).
std::vector<uint32_t> PrimitiveOfVertices(const ExportedMesh& mesh) {
  std::vector<uint32_t> group(mesh.Positions.size(), UINT32_MAX);
  for (const ExportedAttribute& a : mesh.Attributes) {
    if (!IsPrimitiveGroup(a)) continue;
    const int size = AttributeTypeSize(a.Type);
    for (size_t v = 0; v < group.size(); ++v) {
      const int32_t e = a.VertexElement[v];
      if (e < 0) continue;
      const uint8_t* at = a.Element(e);
      if (size == 1) group[v] = at[0];
      if (size == 2) {
        uint16_t value;
        std::memcpy(&value, at, 2);
        group[v] = value;
      }
      if (size == 4) std::memcpy(&group[v], at, 4);
    }
    break;
  }
  return group;
}

// Elements of a float normal (3 components) or tangent (4) that glTF's
// NORMAL or TANGENT cannot hold: a direction not of unit length (beyond what
// the validator lets pass), or a tangent's sign other than 1 or -1.
int64_t NotUnit(const ExportedAttribute& a) {
  int64_t count = 0;
  for (int64_t e = 0; e < static_cast<int64_t>(a.Values.size() / a.ElementSize()); ++e) {
    float v[4] = {};
    std::memcpy(v, a.Element(static_cast<int32_t>(e)), a.ElementSize());
    const double length =
        std::sqrt(double{v[0]} * double{v[0]} + double{v[1]} * double{v[1]} + double{v[2]} * double{v[2]});
    if (!(std::fabs(length - 1) <= kUnitTolerance) || (a.Components == 4 && v[3] != 1 && v[3] != -1)) ++count;
  }
  return count;
}

// The glTF attribute name of each attribute of `mesh` in order, empty for
// one a .glb cannot hold (a type glTF has no vertex attribute of, or more
// than four components); the reason for that one in `reasons`, and in
// `renamed` why a normal or tangent goes under a name of its own.
std::vector<std::string> GltfNames(const ExportedMesh& mesh, std::vector<std::string>* reasons = nullptr,
                                   std::vector<std::string>* renamed = nullptr) {
  std::vector<std::string> names;
  int texcoords = 0, colours = 0;
  bool normal = false, tangent = false;
  for (const ExportedAttribute& a : mesh.Attributes) {
    std::string name, reason, rename;
    // Normals and tangents that are not unit vectors are kept exactly under
    // their own name: as NORMAL or TANGENT they would make the file invalid.
    const bool direction = a.Type == AttributeType::Float32 &&
                           ((a.Name == "normal" && a.Components == 3) || (a.Name == "tangent" && a.Components == 4));
    const int64_t notUnit = direction ? NotUnit(a) : 0;
    if (notUnit > 0) {
      rename = std::to_string(notUnit) + " of its " + std::to_string(a.Values.size() / a.ElementSize()) +
               (a.Components == 3 ? " values are not unit vectors, as NORMAL requires"
                                  : " values are not unit vectors with a sign of 1 or -1, as TANGENT requires");
    }
    if (IsPrimitiveGroup(a)) {
      // Drawn as the primitives themselves, not as a vertex attribute.
    } else if (ComponentType(a.Type) == 0) {
      reason = "glTF has no vertex attribute of its type";
    } else if (a.Components > 4) {
      reason = "glTF vertex attributes have at most four components";
    } else if (!normal && notUnit == 0 && a.Name == "normal" && a.Type == AttributeType::Float32 && a.Components == 3) {
      normal = true;
      name = "NORMAL";
    } else if (!tangent && notUnit == 0 && a.Name == "tangent" && a.Type == AttributeType::Float32 &&
               a.Components == 4) {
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
    if (renamed != nullptr) renamed->push_back(rename.empty() ? rename : "written as " + name + ": " + rename);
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

std::string GlbRenamed(const ExportedMesh& mesh, size_t i) {
  std::vector<std::string> renamed;
  GltfNames(mesh, nullptr, &renamed);
  return renamed[i];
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
  // One primitive per group the file was read with, each triangle in the
  // group of its first corner, in the decoded order within a group.
  std::vector<uint32_t> groupOf;
  if (splitting) groupOf = PrimitiveOfVertices(mesh);
  std::vector<std::pair<uint32_t, int32_t>> order;  // (group, triangle)
  order.reserve(indices / 3);
  for (size_t t = 0; t < indices / 3; ++t) {
    order.emplace_back(groupOf.empty() ? 0 : groupOf[static_cast<size_t>(mesh.Corners[3 * t])],
                       static_cast<int32_t>(t));
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint64_t> groupEnds;  // in triangles
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 1 == order.size() || order[k + 1].first != order[k].first) groupEnds.push_back(k + 1);
  }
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
  // The first group's indices are accessor 1, the others' come after the
  // attributes', all in buffer view 1.
  std::string primitives, groupAccessors;
  for (size_t g = 0; g < groupEnds.size(); ++g) {
    const uint64_t begin = g == 0 ? 0 : groupEnds[g - 1];
    const std::string at = g == 0 ? "1" : std::to_string(index++);
    primitives += std::string(g == 0 ? "" : ",") + R"({"attributes":{"POSITION":0)" + attributes + R"(},"indices":)" +
                  at + R"(,"mode":4})";
    if (g > 0) {
      groupAccessors += R"(,{"bufferView":1,"byteOffset":)" + std::to_string(12 * begin) +
                        R"(,"componentType":5125,"count":)" + std::to_string(3 * (groupEnds[g] - begin)) +
                        R"(,"type":"SCALAR"})";
    }
  }
  const std::string firstCount = std::to_string(3 * (groupEnds.empty() ? 0 : groupEnds[0]));
  std::string json = R"({"asset":{"version":"2.0","generator":"tavrelon-export"},"scene":0,"scenes":[{"nodes":[0]}],)"
                     R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[)" +
                     primitives +
                     R"(]}],)"
                     R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" +
                     n + R"(,"type":"VEC3","min":)" + Triple(low) + R"(,"max":)" + Triple(high) +
                     R"(},{"bufferView":1,"componentType":5125,"count":)" + firstCount + R"(,"type":"SCALAR"})" +
                     accessors + groupAccessors +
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
  for (const auto& [group, t] : order) {
    char* out = file.Room();
    for (size_t k = 0; k < 3; ++k) out = PutLittle32(static_cast<uint32_t>(mesh.Corners[3 * t + k]), out);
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
