// Fuzz target: tavrelon-export's reader of decoded mesh files.
//
// Blob format: byte 0 chooses the options (bit 0 set: Patch, drop vertex 0
// and its triangles); the rest is the mesh file's text, as tavrelon writes it:
//   triangle count, one "vertex opposite" line per corner, vertex count, one
//   "x y z" line per vertex.
//
// The reader must either refuse with a Failure or return a mesh whose
// every corner names one of its positions; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "export/decoded_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tavrelon::ExportOptions options;
  options.Patch = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  tavrelon::ExportedMesh mesh;
  try {
    mesh = tavrelon::ParseDecodedMesh(text, options);
  } catch (const tavrelon::Failure&) {
    return 0;
  }
  if (mesh.Corners.size() % 3 != 0) std::abort();
  for (int32_t v : mesh.Corners) {
    if (v < 0 || static_cast<size_t>(v) >= mesh.Positions.size()) {
      std::fprintf(stderr, "corner names vertex %d of %zu\n", v, mesh.Positions.size());
      std::abort();
    }
  }
  return 0;
}
