// The integer spellings every binary file kind uses: LEB128 varints and
// zigzag for signed values (docs/binary-format.md).
#pragma once

#include <cstdint>
#include <vector>

namespace tavrelon::binary {

// Seven bits a byte, least significant group first, the high bit set on all
// but the last; the shortest form.
inline void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t UnZigZag(uint64_t u) { return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1); }

}  // namespace tavrelon::binary
