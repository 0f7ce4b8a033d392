// A binary adaptive range coder: the carry-less 32-bit coder with a cache
// byte (5 flushed bytes; the decoder reads exactly the bytes the encoder
// wrote), and probabilities that adapt fast at first and slower later.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrelon::binary {

// Probability of a 0 bit in 1/65536, kept within [kMinP, 65536 - kMinP]: no
// decision costs less than -log2(255/256) bits, which bounds how many
// decisions a coded stream of n bytes can hold (kMaxDecisionsPerByte).
constexpr uint32_t kProbBits = 16;
constexpr uint32_t kMinP = 256;
constexpr uint32_t kMaxP = (1u << kProbBits) - kMinP;
constexpr int64_t kMaxDecisionsPerByte = 1440;

struct BitModel {
  uint16_t p = 1u << (kProbBits - 1);
  uint8_t n = 0;

  void Update(uint32_t bit) {
    // Shift 1 for the first decision, growing to kLimit: an average of the
    // decisions seen, then an exponential window over the recent ones.
    constexpr uint8_t kLimit = 5;
    const uint32_t shift = n < kLimit ? ++n : kLimit;
    int32_t q = p;
    if (bit)
      q -= q >> shift;
    else
      q += ((1 << kProbBits) - q) >> shift;
    p = static_cast<uint16_t>(q < static_cast<int32_t>(kMinP) ? kMinP : q > static_cast<int32_t>(kMaxP) ? kMaxP : q);
  }
};

// Logistic mixing in integers only, so that every machine codes alike.
// Squash maps d (the log-odds times 256, within +-2047) to a 12-bit
// probability by interpolating a fixed table; Stretch is its inverse.
inline int Squash(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 1;
  static constexpr int t[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                3901, 3975, 4024, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (t[i] * (128 - w) + t[i + 1] * w + 64) >> 7;
}

inline int Stretch(int p) {
  static const auto table = [] {
    std::array<int16_t, 4096> s{};
    int pi = 0;
    for (int x = -2047; x <= 2047; ++x) {
      const int v = Squash(x);
      for (int j = pi; j <= v; ++j) s[static_cast<size_t>(j)] = static_cast<int16_t>(x);
      pi = v + 1;
    }
    for (int j = pi; j < 4096; ++j) s[static_cast<size_t>(j)] = 2047;
    return s;
  }();
  return table[static_cast<size_t>(p)];
}

// Mixes the predictions of three bit models (and a bias) with weights learnt
// from the coded bits. Mix gives the mixed log-odds d (within +-2047) and
// keeps p1, its 12-bit probability of a 1 bit.
struct Mixer {
  int32_t w[4] = {22000, 22000, 22000, 0};
  int st[4] = {0, 0, 0, 256};
  int p1 = 2048;

  int Mix(const BitModel& a, const BitModel& b, const BitModel& c) {
    st[0] = Stretch(((1 << kProbBits) - a.p) >> 4);
    st[1] = Stretch(((1 << kProbBits) - b.p) >> 4);
    st[2] = Stretch(((1 << kProbBits) - c.p) >> 4);
    int64_t dot = 0;
    for (int i = 0; i < 4; ++i) dot += static_cast<int64_t>(st[i]) * w[i];
    int d = static_cast<int>(dot >> 16);
    d = d < -2047 ? -2047 : d > 2047 ? 2047 : d;
    p1 = Squash(d);
    return d;
  }
  void Update(uint32_t bit) {
    const int err = ((bit ? 4095 : 0) - p1);
    // Bounded, so that no stream can overflow a weight.
    for (int i = 0; i < 4; ++i) w[i] = std::clamp(w[i] + ((st[i] * err) >> 10), -(1 << 22), 1 << 22);
  }
};

// A second opinion on a mixed prediction in a context of its own: 33 learnt
// probabilities along the log-odds, interpolated, and averaged 3:1 with the
// mix. Gives the probability of a 0 bit in 1/65536 to code with.
struct Refiner {
  uint16_t t[33];
  int index = 0;

  Refiner() {
    // The identity map, computed once: there are thousands of refiners.
    static const auto start = [] {
      std::array<uint16_t, 33> v{};
      for (int i = 0; i < 33; ++i) v[static_cast<size_t>(i)] = static_cast<uint16_t>(Squash((i - 16) * 128) * 16);
      return v;
    }();
    std::copy(start.begin(), start.end(), t);
  }
  uint32_t Refine(int d, int p1) {
    const int x = d + 2048;
    const int lo = x >> 7, w = x & 127;
    index = lo + (w >> 6);
    const int refined = (t[lo] * (128 - w) + t[lo + 1] * w) >> 7;
    const uint32_t p0 = (1u << kProbBits) - static_cast<uint32_t>((p1 * 16 + 3 * refined) >> 2);
    return p0 < kMinP ? kMinP : p0 > kMaxP ? kMaxP : p0;
  }
  // The point nearest the last prediction moves 1/128 of the way to the bit.
  void Update(uint32_t bit) {
    const int target = bit ? 65535 : 0;
    t[index] = static_cast<uint16_t>(t[index] + ((target - t[index]) >> 7));
  }
};

// An adaptive model over a few symbols (2 to kMaxSymbols), coded in one step
// instead of a chain of binary decisions. Counts grow with each coded symbol
// and become a distribution over 2^15 every so often (often at first, then
// every 64 symbols), with a table that finds a symbol in a step or two.
// Every symbol keeps a frequency of at least 1 and none more than
// 2^15 - 2^10, so that no symbol costs less than -log2(31/32) bits.
// Three models and a bias.
class SymbolModel {
 public:
  static constexpr uint32_t kBits = 15;
  static constexpr int kMaxSymbols = 72;
  static constexpr uint32_t kMaxFrequency = (1u << kBits) - (1u << 10);

  explicit SymbolModel(int symbols = 2) : n_(symbols) {
    for (int i = 0; i < n_; ++i) count_[i] = 1;
    total_ = static_cast<uint32_t>(n_);
    Rebuild();
  }

  uint32_t Start(int s) const { return cum_[s]; }
  uint32_t Frequency(int s) const { return cum_[s + 1] - cum_[s]; }
  // Values at or above the limit belong to no symbol.
  uint32_t Limit() const { return cum_[n_]; }
  // The symbol whose interval holds value (< Limit()).
  int Find(uint32_t value) const {
    int s = table_[value >> (kBits - kTableBits)];
    while (cum_[s + 1] <= value) ++s;
    return s;
  }

  void Update(int s) {
    count_[s] += kStep;
    total_ += kStep;
    if (--untilRebuild_ == 0) Rebuild();
  }

 private:
  static constexpr int kTableBits = 7;
  static constexpr uint32_t kStep = 24;

  void Rebuild() {
    if (total_ > (1u << 12)) {
      total_ = 0;
      for (int i = 0; i < n_; ++i) total_ += count_[i] = (count_[i] + 1) / 2;
    }
    const uint64_t budget = (1u << kBits) - static_cast<uint32_t>(n_);
    int largest = 0;
    for (int i = 0; i < n_; ++i) {
      if (count_[i] > count_[largest]) largest = i;
    }
    // One division per rebuild, not one per symbol.
    const uint64_t scale = (budget << 16) / total_;
    cum_[0] = 0;
    for (int i = 0; i < n_; ++i) {
      uint32_t f = 1 + static_cast<uint32_t>((count_[i] * scale) >> 16);
      if (i == largest && f > kMaxFrequency) f = kMaxFrequency;
      cum_[i + 1] = cum_[i] + f;
    }
    // Entry k: the symbol of value k << 8 (the last one past cum_[n_]).
    constexpr uint32_t kShift = kBits - kTableBits;
    uint32_t k = 0;
    for (int s = 0; s < n_ - 1; ++s) {
      const uint32_t end = (cum_[s + 1] + (1u << kShift) - 1) >> kShift;
      for (; k < end; ++k) table_[k] = static_cast<uint8_t>(s);
    }
    for (; k < (1u << kTableBits); ++k) table_[k] = static_cast<uint8_t>(n_ - 1);
    cycle_ = cycle_ < 64 ? cycle_ * 2 : 64;
    untilRebuild_ = cycle_;
  }

  int n_;
  uint32_t total_ = 0;
  uint32_t untilRebuild_ = 0;
  uint32_t cycle_ = 4;
  uint32_t count_[kMaxSymbols];
  uint32_t cum_[kMaxSymbols + 1];
  uint8_t table_[1u << kTableBits];
};

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  // A bit with probability p (of 0, in 1/65536) and no model to update.
  void EncodeP(uint32_t p, uint32_t bit) {
    const uint32_t bound = (range_ >> kProbBits) * p;
    if (bit == 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  void Encode(BitModel& m, uint32_t bit) {
    EncodeP(m.p, bit);
    m.Update(bit);
  }

  void Encode(SymbolModel& m, int s) {
    const uint32_t r = range_ >> SymbolModel::kBits;
    low_ += static_cast<uint64_t>(r) * m.Start(s);
    range_ = r * m.Frequency(s);
    m.Update(s);
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  // A value below `total` (2 to 2^16), each as likely: one step instead of
  // a decision per bit.
  void EncodeUniform(uint32_t value, uint32_t total) {
    const uint32_t r = range_ / total;
    low_ += static_cast<uint64_t>(r) * value;
    range_ = r;
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  void Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  void ShiftLow() {
    if (low_ < 0xFF000000u || low_ >= (uint64_t{1} << 32)) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      if (haveCache_) out_.push_back(static_cast<uint8_t>(cache_ + carry));
      for (; pending_ != 0; --pending_) out_.push_back(static_cast<uint8_t>(0xFF + carry));
      cache_ = static_cast<uint8_t>(low_ >> 24);
      haveCache_ = true;
    } else {
      ++pending_;
    }
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>& out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  bool haveCache_ = false;
  uint64_t pending_ = 0;
};

// Reads past the end as zero bytes and counts them: a stream that needed
// them was not written by RangeEncoder (Overrun()).
class RangeDecoder {
 public:
  RangeDecoder() = default;
  RangeDecoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Byte();
  }

  uint32_t Decode(BitModel& m) {
    const uint32_t bit = DecodeP(m.p);
    m.Update(bit);
    return bit;
  }

  uint32_t DecodeP(uint32_t p) {
    const uint32_t bound = (range_ >> kProbBits) * p;
    uint32_t bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    Normalize();
    return bit;
  }

  // A value outside every symbol's interval cannot come from RangeEncoder:
  // counted with the overrun, and symbol 0 taken so that decoding goes on.
  int Decode(SymbolModel& m) {
    const uint32_t r = range_ >> SymbolModel::kBits;
    uint32_t value = code_ / r;
    if (value >= m.Limit()) {
      ++overrun_;
      value = 0;
    }
    const int s = m.Find(value);
    code_ -= r * m.Start(s);
    range_ = r * m.Frequency(s);
    if (code_ >= range_) code_ = range_ - 1;
    m.Update(s);
    Normalize();
    return s;
  }

  // A value below `total` (2 to 2^16) coded by EncodeUniform; one at or
  // above it cannot come from RangeEncoder and counts with the overrun.
  uint32_t DecodeUniform(uint32_t total) {
    const uint32_t r = range_ / total;
    uint32_t value = code_ / r;
    if (value >= total) {
      ++overrun_;
      value = total - 1;
    }
    code_ -= r * value;
    range_ = r;
    if (code_ >= range_) code_ = range_ - 1;
    Normalize();
    return value;
  }

  // True when the stream was read to its exact end and no further.
  bool ExactlyConsumed() const { return overrun_ == 0 && p_ == end_; }
  size_t Overrun() const { return overrun_; }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  uint32_t Byte() {
    if (p_ == end_) {
      ++overrun_;
      return 0;
    }
    return *p_++;
  }
  void Normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      code_ = (code_ << 8) | Byte();
    }
  }

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  size_t overrun_ = 0;
};

}  // namespace tavrelon::binary

namespace tavrelon::binary {

// Plain bits beside the range-coded stream, for bits that no model predicts:
// written least significant first, at most 32 at a time.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint64_t value, int count) {
    acc_ |= (value & ((uint64_t{1} << count) - 1)) << fill_;
    fill_ += count;
    while (fill_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }
  void Finish() {
    if (fill_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    fill_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int fill_ = 0;
};

// Reads past the end as zero bits and counts the bytes it made up.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  // count: 0 to 32.
  uint64_t Get(int count) {
    if (fill_ < count) Refill(count);
    const uint64_t value = acc_ & ((uint64_t{1} << count) - 1);
    acc_ >>= count;
    fill_ -= count;
    return value;
  }
  // True when every byte was read, none made up, and only padding is left.
  bool ExactlyConsumed() const { return p_ == end_ && overrun_ == 0 && fill_ < 8 && acc_ == 0; }
  size_t Overrun() const { return overrun_; }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  void Refill(int count) {
    // Whole bytes up to 57 bits or more in one load while eight are left; the
    // bits above fill_ stay zero.
    if (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      const int bytes = (63 - fill_) >> 3;
      acc_ |= (word & ((uint64_t{1} << (8 * bytes)) - 1)) << fill_;
      p_ += bytes;
      fill_ += 8 * bytes;
      return;
    }
    while (fill_ < count) {
      uint64_t byte = 0;
      if (p_ < end_)
        byte = *p_++;
      else
        ++overrun_;
      acc_ |= byte << fill_;
      fill_ += 8;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;
  int fill_ = 0;
  size_t overrun_ = 0;
};

// Bits up to u's leading one; both positions codings code it as a symbol and
// the bits below the leading one plain.
inline int BitLength(uint64_t u) { return u == 0 ? 0 : 64 - std::countl_zero(u); }

// The low `count` bits of u, most significant first, in pieces of at most 32
// (each piece least significant bit first).
inline void PutPlainBits(BitWriter& raw, uint64_t u, int count) {
  while (count > 0) {
    const int n = count > 32 ? 32 : count;
    count -= n;
    raw.Put(u >> count, n);
  }
}

// u followed by `count` plain bits.
inline uint64_t GetPlainBits(BitReader& raw, uint64_t u, int count) {
  while (count > 0) {
    const int n = count > 32 ? 32 : count;
    count -= n;
    u = (u << n) | raw.Get(n);
  }
  return u;
}

}  // namespace tavrelon::binary
