// The vertices file (its reader is ReadBinaryVertices, binary.h): one
// section, the vertex count then the coded positions (positions_coder.h).
#pragma once

#include <cstdint>
#include <vector>

namespace tavrelon::binary {

// The vertices file's body around `positions`, the section's payload.
std::vector<uint8_t> VerticesBody(const std::vector<uint8_t>& positions);

}  // namespace tavrelon::binary
