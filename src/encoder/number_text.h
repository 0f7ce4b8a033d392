// Numbers in mesh files: the one place where text becomes a float or an
// integer, and where a place in a file becomes the words of a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrelon {

enum class NumberStatus { Ok, NotANumber, NonFinite };

// Reads a decimal float at `first`: an optional sign (a leading '+' too),
// digits with an optional point and exponent. The result is the correctly
// rounded float (std::from_chars); text below the smallest float gives ±0,
// text beyond the largest one, `inf` and `nan` are NonFinite. `end` is set
// past the number. The caller decides what may follow it.
NumberStatus ParseFloat(const char* first, const char* last, float& value, const char*& end);

// The same for a double (PLY `double` properties).
NumberStatus ParseDouble(const char* first, const char* last, double& value, const char*& end);

// A decimal integer with an optional sign; NotANumber also when it does not
// fit 64 bits.
NumberStatus ParseInteger(const char* first, const char* last, int64_t& value, const char*& end);

// Where a refusal points: the 1-based line of text that holds `at`.
int64_t LineNumberOf(std::string_view text, const char* at);

// The token at `at` (up to white space, at most 24 characters), quoted for a
// message; "the end of the file" at the end.
std::string Quoted(std::string_view text, const char* at);

}  // namespace tavrelon
