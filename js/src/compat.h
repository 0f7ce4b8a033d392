// Debian's emscripten 3.1.6 ships a libc++ without two C++20/17 pieces the
// library's coders use: std::bit_cast and std::to_chars of a float (the
// shortest decimal that reads back as the float, which the decimal grid's
// positions need). The WebAssembly build (js/build) includes this first;
// compilers whose library has them see nothing here.
#pragma once

#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#if !defined(__cpp_lib_to_chars)
#include <charconv>

#include "shortest_float.h"

namespace std {
// The decimal to_chars gives (js/src/shortest_float.h), always written as
// DIGITSeEXPONENT (1073741824e0, 15e-1): the form is the one liberty, readers
// take either.
inline to_chars_result to_chars(char* first, char* last, float value) {
  char text[32];
  char* out = text;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if (bits >> 31) *out++ = '-';
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    for (const char* c = (bits & 0x7FFFFFu) ? "nan" : "inf"; *c != 0; ++c) *out++ = *c;
  } else {
    const tavrelon::wasm::FloatDecimal decimal = tavrelon::wasm::ShortestFloatDecimal(value);
    out = to_chars(out, text + sizeof text, decimal.digits).ptr;
    if (decimal.digits != 0) {
      *out++ = 'e';
      out = to_chars(out, text + sizeof text, decimal.exponent).ptr;
    }
  }
  if (out - text > last - first) return {last, errc::value_too_large};
  for (const char* c = text; c < out; ++c) *first++ = *c;
  return {first, errc{}};
}
}  // namespace std
#endif
