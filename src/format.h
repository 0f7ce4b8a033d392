// Text formatting of the mesh file's numbers.
#pragma once

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>

namespace tavrelon {

// Longest text FormatFixed6 writes: sign, 39 integer digits, point, 6 digits.
constexpr int kMaxFixed6Length = 48;

// Writes `value` widened to double exactly as printf("%f") does: correctly
// rounded to six decimals (ties to even), "-0.000000" for small negatives,
// "inf", "-inf", "nan" and "-nan". Returns the end of the text.
char* FormatFixed6(float value, char* out);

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

// The eight decimal digits of v < 10^8 as ASCII, most significant in the
// lowest byte: each step splits every lane in two by a multiply and shift
// (exact for these ranges) instead of dividing digit by digit.
inline uint64_t EightDigits(uint32_t v) {
  uint64_t x = (v / 10000) | (uint64_t{v % 10000} << 32);
  uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
  x = ((x - q * 100) << 16) | q;
  q = ((x * 103) >> 10) & 0x000F000F000F000FULL;
  x = ((x - q * 10) << 8) | q;
  return x;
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
    const uint64_t digits = EightDigits(v) | 0x3030303030303030ULL;
    std::memcpy(out, &digits, 8);
    return out + 8;
  }
  const uint64_t x = EightDigits(v);
  // Leading zero digits are the low zero bytes; at least one digit stays.
  const int skip = std::countr_zero(x | (uint64_t{1} << 56)) / 8;
  const uint64_t digits = (x | 0x3030303030303030ULL) >> (8 * skip);
  std::memcpy(out, &digits, 8);
  return out + (8 - skip);
}

}  // namespace tavrelon
