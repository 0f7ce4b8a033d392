// Text formatting of the mesh file's numbers.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tavrelon {

// Longest text FormatFixed6 writes: sign, 39 integer digits, point, 6 digits.
constexpr int kMaxFixed6Length = 48;

// FormatFixed6 for every float; FormatFixed6 itself takes the usual ones.
char* FormatFixed6General(float value, char* out);

// "00" to "99": two digits per table look-up halve the divisions.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes exactly `digits` decimal digits of v, which must fit them.
inline void FormatDigits(uint32_t v, int digits, char* out) {
  char* p = out + digits;
  while (digits >= 2) {
    p -= 2;
    const uint32_t pair = v % 100;
    v /= 100;
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
    digits -= 2;
  }
  if (digits == 1) p[-1] = static_cast<char>('0' + v);
}

// Room FormatInt needs at `out`: it stores whole 8-byte groups, so it may
// write past the end it returns (never past out + kIntRoom).
constexpr int kIntRoom = 16;

// "0000" to "9999": four digits per look-up. The 40 KB stay in cache while
// a mesh file is formatted, and a look-up costs less than computing them.
struct DigitQuads {
  char Text[10000][4];
};
constexpr DigitQuads MakeDigitQuads() {
  DigitQuads quads{};
  for (int v = 0; v < 10000; ++v) {
    quads.Text[v][0] = static_cast<char>('0' + v / 1000);
    quads.Text[v][1] = static_cast<char>('0' + v / 100 % 10);
    quads.Text[v][2] = static_cast<char>('0' + v / 10 % 10);
    quads.Text[v][3] = static_cast<char>('0' + v % 10);
  }
  return quads;
}
inline constexpr DigitQuads kDigitQuads = MakeDigitQuads();

// The eight decimal digits of v < 10^8, leading zeros included, as the
// bytes of a little-endian word: the first digit in the lowest byte.
inline uint64_t EightDigits(uint32_t v) {
  uint32_t high;
  uint32_t low;
  std::memcpy(&high, kDigitQuads.Text[v / 10000], 4);
  std::memcpy(&low, kDigitQuads.Text[v % 10000], 4);
  return high | (uint64_t{low} << 32);
}

// Writes `value` as "%d" does. Corner lines are nearly all of the output, so
// a value below 10^8 takes one multiply-and-shift conversion and one store.
inline char* FormatInt(int32_t value, char* out) {
  if constexpr (std::endian::native != std::endian::little) return std::to_chars(out, out + 11, value).ptr;
  uint32_t v = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    v = 0u - v;
  }
  if (v >= 100000000) {
    const uint32_t top = v / 100000000;
    v %= 100000000;
    if (top >= 10) {
      std::memcpy(out, kDigitPairs + 2 * top, 2);
      out += 2;
    } else {
      *out++ = static_cast<char>('0' + top);
    }
    const uint64_t digits = EightDigits(v);
    std::memcpy(out, &digits, 8);
    return out + 8;
  }
  const uint64_t text = EightDigits(v);
  // Leading zeros are the low bytes that hold '0'; at least one digit stays.
  const int skip = std::countr_zero((text ^ 0x3030303030303030ULL) | (uint64_t{1} << 56)) / 8;
  const uint64_t digits = text >> (8 * skip);
  std::memcpy(out, &digits, 8);
  return out + (8 - skip);
}

// The digits of v < 10^8 without leading zeros ("0" for zero), stored as one
// 8-byte group; returns the end of the digits.
inline char* FormatBelow1e8(uint32_t v, char* out) {
  const uint64_t text = EightDigits(v);
  const int skip = std::countr_zero((text ^ 0x3030303030303030ULL) | (uint64_t{1} << 56)) / 8;
  const uint64_t digits = text >> (8 * skip);
  std::memcpy(out, &digits, 8);
  return out + (8 - skip);
}

// One corner line, "vertex opposite\n", as two FormatInt calls write it; the
// usual line, two non-negative numbers below 10^8, without their tests.
inline char* FormatCornerLine(int32_t vertex, int32_t opposite, char* out) {
  if (std::endian::native == std::endian::little && static_cast<uint32_t>(vertex) < 100000000u &&
      static_cast<uint32_t>(opposite) < 100000000u) {
    out = FormatBelow1e8(static_cast<uint32_t>(vertex), out);
    *out++ = ' ';
    out = FormatBelow1e8(static_cast<uint32_t>(opposite), out);
  } else {
    out = FormatInt(vertex, out);
    *out++ = ' ';
    out = FormatInt(opposite, out);
  }
  *out++ = '\n';
  return out;
}

// Writes `value` widened to double exactly as printf("%f") does: correctly
// rounded to six decimals (ties to even), "-0.000000" for small negatives,
// "inf", "-inf", "nan" and "-nan". Returns the end of the text.
//
// Inline for the usual coordinate, a normal float below 100 in magnitude: a
// float is m * 2^e with a 24-bit m, so its value times 10^6 is an integer
// quotient and a remainder over a power of two, and exact integer arithmetic
// gives the correctly rounded text.
inline char* FormatFixed6(float value, char* out) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t exponentBits = (bits >> 23) & 0xFF;
  // From 2^23 on there is no fraction (and no shift); all of that, infinity
  // and NaN go the general way.
  if constexpr (std::endian::native != std::endian::little) return FormatFixed6General(value, out);
  if (exponentBits >= 150) return FormatFixed6General(value, out);
  // Below 2^-63 (zero and denormals too) the value rounds to zero units,
  // as it does with the longest shift. Signs, roundings and widths vary from
  // one coordinate to the next, so none of them is a branch.
  const int shift = std::min(150 - static_cast<int>(exponentBits), 63);
  const uint64_t scaled = static_cast<uint64_t>((bits & 0x7FFFFF) | 0x800000) * 1000000u;
  uint64_t units = scaled >> shift;
  const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  units += static_cast<uint64_t>((rest > half) | ((rest == half) & (units & 1)));
  if (units >= 100000000) return FormatFixed6General(value, out);
  *out = '-';
  out += bits >> 31;
  // The eight digits t0..t7 of units: "t0t1.t2..t7" when t0 is no leading
  // zero, else "t1.t2..t7"; t0 is stored either way and covered when unused.
  const uint64_t text = EightDigits(static_cast<uint32_t>(units));
  const uint64_t tail = (text & 0xFFFFFFFFFFFF0000ULL) | (uint64_t{'.'} << 8) | ((text >> 8) & 0xFF);
  const size_t two = units >= 10000000;
  *out = static_cast<char>(text);
  std::memcpy(out + two, &tail, 8);
  return out + two + 8;
}

}  // namespace tavrelon
