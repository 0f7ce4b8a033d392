// Text formatting of the mesh file's numbers.
#pragma once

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

// Writes `value` as "%d" does. (std::to_chars measured faster here than a
// digit-pair loop of variable length.)
inline char* FormatInt(int32_t value, char* out) {
  return std::to_chars(out, out + 11, value).ptr;
}

}  // namespace tavrelon
