// Decoding a TMESH: the three files' sections checked (every count against
// the bytes left), each part's bodies framed again and decoded as a file of
// its own, then the records rejoin the parts into the file's mesh.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binary/container.h"
#include "binary/loose_triangles.h"
#include "binary/positions_coder.h"
#include "binary/positions_set.h"
#include "binary/range_coder.h"
#include "binary/tmesh.h"
#include "failure.h"
#include "io/files.h"

namespace tavrelon::binary {

namespace {

// The major version this reader reads (container.cpp checks it again).
constexpr uint8_t kMajor = 2;

// One of the three files: the path failures name, its size and sections.
struct File {
  std::string Path;
  size_t Size = 0;
  BinaryHeader Header;
  std::vector<Section> Sections;
};

[[noreturn]] void Bad(const File& f, size_t offset, const std::string& reason) {
  FailInFile(f.Path.c_str(), static_cast<int64_t>(offset), reason);
}

void ReadFile(std::span<const uint8_t> bytes, char kind, const std::string& dir, const char* name, File& f,
              std::initializer_list<uint64_t> known) {
  f.Path = dir.empty() ? std::string(name) : JoinPath(dir, name);
  f.Size = bytes.size();
  if (Status status = ReadSections(bytes, kind, f.Path, f.Header, f.Sections, known); !status.Ok()) {
    Fail(std::move(status));
  }
}

// Section 1 of handles.txt or vertices.txt: in a TMESH only a count of 0.
void CheckNoneInSection1(const File& f, const char* what) {
  const Section* s = FindSection(f.Sections, 1);
  if (s != nullptr && (s->payload.size() != 1 || s->payload[0] != 0)) {
    Bad(f, s->offset, std::string("a TMESH holds its ") + what + " in its parts");
  }
}

struct Body {
  std::span<const uint8_t> Bytes;
  size_t Offset;  // in the outer file
};

std::vector<Body> ReadParts(const File& f) {
  const Section* s = FindSection(f.Sections, kSectionParts);
  if (s == nullptr) Bad(f, f.Size, "no parts section");
  ByteReader r(s->payload, s->offset);
  uint64_t count = 0;
  if (!r.Varint(count)) Bad(f, r.Offset(), "truncated part count");
  // Each part takes its size's byte at least.
  if (count > r.Left()) Bad(f, s->offset, "part count " + std::to_string(count) + " exceeds the section");
  std::vector<Body> parts;
  parts.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = r.Offset();
    uint64_t size = 0;
    if (!r.Varint(size)) Bad(f, at, "truncated size of part " + std::to_string(i));
    if (size > r.Left()) Bad(f, at, "part " + std::to_string(i) + "'s size exceeds the section");
    const size_t offset = r.Offset();
    parts.push_back(Body{r.Take(static_cast<size_t>(size)), offset});
  }
  if (r.Left() != 0) Bad(f, r.Offset(), "bytes after the last part");
  return parts;
}

// The one part of a flat TMESH (no section 10): the file's body up to its
// first TMESH section (`tmesh`), which with the others must follow the
// part's sections (`part`), so that offsets in the part are the file's.
Body FlatPart(const File& f, std::span<const uint8_t> bytes, std::initializer_list<uint64_t> part,
              std::initializer_list<uint64_t> tmesh) {
  if (const Section* nested = FindSection(f.Sections, kSectionParts); nested != nullptr) {
    Bad(f, nested->offset, "parts nested here, while vertices.txt holds its one part flat");
  }
  auto in = [](uint64_t id, std::initializer_list<uint64_t> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // ReadSections checked every frame.
  size_t p = kFileHeaderSize, end = bytes.size();
  while (p < bytes.size()) {
    const size_t start = p;
    uint64_t id = 0, size = 0;
    GetVarint(bytes.data(), bytes.size(), p, id);
    GetVarint(bytes.data(), bytes.size(), p, size);
    if (in(id, tmesh) && end == bytes.size()) end = start;
    if (in(id, part) && end != bytes.size()) Bad(f, p, "a flat TMESH's part section after its records");
    p += static_cast<size_t>(size);
  }
  return Body{bytes.subspan(kFileHeaderSize, end - kFileHeaderSize), kFileHeaderSize};
}

// Where each list of the records starts, so that a record the rejoin
// refuses is named by its offset.
struct ListAt {
  size_t Count = 0;  // the count's offset
  size_t First = 0;  // the first entry's
  int Width = 1;     // varints per entry
};

// One degree class of section 13: `Count` added vertices among the part's
// vertices of `Degree`.
struct DegreeClass {
  int64_t Degree = 0;
  uint64_t Count = 0;
  size_t Offset = 0;  // of the class's degree
};

struct Records {
  RejoinRecords Values;
  bool Present = false;
  size_t Section = 0;
  std::span<const uint8_t> Payload;
  std::vector<size_t> Added;  // per part, its list's offset (or its classes')
  ListAt Repeats, Triangles, Order;
  size_t CodedTriangles = 0;  // section 17's offset, when present
  // Section 13, when present: per part its classes, and the bits that choose
  // the vertices, read once the parts are decoded (ResolveAddedByDegree).
  bool ByDegree = false;
  std::vector<std::vector<DegreeClass>> Classes;
  std::span<const uint8_t> Bits;
  size_t BitsOffset = 0;
  // Section 15, when present: the count of flipped triangles, and the bits
  // that name them, read once the parts are rejoined (TurnBackFlipped).
  bool AnyFlipped = false;
  uint64_t FlippedCount = 0;
  size_t FlippedOffset = 0;  // of the count
  std::span<const uint8_t> FlippedBits;
  size_t FlippedBitsOffset = 0;
};

class RecordReader {
 public:
  RecordReader(const File& f, const Section& s) : f_(f), r_(s.payload, s.offset) {}

  // A count of entries of `width` varints each, at most what the bytes
  // left can hold.
  size_t Count(const std::string& what, int width, ListAt* at = nullptr) {
    const size_t offset = r_.Offset();
    uint64_t n = 0;
    if (!r_.Varint(n)) Bad(f_, offset, "truncated " + what + " count");
    if (n > r_.Left() / static_cast<uint64_t>(width)) {
      Bad(f_, offset, what + " count " + std::to_string(n) + " exceeds the section");
    }
    if (at != nullptr) *at = ListAt{offset, r_.Offset(), width};
    return static_cast<size_t>(n);
  }
  uint64_t Value(const std::string& what) {
    at_ = r_.Offset();
    uint64_t v = 0;
    if (!r_.Varint(v)) Bad(f_, at_, "truncated " + what);
    return v;
  }
  // A 32-bit index, else a failure at the last value's offset.
  int32_t Index(int64_t v, const std::string& what) const {
    if (v < 0 || v > INT32_MAX) Bad(f_, at_, what + " outside 0 to 2^31 - 1");
    return static_cast<int32_t>(v);
  }
  [[noreturn]] void Refuse(const std::string& reason) const { Bad(f_, at_, reason); }
  void End() const {
    if (r_.Left() != 0) Bad(f_, r_.Offset(), "bytes after the records");
  }
  size_t Offset() const { return r_.Offset(); }

 private:
  const File& f_;
  ByteReader r_;
  size_t at_ = 0;
};

// Values at most 2^31 keep every sum below within 64 bits.
int64_t Small(uint64_t v) { return v > uint64_t{1} << 32 ? int64_t{1} << 32 : static_cast<int64_t>(v); }
int64_t SmallSigned(uint64_t v) {
  const int64_t s = UnZigZag(v);
  return s > (int64_t{1} << 32) ? int64_t{1} << 32 : s < -(int64_t{1} << 32) ? -(int64_t{1} << 32) : s;
}

// Section 13's classes; the bits after them stay for ResolveAddedByDegree.
void ReadAddedByDegree(const File& f, const Section& s, size_t parts, Records& out) {
  out.ByDegree = true;
  out.Classes.resize(parts);
  RecordReader r(f, s);
  for (size_t p = 0; p < parts; ++p) {
    out.Added.push_back(r.Offset());
    const size_t classes = r.Count("degree class", 2);
    int64_t previous = 0;
    for (size_t c = 0; c < classes; ++c) {
      DegreeClass& k = out.Classes[p].emplace_back();
      k.Offset = r.Offset();
      k.Degree = r.Index(previous + 1 + Small(r.Value("degree")), "degree");
      k.Count = r.Value("count of added vertices");
      if (k.Count == 0) r.Refuse("a degree class without added vertices");
      previous = k.Degree;
    }
  }
  out.BitsOffset = r.Offset();
  out.Bits = s.payload.subspan(r.Offset() - s.offset);
}

// Section 17: the loose triangles range coded, instead of in section 12.
void ReadCodedLooseTriangles(const File& f, Records& out) {
  const Section* s = FindSection(f.Sections, kSectionCodedLooseTriangles);
  if (s == nullptr) return;
  if (!out.Values.LooseTriangles.empty()) Bad(f, s->offset, "loose triangles in both section 12 and section 17");
  size_t at = 0;
  std::string reason;
  if (!DecodeLooseTriangles(s->payload, out.Values.LooseTriangles, at, reason)) Bad(f, s->offset + at, reason);
  out.CodedTriangles = s->offset;
}

Records ReadRecordLists(const File& f, size_t parts);

// Section 15's count; the bits after it stay for TurnBackFlipped.
void ReadFlipped(const File& f, const Section& s, Records& out) {
  ByteReader r(s.payload, s.offset);
  out.AnyFlipped = true;
  out.FlippedOffset = s.offset;
  if (!r.Varint(out.FlippedCount)) Bad(f, s.offset, "truncated flipped triangle count");
  if (out.FlippedCount > INT32_MAX) {
    Bad(f, s.offset, "flipped triangle count " + std::to_string(out.FlippedCount) + " outside 0 to 2^31 - 1");
  }
  out.FlippedBitsOffset = r.Offset();
  out.FlippedBits = r.Take(r.Left());
}

Records ReadRecords(const File& f, size_t parts) {
  Records out = ReadRecordLists(f, parts);
  ReadCodedLooseTriangles(f, out);
  return out;
}

Records ReadRecordLists(const File& f, size_t parts) {
  Records out;
  out.Values.Added.resize(parts);
  if (const Section* flipped = FindSection(f.Sections, kSectionFlipped); flipped != nullptr) {
    ReadFlipped(f, *flipped, out);
  }
  const Section* byDegree = FindSection(f.Sections, kSectionAddedByDegree);
  if (byDegree != nullptr) ReadAddedByDegree(f, *byDegree, parts, out);
  const Section* s = FindSection(f.Sections, kSectionRecords);
  if (s == nullptr) return out;
  out.Present = true;
  out.Section = s->offset;
  out.Payload = s->payload;
  RejoinRecords& v = out.Values;
  RecordReader r(f, *s);
  // With section 13 the added vertices are there, not here.
  for (size_t p = 0; p < (out.ByDegree ? 0 : parts); ++p) {
    out.Added.push_back(r.Offset());
    const size_t n = r.Count("added vertex", 1);
    int64_t previous = -1;
    for (size_t i = 0; i < n; ++i) {
      previous = r.Index(previous + 1 + Small(r.Value("added vertex id")), "added vertex id");
      v.Added[p].push_back(static_cast<int32_t>(previous));
    }
  }
  const size_t repeats = r.Count("repeat", 2, &out.Repeats);
  v.Repeats.reserve(repeats);
  int64_t previous = -1;
  for (size_t i = 0; i < repeats; ++i) {
    const int32_t g = r.Index(previous + 1 + Small(r.Value("repeat")), "repeated vertex id");
    const int64_t back = Small(r.Value("repeat"));
    // The delta coding names each vertex once, after the one it repeats.
    if (back >= g) r.Refuse("repeat " + std::to_string(i) + " names no earlier vertex");
    v.Repeats.push_back({g, static_cast<int32_t>(g - 1 - back)});
    previous = g;
  }
  const size_t triangles = r.Count("loose triangle", 3, &out.Triangles);
  v.LooseTriangles.reserve(3 * triangles);
  int64_t last = 0;
  for (size_t i = 0; i < 3 * triangles; ++i) {
    last = r.Index(last + SmallSigned(r.Value("loose triangle point")), "loose triangle point");
    v.LooseTriangles.push_back(static_cast<int32_t>(last));
  }
  const size_t order = r.Count("point order", 1, &out.Order);
  v.PointOrder.reserve(order);
  previous = -1;
  for (size_t i = 0; i < order; ++i) {
    previous = r.Index(previous + 1 + SmallSigned(r.Value("point order entry")), "point order entry");
    v.PointOrder.push_back(static_cast<int32_t>(previous));
  }
  r.End();
  return out;
}

// Section 13's bits against the decoded parts: per part and class, the
// added vertices among the part's vertices of that degree (all of them, or
// the fewer of the added and the others named by Rice-coded gaps).
void ResolveAddedByDegree(const File& f, std::span<const CornerTable> tables, Records& records) {
  BitReader raw(records.Bits.data(), records.Bits.size());
  // Near the bit read last (the reader loads bytes ahead), within the bits.
  auto at = [&] {
    const size_t size = records.Bits.size();
    return records.BitsOffset + (size == 0 ? 0 : std::min(size - raw.Remaining(), size - 1));
  };
  for (size_t p = 0; p < tables.size(); ++p) {
    const std::vector<DegreeClass>& classes = records.Classes[p];
    if (classes.empty()) continue;
    const std::vector<int64_t> degree = VertexDegrees(tables[p].Vertices, tables[p].Positions.size());
    std::vector<std::vector<int32_t>> members(classes.size());
    for (size_t k = 0; k < degree.size(); ++k) {
      const auto c = std::lower_bound(classes.begin(), classes.end(), degree[k],
                                      [](const DegreeClass& a, int64_t d) { return a.Degree < d; });
      if (c != classes.end() && c->Degree == degree[k]) {
        members[static_cast<size_t>(c - classes.begin())].push_back(static_cast<int32_t>(k));
      }
    }
    std::vector<int32_t>& added = records.Values.Added[p];
    for (size_t c = 0; c < classes.size(); ++c) {
      const std::vector<int32_t>& of = members[c];
      const uint64_t m = of.size(), n = classes[c].Count;
      if (n > m) {
        Bad(f, classes[c].Offset,
            "part " + std::to_string(p) + " has " + std::to_string(m) + " vertices of degree " +
                std::to_string(classes[c].Degree) + ", not " + std::to_string(n) + " added ones");
      }
      if (n == m) {
        added.insert(added.end(), of.begin(), of.end());
        continue;
      }
      const bool named = 2 * n <= m;
      const uint64_t chosen = named ? n : m - n;
      const int rice = RiceBits(m, chosen);
      std::vector<uint8_t> picked(of.size(), 0);
      uint64_t next = 0;  // the first index the next gap may name
      for (uint64_t i = 0; i < chosen; ++i) {
        uint64_t index = next;
        while (raw.Get(1) != 0) {
          index += uint64_t{1} << rice;
          if (index >= m) Bad(f, at(), "a degree class's gap runs past its vertices");
        }
        index += raw.Get(rice);
        if (index >= m) Bad(f, at(), "a degree class's gap runs past its vertices");
        picked[index] = 1;
        next = index + 1;
      }
      if (raw.Overrun() > 0) Bad(f, classes[c].Offset, "the bits of a degree class run past the section");
      for (size_t i = 0; i < of.size(); ++i) {
        if ((picked[i] != 0) == named) added.push_back(of[i]);
      }
    }
    std::sort(added.begin(), added.end());
  }
  if (!raw.ExactlyConsumed()) Bad(f, at(), "bits after the added vertices");
}

// Section 15's bits against the rejoined mesh: of the `m` triangles the
// parts give, the fewer of the flipped and the others named by Rice-coded
// gaps (none when all are flipped), and the flipped ones turned back.
void TurnBackFlipped(const File& f, const Records& records, RejoinedMesh& mesh) {
  if (!records.AnyFlipped) return;
  const uint64_t m = mesh.PartEnds.empty() ? 0 : static_cast<uint64_t>(mesh.PartEnds.back());
  const uint64_t n = records.FlippedCount;
  if (n > m) {
    Bad(f, records.FlippedOffset,
        std::to_string(n) + " flipped triangles, the parts give " + std::to_string(m) + " triangles");
  }
  BitReader raw(records.FlippedBits.data(), records.FlippedBits.size());
  auto at = [&] {
    const size_t size = records.FlippedBits.size();
    return records.FlippedBitsOffset + (size == 0 ? 0 : std::min(size - raw.Remaining(), size - 1));
  };
  std::vector<int32_t> flipped;
  if (n == m) {
    flipped.resize(static_cast<size_t>(m));
    for (size_t t = 0; t < flipped.size(); ++t) flipped[t] = static_cast<int32_t>(t);
  } else if (n > 0) {
    const bool named = 2 * n <= m;
    const uint64_t chosen = named ? n : m - n;
    // Each named triangle takes a bit at least.
    if (chosen > 8 * static_cast<uint64_t>(records.FlippedBits.size())) {
      Bad(f, records.FlippedOffset, "the bits of the flipped triangles run past the section");
    }
    const int rice = RiceBits(m, chosen);
    std::vector<uint8_t> picked(static_cast<size_t>(m), 0);
    uint64_t next = 0;  // the first index the next gap may name
    for (uint64_t i = 0; i < chosen; ++i) {
      uint64_t index = next;
      while (raw.Get(1) != 0) {
        index += uint64_t{1} << rice;
        if (index >= m) Bad(f, at(), "a flipped triangle's gap runs past the triangles");
      }
      index += raw.Get(rice);
      if (index >= m) Bad(f, at(), "a flipped triangle's gap runs past the triangles");
      picked[static_cast<size_t>(index)] = 1;
      next = index + 1;
    }
    if (raw.Overrun() > 0) Bad(f, records.FlippedOffset, "the bits of the flipped triangles run past the section");
    flipped.reserve(static_cast<size_t>(n));
    for (size_t t = 0; t < picked.size(); ++t) {
      if ((picked[t] != 0) == named) flipped.push_back(static_cast<int32_t>(t));
    }
  }
  if (!raw.ExactlyConsumed()) Bad(f, at(), "bits after the flipped triangles");
  FlipTriangles(mesh.Corners, flipped, static_cast<int64_t>(m),
                [&](size_t, const std::string& reason) { Bad(f, records.FlippedOffset, reason); });
}

// The offset of entry `index` of a list (the count's when past its end).
size_t EntryOffset(const Records& records, const ListAt& list, size_t entries, size_t index) {
  if (index >= entries) return list.Count;
  size_t p = list.First - records.Section;
  uint64_t v = 0;
  for (size_t k = 0; k < index * static_cast<size_t>(list.Width); ++k) {
    GetVarint(records.Payload.data(), records.Payload.size(), p, v);
  }
  return records.Section + p;
}

// A failure of a part decoded as a file of its own, moved to where that
// part's bytes are in the outer files.
[[noreturn]] void PartFailed(Status status, size_t part, const File* files[3], const Body* bodies[3]) {
  if (status.Code == ErrorCode::NotEnoughMemory) Fail(std::move(status));
  const std::string name(FileNameOf(status));
  const char* names[3] = {"clers.txt", "handles.txt", "vertices.txt"};
  const std::string prefix = "part " + std::to_string(part) + ": ";
  if (status.Code == ErrorCode::InvalidFile) {
    for (int i = 0; i < 3; ++i) {
      if (name != names[i]) continue;
      const size_t inner = status.Offset >= static_cast<int64_t>(kFileHeaderSize)
                               ? static_cast<size_t>(status.Offset) - kFileHeaderSize
                               : 0;
      Bad(*files[i], bodies[i]->Offset + inner, prefix + status.Reason);
    }
  }
  Bad(*files[0], bodies[0]->Offset, prefix + "does not decode: " + Describe(status));
}

void Decode(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType, const std::string& dir,
            SurfaceParts* surface) {
  meshType = -1;
  File vertices, handles, clers;
  ReadFile(bytes.Vertices, 'V', dir, "vertices.txt", vertices, {1, kSectionParts, kSectionLoosePoints});
  // Without parts nested, the files are the one part's, the TMESH's own
  // sections after its (minor version 2).
  const bool flat = FindSection(vertices.Sections, kSectionParts) == nullptr;
  if (!flat) CheckNoneInSection1(vertices, "positions");
  const std::vector<Body> vertexParts =
      flat ? std::vector<Body>{FlatPart(vertices, bytes.Vertices, {1}, {kSectionLoosePoints})} : ReadParts(vertices);
  const Section* loose = FindSection(vertices.Sections, kSectionLoosePoints);
  uint64_t looseCount = 0;
  std::span<const uint8_t> loosePayload;
  size_t looseAt = 0;
  if (loose != nullptr) {
    ByteReader r(loose->payload, loose->offset);
    if (!r.Varint(looseCount)) Bad(vertices, r.Offset(), "truncated loose point count");
    if (looseCount > static_cast<uint64_t>(MaxPositions(r.Left()))) {
      Bad(vertices, loose->offset, "loose point count " + std::to_string(looseCount) + " exceeds the section");
    }
    looseAt = r.Offset();
    loosePayload = r.Take(r.Left());
  }

  ReadFile(bytes.Handles, 'H', dir, "handles.txt", handles,
           {1, kSectionParts, kSectionRecords, kSectionAddedByDegree, kSectionFlipped, kSectionCodedLooseTriangles});
  if (!flat) CheckNoneInSection1(handles, "handle pairs");
  const std::vector<Body> handleParts =
      flat ? std::vector<Body>{FlatPart(
                 handles, bytes.Handles, {1},
                 {kSectionRecords, kSectionAddedByDegree, kSectionFlipped, kSectionCodedLooseTriangles})}
           : ReadParts(handles);
  if (handleParts.size() != vertexParts.size()) {
    Bad(handles, FindSection(handles.Sections, kSectionParts)->offset,
        std::to_string(handleParts.size()) + " parts, vertices.txt holds " + std::to_string(vertexParts.size()));
  }
  Records records = ReadRecords(handles, handleParts.size());

  if (flat) {
    ReadFile(bytes.Clers, 'C', dir, "clers.txt", clers, {1, 3, 5, 7, 9, kSectionParts});
  } else {
    ReadFile(bytes.Clers, 'C', dir, "clers.txt", clers, {1, 3, kSectionParts});
  }
  const Section* mesh = FindSection(clers.Sections, 1);
  if (mesh == nullptr) Bad(clers, clers.Size, "no mesh section");
  if (flat) {
    // The part's own mesh section, its type 2 in one byte, which the part's
    // decode reads as 0 (MANIFOLD); the part's decode checks the rest.
    if (mesh->payload.empty() || mesh->payload[0] != TMESH)
      Bad(clers, mesh->offset, "a flat TMESH's type is not the byte 2");
  } else {
    ByteReader r(mesh->payload, mesh->offset);
    uint64_t type = 0, fan = 0, coded = 0, tail = 0;
    if (!r.Varint(type) || !r.Varint(fan) || !r.Varint(coded) || !r.Varint(tail)) {
      Bad(clers, mesh->offset, "truncated mesh section");
    }
    if (type != TMESH || fan != 0 || coded != 0 || tail != 0 || r.Left() != 0) {
      Bad(clers, mesh->offset, "a TMESH's mesh section is its type and three zeros");
    }
    if (const Section* symbols = FindSection(clers.Sections, 3); symbols != nullptr && !symbols->payload.empty()) {
      Bad(clers, symbols->offset, "a TMESH holds its symbols in its parts");
    }
  }
  const std::vector<Body> clersParts =
      flat ? std::vector<Body>{FlatPart(clers, bytes.Clers, {}, {})} : ReadParts(clers);
  if (clersParts.size() != vertexParts.size()) {
    Bad(clers, FindSection(clers.Sections, kSectionParts)->offset,
        std::to_string(clersParts.size()) + " parts, vertices.txt holds " + std::to_string(vertexParts.size()));
  }
  meshType = TMESH;
  if (!SameSet(clers.Header, handles.Header, vertices.Header)) {
    Fail(StatusAt(ErrorCode::DifferentEncodings, "", -1, "set identifiers differ"));
  }

  const File* files[3] = {&clers, &handles, &vertices};
  std::vector<CornerTable> tables(clersParts.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    const Body* bodies[3] = {&clersParts[i], &handleParts[i], &vertexParts[i]};
    BinaryEncodingBytes part;
    std::vector<uint8_t> clersBody(clersParts[i].Bytes.begin(), clersParts[i].Bytes.end());
    if (flat) clersBody[mesh->offset - kFileHeaderSize] = MANIFOLD;
    FrameFiles(clersBody, {handleParts[i].Bytes.begin(), handleParts[i].Bytes.end()},
               {vertexParts[i].Bytes.begin(), vertexParts[i].Bytes.end()}, part);
    // Parts do not nest.
    if (IsTmesh(part.Clers)) Bad(clers, clersParts[i].Offset, "part " + std::to_string(i) + " is a TMESH");
    int32_t partType = -1;
    const Status status = DecodeBinaryEncoding(part, tables[i], partType);
    if (!status.Ok()) PartFailed(status, i, files, bodies);
    if (partType != MANIFOLD) Bad(clers, clersParts[i].Offset, "part " + std::to_string(i) + " is not a MANIFOLD");
  }

  if (records.ByDegree) ResolveAddedByDegree(handles, tables, records);
  RejoinRecords values = records.Values;
  if (looseCount > 0) {
    values.LoosePoints.resize(static_cast<size_t>(looseCount));
    const int32_t noTable = 0;
    const FilePart part{vertices.Path, looseAt};
    const int64_t n = static_cast<int64_t>(looseCount);
    // A point set comes back in its own order, which the writer made the
    // records' order; only loose points may be coded as one.
    const Status status =
        !loosePayload.empty() && loosePayload[0] == kPointSet
            ? DecodePointSet(loosePayload.data(), loosePayload.size(), n, values.LoosePoints.data(), part)
            : DecodePositions(loosePayload.data(), loosePayload.size(), n, &noTable, &noTable, 0,
                              values.LoosePoints.data(), part);
    if (!status.Ok()) Fail(status);
  }
  const RecordBreak where = [&](RecordKind kind, size_t index, const std::string& reason) {
    const RejoinRecords& v = records.Values;
    const Section* nested = FindSection(handles.Sections, kSectionParts);
    const size_t section = records.Present          ? records.Section
                           : !records.Added.empty() ? records.Added[0]
                           : nested != nullptr      ? nested->offset
                                                    : kFileHeaderSize;
    switch (kind) {
      case RecordKind::Part: Bad(clers, clersParts[index].Offset, "part " + std::to_string(index) + ": " + reason);
      case RecordKind::Added: Bad(handles, index < records.Added.size() ? records.Added[index] : section, reason);
      case RecordKind::Repeat:
        Bad(handles, records.Present ? EntryOffset(records, records.Repeats, v.Repeats.size(), index) : section,
            reason);
      case RecordKind::LooseTriangle:
        // A coded stream has no offset per triangle: its section's.
        if (records.CodedTriangles != 0) Bad(handles, records.CodedTriangles, reason);
        Bad(handles,
            records.Present ? EntryOffset(records, records.Triangles, v.LooseTriangles.size() / 3, index) : section,
            reason);
      case RecordKind::PointOrder:
        Bad(handles, records.Present ? EntryOffset(records, records.Order, v.PointOrder.size(), index) : section,
            reason);
      // The flips are turned back after the rejoin (TurnBackFlipped).
      case RecordKind::Flipped: Bad(handles, records.AnyFlipped ? records.FlippedOffset : section, reason);
      case RecordKind::PartCount: break;
    }
    Bad(handles, section, reason);
  };
  RejoinedMesh rejoined;
  Rejoin(tables, values, rejoined, where);
  tables.clear();
  TurnBackFlipped(handles, records, rejoined);
  CornerTable out;
  out.Opposites = OppositesOf(rejoined.Corners);
  out.Vertices = std::move(rejoined.Corners);
  out.Positions = std::move(rejoined.Points);
  table = std::move(out);
  if (surface != nullptr) surface->PartEnds = std::move(rejoined.PartEnds);
}

Status ReadBytes(const std::string& dir, BinaryEncodingBytes& bytes) {
  const char* names[3] = {"clers.txt", "vertices.txt", "handles.txt"};
  std::vector<uint8_t>* into[3] = {&bytes.Clers, &bytes.Vertices, &bytes.Handles};
  int fds[3] = {-1, -1, -1};
  uint64_t sizes[3] = {};
  Status status;
  for (int i = 0; i < 3 && status.Ok(); ++i) {
    std::string reason;
    fds[i] = OpenInputFile(JoinPath(dir, names[i]), sizes[i], reason);
    if (fds[i] < 0) status = StatusAt(ErrorCode::CannotOpenInput, JoinPath(dir, names[i]), -1, reason);
  }
  // Read in the order the files are decoded.
  for (int i : {1, 2, 0}) {
    std::string reason;
    if (status.Ok() && !ReadOpenedFile(fds[i], sizes[i], *into[i], reason)) {
      status = StatusAt(ErrorCode::InvalidFile, JoinPath(dir, names[i]), -1, reason);
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return status;
}

}  // namespace

bool IsTmesh(std::span<const uint8_t> clers) {
  const uint8_t* data = clers.data();
  const size_t size = clers.size();
  if (size < kFileHeaderSize || std::memcmp(data, "TVRC", 4) != 0 || data[4] != kMajor) return false;
  size_t p = kFileHeaderSize;
  while (p < size) {
    uint64_t id = 0, length = 0;
    if (!GetVarint(data, size, p, id) || !GetVarint(data, size, p, length) || length > size - p) return false;
    if (id == 1) {
      uint64_t type = 0;
      return GetVarint(data, p + static_cast<size_t>(length), p, type) && type == static_cast<uint64_t>(TMESH);
    }
    p += static_cast<size_t>(length);
  }
  return false;
}

void DecodeTmesh(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType, const std::string& dir,
                 SurfaceParts* parts) {
  Decode(bytes, table, meshType, dir, parts);
}

}  // namespace tavrelon::binary

namespace tavrelon {

namespace {

void OnePart(const Status& status, const CornerTable& table, SurfaceParts& parts) {
  if (status.Ok()) parts.PartEnds = {table.TriangleCount()};
}

}  // namespace

Status DecodeBinaryEncoding(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType,
                            SurfaceParts& parts) {
  parts = SurfaceParts{};
  if (!binary::IsTmesh(bytes.Clers)) {
    const Status status = DecodeBinaryEncoding(bytes, table, meshType);
    OnePart(status, table, parts);
    return status;
  }
  table = CornerTable{};
  meshType = -1;
  return Guarded([&] { binary::DecodeTmesh(bytes, table, meshType, "", &parts); });
}

Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, SurfaceParts& parts) {
  parts = SurfaceParts{};
  table = CornerTable{};
  meshType = -1;
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = binary::ReadBytes(dir, bytes); !status.Ok()) return status;
    if (binary::IsTmesh(bytes.Clers)) {
      binary::DecodeTmesh(bytes, table, meshType, dir, &parts);
      return Status{};
    }
    Status status = DecodeBinaryEncoding(bytes, table, meshType);
    // Decoded from memory: the files' names without the directory.
    if (!status.Path.empty()) status.Path = JoinPath(dir, status.Path);
    OnePart(status, table, parts);
    return status;
  });
}

Status DecodeDirectory(const std::string& dir, CornerTable& table, SurfaceParts& parts, int32_t* meshType) {
  int32_t type = -1;
  Status status;
  if (LooksBinary(dir)) {
    status = DecodeBinaryDirectory(dir, table, type, parts);
  } else {
    parts = SurfaceParts{};
    status = DecodeDirectory(dir, table, &type);
    OnePart(status, table, parts);
  }
  if (meshType != nullptr) *meshType = type;
  return status;
}

}  // namespace tavrelon
