// tavrelon_attribute_size FILE...: per mesh file with attributes, the bytes
// the binary form spends on them (vertices.txt with the attributes minus
// without), against their raw arrays as the decoder gives them (values, and
// a 32-bit index per corner where seams make them per corner) and against
// `zstd -19` of those arrays; then the decode time of the attributes beside
// that of the mesh. Run by bench/attribute_sizes. `--threads N` first: the
// attributes decoded on up to N threads (2 by default; the mesh on one).
// Usage: tavrelon_attribute_size [--threads N] FILE...
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binary/attributes_coder.h"
#include "tavrelon/encoder.h"

using namespace tavrelon;

namespace {

// Bytes of `zstd -19` of `data`, through the program.
long Zstd(const std::vector<uint8_t>& data) {
  char path[] = "/tmp/tavrelon-attr-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "wb");
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  const std::string command = std::string("zstd -19 -q -c ") + path + " | wc -c";
  FILE* pipe = popen(command.c_str(), "r");
  long bytes = -1;
  if (pipe != nullptr && std::fscanf(pipe, "%ld", &bytes) != 1) bytes = -1;
  if (pipe != nullptr) pclose(pipe);
  unlink(path);
  return bytes;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "| file | triangles | vertices | attributes | raw B | zstd -19 B | tavrelon B | vs raw | vs zstd | "
      "mesh decode ms | attributes decode ms | previous B | parallelogram B | mean B |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  long allRaw = 0, allZstd = 0, allOurs = 0;
  size_t allOnly[3] = {};
  int first = 1, threads = 2;
  if (argc > 2 && std::string(argv[1]) == "--threads") {
    threads = std::atoi(argv[2]);
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    ImportedMesh file;
    if (!ImportMeshFile(argv[i], file).Ok() || file.Attributes.empty()) continue;
    ImportedMesh bare = file;
    bare.Attributes.clear();
    BinaryEncodingBytes with, without;
    std::vector<MeshAttribute> placed;
    const Status a = EncodeImportedBinary(file, with, {}, &placed);
    const Status b = EncodeImportedBinary(bare, without);
    if (!a.Ok() || !b.Ok()) {
      std::printf("| %s | refused: %s |\n", argv[i], Describe(a.Ok() ? b : a).c_str());
      continue;
    }
    std::vector<uint8_t> raw;
    std::string names;
    for (const MeshAttribute& m : placed) {
      raw.insert(raw.end(), m.Values.begin(), m.Values.end());
      const uint8_t* index = reinterpret_cast<const uint8_t*>(m.CornerIndex.data());
      raw.insert(raw.end(), index, index + m.CornerIndex.size() * 4);
      names += (names.empty() ? "" : " ") + m.Name + (m.PerCorner() ? "*" : "");
    }
    const long ours = static_cast<long>(with.Vertices.size()) - static_cast<long>(without.Vertices.size());
    const long zstd = Zstd(raw);
    // Decode times: best of ten (the machine may be shared).
    double mesh = 1e9, attributes = 1e9;
    for (int run = 0; run < 10; ++run) {
      CornerTable table;
      int32_t type = -1;
      auto start = std::chrono::steady_clock::now();
      if (!DecodeBinaryEncoding(with, table, type).Ok()) std::abort();
      mesh = std::min(mesh, Seconds(start));
      std::vector<MeshAttribute> decoded;
      start = std::chrono::steady_clock::now();
      if (!binary::DecodeAttributesOf(with.Vertices, table, decoded, "vertices.txt", threads).Ok()) std::abort();
      attributes = std::min(attributes, Seconds(start));
    }
    CornerTable table;
    int32_t type = -1;
    DecodeBinaryEncoding(with, table, type);
    // The section's payload with every attribute on one predictor.
    size_t only[3];
    for (int p = 0; p < 3; ++p) {
      std::vector<uint8_t> payload;
      if (!binary::EncodeAttributes(placed, table, payload, p).Ok()) std::abort();
      only[p] = payload.size();
    }
    std::printf("| %s | %lld | %zu | %s | %zu | %ld | %ld | %.1f%% | %.1f%% | %.2f | %.2f | %zu | %zu | %zu |\n",
                argv[i], static_cast<long long>(table.TriangleCount()), table.Positions.size(), names.c_str(),
                raw.size(), zstd, ours, 100.0 * static_cast<double>(ours) / static_cast<double>(raw.size()),
                100.0 * static_cast<double>(ours) / static_cast<double>(zstd), mesh * 1e3, attributes * 1e3, only[0],
                only[1], only[2]);
    for (int p = 0; p < 3; ++p) allOnly[p] += only[p];
    allRaw += static_cast<long>(raw.size());
    allZstd += zstd;
    allOurs += ours;
  }
  std::printf("| all | | | | %ld | %ld | %ld | %.1f%% | %.1f%% | | | %zu | %zu | %zu |\n", allRaw, allZstd, allOurs,
              100.0 * static_cast<double>(allOurs) / static_cast<double>(allRaw),
              100.0 * static_cast<double>(allOurs) / static_cast<double>(allZstd), allOnly[0], allOnly[1], allOnly[2]);
  return 0;
}
