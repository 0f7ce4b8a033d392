// The text form read strictly, for conversion: what the decoder would drop
// or misread is refused with its file and line instead of converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Reads the three texts with the decoder's readers into `mesh`, after
// checking that they hold nothing those readers would drop or misread:
// clers.txt is the type word, the fan size (a decimal 32-bit integer) and
// one line per symbol, each exactly one of C, L, E, R, S (a line break is LF
// or CR LF; the last may be missing); handles.txt whitespace-separated 32-bit
// integers, an even number of them; vertices.txt whitespace-separated
// numbers, a multiple of three. The decoder's reading must then agree with
// the text value for value (NaN payloads aside), or that is a fault too:
// InvalidText naming the file ("" for the decoder's own refusal) and the
// 1-based line (-1 when the fault is the file's as a whole).
Status ReadTextStrictly(std::string_view clers, std::string_view vertices, std::string_view handles, EncodedMesh& mesh);

}  // namespace tavrelon
