// The handles file (its reader is ReadBinaryHandles, binary.h): one section
// of pairs, the offered corner as the step from the one before, the partner
// as its distance back from the offered corner, both zigzag varints after
// the pair count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrelon::binary {

// The handles file's body for flat pairs (partner, offered).
std::vector<uint8_t> HandlesBody(std::span<const int32_t> handles);

}  // namespace tavrelon::binary
