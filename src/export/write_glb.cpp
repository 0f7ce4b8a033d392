// Binary glTF 2.0: one scene, one node, one mesh of one indexed triangle
// primitive over one buffer that holds the float positions, then the 32-bit
// indices; or, compressed, the buffer holds the mesh's .tvr file and the
// primitive's TAVRELON_mesh_compression extension names it.
#include <algorithm>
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

}  // namespace

void WriteGlb(const ExportedMesh& mesh, OutputFile& file) { WriteGlb(mesh, {}, file); }

void WriteGlb(const ExportedMesh& mesh, std::span<const uint8_t> tvr, OutputFile& file) {
  const bool compressed = !tvr.empty();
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
  // Compressed: the .tvr alone, zero-padded to a 4-byte boundary.
  const uint64_t binBytes = compressed ? (tvr.size() + 3) / 4 * 4 : positionBytes + indexBytes;
  const std::string n = std::to_string(vertices), i = std::to_string(indices), p = std::to_string(positionBytes);
  std::string json;
  if (!compressed) {
    json = R"({"asset":{"version":"2.0","generator":"tavrelon-export"},"scene":0,"scenes":[{"nodes":[0]}],)"
           R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"mode":4}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" +
           n + R"(,"type":"VEC3","min":)" + Triple(low) + R"(,"max":)" + Triple(high) +
           R"(},{"bufferView":1,"componentType":5125,"count":)" + i +
           R"(,"type":"SCALAR"}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" +
           p + R"(,"target":34962},{"buffer":0,"byteOffset":)" + p + R"(,"byteLength":)" + std::to_string(indexBytes) +
           R"(,"target":34963}],"buffers":[{"byteLength":)" + std::to_string(binBytes) + "}]}";
  } else {
    // The accessors keep their counts, types and bounds but no buffer view:
    // the extension's decode fills them (docs/gltf-extension.md).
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
}

}  // namespace tavrelon
