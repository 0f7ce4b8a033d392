// The frame every binary file kind shares (docs/binary-format.md): the
// integer spellings (LEB128 varints, zigzag, little-endian words), the
// 14-byte header with its checksum and set identifier, and the body as a
// sequence of sections. What the sections hold is each file kind's own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon::binary {

// A part of a binary file as its failures name it: the file's path (its
// name alone for bytes in memory) and where the part starts in the file.
struct FilePart {
  std::string_view Path;
  size_t Start = 0;
  // InvalidFile at `offset` into the part. Out of line: the decoding loops
  // that may fail carry only a call.
  Status Invalid(size_t offset, std::string reason) const;
};

// ---- Integers --------------------------------------------------------------

// Seven bits a byte, least significant group first, the high bit set on all
// but the last; the shortest form.
inline void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Reads a varint at data[p], advancing p; longer forms than the shortest are
// taken. False when it runs past `size` or past 64 bits.
inline bool GetVarint(const uint8_t* data, size_t size, size_t& p, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= size) return false;
    const uint8_t b = data[p++];
    if (shift == 63 && b > 1) return false;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t UnZigZag(uint64_t u) { return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1); }

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The coded stream's size (u32) at data[p] of `part`, which must fit in what
// follows it.
Status ReadCodedSize(const uint8_t* data, size_t size, size_t& p, uint32_t& coded, const FilePart& part);

// ---- Writing ---------------------------------------------------------------

void PutSection(std::vector<uint8_t>& body, uint64_t id, const std::vector<uint8_t>& payload);

// Puts a header on each body: the checksums, and the set identifier they give.
void FrameFiles(const std::vector<uint8_t>& clersBody, const std::vector<uint8_t>& handlesBody,
                const std::vector<uint8_t>& verticesBody, BinaryEncodingBytes& files);

// Recomputes the three files' checksums and set identifier after an edit
// (files too short for a header are left alone), so that tests and fuzzing
// reach the checks behind the checksum.
void SealBinaryFiles(BinaryEncodingBytes& files);

// ---- Reading ---------------------------------------------------------------

// Where the header's set identifier starts in a file.
constexpr size_t kSetIdOffset = 6;

struct BinaryHeader {
  uint32_t SetId = 0;
  uint32_t Checksum = 0;  // of the file's body
};

// Reads bytes front to back; every read is checked against the end, and
// offsets are in the whole file (`base` is where `bytes` starts in it).
class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> bytes, size_t base) : bytes_(bytes), base_(base) {}
  size_t Offset() const { return base_ + p_; }
  size_t Left() const { return bytes_.size() - p_; }
  bool Varint(uint64_t& v) { return GetVarint(bytes_.data(), bytes_.size(), p_, v); }
  // n must be at most Left().
  std::span<const uint8_t> Take(size_t n) {
    const std::span<const uint8_t> s = bytes_.subspan(p_, n);
    p_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t p_ = 0;
  size_t base_;
};

struct Section {
  uint64_t id;
  std::span<const uint8_t> payload;
  size_t offset;  // of the payload in the file
};

// Checks the header of the file at `path` of `kind` ('C', 'H' or 'V') and
// its checksum, and splits the body into the sections whose ids are `known`;
// unknown sections with an even id are skipped, with an odd id refused, and
// a known one may come once.
Status ReadSections(std::span<const uint8_t> file, char kind, std::string_view path, BinaryHeader& header,
                    std::vector<Section>& sections, std::initializer_list<uint64_t> known);

// The section of `id`, null when absent.
const Section* FindSection(const std::vector<Section>& sections, uint64_t id);

// Whether the three headers carry one set identifier, the one their
// checksums give.
bool SameSet(const BinaryHeader& clers, const BinaryHeader& handles, const BinaryHeader& vertices);

}  // namespace tavrelon::binary
