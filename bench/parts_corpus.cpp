// Every mesh file split into parts, each part coded in the binary form and
// decoded, and the soup rejoined from the decoded tables and the records:
// one line per file with what the split made, the records' size and whether
// the soup came back exactly (points bit for bit in file order, triangles
// with their winding as a multiset). Then the same through the TMESH writer
// and decoder (EncodeSoupBinary, DecodeBinaryEncoding) in the file's point
// order: its bytes, what of them the nesting costs (frames, part sizes and
// the empty first sections, less what the parts save by coding their added
// vertices' positions as predicted), the records' and loose points'
// sections, the bytes without the file's order, and whether it came back
// exactly.
//
//   tavrelon_parts_corpus [--min-part N] FILE...
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binary/container.h"
#include "binary/tmesh.h"
#include "encoder/import.h"
#include "encoder/parts.h"
#include "failure.h"
#include "io/files.h"

namespace tavrelon {
namespace {

using Triangle = std::array<int32_t, 3>;

std::vector<Triangle> Multiset(const std::vector<int32_t>& corners) {
  std::vector<Triangle> triangles;
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    const int32_t* v = corners.data() + t;
    const size_t k = static_cast<size_t>(std::min_element(v, v + 3) - v);
    triangles.push_back({v[k], v[(k + 1) % 3], v[(k + 2) % 3]});
  }
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

// Bits of a number below n written in fixed width.
int64_t Width(int64_t n) { return n <= 1 ? 0 : static_cast<int64_t>(std::ceil(std::log2(static_cast<double>(n)))); }

// The records in fixed-width fields: what a plain section would take.
// Per part its added count (a byte) and ids; per repeat two global ids; per
// loose point 12 bytes; per loose triangle three point indices; the point
// order (returned apart) one point index per point.
int64_t RecordBits(const SoupParts& split, int64_t points, int64_t& orderBits) {
  int64_t ids = 0;
  for (const SoupPart& part : split.Parts) ids += part.Mesh.VertexCount();
  int64_t bits = 0;
  for (size_t i = 0; i < split.Parts.size(); ++i) {
    bits += 8 + static_cast<int64_t>(split.Records.Added[i].size()) * Width(split.Parts[i].Mesh.VertexCount());
  }
  bits += static_cast<int64_t>(split.Records.Repeats.size()) * 2 * Width(ids);
  bits += static_cast<int64_t>(split.Records.LoosePoints.size()) * 96;
  bits += static_cast<int64_t>(split.Records.LooseTriangles.size()) * Width(points);
  orderBits = static_cast<int64_t>(split.Records.PointOrder.size()) * Width(points);
  return bits;
}

// The payload sizes of a file's sections by id, and what frames them.
struct Layout {
  int64_t Payload[16] = {};
  int64_t Frames = 0;
};

Layout LayoutOf(const std::vector<uint8_t>& file) {
  Layout layout;
  size_t p = binary::kFileHeaderSize;
  while (p < file.size()) {
    const size_t start = p;
    uint64_t id = 0, size = 0;
    binary::GetVarint(file.data(), file.size(), p, id);
    binary::GetVarint(file.data(), file.size(), p, size);
    layout.Frames += static_cast<int64_t>(p - start);
    if (id < 16) layout.Payload[id] += static_cast<int64_t>(size);
    p += size;
  }
  return layout;
}

int64_t Total(const BinaryEncodingBytes& bytes) {
  return static_cast<int64_t>(bytes.Clers.size() + bytes.Vertices.size() + bytes.Handles.size());
}

// What the TMESH writer and decoder make of a soup.
struct TmeshFigures {
  int64_t Bytes = 0, DecodeOrderBytes = 0, Nesting = 0, Records = 0, LoosePoints = 0, DecodeOrderRecords = 0;
  int64_t LoosePointCount = 0;
  int64_t Parts = 0;  // of the split the writer chose
  bool Exact = false;
};

TmeshFigures ThroughTmesh(const TriangleSoup& soup, Status& status) {
  TmeshFigures f;
  BinaryEncodingBytes bytes, decodeOrder;
  // As EncodeSoupBinary: the split as it is or oriented, whichever codes
  // smaller; its parts are the bodies nested.
  std::vector<SoupParts> splits;
  size_t chosen = 0;
  status = SplitSoupBothWays(soup, splits);
  if (status.Ok()) status = CodeSoupParts(splits, soup.Points.size(), true, {}, bytes, nullptr, nullptr, &chosen);
  if (status.Ok()) status = EncodeSoupBinary(soup, decodeOrder, {}, false);
  if (!status.Ok()) return f;
  const SoupParts& split = splits[chosen];
  f.Parts = static_cast<int64_t>(split.Parts.size());
  f.Bytes = Total(bytes);
  f.DecodeOrderBytes = Total(decodeOrder);
  int64_t bodies = 0;
  for (const SoupPart& part : split.Parts) {
    BinaryEncodingBytes alone;
    if (!EncodeBinary(part.Encoded, alone).Ok()) return f;
    bodies += Total(alone) - 3 * static_cast<int64_t>(binary::kFileHeaderSize);
  }
  const Layout h = LayoutOf(bytes.Handles), v = LayoutOf(bytes.Vertices);
  // The records: section 12, the added vertices by degree (13) when written
  // so, and the flipped triangles (15).
  f.Records = h.Payload[binary::kSectionRecords] + h.Payload[binary::kSectionAddedByDegree] +
              h.Payload[binary::kSectionFlipped];
  f.LoosePoints = v.Payload[binary::kSectionLoosePoints];
  const Layout d = LayoutOf(decodeOrder.Handles);
  f.DecodeOrderRecords = d.Payload[binary::kSectionRecords] + d.Payload[binary::kSectionAddedByDegree] +
                         d.Payload[binary::kSectionFlipped];
  f.LoosePointCount = static_cast<int64_t>(split.Records.LoosePoints.size());
  f.Nesting = f.Bytes - bodies - f.Records - f.LoosePoints;
  CornerTable table;
  int32_t meshType = -1;
  status = DecodeBinaryEncoding(bytes, table, meshType);
  if (!status.Ok()) return f;
  f.Exact = meshType == TMESH && table.Positions.size() == soup.Points.size() &&
            (soup.Points.empty() ||
             std::memcmp(table.Positions.data(), soup.Points.data(), soup.Points.size() * sizeof(Point3)) == 0) &&
            Multiset(table.Vertices) == Multiset(soup.Corners);
  return f;
}

int Run(int argc, char** argv) {
  std::printf("%-34s %8s %8s %5s %6s %5s %6s %6s %8s %8s %9s %s | %9s %9s %6s %7s %7s %s\n", "file", "points", "tris",
              "parts", "loose", "added", "unused", "repeat", "recordB", "orderB", "binaryB", "exact", "tmeshB",
              "decOrdB", "nestB", "recB", "looseB", "exact");
  int read = 0, exact = 0, tmeshExact = 0;
  int64_t allParts = 0;
  TmeshFigures all;
  int64_t allRecords = 0, allOrder = 0, allBinary = 0;
  SplitOptions options;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--min-part") == 0) {
    options.MinPartTriangles = std::atoi(argv[2]);
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    ImportedMesh file;
    std::string data, reason;
    const MeshParser reader = ParserFor(path);
    if (reader == nullptr || !ReadWholeFile(path, data, reason)) {
      std::printf("%-34s not read: %s\n", name.c_str(), reason.empty() ? "unknown type" : reason.c_str());
      continue;
    }
    if (const Status status = Guarded([&] { file = reader(data); }); !status.Ok()) {
      std::printf("%-34s not read: %s\n", name.c_str(), Describe(status).c_str());
      continue;
    }
    ++read;
    const TriangleSoup& soup = file.Soup;
    SoupParts split;
    Status status = SplitSoup(soup, split, options);
    std::vector<CornerTable> tables(split.Parts.size());
    int64_t binary = 0;
    for (size_t p = 0; status.Ok() && p < split.Parts.size(); ++p) {
      BinaryEncodingBytes bytes;
      status = EncodeBinary(split.Parts[p].Encoded, bytes);
      int32_t meshType = -1;
      if (status.Ok()) status = DecodeBinaryEncoding(bytes, tables[p], meshType);
      binary += static_cast<int64_t>(bytes.Clers.size() + bytes.Vertices.size() + bytes.Handles.size());
    }
    TriangleSoup back;
    if (status.Ok()) status = RejoinSoup(tables, split.Records, back);
    const bool same = status.Ok() && back.Points.size() == soup.Points.size() &&
                      (soup.Points.empty() ||
                       std::memcmp(back.Points.data(), soup.Points.data(), soup.Points.size() * sizeof(Point3)) == 0) &&
                      Multiset(back.Corners) == Multiset(soup.Corners);
    exact += same;
    size_t added = 0;
    for (const auto& a : split.Records.Added) added += a.size();
    int64_t orderBits = 0;
    const int64_t recordBits = RecordBits(split, static_cast<int64_t>(soup.Points.size()), orderBits);
    allRecords += (recordBits + 7) / 8;
    allOrder += (orderBits + 7) / 8;
    allBinary += binary;
    Status tmeshStatus;
    const TmeshFigures t = ThroughTmesh(soup, tmeshStatus);
    tmeshExact += t.Exact;
    allParts += t.Parts;
    all.Bytes += t.Bytes;
    all.DecodeOrderBytes += t.DecodeOrderBytes;
    all.Nesting += t.Nesting;
    all.Records += t.Records;
    all.LoosePoints += t.LoosePoints;
    all.DecodeOrderRecords += t.DecodeOrderRecords;
    all.LoosePointCount += t.LoosePointCount;
    std::printf("%-34s %8zu %8zu %5zu %6zu %5zu %6zu %6zu %8lld %8lld %9lld %s | %9lld %9lld %6lld %7lld %7lld %s\n",
                name.c_str(), soup.Points.size(), soup.Corners.size() / 3, split.Parts.size(),
                split.LooseTriangles.size(), added, split.UnusedPoints.size(), split.Records.Repeats.size(),
                static_cast<long long>((recordBits + 7) / 8), static_cast<long long>((orderBits + 7) / 8),
                static_cast<long long>(binary), same ? "yes" : ("NO " + Describe(status)).c_str(),
                static_cast<long long>(t.Bytes), static_cast<long long>(t.DecodeOrderBytes),
                static_cast<long long>(t.Nesting), static_cast<long long>(t.Records),
                static_cast<long long>(t.LoosePoints), t.Exact ? "yes" : ("NO " + Describe(tmeshStatus)).c_str());
  }
  std::printf(
      "\n%d files read, %d round trips exact; records %lld bytes, point order %lld bytes, parts' binary "
      "encodings %lld bytes\n",
      read, exact, static_cast<long long>(allRecords), static_cast<long long>(allOrder),
      static_cast<long long>(allBinary));
  std::printf(
      "TMESH: %d round trips exact; %lld bytes in the file's order, %lld in the decode order; nesting %lld bytes "
      "(%lld parts; complete nested files would add %lld), records %lld (%lld in the decode order), %lld loose "
      "points %lld bytes\n",
      tmeshExact, static_cast<long long>(all.Bytes), static_cast<long long>(all.DecodeOrderBytes),
      static_cast<long long>(all.Nesting), static_cast<long long>(allParts),
      static_cast<long long>(allParts * 3 * static_cast<int64_t>(binary::kFileHeaderSize)),
      static_cast<long long>(all.Records), static_cast<long long>(all.DecodeOrderRecords),
      static_cast<long long>(all.LoosePointCount), static_cast<long long>(all.LoosePoints));
  return exact == read && tmeshExact == read ? 0 : 1;
}

}  // namespace
}  // namespace tavrelon

int main(int argc, char** argv) { return tavrelon::Run(argc, argv); }
