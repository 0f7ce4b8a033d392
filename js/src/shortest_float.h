// The decimal std::to_chars(first, last, float) writes, computed with integer
// arithmetic alone: the WebAssembly build's stand-in (js/src/compat.h) for a
// libc++ without it, where printf and strtof would otherwise be linked in for
// it (some 25 KB of the module). tests/shortest_float_test.cpp holds it to
// the native to_chars over every kind of float.
#pragma once

#include <bit>
#include <cstdint>

namespace tavrelon::wasm {

// A finite float's decimal as to_chars gives it: |x| = digits * 10^exponent
// (digits 0 for a zero).
struct FloatDecimal {
  uint64_t digits = 0;
  int exponent = 0;
};

namespace detail {

// Just enough of an unsigned big integer for the comparisons below: the
// largest product is under 2^230 (a subnormal's bound against 10^-53).
struct Big {
  static constexpr int kWords = 10;
  uint32_t word[kWords] = {};

  explicit Big(uint64_t v) {
    word[0] = static_cast<uint32_t>(v);
    word[1] = static_cast<uint32_t>(v >> 32);
  }
  void Multiply(uint32_t by) {
    uint64_t carry = 0;
    for (uint32_t& w : word) {
      carry += static_cast<uint64_t>(w) * by;
      w = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
  }
  void Shift(int bits) {
    for (; bits >= 32; bits -= 32) {
      for (int i = kWords - 1; i > 0; --i) word[i] = word[i - 1];
      word[0] = 0;
    }
    if (bits == 0) return;
    for (int i = kWords - 1; i > 0; --i) word[i] = (word[i] << bits) | (word[i - 1] >> (32 - bits));
    word[0] <<= bits;
  }
  friend int Compare(const Big& a, const Big& b) {
    for (int i = kWords - 1; i >= 0; --i) {
      if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
    }
    return 0;
  }
};

// The sign of d * 10^k - b * 2^e.
inline int Compare(uint64_t d, int k, uint64_t b, int e) {
  Big left(d), right(b);
  for (; k >= 9; k -= 9) left.Multiply(1000000000);
  for (; k <= -9; k += 9) right.Multiply(1000000000);
  for (; k > 0; --k) left.Multiply(10);
  for (; k < 0; ++k) right.Multiply(10);
  if (e > 0) right.Shift(e);
  if (e < 0) left.Shift(-e);
  return Compare(left, right);
}

}  // namespace detail

// The shortest decimal that reads back as finite x, the nearest to x of the
// shortest (ties to an even last digit), as to_chars picks it. to_chars
// writes it in its fixed form when that is no longer than the scientific one,
// and a whole number in fixed form with every digit of its exact value
// (2^30 as 1073741824, not 1073741800): that case gives the exact value here.
inline FloatDecimal ShortestFloatDecimal(float x) {
  using detail::Compare;
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const uint32_t biased = (bits >> 23) & 0xFF, fraction = bits & 0x7FFFFF;
  if (biased == 0 && fraction == 0) return {};
  const uint64_t m = biased == 0 ? fraction : fraction | 0x800000u;
  const int e2 = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  // |x| = 4m * 2^e; the values that read back as x lie between lo and hi
  // (in the same unit), the ends included when m is even (ties go to even).
  const int e = e2 - 2;
  const uint64_t value = 4 * m, hi = value + 2, lo = (fraction == 0 && biased > 1) ? value - 1 : value - 2;
  const bool ends = m % 2 == 0;
  const auto inside = [&](uint64_t d, int k) {
    const int below = Compare(d, k, lo, e), above = Compare(d, k, hi, e);
    return d != 0 && (below > 0 || (below == 0 && ends)) && (above < 0 || (above == 0 && ends));
  };
  // A first guess of |x|'s decimal order, from a double.
  double scaled = std::bit_cast<float>(bits & 0x7FFFFFFFu);
  int order = 0;
  for (; scaled >= 10; scaled /= 10) ++order;
  for (; scaled < 1; scaled *= 10) --order;
  FloatDecimal result;
  for (int k = order + 2;; --k) {
    // f = floor(|x| / 10^k): a double's estimate, then made exact.
    double q = std::bit_cast<float>(bits & 0x7FFFFFFFu);
    for (int i = 0; i < k; ++i) q /= 10;
    for (int i = 0; i > k; --i) q *= 10;
    uint64_t f = q < 1 ? 0 : static_cast<uint64_t>(q);
    while (f > 0 && Compare(f, k, value, e) > 0) --f;
    while (Compare(f + 1, k, value, e) <= 0) ++f;
    const bool down = inside(f, k), up = inside(f + 1, k);
    if (!down && !up) continue;
    // The nearer of the two; the sign of (2f + 1) * 10^k - 2|x|.
    const int middle = Compare(2 * f + 1, k, 2 * value, e);
    const bool useDown = down && (!up || middle > 0 || (middle == 0 && f % 2 == 0));
    result = {useDown ? f : f + 1, k};
    break;
  }
  while (result.digits % 10 == 0) {
    result.digits /= 10;
    ++result.exponent;
  }
  // The form to_chars writes: fixed when not longer than scientific.
  int count = 1;
  for (uint64_t d = result.digits; d >= 10; d /= 10) ++count;
  const int lead = result.exponent + count - 1;  // the leading digit's power of ten
  const int scientific = count + (count > 1) + 2 + (lead >= 100 || lead <= -100 ? 3 : 2);
  const int fixed = lead >= 0 ? (lead >= count - 1 ? lead + 1 : count + 1) : count + 1 - lead;
  if (fixed <= scientific && result.exponent > 0) {
    // A whole number of fewer digits than its places: its exact value.
    result.digits = e2 >= 0 ? m << e2 : m >> -e2;
    result.exponent = 0;
    while (result.digits != 0 && result.digits % 10 == 0) {
      result.digits /= 10;
      ++result.exponent;
    }
  }
  return result;
}

}  // namespace tavrelon::wasm
