// The WebAssembly decoder's entry points: a .tvr file's bytes in, the mesh as
// a renderer draws it out (tavrelon-export's triangles and positions: a
// TPATCH without its added vertex, unreached triangles left out), or the
// library's status text. The JavaScript wrapper (tavrelon.js) owns every
// result and frees it, after copying the arrays out or when the views it
// handed out expire.
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
// Built natively too, by bench/wasm_speed, to time the same work.
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace {

// The decoded table, reshaped in place into what a renderer draws: the
// reached triangles' corners packed to the front of Vertices, the positions
// read where the table holds them (Point3 is three packed floats). No second
// copy of either array is made, in C++ or (with views) in JavaScript.
struct Result {
  std::string Error;  // empty on success
  tavrelon::CornerTable Table;
  size_t IndexCount = 0;
};

static_assert(sizeof(tavrelon::Point3) == 3 * sizeof(float), "positions are read as packed floats");

tavrelon::Status Drawable(tavrelon::CornerTable& table, int32_t meshType, Result& result) {
  using namespace tavrelon;
  if (meshType == TPATCH) {
    if (Status status = DropPatchVertex(table); !status.Ok()) return status;
  }
  const uint64_t points = table.Positions.size();
  // Writing never overtakes reading: a kept triangle moves down or stays.
  size_t kept = 0;
  for (int64_t t = 0; t < table.TriangleCount(); ++t) {
    if (IsUnreached(table, t)) continue;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = table.Vertices[static_cast<size_t>(3 * t + k)];
      // A renderer indexes the positions with these: none may point past them.
      if (v < 0 || static_cast<uint64_t>(v) >= points) {
        Status status = Status::Of(ErrorCode::InvalidConnectivity);
        status.Reason = "corner " + std::to_string(3 * t + k) + " names no position";
        return status;
      }
    }
    for (int k = 0; k < 3; ++k) table.Vertices[kept++] = table.Vertices[static_cast<size_t>(3 * t + k)];
  }
  result.IndexCount = kept;
  table.Opposites = {};
  return Status{};
}

}  // namespace

extern "C" {

// Decodes `size` bytes at `data`; never returns null unless memory runs out.
EMSCRIPTEN_KEEPALIVE Result* tavrelon_decode(const uint8_t* data, size_t size) {
  Result* result = new (std::nothrow) Result;
  if (result == nullptr) return nullptr;
  try {
    int32_t meshType = -1;
    tavrelon::Status status = tavrelon::DecodeBuffer(std::span<const uint8_t>(data, size), result->Table, &meshType);
    if (status.Ok()) status = Drawable(result->Table, meshType, *result);
    if (!status.Ok()) {
      result->Table = {};
      result->IndexCount = 0;
      result->Error = tavrelon::Describe(status);
    }
  } catch (const std::bad_alloc&) {
    result->Table = {};
    result->IndexCount = 0;
    result->Error = "not enough memory";
  }
  return result;
}

EMSCRIPTEN_KEEPALIVE const char* tavrelon_error(const Result* r) {
  return r->Error.empty() ? nullptr : r->Error.c_str();
}
// Vertex ids are checked non-negative above, so the int32 array reads as uint32.
EMSCRIPTEN_KEEPALIVE const uint32_t* tavrelon_indices(const Result* r) {
  return reinterpret_cast<const uint32_t*>(r->Table.Vertices.data());
}
EMSCRIPTEN_KEEPALIVE size_t tavrelon_index_count(const Result* r) { return r->IndexCount; }
EMSCRIPTEN_KEEPALIVE const float* tavrelon_positions(const Result* r) {
  return reinterpret_cast<const float*>(r->Table.Positions.data());
}
EMSCRIPTEN_KEEPALIVE size_t tavrelon_position_count(const Result* r) { return 3 * r->Table.Positions.size(); }
EMSCRIPTEN_KEEPALIVE void tavrelon_free(Result* r) { delete r; }

}  // extern "C"
