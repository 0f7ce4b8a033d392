// Fuzz target: the encoder from the point where a mesh exists. The importer's
// own parsers are not ours; this drives our checks, the welding and the
// encoding on triangles built from the blob.
//
// Blob format:
//   byte 0        flags: bit 0 welds vertices by position (as for files;
//                 clear, the indices are the vertices, as for generators);
//                 bit 1 reads coordinates as raw little-endian 32-bit floats
//                 (NaN, infinities, -0), otherwise as one signed byte each
//   bytes 1..2    point count n, little-endian
//   next          n points: 3 coordinates each, 1 or 4 bytes per coordinate
//   rest          corner indices, 2 bytes each little-endian, three per
//                 triangle; a trailing odd byte is ignored, and a count that
//                 is not a multiple of three is passed on as it is
//
// A soup that BuildClosedMesh refuses must end with an EncodeError. A mesh it
// builds must encode, and the encoding must decode back to the very same
// mesh: any mismatch is a bug in the encoder or the decoder, so it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder.h"
#include "mesh.h"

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
  for (; pos + 1 < size; pos += 2) {
    soup.Corners.push_back(static_cast<int32_t>(data[pos] | data[pos + 1] << 8));
  }

  tavrelon::BuildOptions options;
  options.WeldByPosition = (flags & 1) != 0;
  tavrelon::ClosedMesh mesh;
  try {
    mesh = tavrelon::BuildClosedMesh(soup, options);
  } catch (const tavrelon::EncodeError&) {
    return 0;
  }

  tavrelon::EncodedMesh encoded;
  try {
    encoded = tavrelon::EncodeMesh(mesh);
  } catch (const tavrelon::EncodeError& error) {
    std::fprintf(stderr, "built mesh not encoded: %s\n", error.what());
    std::abort();
  }
  const std::string mismatch = tavrelon::CheckRoundTrip(mesh, encoded);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "round trip failed: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
