#include "decoder/stitch.h"

#include <algorithm>

#include "failure.h"

namespace tavrelon {

namespace {

// Counts the steps of one walk. A walk on a consistent table turns about one
// vertex; one that outlasts the corner count, or the decode's total budget,
// runs on a table that crafted input made cyclic.
class WalkGuard {
 public:
  // A step fails once the walk outlasts the corner count or the budget,
  // whichever is smaller: one count down per step, the budget charged when
  // the walk ends.
  explicit WalkGuard(DecodeContext& context)
      : budget_(context.WalkBudget), allowed_(std::min(context.Corners(), context.WalkBudget)), left_(allowed_) {}
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;
  ~WalkGuard() { budget_ -= allowed_ - left_; }
  bool operator()() {
    if (--left_ < 0) Fail(ErrorCode::InvalidConnectivity);
    return true;
  }

 private:
  int64_t& budget_;
  const int64_t allowed_;
  int64_t left_;
};

// The walk of ZipPartner from b, the corner after c, each step first
// approved by `step`; -1 when it refuses one.
template <typename Step>
int32_t WalkToZipPartner(const int32_t* opposite, int32_t c, int32_t b, Step&& step) {
  while (opposite[b] >= 0 && opposite[b] != c) {
    if (!step()) return -1;
    b = NextOf(opposite[b]);
  }
  return b;
}

// Prev-steps from `a` about the vertex of PrevCorner(a) until a border or
// `stop`; returns the corner the walk ends on.
int32_t TurnPrev(DecodeContext& context, int32_t a, int32_t stop) {
  const int32_t* opposite = context.OppositeTable;
  WalkGuard guard(context);
  while (opposite[a] >= 0 && a != stop) {
    guard();
    a = PrevOf(opposite[a]);
  }
  return a;
}

}  // namespace

int32_t ZipPartner(const int32_t* opposite, int32_t corner, int64_t limit) {
  int64_t steps = 0;
  return WalkToZipPartner(opposite, corner, NextCorner(corner), [&] { return ++steps <= limit; });
}

bool MatchHandle(DecodeContext& context, int32_t c) {
  int32_t h;
  if (context.Observer != nullptr) {
    if (!context.Observer->HandleDue(c, context.VertexTable, context.OppositeTable, h)) return false;
  } else {
    const auto& handles = context.HandleList;
    const size_t cursor = static_cast<size_t>(context.HandleCursor);
    if (cursor + 1 >= handles.size()) return false;
    if (c != handles[cursor + 1]) return false;
    h = handles[cursor];
  }
  int32_t* opposite = context.OppositeTable;
  if (h < 0 || h >= context.Corners()) Fail(ErrorCode::InvalidHandleCorner);
  opposite[c] = h;
  opposite[h] = c;

  int32_t a = TurnPrev(context, PrevOf(c), h);
  if (opposite[a] == BORDER_TO_ZIP) StitchBorder(context, a);
  a = TurnPrev(context, PrevOf(opposite[c]), c);
  if (opposite[a] == BORDER_TO_ZIP) StitchBorder(context, a);

  context.HandleCursor += 2;
  return true;
}

void StitchBorder(DecodeContext& context, int32_t c) {
  int32_t* opposite = context.OppositeTable;
  int32_t* vertex = context.VertexTable;
  // Each pass zips one edge; the chain goes on while the next edge about the
  // joined vertex waits to be zipped too.
  for (;;) {
    // The walk to the partner, remembering the corners it passes while they
    // fit: a vertex rarely has more.
    constexpr int64_t kSeen = 32;
    int32_t seen[kSeen];
    int64_t steps = 0;
    int32_t b = NextOf(c);
    {
      WalkGuard guard(context);
      while (opposite[b] >= 0 && opposite[b] != c) {
        guard();
        if (steps < kSeen) seen[steps] = b;
        ++steps;
        b = NextOf(opposite[b]);
      }
    }
    if (opposite[b] != BORDER_FREE) return;
    opposite[c] = b;
    opposite[b] = c;

    // b's id wins at the joined vertex, in every triangle from c's to b's.
    const int32_t joined = vertex[NextOf(b)];
    if (steps <= kSeen) {
      // Walking from c's triangle again would pass the same corners and stop
      // at b, as only c's and b's entries changed: the same steps are
      // charged, failing where that walk would.
      if (steps > std::min(context.Corners(), context.WalkBudget)) Fail(ErrorCode::InvalidConnectivity);
      context.WalkBudget -= steps;
      for (int64_t i = 0; i < steps; ++i) vertex[NextOf(seen[i])] = joined;
    } else {
      WalkGuard guard(context);
      int32_t a = NextOf(c);
      vertex[NextOf(a)] = joined;
      while (opposite[a] >= 0 && a != b) {
        guard();
        a = NextOf(opposite[a]);
        vertex[NextOf(a)] = joined;
      }
    }

    const int32_t d = TurnPrev(context, PrevOf(c), b);
    if (opposite[d] != BORDER_TO_ZIP) return;
    c = d;
  }
}

}  // namespace tavrelon
