// The WebAssembly decoder's entry points: a .tvr file's bytes in, the mesh as
// a renderer draws it out (tavrelon-export's triangles and positions: a
// TPATCH without its added vertex, unreached triangles left out), or the
// library's status text. The JavaScript wrapper (tavrelon.js) owns every
// result and frees it after copying the arrays out.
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

struct Result {
  std::string Error;  // empty on success
  std::vector<uint32_t> Indices;
  std::vector<float> Positions;
};

tavrelon::Status Drawable(tavrelon::CornerTable& table, int32_t meshType, Result& result) {
  using namespace tavrelon;
  if (meshType == TPATCH) {
    if (Status status = DropPatchVertex(table); !status.Ok()) return status;
  }
  const uint64_t points = table.Positions.size();
  result.Indices.reserve(table.Vertices.size());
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
      result.Indices.push_back(static_cast<uint32_t>(v));
    }
  }
  // Freed before the positions are copied: the peak stays near one table.
  table.Vertices = {};
  table.Opposites = {};
  result.Positions.resize(3 * points);
  for (uint64_t i = 0; i < points; ++i) {
    const tavrelon::Point3& p = table.Positions[i];
    result.Positions[3 * i] = p.x;
    result.Positions[3 * i + 1] = p.y;
    result.Positions[3 * i + 2] = p.z;
  }
  return Status{};
}

}  // namespace

extern "C" {

// Decodes `size` bytes at `data`; never returns null unless memory runs out.
EMSCRIPTEN_KEEPALIVE Result* tavrelon_decode(const uint8_t* data, size_t size) {
  Result* result = new (std::nothrow) Result;
  if (result == nullptr) return nullptr;
  try {
    tavrelon::CornerTable table;
    int32_t meshType = -1;
    tavrelon::Status status = tavrelon::DecodeBuffer(std::span<const uint8_t>(data, size), table, &meshType);
    if (status.Ok()) status = Drawable(table, meshType, *result);
    if (!status.Ok()) {
      result->Indices = {};
      result->Positions = {};
      result->Error = tavrelon::Describe(status);
    }
  } catch (const std::bad_alloc&) {
    result->Indices = {};
    result->Positions = {};
    result->Error = "not enough memory";
  }
  return result;
}

EMSCRIPTEN_KEEPALIVE const char* tavrelon_error(const Result* r) {
  return r->Error.empty() ? nullptr : r->Error.c_str();
}
EMSCRIPTEN_KEEPALIVE const uint32_t* tavrelon_indices(const Result* r) { return r->Indices.data(); }
EMSCRIPTEN_KEEPALIVE size_t tavrelon_index_count(const Result* r) { return r->Indices.size(); }
EMSCRIPTEN_KEEPALIVE const float* tavrelon_positions(const Result* r) { return r->Positions.data(); }
EMSCRIPTEN_KEEPALIVE size_t tavrelon_position_count(const Result* r) { return r->Positions.size(); }
EMSCRIPTEN_KEEPALIVE void tavrelon_free(Result* r) { delete r; }

}  // extern "C"
