// Fuzz target: the encoder from the point where a mesh exists. The importer's
// own parsers are not ours; this drives our checks, the welding and the
// encoding on triangles built from the blob.
//
// Blob format:
//   byte 0        flags: bit 0 welds vertices by position (as for files;
//                 clear, the indices are the vertices, as for generators);
//                 bit 1 reads coordinates as raw little-endian 32-bit floats
//                 (NaN, infinities, -0), otherwise as one signed byte each,
//                 divided by 4
//   bytes 1..2    point count n, little-endian
//   next          n points: 3 coordinates each, 1 or 4 bytes per coordinate
//   next 2 bytes  triangle count t, little-endian
//   next          up to 3t corner indices, 2 bytes each little-endian; fewer
//                 when the blob ends first (a count that is not a multiple of
//                 three is passed on as it is)
//   rest          edits, 3 bytes each: a kind byte and a 2-byte index. Even
//                 kinds split triangle index % t at its centroid, odd kinds
//                 flip the edge facing corner index % 3t. Both keep a closed
//                 surface closed, so byte mutations of a valid seed reach
//                 many valid meshes; an edit that does not apply is skipped.
//
// A soup that BuildClosedMesh refuses must end with a failed Status. A mesh it
// builds must encode, and the encoding must decode back to the very same
// mesh: any mismatch is a bug in the encoder or the decoder, so it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tavrelon/encoder.h"

namespace {

using tavrelon::NextCorner;
using tavrelon::PrevCorner;

// Edits look up neighbours by scanning, so their number is bounded.
constexpr int kMaxEdits = 256;

size_t At(int32_t c) { return static_cast<size_t>(c); }

// Triangle (a, b, c) becomes (a, b, p), (b, c, p), (c, a, p) about a new
// point p at its centroid.
void SplitTriangle(tavrelon::TriangleSoup& soup, size_t t) {
  auto& k = soup.Corners;
  const int32_t a = k[3 * t], b = k[3 * t + 1], c = k[3 * t + 2];
  const size_t points = soup.Points.size();
  for (int32_t v : {a, b, c}) {
    if (v < 0 || static_cast<size_t>(v) >= points) return;
  }
  if (points >= 0xffff) return;
  const tavrelon::Point3& pa = soup.Points[static_cast<size_t>(a)];
  const tavrelon::Point3& pb = soup.Points[static_cast<size_t>(b)];
  const tavrelon::Point3& pc = soup.Points[static_cast<size_t>(c)];
  soup.Points.push_back({(pa.x + pb.x + pc.x) / 3, (pa.y + pb.y + pc.y) / 3, (pa.z + pb.z + pc.z) / 3});
  const int32_t p = static_cast<int32_t>(points);
  k[3 * t + 2] = p;
  k.insert(k.end(), {b, c, p, c, a, p});
}

// Triangles (x, a, b) and (b, a, y) sharing edge a-b become (x, a, y) and
// (y, b, x); skipped when the edge has no single partner or x-y is an edge.
void FlipEdge(tavrelon::TriangleSoup& soup, size_t corner) {
  auto& k = soup.Corners;
  const int32_t c = static_cast<int32_t>(corner);
  const int32_t x = k[At(c)], a = k[At(NextCorner(c))], b = k[At(PrevCorner(c))];
  int32_t partner = -1;
  for (int32_t d = 0; d < static_cast<int32_t>(k.size()); ++d) {
    if (k[At(NextCorner(d))] == b && k[At(PrevCorner(d))] == a) {
      if (partner >= 0) return;
      partner = d;
    }
  }
  if (partner < 0) return;
  const int32_t y = k[At(partner)];
  if (x == y || partner / 3 == c / 3) return;
  // An edge x-y already there would be shared by four triangles.
  for (int32_t d = 0; d < static_cast<int32_t>(k.size()); ++d) {
    const int32_t from = k[At(NextCorner(d))], to = k[At(PrevCorner(d))];
    if ((from == x && to == y) || (from == y && to == x)) return;
  }
  const size_t t = 3 * static_cast<size_t>(c / 3), u = 3 * static_cast<size_t>(partner / 3);
  k[t] = x, k[t + 1] = a, k[t + 2] = y;
  k[u] = y, k[u + 1] = b, k[u + 2] = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const size_t points = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  const size_t width = (flags & 2) != 0 ? 4 : 1;
  size_t pos = 3;
  if (points * 3 * width > size - pos) return 0;

  tavrelon::TriangleSoup soup;
  soup.Points.resize(points);
  for (tavrelon::Point3& p : soup.Points) {
    float xyz[3];
    for (float& v : xyz) {
      if (width == 4) {
        std::memcpy(&v, data + pos, 4);
      } else {
        v = static_cast<float>(static_cast<int8_t>(data[pos])) / 4.0f;
      }
      pos += width;
    }
    p = {xyz[0], xyz[1], xyz[2]};
  }
  if (pos + 2 > size) return 0;
  const size_t triangles = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8;
  pos += 2;
  for (size_t i = 0; i < 3 * triangles && pos + 1 < size; ++i, pos += 2) {
    soup.Corners.push_back(static_cast<int32_t>(data[pos] | data[pos + 1] << 8));
  }
  if (soup.Corners.size() % 3 == 0 && !soup.Corners.empty()) {
    for (int edits = 0; pos + 2 < size && edits < kMaxEdits; pos += 3, ++edits) {
      const size_t index = static_cast<size_t>(data[pos + 1]) | static_cast<size_t>(data[pos + 2]) << 8;
      if (data[pos] % 2 == 0) {
        SplitTriangle(soup, index % (soup.Corners.size() / 3));
      } else {
        FlipEdge(soup, index % soup.Corners.size());
      }
    }
  }

  tavrelon::BuildOptions options;
  options.WeldByPosition = (flags & 1) != 0;
  tavrelon::ClosedMesh mesh;
  if (!tavrelon::BuildClosedMesh(soup, mesh, options).Ok()) return 0;

  tavrelon::Encoding encoded;
  if (const tavrelon::Status status = tavrelon::EncodeMesh(mesh, encoded); !status.Ok()) {
    std::fprintf(stderr, "built mesh not encoded: %s\n", tavrelon::Describe(status).c_str());
    std::abort();
  }
  if (const tavrelon::Status status = tavrelon::CheckRoundTrip(mesh, encoded); !status.Ok()) {
    std::fprintf(stderr, "round trip failed: %s\n", tavrelon::Describe(status).c_str());
    std::abort();
  }
  return 0;
}
