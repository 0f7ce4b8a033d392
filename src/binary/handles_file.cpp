/*
 * Packs corner pairs into a handles file body and reads such a file back into the same flat list.
 * HandlesBody and ReadBinaryHandles keep the same running value, the last offered corner starting
 * from 0, so a change to the arithmetic of one must be matched in the other. The reader bounds the
 * pair count before reserving and checks both corners before storing them.
 */
#include "binary/handles_file.h"

#include "binary/binary.h"
#include "binary/container.h"

namespace tavrelon::binary {

namespace {

constexpr uint64_t kSectionPairs = 1;

}  // namespace

std::vector<uint8_t> HandlesBody(std::span<const int32_t> handles) {
  std::vector<uint8_t> payload;
  PutVarint(payload, handles.size() / 2);
  int64_t previous = 0;
  // An odd entry at the end is skipped, as size() / 2 leaves it out of the count. Pairs (3, 10)
  // and (8, 12) give steps 10 and 2, distances 7 and 4.
  for (size_t i = 0; i + 1 < handles.size(); i += 2) {
    const int64_t partner = handles[i], offered = handles[i + 1];
    PutVarint(payload, ZigZag(offered - previous));
    PutVarint(payload, ZigZag(offered - partner));
    previous = offered;
  }
  std::vector<uint8_t> body;
  PutSection(body, kSectionPairs, payload);
  return body;
}

Status ReadBinaryHandles(std::span<const uint8_t> file, BinaryHandles& out, std::string path) {
  const FilePart whole{path, 0};
  std::vector<Section> sections;
  if (Status status = ReadSections(file, 'H', path, out.Header, sections, {kSectionPairs}); !status.Ok()) {
    return status;
  }
  const Section* s = FindSection(sections, kSectionPairs);
  if (s == nullptr) return whole.Invalid(file.size(), "no handle pairs section");
  ByteReader r(s->payload, s->offset);
  uint64_t pairs = 0;
  if (!r.Varint(pairs)) return whole.Invalid(r.Offset(), "truncated pair count");
  // Each pair takes two bytes at least.
  if (pairs > r.Left() / 2)
    return whole.Invalid(s->offset, "pair count " + std::to_string(pairs) + " exceeds the section");
  out.Handles.clear();
  out.Handles.reserve(static_cast<size_t>(pairs) * 2);
  int64_t previous = 0;
  for (uint64_t i = 0; i < pairs; ++i) {
    const size_t at = r.Offset();
    uint64_t step = 0, back = 0;
    if (!r.Varint(step) || !r.Varint(back)) return whole.Invalid(at, "truncated handle pair");
    // Unsigned, because a damaged step could overflow a signed sum, which is undefined; the range
    // check below then judges the wrapped result.
    const int64_t offered =
        static_cast<int64_t>(static_cast<uint64_t>(previous) + static_cast<uint64_t>(UnZigZag(step)));
    const int64_t partner =
        static_cast<int64_t>(static_cast<uint64_t>(offered) - static_cast<uint64_t>(UnZigZag(back)));
    if (offered < INT32_MIN || offered > INT32_MAX || partner < INT32_MIN || partner > INT32_MAX) {
      return whole.Invalid(at, "handle corner outside 32 bits");
    }
    out.Handles.push_back(static_cast<int32_t>(partner));
    out.Handles.push_back(static_cast<int32_t>(offered));
    previous = offered;
  }
  if (r.Left() != 0) return whole.Invalid(r.Offset(), "bytes after the last handle pair");
  return Status{};
}

}  // namespace tavrelon::binary
