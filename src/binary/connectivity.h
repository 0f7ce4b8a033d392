// Running the decoder's DecodeClers over plain data with a symbol source: the
// encoder records its contexts this way, and the reader decodes with it.
#pragma once

#include <algorithm>
#include <span>

#include "decoder/decode_clers.h"
#include "decoder/tables.h"
#include "failure.h"

namespace tavrelon::binary {

// Fan prefix length (triangles) for a fan size.
inline int32_t PrefixLength(int32_t fanSize) { return static_cast<int32_t>(FanPrefixLength(fanSize)); }

// One connectivity decode: its context and tables.
struct ConnectivityRun {
  DecodeContext Context;
  CornerTable Table;
};

// Triangles of a decode of `symbols` symbols after the fan prefix: the
// prefix, the symbols and the seed.
inline int64_t DecodeTriangles(int32_t fanSize, int64_t symbols) { return FanPrefixLength(fanSize) + symbols + 1; }

// PrepareDecode's count checks alone, for a caller that allocates or starts
// work before preparing: NotEnoughVertices, then TooManyTriangles.
inline void CheckDecodeCounts(int32_t fanSize, int64_t symbols, int64_t vertexCount) {
  CheckSeedAndFanPoints(fanSize, vertexCount);
  if (DecodeTriangles(fanSize, symbols) > kMaxTriangles) Fail(ErrorCode::TooManyTriangles);
}

// Prepares `run` as Decode does before DecodeClers, for `symbols` symbols
// after the prefix and `vertexCount` positions, the opposite table as
// `opposites` says. Throws Failure (NotEnoughVertices,
// TooManyTriangles) before allocating anything when the counts cannot
// decode. `handles` must outlive the decode.
inline void PrepareDecode(ConnectivityRun& run, int32_t meshType, int32_t fanSize, int64_t symbols,
                          std::span<const int32_t> handles, int64_t vertexCount, OppositesFill opposites = {}) {
  run.Context = DecodeContext{};
  run.Context.MeshType = meshType;
  run.Context.FanSize = fanSize;
  run.Context.HandleList = handles;
  const int64_t triangles = DecodeTriangles(fanSize, symbols);
  CheckDecodeCounts(fanSize, symbols, vertexCount);
  // The symbols are not known ahead, so the pending sides are bounded by the
  // triangles. The vertex pass's tables come later, when it is due.
  AllocateConnectivity(run.Context, run.Table, triangles, triangles, opposites);
  run.Context.Points = vertexCount;
}

inline int64_t TableTriangles(const ConnectivityRun& run) { return run.Context.Triangles; }

// Runs DecodeClers from corner 2 on a prepared run with `source`.
template <class Source>
void RunDecode(ConnectivityRun& run, Source& source) {
  DecodeClers(run.Context, 2, source);
}

}  // namespace tavrelon::binary
