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
#include <cstdio>
#include <cstdlib>

namespace std {
// The fewest significant digits that read back as `value`, as %e writes
// them: each precision is correctly rounded, so the first that reads back is
// the shortest, and the nearest of the shortest, as to_chars chooses. The
// form (%e rather than %f) is the one liberty: readers take either.
inline to_chars_result to_chars(char* first, char* last, float value) {
  char text[32];
  int length = 0;
  for (int precision = 0; precision < 9; ++precision) {
    length = std::snprintf(text, sizeof text, "%.*e", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  if (length < 0 || length > last - first) return {last, errc::value_too_large};
  for (int i = 0; i < length; ++i) first[i] = text[i];
  return {first + length, errc{}};
}
}  // namespace std
#endif
