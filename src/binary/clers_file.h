// The clers file (its reader is ReadBinaryClers, binary.h): the mesh
// section (type, fan size and the two symbol counts), the coded symbols,
// adaptive or on fixed tables, and the symbols the coder left plain.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrelon::binary {

// How the coded symbols are coded: adaptive (section 3), on fixed tables
// (section 7) or on the file's static tables (section 9).
enum class SymbolCoding { Adaptive, Fixed, Static };

// The clers file's body: `consumed` of `symbols` were coded into `coded`,
// the rest are the plain tail.
std::vector<uint8_t> ClersBody(int32_t meshType, int32_t fanSize, std::span<const char> symbols, size_t consumed,
                               const std::vector<uint8_t>& coded, SymbolCoding coding);

}  // namespace tavrelon::binary
