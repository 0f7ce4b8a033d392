// The symbols on static per-file tables (clers.txt section 9): the compact
// coder's strongest contexts, the triangle counts of the gate's two vertices
// on the border loop, whether the loop is down to three vertices, the symbol
// before and the count of the vertex after the gate's right one, but each
// context with fixed frequencies the writer measured on this very file, so a
// symbol decodes with one rANS step instead of four mixed adaptive bits.
// The border loop is the compact coder's (ClersLoop), S reaches included.
//
// The tables are two-level so that a small file pays only for the contexts
// it uses much: a parent row per (right count, left count, loop of three),
// and a row of its own for a child context (parent, symbol before, next
// vertex's count) only where the bits saved pay for the row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binary/clers_coder.h"
#include "binary/container.h"
#include "decoder/tables.h"

namespace tavrelon::binary {

constexpr int kStaticScaleBits = 12;
constexpr uint32_t kStaticTotal = 1u << kStaticScaleBits;
// No symbol takes more than 4080/4096 of the range: a symbol costs at least
// 0.00565 bits, so a byte holds at most 1417 (the reader's bound on a count).
constexpr uint32_t kStaticMaxFrequency = 4080;
constexpr int64_t kMaxStaticSymbolsPerByte = 1417;

// Counts 0 to 5 of each gate vertex, and the loop of three.
constexpr int kStaticParents = 6 * 6 * 2;
// Per parent: the symbol before (5) and the next vertex's count, 0 to 5.
constexpr int kStaticChildrenPerParent = 5 * 6;
constexpr int kStaticContexts = kStaticParents * kStaticChildrenPerParent;
// Reach classes: 0 out of reach, else the bit length of reach - 1 (1 to 16).
constexpr int kStaticReachClasses = 17;

// Codes `symbols` (after the fan prefix; C, L, E, R, S) as the decoder will
// ask for them: a decode of tables of `triangles` triangles runs over them
// (with `handles`), `finished` being the vertex table of a finished decode
// of the same input. Appends section 9's payload to `out` and returns how
// many symbols the decode consumed (the rest are the plain tail).
size_t EncodeStaticSymbols(std::span<const char> symbols, const tavrelon::DecodeCounts& counts, const int32_t* finished,
                           std::vector<uint8_t>& out);

// The decoding source for DecodeClers over section 9's payload (at byte
// `offset` of the file `path`), then `tailCount` plain symbols. The tables
// are read first (Status, InvalidFile naming the bad field); a stream that
// fails while decoding throws Failure (InvalidFile with offset and reason).
class StaticClersDecoder {
 public:
  StaticClersDecoder(std::span<const uint8_t> payload, size_t offset, std::string path, int64_t count,
                     std::span<const uint8_t> tail, int32_t prefix, int64_t triangles);
  // Whether the tables read: decoding must not start otherwise.
  const Status& Tables() const { return tables_; }

  bool Next(char& symbol, int32_t gate, const int32_t* /*vertex*/, const int32_t* /*opposite*/) {
    if (decoded_ < count_) {
      symbol = kSymbolLetters[DecodeOne(gate)];
      ++decoded_;
      return true;
    }
    if (tailNext_ < static_cast<int64_t>(tail_.size())) {
      symbol = kSymbolLetters[tail_[static_cast<size_t>(tailNext_++)] % 5];
      return true;
    }
    return false;
  }
  int64_t TailUsed() const { return tailNext_; }
  // OK when every coded symbol was decoded and the stream ended exactly.
  Status Finish() const;

  // One context's table: cumulative frequencies at the symbols' starts
  // (an unused symbol's range is empty) and the frequencies, 0 for none.
  struct Row {
    uint16_t cum[8];
    uint16_t freq[8];
  };

 private:
  int DecodeOne(int32_t gate);
  uint32_t DecodeReach();
  uint32_t Uniform(int bits);
  uint32_t Byte() {
    if (p_ < end_) return *p_++;
    // A few zero bytes past the end may be the state's last; more never are.
    if (++overrun_ > 4 && decoded_ < count_) Fail("coded symbols run past the end");
    return 0;
  }
  void Renormalize() {
    if (x_ < (1u << 23)) {
      x_ = (x_ << 8) | Byte();
      if (x_ < (1u << 23)) x_ = (x_ << 8) | Byte();
    }
  }
  [[noreturn]] void Fail(const char* reason) const;

  Status tables_;
  std::string path_;
  size_t offset_;        // of the payload in the file
  size_t streamAt_ = 0;  // of the stream in the payload
  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  size_t overrun_ = 0;
  uint32_t x_ = 1u << 23;
  std::vector<Row> rows_;
  std::vector<uint16_t> reachCum_, reachFreq_;
  ClersLoop loop_;
  int last_ = kSymbolC;
  int64_t count_;
  int64_t decoded_ = 0;
  std::span<const uint8_t> tail_;
  int64_t tailNext_ = 0;
};

}  // namespace tavrelon::binary
