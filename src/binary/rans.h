// A static rANS coder for the fast-decoding form: per-context frequency
// tables written ahead of the stream, a 32-bit state and byte output. No
// division and no adaptation in the decoder, so a symbol costs a table
// lookup, a multiply and rarely a byte read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "binary/container.h"

namespace tavrelon::binary {

constexpr int kRansScaleBits = 10;
constexpr uint32_t kRansTotal = 1u << kRansScaleBits;
// No symbol takes more than 992/1024 of the range, so a symbol costs at least
// -log2(992/1024) = 0.0458 bits (as the adaptive coder's symbols do), and a
// byte holds at most kMaxRansSymbolsPerByte: that bounds what a reader
// allocates for a stream's stated count.
constexpr uint32_t kRansMaxFrequency = 992;
constexpr int64_t kMaxRansSymbolsPerByte = 175;
// The state stays within [kRansLow, 2^31) between symbols.
constexpr uint32_t kRansLow = 1u << 23;

// One context's distribution over symbols 0 .. size - 1.
struct RansTable {
  std::vector<uint16_t> freq, cum;  // cum has size + 1 entries
  bool Used() const { return !cum.empty() && cum.back() == kRansTotal; }
};

// Frequencies from counts: every counted symbol gets at least 1, the total
// is `scale`, none exceeds `maxFrequency` (what a near-certain symbol cannot
// take goes to its neighbours). All-zero counts stay unused.
inline std::vector<uint32_t> NormalizeCounts(const std::vector<uint64_t>& counts, uint32_t scale = kRansTotal,
                                             uint32_t maxFrequency = kRansMaxFrequency) {
  const size_t n = counts.size();
  std::vector<uint32_t> f(n, 0);
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  if (total == 0) return f;
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (counts[i] == 0) continue;
    const uint64_t scaled = (counts[i] * scale + total / 2) / total;
    f[i] = static_cast<uint32_t>(std::clamp<uint64_t>(scaled, 1, maxFrequency));
    sum += f[i];
  }
  // Rounding leaves the sum a few counts off: take one at a time from the
  // largest (the first of equals), give to the most counted that has room
  // (the first of equals), else to an uncounted symbol. The writers' layout
  // searches normalize thousands of rows, so the largest is kept in a heap
  // and a symbol given to takes all it has room for at once, which gives
  // the same frequencies as one at a time.
  if (sum > static_cast<int64_t>(scale)) {
    // Greatest frequency first, then the smallest index.
    auto below = [](const std::pair<uint32_t, size_t>& a, const std::pair<uint32_t, size_t>& b) {
      return a.first < b.first || (a.first == b.first && a.second > b.second);
    };
    std::vector<std::pair<uint32_t, size_t>> heap;
    for (size_t i = 0; i < n; ++i) {
      if (f[i] > 1) heap.emplace_back(f[i], i);
    }
    std::make_heap(heap.begin(), heap.end(), below);
    while (sum > static_cast<int64_t>(scale)) {
      std::pop_heap(heap.begin(), heap.end(), below);
      const size_t best = heap.back().second;
      heap.pop_back();
      --f[best];
      --sum;
      if (f[best] > 1) {
        heap.emplace_back(f[best], best);
        std::push_heap(heap.begin(), heap.end(), below);
      }
    }
  }
  while (sum < static_cast<int64_t>(scale)) {
    size_t best = n;
    for (size_t i = 0; i < n; ++i) {
      if (counts[i] > 0 && f[i] < maxFrequency && (best == n || counts[i] > counts[best])) best = i;
    }
    if (best == n) {
      for (size_t i = 0; i < n && best == n; ++i) {
        if (f[i] < maxFrequency) best = i;
      }
    }
    const uint32_t room = static_cast<uint32_t>(
        std::min<int64_t>(static_cast<int64_t>(scale) - sum, static_cast<int64_t>(maxFrequency - f[best])));
    f[best] += room;
    sum += room;
  }
  return f;
}

inline RansTable MakeRansTable(const std::vector<uint32_t>& f) {
  RansTable t;
  const size_t n = f.size();
  t.freq.assign(n, 0);
  t.cum.assign(n + 1, 0);
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    t.freq[i] = static_cast<uint16_t>(f[i]);
    t.cum[i] = static_cast<uint16_t>(sum);
    sum += f[i];
  }
  t.cum[n] = static_cast<uint16_t>(sum);
  return t;
}

// Encodes in reverse: Put the symbols last to first, then Finish gives the
// stream the decoder reads first to last. Up to kMaxRansLanes states share
// the stream (interleaved: each symbol names its lane, the same on both
// sides), so a decoder can follow independent chains of symbols at once.
constexpr int kMaxRansLanes = 3;
class RansEncoder {
 public:
  explicit RansEncoder(int lanes = 1) : lanes_(lanes) { std::fill_n(x_, kMaxRansLanes, kRansLow); }
  void Put(const RansTable& t, int symbol, int lane = 0) {
    uint32_t& x = x_[lane];
    const uint32_t f = t.freq[static_cast<size_t>(symbol)];
    const uint32_t limit = ((kRansLow >> kRansScaleBits) << 8) * f;
    while (x >= limit) {
      bytes_.push_back(static_cast<uint8_t>(x));
      x >>= 8;
    }
    x = ((x / f) << kRansScaleBits) + x % f + t.cum[static_cast<size_t>(symbol)];
  }
  std::vector<uint8_t> Finish() {
    // Last lane first, each least significant byte first: reversed, the
    // states lead in lane order, each most significant byte first.
    for (int lane = lanes_ - 1; lane >= 0; --lane) {
      for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(x_[lane] >> (8 * i)));
      x_[lane] = kRansLow;
    }
    std::reverse(bytes_.begin(), bytes_.end());
    return std::move(bytes_);
  }

 private:
  int lanes_;
  uint32_t x_[kMaxRansLanes];
  std::vector<uint8_t> bytes_;
};

// The decoder's form of a context's table: per slot, its symbol (7 bits),
// the symbol's frequency (11 bits, 0 for an unused context) and the slot's
// offset in the symbol's range (10 bits), in one word.
constexpr size_t kRansSlotBits = 10;
inline void FillRansSlots(const RansTable& t, uint32_t* slots) {
  if (!t.Used()) {
    std::fill_n(slots, kRansTotal, 0u);
    return;
  }
  for (size_t s = 0; s < t.freq.size(); ++s) {
    for (uint32_t k = 0; k < t.freq[s]; ++k) {
      slots[t.cum[s] + k] = static_cast<uint32_t>(s) | (uint32_t{t.freq[s]} << 7) | (k << 18);
    }
  }
}

// Every table's slots, one after the other (kRansTotal words each).
inline std::vector<uint32_t> MakeRansSlots(const std::vector<RansTable>& tables) {
  std::vector<uint32_t> slots(tables.size() * kRansTotal);
  for (size_t i = 0; i < tables.size(); ++i) FillRansSlots(tables[i], slots.data() + i * kRansTotal);
  return slots;
}

// Reads past the end as zero bytes and counts them; a state outside its
// range or a symbol of an unused context makes the stream invalid (Failed).
class RansDecoder {
 public:
  RansDecoder(const uint8_t* data, size_t size, int lanes = 1) : p_(data), end_(data + size), lanes_(lanes) {
    std::fill_n(x_, kMaxRansLanes, kRansLow);
    // The states: four bytes each, most significant first, in lane order.
    for (int lane = 0; lane < lanes; ++lane) {
      uint32_t x = 0;
      for (int i = 0; i < 4; ++i) x = (x << 8) | Byte();
      // A state out of its range is invalid; decoding goes on from a valid
      // one, as a state below 2^10 can reach 0 and never renormalize.
      if (x < kRansLow || x >= (1u << 31)) {
        bad_ = true;
        badStart_ |= overrun_ == 0;
        x = kRansLow;
      }
      x_[lane] = x;
    }
  }
  // A symbol on the kRansTotal slots of its context (FillRansSlots).
  int Get(const uint32_t* slots, int lane = 0) { return GetWith(x_[lane], slots); }
  // Get on a lane's state the caller holds (Lane, SetLane): kept in a
  // register across a loop, the state's chain does not pass through memory.
  uint32_t Lane(int lane) const { return x_[lane]; }
  void SetLane(int lane, uint32_t x) { x_[lane] = x; }
  int GetWith(uint32_t& state, const uint32_t* slots) {
    uint32_t x = state;
    const uint32_t entry = slots[x & (kRansTotal - 1)];
    const uint32_t freq = (entry >> 7) & 0x7FF;
    if (freq == 0) {
      bad_ = true;
      return 0;
    }
    x = freq * (x >> kRansScaleBits) + (entry >> 18);
    // From at least 2^13, two bytes at most bring the state back up.
    if (x < kRansLow) {
      x = (x << 8) | Byte();
      if (x < kRansLow) x = (x << 8) | Byte();
    }
    state = x;
    return static_cast<int>(entry & 0x7F);
  }
  bool Failed() const { return bad_ || overrun_ > 0; }
  bool BadStart() const { return badStart_; }
  // True when the stream ended where the encoder began: every byte read, the
  // state back at its start.
  bool ExactlyConsumed() const {
    if (Failed() || p_ != end_) return false;
    for (int lane = 0; lane < lanes_; ++lane) {
      if (x_[lane] != kRansLow) return false;
    }
    return true;
  }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  uint32_t Byte() {
    if (p_ < end_) return *p_++;
    ++overrun_;
    return 0;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  int lanes_;
  uint32_t x_[kMaxRansLanes];
  size_t overrun_ = 0;
  bool bad_ = false;
  bool badStart_ = false;
};

// A table row in a file: a varint count m of symbols that occur (0: the
// context is unused), then m pairs (symbol as a varint, strictly increasing
// and below the alphabet's size; frequency as a varint, 1 to
// kRansMaxFrequency), the frequencies summing to kRansTotal.
inline void PutRansRow(std::vector<uint8_t>& out, const std::vector<uint32_t>& f) {
  uint64_t m = 0;
  for (uint32_t v : f) m += v > 0;
  PutVarint(out, m);
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == 0) continue;
    PutVarint(out, i);
    PutVarint(out, f[i]);
  }
}

// Reads `rows` rows over an alphabet of `alphabet` symbols from data[p ..
// size), advancing p. False, with p at the bad field, on a row that breaks
// the rules above.
inline bool ReadRansRows(const uint8_t* data, size_t size, size_t& p, size_t rows, size_t alphabet,
                         std::vector<RansTable>& tables) {
  auto varint = [&](uint64_t& v) { return GetVarint(data, size, p, v); };
  tables.assign(rows, RansTable{});
  for (RansTable& table : tables) {
    const size_t rowAt = p;
    uint64_t m = 0;
    if (!varint(m) || m > alphabet) {
      p = rowAt;
      return false;
    }
    if (m == 0) continue;
    std::vector<uint32_t> f(alphabet, 0);
    uint64_t sum = 0;
    int64_t last = -1;
    for (uint64_t k = 0; k < m; ++k) {
      const size_t at = p;
      uint64_t symbol = 0, freq = 0;
      if (!varint(symbol) || !varint(freq) || symbol >= alphabet || static_cast<int64_t>(symbol) <= last || freq == 0 ||
          freq > kRansMaxFrequency) {
        p = at;
        return false;
      }
      f[symbol] = static_cast<uint32_t>(freq);
      sum += freq;
      last = static_cast<int64_t>(symbol);
    }
    if (sum != kRansTotal) {
      p = rowAt;
      return false;
    }
    table = MakeRansTable(f);
  }
  return true;
}

}  // namespace tavrelon::binary
