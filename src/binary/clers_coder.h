// The connectivity coder: each symbol after the fan prefix coded as a few
// binary decisions, modelled from the previous symbols and from the part of
// the mesh decoded so far around the gate. The encoder runs the decoder itself
// with ClersEncoder as its symbol source, so both sides see the same tables
// when they form a context.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder.h"
#include "range_coder.h"

namespace tavrelon::binary {

// Symbols as the coder numbers them.
constexpr int kSymbolC = 0, kSymbolR = 1, kSymbolL = 2, kSymbolS = 3, kSymbolE = 4;
constexpr char kSymbolLetters[5] = {'C', 'R', 'L', 'S', 'E'};
// -1 for a byte that is none of the five letters.
int SymbolCode(char letter);

class ClersModel {
 public:
  ClersModel();
  // The context of the symbol attached across `gate`.
  uint32_t Context(int32_t gate, const int32_t* opposite) const;
  void Push(int symbol) { history_ = (history_ * 5 + static_cast<uint32_t>(symbol)) % 125; }

  template <class Coder>
  int Code(Coder& coder, uint32_t context, int symbol);

 private:
  uint32_t history_ = 0;
  std::vector<BitModel> models_;
};

// The recording source: hands the known symbols to the decoder and codes each
// one with its context.
class ClersEncoder {
 public:
  ClersEncoder(const char* symbols, size_t count, std::vector<uint8_t>& out);
  bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite);
  // Symbols handed out so far.
  size_t Consumed() const { return next_; }
  // Ends the coded stream.
  void Finish() { coder_.Finish(); }
  // Set when a symbol is not a CLERS letter.
  bool Invalid() const { return invalid_; }

 private:
  const char* symbols_;
  size_t count_;
  size_t next_ = 0;
  bool invalid_ = false;
  RangeEncoder coder_;
  ClersModel model_;
};

// The decoding source over a coded stream of `count` symbols, followed by
// `tailCount` plain ones (the symbols after the point where decoding ended
// when the stream was written). Throws DecodeError("Invalid clers file\n")
// when the coded stream reads past its end; Finish tells whether it was
// consumed exactly.
class ClersDecoder {
 public:
  ClersDecoder(const uint8_t* coded, size_t size, int64_t count, const uint8_t* tail, int64_t tailCount);
  bool Next(char& symbol, int32_t gate, const int32_t* /*vertex*/, const int32_t* opposite) {
    if (decoded_ < count_) {
      const int s = model_.Code(coder_, model_.Context(gate, opposite), 0);
      if (coder_.Overrun() > 0) Fail();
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
  int64_t Decoded() const { return decoded_; }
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
