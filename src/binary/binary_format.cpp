/*
 * Packs a mesh's symbols, handle pairs and positions into three byte files and unpacks them again.
 * Each file is a 14-byte header followed by sections, and the headers share a set id derived from
 * all three body checksums. Writing runs the connectivity decode first, because positions are
 * predicted on the table it builds. Reading checks the framing of each file, then that the three
 * belong together, then decodes connectivity and last the positions, since those need the finished
 * table. Readers return a BinaryFailure that is empty on success.
 */
#include <cstring>
#include <future>

#include "binary/binary.h"
#include "binary/connectivity.h"
#include "binary/positions_coder.h"
#include "binary/rans.h"
#include "binary/varint.h"

namespace tavrelon::binary {

namespace {

// 2: positions code their residual lengths as one symbol (1 was a tree of
// seven decisions, never released).
constexpr uint8_t kMajor = 2;
// Written to the header but not compared on reading: ReadFile refuses on the major number alone,
// so a file with another minor number is still read.
constexpr uint8_t kMinor = 0;
// Three magic bytes, the kind letter, two version bytes, then the set id at offset 6 and the
// checksum at offset 10, four bytes each. ReadFile and SealBinaryFiles use those two offsets as
// literals.
constexpr size_t kHeaderSize = 14;
// Section ids; an odd id marks a section a reader must understand.
constexpr uint64_t kSectionMesh = 1;
constexpr uint64_t kSectionSymbols = 3;
constexpr uint64_t kSectionTail = 5;
constexpr uint64_t kSectionFastSymbols = 7;
// Ids count per file, not across the set: the kind letter has already told the files apart, so
// this and kSectionPositions can reuse 1.
constexpr uint64_t kSectionPairs = 1;
constexpr uint64_t kSectionPositions = 1;

// Mixes eight bytes at a time, then the rest padded with zeros, then the length. For 20 bytes that
// is two whole words, one word with the last 4 bytes, and the number 20. The results are stored in
// files through Checksum and SetIdOf, so a change to the steps or constants makes existing files
// fail their checks.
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
  if (n > i) std::memcpy(&w, p + i, n - i);
  h = (h ^ w) * kMul;
  // Without the length, inputs that differ only in zero bytes at the end could hash alike, since
  // the padding looks the same.
  w = n;
  h = (h ^ w) * kMul;
  h ^= h >> 29;
  h *= kMul;
  return h ^ (h >> 32);
}

uint32_t Checksum(const uint8_t* p, size_t n) { return static_cast<uint32_t>(Hash64(p, n)); }

// The writer, SealBinaryFiles and CheckSameEncoding must all pass the body checksums in this
// order, clers, handles, vertices, or the ids will not match.
uint32_t SetIdOf(uint32_t clers, uint32_t handles, uint32_t vertices) {
  uint8_t bytes[12];
  std::memcpy(bytes, &clers, 4);
  std::memcpy(bytes + 4, &handles, 4);
  std::memcpy(bytes + 8, &vertices, 4);
  return static_cast<uint32_t>(Hash64(bytes, 12, 0x5EED));
}

void PutSection(std::vector<uint8_t>& body, uint64_t id, const std::vector<uint8_t>& payload) {
  PutVarint(body, id);
  PutVarint(body, payload.size());
  body.insert(body.end(), payload.begin(), payload.end());
}

// Numbers are stored low byte first: a set id of 0x01020304 becomes 04 03 02 01. The checksum
// covers the body only; it could not cover the set id, which is itself computed from the
// checksums.
std::vector<uint8_t> WithHeader(char kind, uint32_t setId, uint32_t checksum, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> file = {'T', 'V', 'R', static_cast<uint8_t>(kind), kMajor, kMinor};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(setId >> (8 * i)));
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Reads a file's bytes front to back; every read is checked against the end.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t base)
      : p_(bytes.data()), begin_(bytes.data()), end_(bytes.data() + bytes.size()), base_(base) {}
  // Offsets count from the start of the file, not of the span: with base 16, two bytes read give
  // 18.
  size_t Offset() const { return base_ + static_cast<size_t>(p_ - begin_); }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  // Seven bits a byte, lowest first, with the high bit set while more follow: AC 02 gives 44 + (2
  // << 7) = 300.
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t b = *p_++;
      // The tenth byte has room for bit 63 alone, so a value above 1 would not fit in 64 bits.
      if (shift == 63 && b > 1) return false;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  // Does no check of its own: n must not exceed Left(). The span points into the input, so the
  // file's bytes have to outlive it.
  std::span<const uint8_t> Take(size_t n) {
    std::span<const uint8_t> s(p_, n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* begin_;
  const uint8_t* end_;
  size_t base_;
};

BinaryFailure Fail(BinaryStatus status, size_t offset, std::string reason) {
  return BinaryFailure{status, offset, std::move(reason)};
}

struct Section {
  uint64_t id;
  std::span<const uint8_t> payload;
  // File offset of the payload, past the id and size, so that a failure inside it can name the
  // exact byte.
  size_t offset;
};

// Checks the header and splits the body into sections; unknown sections with
// an even id are skipped, with an odd id refused.
BinaryFailure ReadFile(std::span<const uint8_t> file, char kind, BinaryStatus status, BinaryHeader& header,
                       std::vector<Section>& sections, std::initializer_list<uint64_t> known) {
  // Tested before the header length, so a short file of another sort is called a wrong file and
  // not a truncated one. The kind letter also catches two files of a set that were swapped.
  if (file.size() < 4 || std::memcmp(file.data(), "TVR", 3) != 0 || file[3] != static_cast<uint8_t>(kind)) {
    return Fail(status, 0, "not a Tavrelon binary file of this kind (bad magic)");
  }
  if (file.size() < kHeaderSize) return Fail(status, file.size(), "truncated header");
  if (file[4] != kMajor)
    return Fail(status, 4, "unsupported version " + std::to_string(file[4]) + "." + std::to_string(file[5]));
  uint32_t setId = 0, checksum = 0;
  for (int i = 0; i < 4; ++i) setId |= static_cast<uint32_t>(file[6 + i]) << (8 * i);
  for (int i = 0; i < 4; ++i) checksum |= static_cast<uint32_t>(file[10 + i]) << (8 * i);
  const std::span<const uint8_t> body = file.subspan(kHeaderSize);
  if (Checksum(body.data(), body.size()) != checksum)
    return Fail(status, 10, "checksum mismatch (damaged or truncated)");
  header.SetId = setId;
  header.Checksum = checksum;
  Reader r(body, kHeaderSize);
  while (r.Left() > 0) {
    const size_t at = r.Offset();
    uint64_t id = 0, size = 0;
    if (!r.Varint(id) || !r.Varint(size)) return Fail(status, at, "truncated section header");
    // Compared in 64 bits before the cast, which gives the Take below its precondition.
    if (size > r.Left()) return Fail(status, at, "section size " + std::to_string(size) + " exceeds the file");
    const size_t payloadAt = r.Offset();
    const auto payload = r.Take(static_cast<size_t>(size));
    bool isKnown = false;
    for (uint64_t k : known) isKnown |= k == id;
    if (!isKnown) {
      if (id % 2 == 1) return Fail(status, at, "unknown required section " + std::to_string(id));
      continue;
    }
    // Only known sections get this far, so an unknown section with an even id may occur more than
    // once.
    for (const Section& s : sections) {
      if (s.id == id) return Fail(status, at, "section " + std::to_string(id) + " repeated");
    }
    sections.push_back(Section{id, payload, payloadAt});
  }
  return {};
}

const Section* Find(const std::vector<Section>& sections, uint64_t id) {
  for (const Section& s : sections) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

}  // namespace

bool WriteBinary(const BinaryInput& input, BinaryEncodingBytes& files, std::string& error, double* maxError) {
  if (input.MeshType != MANIFOLD && input.MeshType != TPATCH) {
    error = "unknown mesh type";
    return false;
  }
  if (input.Handles.size() % 2 != 0) {
    error = "odd number of handle integers";
    return false;
  }
  if (input.QuantizeBits != 0 && (input.QuantizeBits < 8 || input.QuantizeBits > 24)) {
    error = "quantization bits outside 8 to 24";
    return false;
  }
  for (size_t i = 0; i < input.Symbols.size(); ++i) {
    // Checked up front because the tail below stores SymbolCode as a byte, and a negative code
    // would turn into a large one.
    if (SymbolCode(input.Symbols[i]) < 0) {
      error = "symbol " + std::to_string(i) + " is not C, L, E, R or S";
      return false;
    }
  }
  std::vector<uint8_t> coded;
  // The positions' payload: the vertex count, then what EncodePositions writes.
  std::vector<uint8_t> positions;
  size_t consumed = 0;
  try {
    // A first decode finds where each S reaches and gives the table the
    // positions are predicted on; the second codes the symbols with the
    // contexts the reader will have.
    ConnectivityRun first;
    PrepareDecode(first, input.MeshType, input.FanSize, static_cast<int64_t>(input.Symbols.size()), input.Handles,
                  static_cast<int64_t>(input.Positions.size()));
    LetterSource plain{input.Symbols};
    RunDecode(first, plain);
    auto codePositions = [&] {
      PutVarint(positions, input.Positions.size());
      EncodePositions(input.Positions.data(), static_cast<int64_t>(input.Positions.size()), first.Table.Vertices.data(),
                      first.Table.Opposites.data(), TableTriangles(first), input.QuantizeBits, input.FastDecode,
                      positions, maxError);
    };
    // Waited for (and its exception rethrown) before `first` goes.
    std::future<void> beside;
    // The second thread appends to positions while this one fills coded and consumed, so the
    // outputs stay apart. first.Table is in use until beside is done and must not change before
    // that. Being declared after first, beside is destroyed before it, and its destructor waits
    // for the thread even when the code below throws.
    if (input.UseSecondThread) beside = std::async(std::launch::async, codePositions);
    if (input.FastDecode) {
      // Fixed tables need no second decode: every symbol is coded, in order.
      EncodeFastSymbols(input.Symbols, coded);
      consumed = input.Symbols.size();
    } else {
      ConnectivityRun state;
      PrepareDecode(state, input.MeshType, input.FanSize, static_cast<int64_t>(input.Symbols.size()), input.Handles,
                    static_cast<int64_t>(input.Positions.size()));
      ClersEncoder encoder(input.Symbols.data(), input.Symbols.size(), PrefixLength(input.FanSize),
                           TableTriangles(state), first.Table.Vertices.data(), coded);
      RunDecode(state, encoder);
      encoder.Finish();
      consumed = encoder.Consumed();
    }
    // Without a second thread the positions are coded here. get() passes on an exception from the
    // thread, so a DecodeFailure thrown there would reach the same catch.
    if (beside.valid())
      beside.get();
    else
      codePositions();
  } catch (const DecodeFailure& failure) {
    error = Describe(StatusOf(failure));
    return false;
  }

  std::vector<uint8_t> payload, clersBody;
  // ReadBinaryClers reads these four in the same order: type, fan size, coded count, tail count.
  // With 1000 symbols of which 990 were consumed, the counts are 990 and 10.
  PutVarint(payload, static_cast<uint64_t>(input.MeshType));
  PutVarint(payload, ZigZag(input.FanSize));
  PutVarint(payload, consumed);
  PutVarint(payload, input.Symbols.size() - consumed);
  PutSection(clersBody, kSectionMesh, payload);
  PutSection(clersBody, input.FastDecode ? kSectionFastSymbols : kSectionSymbols, coded);
  // The symbols the encoder did not consume follow as one byte each. The section is left out when
  // there are none; the reader takes a missing one as zero.
  if (consumed < input.Symbols.size()) {
    payload.clear();
    for (size_t i = consumed; i < input.Symbols.size(); ++i) {
      payload.push_back(static_cast<uint8_t>(SymbolCode(input.Symbols[i])));
    }
    PutSection(clersBody, kSectionTail, payload);
  }

  // Handle pairs: the offered corner as the step from the one before, the
  // partner as its distance back from the offered corner.
  std::vector<uint8_t> handlesBody;
  payload.clear();
  PutVarint(payload, input.Handles.size() / 2);
  int64_t previous = 0;
  // For the pairs (partner 3, offered 10) and (partner 7, offered 12) the steps are 10 and 2 and
  // the distances back 7 and 5. Both kinds can be negative, hence the ZigZag.
  for (size_t i = 0; i + 1 < input.Handles.size(); i += 2) {
    const int64_t partner = input.Handles[i], offered = input.Handles[i + 1];
    PutVarint(payload, ZigZag(offered - previous));
    PutVarint(payload, ZigZag(offered - partner));
    previous = offered;
  }
  PutSection(handlesBody, kSectionPairs, payload);

  std::vector<uint8_t> verticesBody;
  PutSection(verticesBody, kSectionPositions, positions);

  const uint32_t hc = Checksum(clersBody.data(), clersBody.size());
  const uint32_t hh = Checksum(handlesBody.data(), handlesBody.size());
  const uint32_t hv = Checksum(verticesBody.data(), verticesBody.size());
  const uint32_t setId = SetIdOf(hc, hh, hv);
  files.Clers = WithHeader('C', setId, hc, clersBody);
  files.Handles = WithHeader('H', setId, hh, handlesBody);
  files.Vertices = WithHeader('V', setId, hv, verticesBody);
  return true;
}

// Recomputes the checksums and the set id in place, so that changed bodies match their headers
// again. The set id needs all three sums, so it gets a second loop. A file shorter than the header
// is left as it is and counts as 0 in the set id.
void SealBinaryFiles(BinaryEncodingBytes& files) {
  std::vector<uint8_t>* all[3] = {&files.Clers, &files.Handles, &files.Vertices};
  uint32_t sums[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t>& f = *all[i];
    if (f.size() < kHeaderSize) continue;
    sums[i] = Checksum(f.data() + kHeaderSize, f.size() - kHeaderSize);
    for (int k = 0; k < 4; ++k) f[10 + k] = static_cast<uint8_t>(sums[i] >> (8 * k));
  }
  const uint32_t setId = SetIdOf(sums[0], sums[1], sums[2]);
  for (std::vector<uint8_t>* f : all) {
    if (f->size() < kHeaderSize) continue;
    for (int k = 0; k < 4; ++k) (*f)[6 + k] = static_cast<uint8_t>(setId >> (8 * k));
  }
}

BinaryFailure ReadBinaryVertices(std::span<const uint8_t> file, BinaryVertices& out) {
  constexpr auto kStatus = BinaryStatus::InvalidVertices;
  std::vector<Section> sections;
  if (auto f = ReadFile(file, 'V', kStatus, out.Header, sections, {kSectionPositions})) return f;
  const Section* s = Find(sections, kSectionPositions);
  if (s == nullptr) return Fail(kStatus, file.size(), "no positions section");
  Reader r(s->payload, s->offset);
  uint64_t count = 0;
  if (!r.Varint(count)) return Fail(kStatus, r.Offset(), "truncated vertex count");
  // Callers size their position arrays by Count, so a damaged count is refused here, before it can
  // ask for memory out of proportion to the section.
  if (count > static_cast<uint64_t>(MaxPositions(r.Left()))) {
    return Fail(kStatus, s->offset, "vertex count " + std::to_string(count) + " exceeds what the section can hold");
  }
  out.Count = static_cast<int64_t>(count);
  out.PayloadOffset = r.Offset();
  out.Payload = r.Take(r.Left());
  return {};
}

BinaryFailure ReadBinaryHandles(std::span<const uint8_t> file, BinaryHandles& out) {
  constexpr auto kStatus = BinaryStatus::InvalidHandles;
  std::vector<Section> sections;
  if (auto f = ReadFile(file, 'H', kStatus, out.Header, sections, {kSectionPairs})) return f;
  const Section* s = Find(sections, kSectionPairs);
  if (s == nullptr) return Fail(kStatus, file.size(), "no handle pairs section");
  Reader r(s->payload, s->offset);
  uint64_t pairs = 0;
  if (!r.Varint(pairs)) return Fail(kStatus, r.Offset(), "truncated pair count");
  // Each pair takes two bytes at least.
  if (pairs > r.Left() / 2)
    return Fail(kStatus, s->offset, "pair count " + std::to_string(pairs) + " exceeds the section");
  out.Handles.clear();
  out.Handles.reserve(static_cast<size_t>(pairs) * 2);
  int64_t previous = 0;
  for (uint64_t i = 0; i < pairs; ++i) {
    const size_t at = r.Offset();
    uint64_t step = 0, back = 0;
    if (!r.Varint(step) || !r.Varint(back)) return Fail(kStatus, at, "truncated handle pair");
    // Added and subtracted as unsigned, since a damaged step could overflow signed 64-bit
    // arithmetic, which is undefined. The check below then refuses results outside 32 bits.
    // Decoded values 10 and 7 with previous 0 give offered 10 and partner 3.
    const int64_t offered =
        static_cast<int64_t>(static_cast<uint64_t>(previous) + static_cast<uint64_t>(UnZigZag(step)));
    const int64_t partner =
        static_cast<int64_t>(static_cast<uint64_t>(offered) - static_cast<uint64_t>(UnZigZag(back)));
    if (offered < INT32_MIN || offered > INT32_MAX || partner < INT32_MIN || partner > INT32_MAX) {
      return Fail(kStatus, at, "handle corner outside 32 bits");
    }
    out.Handles.push_back(static_cast<int32_t>(partner));
    out.Handles.push_back(static_cast<int32_t>(offered));
    previous = offered;
  }
  if (r.Left() != 0) return Fail(kStatus, r.Offset(), "bytes after the last handle pair");
  return {};
}

BinaryFailure ReadBinaryClers(std::span<const uint8_t> file, BinaryClers& out) {
  constexpr auto kStatus = BinaryStatus::InvalidClers;
  std::vector<Section> sections;
  if (auto f = ReadFile(file, 'C', kStatus, out.Header, sections,
                        {kSectionMesh, kSectionSymbols, kSectionTail, kSectionFastSymbols})) {
    return f;
  }
  const Section* mesh = Find(sections, kSectionMesh);
  const Section* symbols = Find(sections, kSectionSymbols);
  const Section* fast = Find(sections, kSectionFastSymbols);
  // The two ids differ in how the symbols are coded, so exactly one of the sections must be there;
  // after the next lines symbols points at whichever it is.
  if (symbols != nullptr && fast != nullptr) return Fail(kStatus, fast->offset, "two symbols sections");
  const bool isFast = fast != nullptr;
  if (isFast) symbols = fast;
  const Section* tail = Find(sections, kSectionTail);
  if (mesh == nullptr) return Fail(kStatus, file.size(), "no mesh section");
  if (symbols == nullptr) return Fail(kStatus, file.size(), "no symbols section");
  Reader r(mesh->payload, mesh->offset);
  uint64_t type = 0, fan = 0, coded = 0, tailCount = 0;
  if (!r.Varint(type)) return Fail(kStatus, r.Offset(), "truncated mesh type");
  if (type > 1) return Fail(BinaryStatus::UnknownMeshType, mesh->offset, "mesh type code " + std::to_string(type));
  const size_t fanAt = r.Offset();
  if (!r.Varint(fan)) return Fail(kStatus, fanAt, "truncated fan size");
  const int64_t fanSize = UnZigZag(fan);
  if (fanSize < INT32_MIN || fanSize > INT32_MAX) return Fail(kStatus, fanAt, "fan size outside 32 bits");
  const size_t countAt = r.Offset();
  if (!r.Varint(coded) || !r.Varint(tailCount)) return Fail(kStatus, countAt, "truncated symbol counts");
  if (r.Left() != 0) return Fail(kStatus, r.Offset(), "bytes after the symbol counts");
  const int64_t perByte = isFast ? kMaxRansSymbolsPerByte : kMaxDecisionsPerByte;
  // An upper bound by stream size, with 16 bytes of slack: a 100-byte stream allows 116 times
  // perByte. It keeps buffers sized by this count in proportion to the file.
  if (coded > (symbols->payload.size() + 16) * static_cast<uint64_t>(perByte)) {
    return Fail(kStatus, countAt, "coded symbol count " + std::to_string(coded) + " exceeds what the stream can hold");
  }
  const size_t tailSize = tail == nullptr ? 0 : tail->payload.size();
  if (tailCount != tailSize) return Fail(kStatus, countAt, "tail symbol count differs from its section");
  if (tail != nullptr) {
    for (size_t i = 0; i < tailSize; ++i) {
      // PutTailLetters and ReadBinary index kSymbolLetters with these bytes unchecked, so they
      // rely on this test.
      if (tail->payload[i] > 4) return Fail(kStatus, tail->offset + i, "tail symbol code above 4");
    }
  }
  out.MeshType = static_cast<int32_t>(type);
  out.FanSize = static_cast<int32_t>(fanSize);
  out.CodedCount = static_cast<int64_t>(coded);
  out.TailCount = static_cast<int64_t>(tailCount);
  out.Fast = isFast;
  out.Coded = symbols->payload;
  out.CodedOffset = symbols->offset;
  out.Tail = tail == nullptr ? std::span<const uint8_t>() : tail->payload;
  return {};
}

BinaryFailure CheckSameEncoding(const BinaryVertices& vertices, const BinaryHandles& handles,
                                const BinaryClers& clers) {
  const uint64_t id = clers.Header.SetId;
  // Equal ids are not enough: the id is computed again from the three body checksums, so files
  // that merely carry the same number are refused too.
  if (vertices.Header.SetId != id || handles.Header.SetId != id ||
      SetIdOf(clers.Header.Checksum, handles.Header.Checksum, vertices.Header.Checksum) != id) {
    return Fail(BinaryStatus::DifferentEncodings, 6, "set identifiers differ");
  }
  return {};
}

BinaryFailure DecodeBinaryPositions(const BinaryVertices& vertices, const int32_t* vertex, const int32_t* opposite,
                                    int64_t triangles, Point3* positions) {
  size_t offset = 0;
  std::string reason;
  if (!DecodePositions(vertices.Payload.data(), vertices.Payload.size(), vertices.Count, vertex, opposite, triangles,
                       positions, offset, reason)) {
    return Fail(BinaryStatus::InvalidVertices, vertices.PayloadOffset + offset, reason);
  }
  return {};
}

BinaryFailure DecodeFastClers(const BinaryClers& clers, std::vector<char>& letters) {
  letters.resize(static_cast<size_t>(SymbolCount(clers)));
  FastSymbolDecoder decoder(clers.Coded);
  decoder.Decode(letters.data(), clers.CodedCount);
  // The stream is judged only after decoding, so the letters written so far may be wrong and are
  // dropped on failure.
  if (auto f = FastClersFinish(clers, decoder)) {
    letters.clear();
    return f;
  }
  PutTailLetters(clers, letters.data());
  return {};
}

BinaryFailure FastClersFinish(const BinaryClers& clers, const FastSymbolDecoder& decoder) {
  size_t offset = 0;
  std::string reason;
  if (!decoder.Finish(offset, reason)) return Fail(BinaryStatus::InvalidClers, clers.CodedOffset + offset, reason);
  return {};
}

void PutTailLetters(const BinaryClers& clers, char* letters) {
  // letters must have room for CodedCount + TailCount entries: with 90 coded and 10 in the tail
  // this fills 90 to 99.
  for (int64_t i = 0; i < clers.TailCount; ++i) {
    letters[clers.CodedCount + i] = kSymbolLetters[clers.Tail[static_cast<size_t>(i)]];
  }
}

bool PositionsStandAlone(const BinaryVertices& vertices) {
  return StandsAlone(vertices.Payload.data(), vertices.Payload.size());
}

namespace {

// Hands the decoder's symbols on and keeps them.
struct KeepingSource {
  ClersDecoder& decoder;
  std::vector<char>& kept;
  bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite) {
    if (!decoder.Next(symbol, gate, vertex, opposite)) return false;
    kept.push_back(symbol);
    return true;
  }
};

}  // namespace

BinaryFailure ReadBinary(std::span<const uint8_t> verticesFile, std::span<const uint8_t> handlesFile,
                         std::span<const uint8_t> clersFile, DecodedBinary& out) {
  BinaryVertices vertices;
  BinaryHandles handles;
  BinaryClers clers;
  if (auto f = ReadBinaryVertices(verticesFile, vertices)) return f;
  if (auto f = ReadBinaryHandles(handlesFile, handles)) return f;
  if (auto f = ReadBinaryClers(clersFile, clers)) return f;
  if (auto f = CheckSameEncoding(vertices, handles, clers)) return f;
  out.MeshType = clers.MeshType;
  out.FanSize = clers.FanSize;
  out.Symbols.clear();
  ConnectivityRun state;
  int64_t tailUsed = 0;
  try {
    PrepareDecode(state, clers.MeshType, clers.FanSize, SymbolCount(clers), handles.Handles, vertices.Count);
    if (clers.Fast) {
      if (auto f = DecodeFastClers(clers, out.Symbols)) return f;
      // DecodeFastClers has already put the tail letters in, so the last loop must add none.
      tailUsed = clers.TailCount;
      // Only whether it decodes: the symbols are known already.
      LetterSource source{out.Symbols};
      RunDecode(state, source);
    } else {
      ClersDecoder decoder = MakeClersSource(clers, TableTriangles(state));
      KeepingSource source{decoder, out.Symbols};
      RunDecode(state, source);
      if (!decoder.Finished()) {
        return Fail(BinaryStatus::InvalidClers, clers.CodedOffset, "coded symbols do not decode to their stated count");
      }
      tailUsed = decoder.TailUsed();
    }
  } catch (const DecodeFailure& failure) {
    // This code is reported against the clers file, at the start of its coded symbols; other codes
    // become NotDecodable, which points at no particular byte.
    if (failure.Code == ErrorCode::InvalidClersFile) {
      return Fail(BinaryStatus::InvalidClers, clers.CodedOffset, "coded symbols run past the end");
    }
    return Fail(BinaryStatus::NotDecodable, 0, Describe(StatusOf(failure)));
  }
  // Tail symbols the decode did not ask for still belong to the mesh: with a tail of 10 and 8
  // used, the last 2 are added here.
  for (int64_t i = tailUsed; i < clers.TailCount; ++i) {
    out.Symbols.push_back(kSymbolLetters[clers.Tail[static_cast<size_t>(i)]]);
  }
  out.Handles = std::move(handles.Handles);
  out.Positions.assign(static_cast<size_t>(vertices.Count), Point3{0, 0, 0});
  return DecodeBinaryPositions(vertices, state.Table.Vertices.data(), state.Table.Opposites.data(),
                               TableTriangles(state), out.Positions.data());
}

}  // namespace tavrelon::binary
