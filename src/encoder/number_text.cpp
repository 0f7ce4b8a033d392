/*
 * Number parsing and message helpers over raw character ranges, none of which needs a terminating
 * zero. The three parsers share SkipPlus and std::from_chars, and report through a status plus
 * `end`, where reading stopped. LineNumberOf and Quoted turn such a position into words for a
 * message.
 */
#include "encoder/number_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace tavrelon {

namespace {

// from_chars refuses a leading '+'; it is skipped when a digit or point
// follows, so "+-1" and a lone "+" stay refused.
const char* SkipPlus(const char* first, const char* last) {
  // The length test comes before first[1] is read, so a '+' as the last character reads nothing
  // past `last`.
  if (first < last && *first == '+' && last - first > 1 &&
      (std::isdigit(static_cast<unsigned char>(first[1])) || first[1] == '.')) {
    return first + 1;
  }
  return first;
}

template <typename Real>
NumberStatus ParseReal(const char* first, const char* last, Real& value, const char*& end) {
  const char* start = SkipPlus(first, last);
  const auto [ptr, ec] = std::from_chars(start, last, value);
  end = ptr;
  // Returns before the isfinite test, since `value` was never written here.
  if (ec == std::errc::invalid_argument) return NumberStatus::NotANumber;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the rounded result is 0 or
    // infinite; strtod's family tells which (the text is one it accepted).
    const std::string text(start, ptr);
    // Parsing at the target's own width avoids rounding twice. As a float, 1e-60 becomes 0 and is
    // Ok, while 1e60 becomes infinity and is NonFinite.
    if constexpr (sizeof(Real) == sizeof(float)) {
      value = std::strtof(text.c_str(), nullptr);
    } else {
      value = std::strtod(text.c_str(), nullptr);
    }
  }
  return std::isfinite(value) ? NumberStatus::Ok : NumberStatus::NonFinite;
}

}  // namespace

NumberStatus ParseFloat(const char* first, const char* last, float& value, const char*& end) {
  return ParseReal(first, last, value, end);
}

NumberStatus ParseDouble(const char* first, const char* last, double& value, const char*& end) {
  return ParseReal(first, last, value, end);
}

NumberStatus ParseInteger(const char* first, const char* last, int64_t& value, const char*& end) {
  const char* start = SkipPlus(first, last);
  const auto [ptr, ec] = std::from_chars(start, last, value);
  end = ptr;
  // On overflow `value` keeps its old content, though `end` is already past the digits.
  return ec == std::errc() ? NumberStatus::Ok : NumberStatus::NotANumber;
}

int64_t LineNumberOf(std::string_view text, const char* at) {
  // A newline at `at` itself is not counted, so it belongs to the line it ends.
  const size_t offset = std::min(static_cast<size_t>(at - text.data()), text.size());
  return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

std::string Quoted(std::string_view text, const char* at) {
  const char* end = text.data() + text.size();
  if (at >= end) return "the end of the file";
  const char* stop = at;
  while (stop < end && stop - at < 24 && !std::isspace(static_cast<unsigned char>(*stop))) ++stop;
  if (stop == at) return *at == '\n' || *at == '\r' ? "the end of the line" : "white space";
  std::string token(at, stop);
  for (char& c : token) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  }
  // Dots appear only when the limit cut the token: 24 characters before a space get none, 25 show
  // 24 and dots.
  return "'" + token + (stop < end && !std::isspace(static_cast<unsigned char>(*stop)) ? "...'" : "'");
}

}  // namespace tavrelon
