// Text formatting of the mesh file's numbers.
#pragma once

#include <charconv>
#include <cstdint>

namespace tavrelon {

// Longest text FormatFixed6 writes: sign, 39 integer digits, point, 6 digits.
constexpr int kMaxFixed6Length = 48;

// Writes `value` widened to double exactly as printf("%f") does: correctly
// rounded to six decimals (ties to even), "-0.000000" for small negatives,
// "inf", "-inf", "nan" and "-nan". Returns the end of the text.
char* FormatFixed6(float value, char* out);

inline char* FormatInt(int32_t value, char* out) {
  return std::to_chars(out, out + 11, value).ptr;
}

}  // namespace tavrelon
