// Fuzz target: the binary readers and the decode behind them, on three files
// cut from one blob.
//
// Blob format: one flag byte, then the vertices file's size and the handles
// file's size as 4-byte little-endian integers, then the vertices, handles
// and clers files (the clers file takes the rest). When the flag's low bit is
// set the checksums and set identifier are recomputed first, so mutations
// reach the checks behind them.
//
// A run must end with a failure status or with plain data that writes back
// to the same three files' content, and the program's direct decode of the
// files must agree with decoding that plain data (the text form's path):
// the same failure, or the same table. Anything else aborts.
//
// Seeds: `binary_stats --seed OUT DIR [QUANTIZE_BITS]` (bench/) writes one
// from a text encoding; tetrahedron-tail is the tetrahedron with one more E
// after its last symbol, for the tail section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "binary/binary.h"

using namespace tavrelon::binary;

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const bool seal = (data[0] & 1) != 0;
  size_t left = size - 9;
  const size_t verticesSize = std::min<size_t>(U32(data + 1), left);
  left -= verticesSize;
  const size_t handlesSize = std::min<size_t>(U32(data + 5), left);
  const uint8_t* p = data + 9;
  BinaryFiles files;
  files.Vertices.assign(p, p + verticesSize);
  files.Handles.assign(p + verticesSize, p + verticesSize + handlesSize);
  files.Clers.assign(p + verticesSize + handlesSize, data + size);
  if (seal) SealBinaryFiles(files);

  tavrelon::BinaryEncodingBytes bytes{files.Clers, files.Vertices, files.Handles};
  tavrelon::CornerTable direct;
  int32_t meshType = -1;
  const tavrelon::Status directStatus = tavrelon::DecodeBinaryEncoding(bytes, direct, meshType);

  DecodedBinary decoded;
  if (ReadBinary(files.Vertices, files.Handles, files.Clers, decoded)) {
    if (directStatus.Ok()) std::abort();
    return 0;
  }
  tavrelon::CornerTable viaPlain;
  const tavrelon::Status plainStatus = tavrelon::Decode(decoded, viaPlain);
  if (plainStatus.Code != directStatus.Code) std::abort();
  if (plainStatus.Ok() &&
      (viaPlain.Vertices != direct.Vertices || viaPlain.Opposites != direct.Opposites ||
       viaPlain.Positions.size() != direct.Positions.size() ||
       std::memcmp(viaPlain.Positions.data(), direct.Positions.data(), direct.Positions.size() * sizeof(direct.Positions[0])) != 0)) {
    std::abort();
  }

  // What decoded writes again and reads back the same.
  BinaryFiles again;
  std::string error;
  if (!WriteBinary(InputOf(decoded), again, error)) std::abort();
  DecodedBinary back;
  if (ReadBinary(again.Vertices, again.Handles, again.Clers, back)) std::abort();
  if (back.Symbols != decoded.Symbols || back.Handles != decoded.Handles ||
      back.Positions.size() != decoded.Positions.size() ||
      std::memcmp(back.Positions.data(), decoded.Positions.data(), back.Positions.size() * sizeof(decoded.Positions[0])) != 0) {
    std::abort();
  }
  return 0;
}
