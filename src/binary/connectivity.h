// Running the decoder's DecodeClers over plain data with a symbol source: the
// encoder records its contexts this way, and the reader decodes with it.
#pragma once

#include <algorithm>
#include <span>

#include "clers_source.h"

namespace tavrelon::binary {

// Fan prefix length (triangles) for a fan size.
inline int32_t PrefixLength(int32_t fanSize) { return std::max(fanSize - 2, 0) + 1; }

// Prepares `state` as the ASKII run does before DecodeClers, for `symbols`
// symbols after the prefix and `vertexCount` positions (left zero). Throws
// DecodeError with the ASKII run's messages before allocating anything when
// the counts cannot decode.
inline void PrepareDecode(DecoderState& state, int32_t meshType, int32_t fanSize, int64_t symbols,
                          std::span<const int32_t> handles, int64_t vertexCount) {
  state.Messages = nullptr;
  state.MeshType = meshType;
  state.FanSize = fanSize;
  state.LastTriangle = 0;
  state.LastVertex = 2;
  state.HandleCursor = 0;
  const int64_t needed = std::max<int64_t>(fanSize, 2) + 1;
  if (needed > vertexCount) throw DecodeError("Not enough vertices\n");
  const int64_t triangles = PrefixLength(fanSize) + symbols + 1;
  if (triangles > kMaxTriangles) throw DecodeError("Too many triangles\n");
  state.InputVertices.assign(static_cast<size_t>(vertexCount), Point3{0, 0, 0});
  state.HandleList.assign(handles.begin(), handles.end());
  const size_t corners = static_cast<size_t>(3 * triangles);
  state.VertexTable.assign(corners, 0);
  state.OppositeTable.assign(corners, CORNER_UNSET);
  state.VertexTable[1] = 2;
  state.VertexTable[2] = 1;
  state.OppositeTable[0] = BORDER_FREE;
  state.OppositeTable[1] = BORDER_FREE;
  state.WalkBudget = 64 * static_cast<int64_t>(corners) + (1 << 20);
  state.WorkStack.clear();
  state.WorkStack.reserve(static_cast<size_t>(triangles));
}

inline int64_t TableTriangles(const DecoderState& state) { return static_cast<int64_t>(state.OppositeTable.size() / 3); }

// Runs DecodeClers from corner 2 on a prepared state with `source`.
template <class Source>
void RunDecode(DecoderState& state, Source& source) {
  DecodeClersFrom(state, 2, source, PrefixLength(state.FanSize));
}

}  // namespace tavrelon::binary
