/*
 * Puts the three coded bodies into files and takes files apart again. The set identifier is hashed
 * from the three body checksums, so those must all be known before a header can be completed.
 * Reading goes the other way: ReadSections checks one file by itself and fills its BinaryHeader,
 * and SameSet then compares the three headers. Failures are reported at offsets in the whole file,
 * which FilePart works out from where its part starts.
 */
#include "binary/container.h"

#include <cstring>

#include "failure.h"

namespace tavrelon::binary {

namespace {

// 2: positions code their residual lengths as one symbol (1 was a tree of
// seven decisions, never released).
constexpr uint8_t kMajor = 2;
constexpr uint8_t kMinor = 0;
// Three magic bytes, the kind, two version bytes, then the set identifier at 6 and the checksum at
// 10, four bytes each: 14.
constexpr size_t kHeaderSize = 14;
constexpr size_t kChecksumAt = 10;

// Checksums and set identifiers are stored in files, so changing a constant or a step here makes
// existing files fail their checks.
uint64_t Hash64(const uint8_t* p, size_t n, uint64_t h = 0x243F6A8885A308D3ull) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  // The last 0 to 7 bytes are padded with zeros; the guard also keeps memcpy from an empty body's
  // pointer, which may be null.
  if (n > i) std::memcpy(&w, p + i, n - i);
  h = (h ^ w) * kMul;
  // Mixing in the length tells apart inputs that pad to the same word, such as three bytes and the
  // same three followed by a zero.
  w = n;
  h = (h ^ w) * kMul;
  h ^= h >> 29;
  h *= kMul;
  return h ^ (h >> 32);
}

uint32_t Checksum(const uint8_t* p, size_t n) { return static_cast<uint32_t>(Hash64(p, n)); }

// The argument order counts: writing, resealing and SameSet must all pass clers, handles,
// vertices.
uint32_t SetIdOf(uint32_t clers, uint32_t handles, uint32_t vertices) {
  uint8_t bytes[12];
  std::memcpy(bytes, &clers, 4);
  std::memcpy(bytes + 4, &handles, 4);
  std::memcpy(bytes + 8, &vertices, 4);
  return static_cast<uint32_t>(Hash64(bytes, 12, 0x5EED));
}

std::vector<uint8_t> WithHeader(char kind, uint32_t setId, uint32_t checksum, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> file = {'T', 'V', 'R', static_cast<uint8_t>(kind), kMajor, kMinor};
  PutU32(file, setId);
  PutU32(file, checksum);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Overwrites in the byte order PutU32 writes; the caller makes sure that four bytes exist at `at`.
void SetU32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) file[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

Status FilePart::Invalid(size_t offset, std::string reason) const {
  return StatusAt(ErrorCode::InvalidFile, std::string(Path), static_cast<int64_t>(Start + offset), std::move(reason));
}

// Needs p <= size, or the subtraction wraps. On success p stands at the first coded byte: with
// size 10 and p 2, p becomes 6 and coded may be at most 4.
Status ReadCodedSize(const uint8_t* data, size_t size, size_t& p, uint32_t& coded, const FilePart& part) {
  if (size - p < 4) return part.Invalid(p, "truncated coded size");
  coded = GetU32(data + p);
  p += 4;
  if (coded > size - p) return part.Invalid(p - 4, "coded size exceeds the section");
  return Status{};
}

// For id 3 and 200 payload bytes the prefix is 03 C8 01. ReadSections skips unknown even ids and
// refuses odd ones, so the parity of a new id decides whether readers that don't know it accept
// the file.
void PutSection(std::vector<uint8_t>& body, uint64_t id, const std::vector<uint8_t>& payload) {
  PutVarint(body, id);
  PutVarint(body, payload.size());
  body.insert(body.end(), payload.begin(), payload.end());
}

void FrameFiles(const std::vector<uint8_t>& clersBody, const std::vector<uint8_t>& handlesBody,
                const std::vector<uint8_t>& verticesBody, BinaryEncodingBytes& files) {
  // The checksums cover the bodies alone, so storing the set identifier in the headers doesn't
  // change them.
  const uint32_t hc = Checksum(clersBody.data(), clersBody.size());
  const uint32_t hh = Checksum(handlesBody.data(), handlesBody.size());
  const uint32_t hv = Checksum(verticesBody.data(), verticesBody.size());
  const uint32_t setId = SetIdOf(hc, hh, hv);
  files.Clers = WithHeader('C', setId, hc, clersBody);
  files.Handles = WithHeader('H', setId, hh, handlesBody);
  files.Vertices = WithHeader('V', setId, hv, verticesBody);
}

void SealBinaryFiles(BinaryEncodingBytes& files) {
  std::vector<uint8_t>* all[3] = {&files.Clers, &files.Handles, &files.Vertices};
  uint32_t sums[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t>& f = *all[i];
    // A file skipped here still enters the set identifier, with a checksum of zero.
    if (f.size() < kHeaderSize) continue;
    sums[i] = Checksum(f.data() + kHeaderSize, f.size() - kHeaderSize);
    SetU32(f, kChecksumAt, sums[i]);
  }
  const uint32_t setId = SetIdOf(sums[0], sums[1], sums[2]);
  for (std::vector<uint8_t>* f : all) {
    if (f->size() >= kHeaderSize) SetU32(*f, kSetIdOffset, setId);
  }
}

// Adds to `sections` without clearing it, and entries already there count as repeats. The payloads
// are views into `file`, whose bytes must outlive them.
Status ReadSections(std::span<const uint8_t> file, char kind, std::string_view path, BinaryHeader& header,
                    std::vector<Section>& sections, std::initializer_list<uint64_t> known) {
  const FilePart whole{path, 0};
  if (file.size() < 4 || std::memcmp(file.data(), "TVR", 3) != 0 || file[3] != static_cast<uint8_t>(kind)) {
    return whole.Invalid(0, "not a Tavrelon binary file of this kind (bad magic)");
  }
  if (file.size() < kHeaderSize) return whole.Invalid(file.size(), "truncated header");
  // Only the major version decides; a different minor one is still read.
  if (file[4] != kMajor)
    return whole.Invalid(4, "unsupported version " + std::to_string(file[4]) + "." + std::to_string(file[5]));
  const uint32_t setId = GetU32(file.data() + kSetIdOffset);
  const uint32_t checksum = GetU32(file.data() + kChecksumAt);
  const std::span<const uint8_t> body = file.subspan(kHeaderSize);
  if (Checksum(body.data(), body.size()) != checksum)
    return whole.Invalid(kChecksumAt, "checksum mismatch (damaged or truncated)");
  header.SetId = setId;
  header.Checksum = checksum;
  ByteReader r(body, kHeaderSize);
  while (r.Left() > 0) {
    const size_t at = r.Offset();
    uint64_t id = 0, size = 0;
    if (!r.Varint(id) || !r.Varint(size)) return whole.Invalid(at, "truncated section header");
    // Must come before Take, which requires a size within Left(); it also makes the narrowing to
    // size_t lossless.
    if (size > r.Left()) return whole.Invalid(at, "section size " + std::to_string(size) + " exceeds the file");
    const size_t payloadAt = r.Offset();
    const auto payload = r.Take(static_cast<size_t>(size));
    bool isKnown = false;
    for (uint64_t k : known) isKnown |= k == id;
    if (!isKnown) {
      if (id % 2 == 1) return whole.Invalid(at, "unknown required section " + std::to_string(id));
      // Take has already moved past the payload, so the loop goes on at the next section.
      continue;
    }
    if (FindSection(sections, id) != nullptr) return whole.Invalid(at, "section " + std::to_string(id) + " repeated");
    sections.push_back(Section{id, payload, payloadAt});
  }
  return Status{};
}

// The pointer is into the vector and is lost once the vector reallocates.
const Section* FindSection(const std::vector<Section>& sections, uint64_t id) {
  for (const Section& s : sections) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool SameSet(const BinaryHeader& clers, const BinaryHeader& handles, const BinaryHeader& vertices) {
  const uint32_t id = clers.SetId;
  // Equal identifiers are not enough: a body changed along with its own checksum would keep the
  // old identifier, and only the recomputation shows that.
  return vertices.SetId == id && handles.SetId == id &&
         SetIdOf(clers.Checksum, handles.Checksum, vertices.Checksum) == id;
}

}  // namespace tavrelon::binary
