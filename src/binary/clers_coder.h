// The connectivity coder. Each symbol after the fan prefix is coded as a few
// binary decisions whose probabilities adapt per context, and the context
// comes from a model of the decoded region's border that both sides keep: the
// border loop as a list of vertices, each with the triangles it has so far,
// and the loop's length while it is known. R closes the gate's right vertex,
// L its left one and E a loop of three, so those counts (a vertex of a
// regular mesh closes at six) predict the symbol far better than the symbols
// before it. Three models of different contexts are mixed, and the mix is
// refined in a context of its own. The far vertex of an S lies somewhere on
// the loop; its distance along the loop is coded after the S (mostly 2, about
// two bits), which keeps the loop exact.
//
// The encoder runs the decoder itself with ClersEncoder as its source, so
// both sides form the same contexts. It needs the vertex table of a finished
// decode to know where each S reaches.
#pragma once

#include <cstdint>
#include <vector>

#include "binary/lazy_table.h"
#include "binary/range_coder.h"
#include "decoder/context.h"
#include "failure.h"

namespace tavrelon::binary {

// Symbols as the coder numbers them.
constexpr int kSymbolC = 0, kSymbolR = 1, kSymbolL = 2, kSymbolS = 3, kSymbolE = 4;
constexpr char kSymbolLetters[5] = {'C', 'R', 'L', 'S', 'E'};
// -1 for a byte that is none of the five letters.
int SymbolCode(char letter);

// Longest walk along the loop to the far vertex of an S.
constexpr int32_t kMaxSplitReach = 1 << 16;

// The border model: the decoded region's border loop, as both sides of a
// coding keep it. Vertices are labelled by
// their vertex ids (C creates them in id order); a vertex that the loop cannot
// name (after a handle has glued the border, or an S whose far vertex was out
// of reach) gets a placeholder label above the ids, unknown neighbours are
// kUnknown. Only the labels a later gate can reach are kept (the last
// triangle's and the open S branches'), about 5 bytes per triangle in all.
class ClersLoop {
 public:
  // For a decode whose tables hold `triangles` triangles, of which the first
  // `prefix` after the seed are the fan prefix.
  ClersLoop(int32_t prefix, int64_t triangles);

  static constexpr int32_t kUnknown = -1;
  // The labels across a gate: its triangle is the last one attached or an
  // S being resumed (whose split is then restored on the loop).
  void GateLabels(int32_t gate, int32_t& left, int32_t& right);
  // Attaches the triangle of `symbol` across (left, right); for an S, `far`
  // is its far vertex `reach` steps right of `right` (kUnknown, 0: not known).
  void Attach(int32_t left, int32_t right, int symbol, int32_t far, uint32_t reach);
  int32_t Right(int32_t label) { return label < 0 ? kUnknown : RightOf(label); }
  int32_t Left(int32_t label) { return label < 0 ? kUnknown : LeftOf(label); }
  uint32_t Count(int32_t label) { return label < 0 ? 0 : CountOf(label); }
  // Vertices on the current branch's loop, 0 unknown.
  int32_t LoopLength() const { return loop_; }
  // Triangles attached besides the seed.
  int32_t Attached() const { return triangle_; }
  int64_t Triangles() const { return triangles_; }
  // The encoder's reach of an S: the steps right of `right` to `target`
  // (at least two), 0 when not within `limit`.
  uint32_t FindReach(int32_t right, int32_t target, int64_t limit);
  // The far vertex `reach` steps right of `right` (within the walk budget,
  // which it spends), or kUnknown when the loop does not get there.
  int32_t WalkReach(int32_t right, uint32_t reach);
  // Steps the reach of an S may take: kMaxSplitReach, or less when the
  // walks so far have spent the budget.
  int64_t ReachLimit() const { return walkBudget_ < kMaxSplitReach ? walkBudget_ : kMaxSplitReach; }

 protected:
  // An S whose second branch is still open: what its resumption needs.
  struct Split {
    int32_t triangle;
    int32_t tip, left;  // labels of its corners 3t and 3t + 1
    int32_t farRight;   // the far vertex's right neighbour when the S came
    int32_t loop;       // vertices on the second branch's loop, 0 unknown
  };
  int32_t NewVertex();
  int32_t NewPlaceholder();
  // Per-label state: vertex labels below firstPlaceholder_, placeholders
  // after it, each in its own dense list.
  int32_t& RightOf(int32_t label) {
    return label < firstPlaceholder_ ? right_[static_cast<size_t>(label)]
                                     : placeholderRight_[static_cast<size_t>(label - firstPlaceholder_)];
  }
  int32_t& LeftOf(int32_t label) {
    return label < firstPlaceholder_ ? left_[static_cast<size_t>(label)]
                                     : placeholderLeft_[static_cast<size_t>(label - firstPlaceholder_)];
  }
  uint8_t& CountOf(int32_t label) {
    return label < firstPlaceholder_ ? count_[static_cast<size_t>(label)]
                                     : placeholderCount_[static_cast<size_t>(label - firstPlaceholder_)];
  }
  void Link(int32_t from, int32_t to) {
    if (from >= 0) RightOf(from) = to;
    if (to >= 0) LeftOf(to) = from;
  }
  void AddTriangle(int32_t label) {
    if (label >= 0 && CountOf(label) < 255) ++CountOf(label);
  }

  int64_t triangles_;
  int32_t triangle_ = 0;       // triangles attached besides the seed
  int32_t lastLabels_[3];      // labels of the last triangle's corners
  std::vector<Split> splits_;  // open S branches, innermost last
  std::vector<int32_t> right_, left_;
  std::vector<uint8_t> count_;
  std::vector<int32_t> placeholderRight_, placeholderLeft_;
  std::vector<uint8_t> placeholderCount_;
  int32_t vertices_ = 0;      // vertex labels given
  int32_t placeholders_ = 0;  // next placeholder label
  int32_t firstPlaceholder_ = 0;
  int32_t lastPlaceholder_ = 0;  // beyond it the last one is reused
  int64_t walkBudget_ = 0;
  int32_t loop_ = 3;  // vertices on the current branch's loop, 0 unknown
};

// The border model and the adaptive probabilities.
class ClersModel : private ClersLoop {
 public:
  ClersModel(int32_t prefix, int64_t triangles);

  // Codes (or decodes) the symbol of the triangle attached across `gate`,
  // and for an S the reach to its far vertex, and updates the loop. `finished`
  // (encoder only) is the vertex table of the finished decode. Returns the
  // symbol, or -1 when a decoded reach is impossible.
  template <class Coder>
  int Code(Coder& coder, int32_t gate, int symbol, const int32_t* finished);

 private:
  template <class Coder>
  uint32_t CodeReach(Coder& coder, uint32_t reach, uint32_t context);

  int last_ = kSymbolC;
  // Blocks of a context's four decisions, started on first use.
  LazyTable<BitModel, 4> models_;
  LazyTable<BitModel, 4> small_;
  LazyTable<BitModel, 4> far_;
  LazyTable<Refiner, 4> apms_;
  Mixer mixers_[40];
  BitModel reachModels_[24 + 24 * 24 + 32];
};

// The recording source: hands the known symbols to the decoder and codes each
// one with its context. `finished` is the vertex table of a decode of the
// same input that ran to its end.
class ClersEncoder {
 public:
  ClersEncoder(const char* symbols, size_t count, int32_t prefix, int64_t triangles, const int32_t* finished,
               std::vector<uint8_t>& out);
  bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite);
  // Symbols handed out so far.
  size_t Consumed() const { return next_; }
  // Ends the coded stream.
  void Finish() { coder_.Finish(); }

 private:
  const char* symbols_;
  size_t count_;
  size_t next_ = 0;
  const int32_t* finished_;
  RangeEncoder coder_;
  ClersModel model_;
};

// The decoding source over a coded stream of `count` symbols, followed by
// `tailCount` plain ones (symbol codes 0 to 4: the symbols after the point
// where decoding ended when the stream was written). Throws
// Failure (InvalidFile, clers.txt) when the coded stream reads past its
// end or names an impossible S; Finished tells whether it was consumed
// exactly.
class ClersDecoder {
 public:
  ClersDecoder(const uint8_t* coded, size_t size, int64_t count, const uint8_t* tail, int64_t tailCount, int32_t prefix,
               int64_t triangles);
  bool Next(char& symbol, int32_t gate, const int32_t* /*vertex*/, const int32_t* /*opposite*/) {
    if (decoded_ < count_) {
      const int s = model_.Code(coder_, gate, 0, nullptr);
      if (s < 0 || coder_.Overrun() > 0) Fail();
      ++decoded_;
      symbol = kSymbolLetters[s];
      return true;
    }
    if (tailNext_ < tailCount_) {
      symbol = kSymbolLetters[tail_[tailNext_++] % 5];
      return true;
    }
    return false;
  }
  int64_t TailUsed() const { return tailNext_; }
  // True when every coded symbol was decoded and the stream ended exactly.
  bool Finished() const { return decoded_ == count_ && coder_.ExactlyConsumed(); }

 private:
  [[noreturn]] static void Fail();
  RangeDecoder coder_;
  ClersModel model_;
  int64_t count_;
  int64_t decoded_ = 0;
  const uint8_t* tail_;
  int64_t tailCount_;
  int64_t tailNext_ = 0;
};

}  // namespace tavrelon::binary
