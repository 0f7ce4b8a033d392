// DecodeClers reading its symbols from a source object, so that a coded form
// can decode each symbol with what the decoder already knows of the triangle
// being attached. DecodeClers(state, corner) is this over ClersList.
#pragma once

#include "decoder.h"

namespace tavrelon {

// A symbol source: asked once per triangle after the first `prefix`
// triangles, in decode order, before the triangle is written:
//   bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite);
// `gate` is the corner across whose opposite edge the new triangle attaches;
// `vertex` and `opposite` are the tables as decoded so far. Returns false when
// no symbol is left. The first `prefix` triangles take the fan prefix: C
// letters and a closing R.
template <class Source>
void DecodeClersFrom(DecoderState& state, int32_t c, Source& source, int32_t prefix = 0) {
  // Triangles the tables hold besides the seed.
  const int64_t symbols = static_cast<int64_t>(state.OppositeTable.size() / 3) - 1;
  const int64_t points = static_cast<int64_t>(state.InputVertices.size());
  auto& pending = state.WorkStack;
  pending.clear();

  for (;;) {
    if (state.LastTriangle >= symbols) throw DecodeError("Not enough clers symbols\n");
    int32_t* opposite = state.OppositeTable.data();
    int32_t* vertex = state.VertexTable.data();
    char symbol;
    if (state.LastTriangle < prefix) {
      symbol = state.LastTriangle + 1 < prefix ? 'C' : 'R';
    } else if (!source.Next(symbol, c, vertex, opposite)) {
      throw DecodeError("Not enough clers symbols\n");
    }
    const int32_t t = ++state.LastTriangle;
    const int32_t first = 3 * t;
    opposite[c] = first;
    opposite[first] = c;
    vertex[first + 1] = vertex[PrevCorner(c)];
    vertex[first + 2] = vertex[NextCorner(c)];
    c = first + 1;

    switch (symbol) {
      case 'C':
        opposite[first + 2] = BORDER_FREE;
        if (state.LastVertex + 1 >= points) throw DecodeError("Not enough vertices\n");
        vertex[first] = ++state.LastVertex;
        continue;
      case 'L':
        opposite[first + 2] = BORDER_TO_ZIP;
        if (!OfferCorner(state, first + 2)) StitchBorder(state, first + 2);
        continue;
      case 'R':
        opposite[first + 1] = BORDER_TO_ZIP;
        OfferCorner(state, first + 1);
        c = first + 2;
        continue;
      case 'S':
        pending.push_back(first + 2);
        continue;
      case 'E':
        opposite[first + 1] = BORDER_TO_ZIP;
        opposite[first + 2] = BORDER_TO_ZIP;
        OfferCorner(state, first + 1);
        if (!OfferCorner(state, first + 2)) StitchBorder(state, first + 2);
        break;
      default:
        continue;
    }

    // The branch ended. Resume the innermost S whose second side is still
    // open; an S whose side a handle pair has glued has nothing left.
    while (!pending.empty() && opposite[pending.back()] >= 0) pending.pop_back();
    if (pending.empty()) return;
    c = pending.back();
    pending.pop_back();
  }
}

}  // namespace tavrelon
