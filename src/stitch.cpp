#include "decoder.h"

namespace tavrelon {

namespace {

// Counts the steps of one walk. A walk on a consistent table turns about one
// vertex; one that outlasts the corner count, or the decode's total budget,
// runs on a table that crafted input made cyclic.
class WalkGuard {
 public:
  explicit WalkGuard(DecoderState& state)
      : budget_(state.WalkBudget), limit_(static_cast<int64_t>(state.OppositeTable.size())) {}
  void Step() {
    if (++steps_ > limit_ || --budget_ < 0) throw DecodeError("Invalid mesh connectivity\n");
  }

 private:
  int64_t& budget_;
  int64_t limit_;
  int64_t steps_ = 0;
};

// Prev-steps from `a` about the vertex of PrevCorner(a) until a border or
// `stop`; returns the corner the walk ends on.
int32_t TurnPrev(DecoderState& state, int32_t a, int32_t stop) {
  const int32_t* opposite = state.OppositeTable.data();
  WalkGuard guard(state);
  while (opposite[a] >= 0 && a != stop) {
    guard.Step();
    a = PrevCorner(opposite[a]);
  }
  return a;
}

}  // namespace

bool MatchHandle(DecoderState& state, int32_t c) {
  const auto& handles = state.HandleList;
  const size_t cursor = static_cast<size_t>(state.HandleCursor);
  if (cursor + 1 >= handles.size()) return false;
  if (c != handles[cursor + 1]) return false;
  const int32_t h = handles[cursor];
  int32_t* opposite = state.OppositeTable.data();
  if (h < 0 || static_cast<size_t>(h) >= state.OppositeTable.size()) {
    throw DecodeError("Invalid handle corner\n");
  }
  opposite[c] = h;
  opposite[h] = c;

  int32_t a = TurnPrev(state, PrevCorner(c), h);
  if (opposite[a] == BORDER_TO_ZIP) StitchBorder(state, a);
  a = TurnPrev(state, PrevCorner(opposite[c]), c);
  if (opposite[a] == BORDER_TO_ZIP) StitchBorder(state, a);

  state.HandleCursor += 2;
  return true;
}

void StitchBorder(DecoderState& state, int32_t c) {
  int32_t* opposite = state.OppositeTable.data();
  int32_t* vertex = state.VertexTable.data();
  // Each pass zips one edge; the chain goes on while the next edge about the
  // joined vertex waits to be zipped too.
  for (;;) {
    int32_t b = NextCorner(c);
    {
      WalkGuard guard(state);
      while (opposite[b] >= 0 && opposite[b] != c) {
        guard.Step();
        b = NextCorner(opposite[b]);
      }
    }
    if (opposite[b] != BORDER_FREE) return;
    opposite[c] = b;
    opposite[b] = c;

    // b's id wins at the joined vertex, in every triangle from c's to b's.
    {
      WalkGuard guard(state);
      int32_t a = NextCorner(c);
      vertex[NextCorner(a)] = vertex[NextCorner(b)];
      while (opposite[a] >= 0 && a != b) {
        guard.Step();
        a = NextCorner(opposite[a]);
        vertex[NextCorner(a)] = vertex[NextCorner(b)];
      }
    }

    const int32_t d = TurnPrev(state, PrevCorner(c), b);
    if (opposite[d] != BORDER_TO_ZIP) return;
    c = d;
  }
}

}  // namespace tavrelon
