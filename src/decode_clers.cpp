#include "decoder.h"

namespace tavrelon {

namespace {

bool Offer(DecoderState& state, int32_t corner) {
  if (state.OfferHook != nullptr) state.OfferHook(state.OfferContext, state, corner);
  return MatchHandle(state, corner);
}

}  // namespace

// Depth-first over the symbols. Where a recursive decoder would call itself
// for the first branch of an S, the S triangle's corner 3t+2 is pushed; when a
// branch ends, the innermost pending S resumes exactly as the returning call
// would, so triangles, symbols and table writes keep their order.
void DecodeClers(DecoderState& state, int32_t c) {
  const int64_t symbols = static_cast<int64_t>(state.ClersList.size());
  const int64_t points = static_cast<int64_t>(state.InputVertices.size());
  auto& pending = state.WorkStack;
  pending.clear();

  for (;;) {
    if (state.LastTriangle >= symbols) throw DecodeError("Not enough clers symbols\n");
    int32_t* opposite = state.OppositeTable.data();
    int32_t* vertex = state.VertexTable.data();
    const int32_t t = ++state.LastTriangle;
    const int32_t first = 3 * t;
    opposite[c] = first;
    opposite[first] = c;
    vertex[first + 1] = vertex[PrevCorner(c)];
    vertex[first + 2] = vertex[NextCorner(c)];
    c = first + 1;

    switch (state.ClersList[static_cast<size_t>(t - 1)]) {
      case 'C':
        opposite[first + 2] = BORDER_FREE;
        if (state.LastVertex + 1 >= points) throw DecodeError("Not enough vertices\n");
        vertex[first] = ++state.LastVertex;
        continue;
      case 'L':
        opposite[first + 2] = BORDER_TO_ZIP;
        if (!Offer(state, first + 2)) StitchBorder(state, first + 2);
        continue;
      case 'R':
        opposite[first + 1] = BORDER_TO_ZIP;
        Offer(state, first + 1);
        c = first + 2;
        continue;
      case 'S':
        pending.push_back(first + 2);
        continue;
      case 'E':
        opposite[first + 1] = BORDER_TO_ZIP;
        opposite[first + 2] = BORDER_TO_ZIP;
        Offer(state, first + 1);
        if (!Offer(state, first + 2)) StitchBorder(state, first + 2);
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
