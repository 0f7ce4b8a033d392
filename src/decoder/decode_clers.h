// The CLERS decoder over a symbol source: the text form's symbol list, or
// the binary form's coded symbols decoded as they are asked for.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/context.h"
#include "decoder/stitch.h"
#include "failure.h"

namespace tavrelon {

// Symbols after the fan prefix, in file order: the text form's, or letters
// decoded ahead of the connectivity.
class SymbolList {
 public:
  explicit SymbolList(std::span<const char> symbols) : symbols_(symbols) {}
  bool Next(char& symbol, int32_t /*gate*/, const int32_t* /*vertex*/, const int32_t* /*opposite*/) {
    if (next_ >= symbols_.size()) return false;
    symbol = symbols_[next_++];
    return true;
  }

 private:
  std::span<const char> symbols_;
  size_t next_ = 0;
};

// Rebuilds the connectivity across the edge facing corner c: depth-first over
// the symbols, the fan prefix first and then those of `source`. Where a
// recursive decoder would call itself for the first branch of an S, the S
// triangle's corner 3t+2 is pushed; when a branch ends, the innermost pending
// S resumes exactly as the returning call would, so triangles, symbols and
// table writes keep their order.
//
// Source: bool Next(char& symbol, int32_t gate, const int32_t* vertex, const
// int32_t* opposite), asked once per triangle after the prefix, in decode
// order, before the triangle is written; `gate` is the corner across whose
// edge it attaches. False when no symbol is left.
template <typename Source>
void DecodeClers(DecodeContext& context, int32_t c, Source& source) {
  const int64_t prefix = FanPrefixLength(context.FanSize);
  auto& pending = context.WorkStack;
  pending.clear();
  int32_t* opposite = context.OppositeTable;
  int32_t* vertex = context.VertexTable;

  for (;;) {
    if (context.LastTriangle + 1 >= context.Triangles) Fail(ErrorCode::NotEnoughClers);
    const int32_t t = ++context.LastTriangle;
    char symbol;
    if (t < prefix) {
      symbol = 'C';
    } else if (t == prefix) {
      symbol = 'R';
    } else if (!source.Next(symbol, c, vertex, opposite)) {
      Fail(ErrorCode::NotEnoughClers);
    }
    const int32_t first = 3 * t;
    opposite[c] = first;
    opposite[first] = c;
    vertex[first + 1] = vertex[PrevOf(c)];
    vertex[first + 2] = vertex[NextOf(c)];
    c = first + 1;

    switch (symbol) {
      case 'C':
        opposite[first + 2] = BORDER_FREE;
        if (context.LastVertex + 1 >= context.Points) {
          FailNotEnoughVertices(int64_t{context.LastVertex} + 2, context.Points);
        }
        vertex[first] = ++context.LastVertex;
        continue;
      case 'L':
        opposite[first + 2] = BORDER_TO_ZIP;
        if (!MatchHandleAt(context, first + 2)) StitchBorder(context, first + 2);
        continue;
      case 'R':
        opposite[first + 1] = BORDER_TO_ZIP;
        MatchHandleAt(context, first + 1);
        c = first + 2;
        continue;
      case 'S': pending.push_back(first + 2); continue;
      case 'E':
        opposite[first + 1] = BORDER_TO_ZIP;
        opposite[first + 2] = BORDER_TO_ZIP;
        MatchHandleAt(context, first + 1);
        if (!MatchHandleAt(context, first + 2)) StitchBorder(context, first + 2);
        break;
      default: continue;
    }

    // The branch ended. Resume the innermost S whose second side is still
    // open; an S whose side a handle pair has glued has nothing left.
    while (!pending.empty() && opposite[pending.back()] >= 0) pending.pop_back();
    if (pending.empty()) return;
    c = pending.back();
    pending.pop_back();
  }
}

// Runs DecodeClers from corner 2 (the seed's) on a prepared run.
template <typename Source>
void RunDecode(ConnectivityRun& run, Source& source) {
  DecodeClers(run.Context, 2, source);
}

}  // namespace tavrelon
