/*
 * Writes and reads the body of a clers file. ClersBody puts the mesh type, fan size and two symbol
 * counts in one section, the coded bytes in a second and the plain tail in a third.
 * ReadBinaryClers checks these against each other and fills a BinaryClers, which the functions
 * after it turn into letters. They index by its counts and tail codes without checking them again,
 * so they rely on that reader having succeeded.
 */
#include "binary/clers_file.h"

#include "binary/binary.h"
#include "binary/container.h"
#include "binary/rans.h"
#include "binary/static_symbols.h"

#include <algorithm>

namespace tavrelon::binary {

namespace {

// An odd id marks a section a reader must understand.
constexpr uint64_t kSectionMesh = 1;
constexpr uint64_t kSectionSymbols = 3;
constexpr uint64_t kSectionTail = 5;
constexpr uint64_t kSectionFastSymbols = 7;
constexpr uint64_t kSectionStaticSymbols = 9;

}  // namespace

// `consumed` must not exceed symbols.size(): the tail count is an unsigned difference and would
// wrap.
std::vector<uint8_t> ClersBody(int32_t meshType, int32_t fanSize, std::span<const char> symbols, size_t consumed,
                               const std::vector<uint8_t>& coded, SymbolCoding coding) {
  std::vector<uint8_t> payload, body;
  PutVarint(payload, static_cast<uint64_t>(meshType));
  PutVarint(payload, ZigZag(fanSize));
  PutVarint(payload, consumed);
  PutVarint(payload, symbols.size() - consumed);
  PutSection(body, kSectionMesh, payload);
  // The section id is the only record of the coding used; the reader picks its count limit by it.
  PutSection(body,
             coding == SymbolCoding::Fixed    ? kSectionFastSymbols
             : coding == SymbolCoding::Static ? kSectionStaticSymbols
                                              : kSectionSymbols,
             coded);
  if (consumed < symbols.size()) {
    payload.clear();
    // Only the five letters may occur here: SymbolCode's -1 for another byte would be stored as
    // 255, which the reader rejects.
    for (size_t i = consumed; i < symbols.size(); ++i) payload.push_back(static_cast<uint8_t>(SymbolCode(symbols[i])));
    PutSection(body, kSectionTail, payload);
  }
  return body;
}

// Path is set before any check, while the mesh and symbol fields are filled only after the last
// one, so a failed read leaves those as they were.
Status ReadBinaryClers(std::span<const uint8_t> file, BinaryClers& out, std::string path) {
  out.Path = std::move(path);
  const FilePart whole{out.Path, 0};
  std::vector<Section> sections;
  if (Status status =
          ReadSections(file, 'C', out.Path, out.Header, sections,
                       {kSectionMesh, kSectionSymbols, kSectionTail, kSectionFastSymbols, kSectionStaticSymbols});
      !status.Ok()) {
    return status;
  }
  const Section* mesh = FindSection(sections, kSectionMesh);
  const Section* symbols = FindSection(sections, kSectionSymbols);
  const Section* fast = FindSection(sections, kSectionFastSymbols);
  const Section* statics = FindSection(sections, kSectionStaticSymbols);
  if ((symbols != nullptr) + (fast != nullptr) + (statics != nullptr) > 1) {
    return whole.Invalid(std::max(fast == nullptr ? 0 : fast->offset, statics == nullptr ? 0 : statics->offset),
                         "two symbols sections");
  }
  const bool isFast = fast != nullptr, isStatic = statics != nullptr;
  // From here on `symbols` is the one coded section present, whichever its id.
  if (isFast) symbols = fast;
  if (isStatic) symbols = statics;
  const Section* tail = FindSection(sections, kSectionTail);
  if (mesh == nullptr) return whole.Invalid(file.size(), "no mesh section");
  if (symbols == nullptr) return whole.Invalid(file.size(), "no symbols section");
  ByteReader r(mesh->payload, mesh->offset);
  uint64_t type = 0, fan = 0, coded = 0, tailCount = 0;
  if (!r.Varint(type)) return whole.Invalid(r.Offset(), "truncated mesh type");
  if (type > 1) {
    return StatusAt(ErrorCode::UnsupportedMeshType, out.Path, static_cast<int64_t>(mesh->offset),
                    "mesh type code " + std::to_string(type));
  }
  const size_t fanAt = r.Offset();
  if (!r.Varint(fan)) return whole.Invalid(fanAt, "truncated fan size");
  const int64_t fanSize = UnZigZag(fan);
  // Checked in 64 bits, since the cast to int32_t below would otherwise change the value silently.
  if (fanSize < INT32_MIN || fanSize > INT32_MAX) return whole.Invalid(fanAt, "fan size outside 32 bits");
  const size_t countAt = r.Offset();
  if (!r.Varint(coded) || !r.Varint(tailCount)) return whole.Invalid(countAt, "truncated symbol counts");
  if (r.Left() != 0) return whole.Invalid(r.Offset(), "bytes after the symbol counts");
  const int64_t perByte = isFast ? kMaxRansSymbolsPerByte : isStatic ? kMaxStaticSymbolsPerByte : kMaxDecisionsPerByte;
  // Bounds the count by the payload before DecodeFastClers sizes its output from it. A payload of
  // 10 bytes allows 26 times perByte symbols; the extra 16 leave room for very short streams.
  if (coded > (symbols->payload.size() + 16) * static_cast<uint64_t>(perByte)) {
    return whole.Invalid(countAt, "coded symbol count " + std::to_string(coded) + " exceeds what the stream can hold");
  }
  const size_t tailSize = tail == nullptr ? 0 : tail->payload.size();
  // A missing tail section counts as size 0, so it is accepted only with a tail count of 0.
  if (tailCount != tailSize) return whole.Invalid(countAt, "tail symbol count differs from its section");
  if (tail != nullptr) {
    for (size_t i = 0; i < tailSize; ++i) {
      // PutTailLetters uses these codes as indexes into the five symbol letters.
      if (tail->payload[i] > 4) return whole.Invalid(tail->offset + i, "tail symbol code above 4");
    }
  }
  out.MeshType = static_cast<int32_t>(type);
  out.FanSize = static_cast<int32_t>(fanSize);
  out.CodedCount = static_cast<int64_t>(coded);
  out.TailCount = static_cast<int64_t>(tailCount);
  out.Fast = isFast;
  out.Static = isStatic;
  out.Coded = symbols->payload;
  out.CodedOffset = symbols->offset;
  out.Tail = tail == nullptr ? std::span<const uint8_t>() : tail->payload;
  return Status{};
}

// Does not look at clers.Fast, so the caller must choose it for that coding. On failure `letters`
// ends up empty.
Status DecodeFastClers(const BinaryClers& clers, std::vector<char>& letters) {
  letters.resize(static_cast<size_t>(SymbolCount(clers)));
  FastSymbolDecoder decoder(clers.Coded);
  decoder.Decode(letters.data(), clers.CodedCount);
  if (Status status = FastClersFinish(clers, decoder); !status.Ok()) {
    letters.clear();
    return status;
  }
  PutTailLetters(clers, letters.data());
  return Status{};
}

Status FastClersFinish(const BinaryClers& clers, const FastSymbolDecoder& decoder) {
  return decoder.Finish(FilePart{clers.Path, clers.CodedOffset});
}

// `letters` must have room for both counts. With CodedCount 10 and tail codes 3 and 4, letters[10]
// becomes S and letters[11] E.
void PutTailLetters(const BinaryClers& clers, char* letters) {
  for (int64_t i = 0; i < clers.TailCount; ++i) {
    letters[clers.CodedCount + i] = kSymbolLetters[clers.Tail[static_cast<size_t>(i)]];
  }
}

}  // namespace tavrelon::binary
