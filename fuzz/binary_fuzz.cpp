// Fuzz target: the binary readers and the decode behind them, on three files
// cut from one blob.
//
// Blob format: one flag byte, then the vertices file's size and the handles
// file's size as 4-byte little-endian integers, then the vertices, handles
// and clers files (the clers file takes the rest). When the flag's low bit is
// set the checksums and set identifier are recomputed first, so mutations
// reach the checks behind them. When the flag's second bit is set the rest
// of the blob is one .tvr file instead: its decode from memory must be the
// decode of the three files it holds (or a failure of its frame), and those
// three then go through every check below.
//
// A run must end with a failure status or with plain data that writes back
// to the same three files' content (in both codings), and the program's
// direct decodes of the files (in memory on one thread, and tavrelon's
// directory decode with its second thread and deferred vertex pass) must
// agree with decoding that plain data (the text form's path): the same
// failure, or the same table. Anything else aborts.
//
// Seeds: `binary_stats --seed OUT DIR [QUANTIZE_BITS] [--fast-decode]
// [--fixed]` (bench/) writes one from a text encoding (the *-fast seeds in
// the fast-decoding form, the *-fixed ones with fixed-table positions; the
// *-static seeds are the examples written by `tavrelon-encode --binary
// --static-symbols`, flag 0, symbols in section 9); tetrahedron-tail is the
// tetrahedron with one more E after its last symbol, for the tail section;
// the tmesh-* seeds are TMESH encodings of small soups (parts, a hole, a
// shared vertex, a loose triangle, unused points, the point order; a point
// cloud); tmesh-coded-loose-triangles, tetrahedra drawn 30 times, has its
// loose triangles range coded (section 17); the tmesh-flipped-* seeds hold
// section 15 (tavrelon-encode --binary of an icosphere of 80 triangles with
// faces flipped at random, written flat, and of that sphere beside another
// with holes and three faces flipped, nested); the tmesh-point-set* seeds,
// clouds whose loose points are coded as
// a set, come from `tavrelon_point_sets --seeds DIR` (bench/point_sets.cpp);
// the tvr-* seeds are .tvr files (flag 3) of examples, of both codings, and
// of a TMESH; the attributes-* seeds carry attributes (tavrelon-encode --binary of
// tests/data/attr-cube.obj, attr-octahedron.ply and attr-patch.obj, and of a
// PLY soup with colours and normals kept as a TMESH); the
// attributes-quantized-* seeds are the same four files with
// --quantize-normals and --quantize-uv (octahedral pairs, grids); the
// attributes-recent-* seeds are the cube, patch, octahedron and soup (and
// the cube and octahedron quantized: 10-bit octahedral normals, 12-bit
// grids) with every attribute forced to one of predictors 6 to 8
// (recencies), through binary::EncodeAttributes' predictor argument; the
// attributes-fixed-* seeds are the same four files (and the cube and
// octahedron quantized alike) with every attribute forced to one of
// predictors 16 to 18 (fixed tables) the same way.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "binary/attributes_coder.h"
#include "binary/binary.h"

using namespace tavrelon::binary;

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The directory the files are written to for the directory decode, one per
// process, removed at its end.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "binary_fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool removed = std::atexit([] {
                                std::error_code ec;
                                std::filesystem::remove_all(ScratchDir(), ec);
                              }) == 0;
  (void)removed;
  return dir;
}

bool SameTable(const tavrelon::CornerTable& a, const tavrelon::CornerTable& b) {
  // memcmp takes no null pointer, even for no bytes: empty tables have none.
  return a.Vertices == b.Vertices && a.Opposites == b.Opposites && a.Positions.size() == b.Positions.size() &&
         (a.Positions.empty() ||
          std::memcmp(a.Positions.data(), b.Positions.data(), a.Positions.size() * sizeof(a.Positions[0])) == 0);
}

// What decoded writes again, in one coding, and reads back the same.
void ExpectWrittenBack(const DecodedBinary& decoded, bool fast) {
  tavrelon::BinaryEncodingBytes again;
  if (!WriteBinary(InputOf(decoded, 0, false, fast), again).Ok()) std::abort();
  DecodedBinary back;
  if (!ReadBinary(again.Vertices, again.Handles, again.Clers, back).Ok()) std::abort();
  if (back.Symbols != decoded.Symbols || back.Handles != decoded.Handles ||
      back.Positions.size() != decoded.Positions.size() ||
      (!back.Positions.empty() && std::memcmp(back.Positions.data(), decoded.Positions.data(),
                                              back.Positions.size() * sizeof(decoded.Positions[0])) != 0)) {
    std::abort();
  }
}

// The checks of three files, below.
int CheckFiles(const tavrelon::BinaryEncodingBytes& files);

// The .tvr input: false when the frame refused it (as it must), else the
// three files it holds in `files`, sealed when asked.
bool TvrInput(const uint8_t* data, size_t size, bool seal, tavrelon::BinaryEncodingBytes& files) {
  const std::span<const uint8_t> given(data, size);
  const tavrelon::Status unpacked = tavrelon::UnpackEncoding(given, files);
  tavrelon::CornerTable direct;
  int32_t directType = -1;
  if (!unpacked.Ok()) {
    const tavrelon::Status status = tavrelon::DecodeBuffer(given, direct, &directType);
    if (status.Code != unpacked.Code || status.Offset != unpacked.Offset || status.Reason != unpacked.Reason ||
        !direct.Vertices.empty() || directType != -1) {
      std::abort();
    }
    return false;
  }
  if (seal) SealBinaryFiles(files);
  const std::vector<uint8_t> tvr = tavrelon::PackEncoding(files);
  const tavrelon::Status status = tavrelon::DecodeBuffer(tvr, direct, &directType);
  tavrelon::CornerTable three;
  int32_t threeType = -1;
  const tavrelon::Status threeStatus = tavrelon::DecodeBinaryEncoding(files, three, threeType);
  // The same outcome; a failure inside a file is said at its place in the .tvr.
  if (status.Code != threeStatus.Code || directType != threeType || (status.Ok() && !SameTable(direct, three)) ||
      (status.Code == tavrelon::ErrorCode::InvalidFile && status.Offset < threeStatus.Offset)) {
    std::abort();
  }
  return true;
}

bool SameAttributes(const std::vector<tavrelon::MeshAttribute>& a, const std::vector<tavrelon::MeshAttribute>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Type != b[i].Type || a[i].Components != b[i].Components ||
        a[i].Normalized != b[i].Normalized || a[i].Values != b[i].Values || a[i].CornerIndex != b[i].CornerIndex)
      return false;
  }
  return true;
}

// The attributes on the decoded table: the directory call gives the same
// result, and what decodes is in the form the writer takes and codes back
// to the same values.
void CheckAttributes(const tavrelon::BinaryEncodingBytes& bytes, const tavrelon::CornerTable& table) {
  std::vector<tavrelon::MeshAttribute> attributes;
  const tavrelon::Status status = tavrelon::DecodeBinaryAttributes(bytes, table, attributes);
  tavrelon::CornerTable again;
  int32_t meshType = -1;
  tavrelon::SurfaceParts parts;
  std::vector<tavrelon::MeshAttribute> fromDirectory;
  const tavrelon::Status directory =
      tavrelon::DecodeBinaryDirectory(ScratchDir(), again, meshType, parts, fromDirectory);
  if (directory.Code != status.Code || directory.Reason != status.Reason || directory.Offset != status.Offset)
    std::abort();
  if (!status.Ok()) return;
  if (!SameTable(again, table) || !SameAttributes(attributes, fromDirectory)) std::abort();
  if (attributes.empty()) return;
  // A vertices file of the section alone: DecodeBinaryAttributes reads
  // nothing else.
  std::vector<uint8_t> payload;
  if (!EncodeAttributes(attributes, table, payload).Ok()) std::abort();
  tavrelon::BinaryEncodingBytes fresh;
  fresh.Clers = {'T', 'V', 'R', 'C', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fresh.Handles = {'T', 'V', 'R', 'H', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fresh.Vertices = {'T', 'V', 'R', 'V', 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  PutSection(fresh.Vertices, kSectionAttributes, payload);
  SealBinaryFiles(fresh);
  std::vector<tavrelon::MeshAttribute> back;
  if (!tavrelon::DecodeBinaryAttributes(fresh, table, back).Ok() || !SameAttributes(back, attributes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool seal = (data[0] & 1) != 0;
  if ((data[0] & 2) != 0) {
    tavrelon::BinaryEncodingBytes files;
    if (!TvrInput(data + 1, size - 1, seal, files)) return 0;
    return CheckFiles(files);
  }
  if (size < 9) return 0;
  size_t left = size - 9;
  const size_t verticesSize = std::min<size_t>(U32(data + 1), left);
  left -= verticesSize;
  const size_t handlesSize = std::min<size_t>(U32(data + 5), left);
  const uint8_t* p = data + 9;
  tavrelon::BinaryEncodingBytes files;
  files.Vertices.assign(p, p + verticesSize);
  files.Handles.assign(p + verticesSize, p + verticesSize + handlesSize);
  files.Clers.assign(p + verticesSize + handlesSize, data + size);
  if (seal) SealBinaryFiles(files);
  return CheckFiles(files);
}

namespace {

int CheckFiles(const tavrelon::BinaryEncodingBytes& files) {
  const tavrelon::BinaryEncodingBytes& bytes = files;
  tavrelon::CornerTable direct;
  int32_t meshType = -1;
  const tavrelon::Status directStatus = tavrelon::DecodeBinaryEncoding(bytes, direct, meshType);

  // tavrelon's run: the same failure, or the same table once the deferred
  // pass has placed the positions.
  if (!tavrelon::WriteBinaryEncoding(bytes, ScratchDir()).Ok()) std::abort();
  tavrelon::CornerTable threaded;
  tavrelon::DeferredVertexPass pass;
  int32_t threadedType = -1;
  const tavrelon::Status threadedStatus = tavrelon::DecodeBinaryDirectory(ScratchDir(), threaded, threadedType, pass);
  if (threadedStatus.Code != directStatus.Code || threadedStatus.Reason != directStatus.Reason ||
      threadedStatus.Offset != directStatus.Offset || threadedType != meshType) {
    std::abort();
  }
  if (threadedStatus.Ok() && pass.Holds()) {
    pass.Run();
    threaded.Positions.resize(static_cast<size_t>(pass.Count()));
    for (int64_t k = 0; k < pass.Count(); ++k) threaded.Positions[static_cast<size_t>(k)] = pass.At(k);
  }
  if (threadedStatus.Ok() && !SameTable(threaded, direct)) std::abort();
  if (directStatus.Ok()) CheckAttributes(bytes, direct);

  // A TMESH has no plain data of the text form (ReadBinary refuses it): the
  // two decodes above agreeing is the check.
  if (meshType == tavrelon::TMESH) return 0;
  DecodedBinary decoded;
  if (!ReadBinary(files.Vertices, files.Handles, files.Clers, decoded).Ok()) {
    if (directStatus.Ok()) std::abort();
    return 0;
  }
  tavrelon::CornerTable viaPlain;
  const tavrelon::Status plainStatus = tavrelon::Decode(decoded, viaPlain);
  if (plainStatus.Code != directStatus.Code) std::abort();
  if (plainStatus.Ok() && !SameTable(viaPlain, direct)) std::abort();

  ExpectWrittenBack(decoded, false);
  ExpectWrittenBack(decoded, true);
  return 0;
}

}  // namespace
