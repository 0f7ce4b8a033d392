#include "mesh_file/format.h"

#include <bit>
#include <cstring>

namespace tavrelon {

namespace {

// Writes the decimal digits of a 128-bit integer.
char* FormatUnsigned128(unsigned __int128 n, char* out) {
  char digits[40];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  while (len > 0) *out++ = digits[--len];
  return out;
}

}  // namespace

// A float is m * 2^e with a 24-bit m, so its value times 10^6 is an integer
// quotient and a remainder over a power of two: exact integer arithmetic
// gives the correctly rounded six-decimal text without a general formatter.
char* FormatFixed6General(float value, char* out) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const uint32_t exponentBits = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFF;
  if (negative) *out++ = '-';
  if (exponentBits == 0xFF) {
    std::memcpy(out, mantissa != 0 ? "nan" : "inf", 3);
    return out + 3;
  }
  int exponent;
  if (exponentBits == 0) {
    exponent = -149;
  } else {
    mantissa |= 0x800000;
    exponent = static_cast<int>(exponentBits) - 150;
  }
  if (exponent >= 0) {
    out = FormatUnsigned128(static_cast<unsigned __int128>(mantissa) << exponent, out);
    std::memcpy(out, ".000000", 7);
    return out + 7;
  }
  const int shift = -exponent;
  uint64_t scaled = static_cast<uint64_t>(mantissa) * 1000000u;  // below 2^44
  uint64_t units;
  if (shift >= 64) {
    units = 0;  // below half a unit, as scaled < 2^44
  } else {
    units = scaled >> shift;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  }
  if (std::endian::native == std::endian::little && units < 100000000) {
    // The usual coordinate, below 100: its eight digits in one conversion,
    // then one or two of them before the point and six after.
    const uint64_t digits = EightDigits(static_cast<uint32_t>(units));
    char text[8];
    std::memcpy(text, &digits, 8);
    const int whole = units >= 10000000 ? 2 : 1;
    std::memcpy(out, text + 2 - whole, static_cast<size_t>(whole));
    out += whole;
    *out++ = '.';
    std::memcpy(out, text + 2, 6);
    return out + 6;
  }
  // units < 2^44, so its integer part fits 32 bits.
  out = std::to_chars(out, out + 10, static_cast<uint32_t>(units / 1000000)).ptr;
  *out++ = '.';
  FormatDigits(static_cast<uint32_t>(units % 1000000), 6, out);
  return out + 6;
}

}  // namespace tavrelon
