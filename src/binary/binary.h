// The binary form of the three files (clers.txt, handles.txt, vertices.txt):
// writing them from plain data, reading and checking them, and decoding their
// coded streams. Layout: docs/binary-format.md.
//
// Promise on untrusted input: the readers and decoders accept any bytes and
// return a failed Status (or throw Failure from the symbol source) instead of
// crashing, hanging or allocating more than a fixed multiple of the bytes
// given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary/clers_coder.h"
#include "binary/container.h"
#include "binary/fast_symbols.h"
#include "binary/positions_coder.h"
#include "binary/static_symbols.h"
#include "decoder/decode_clers.h"
#include "decoder/tables.h"
#include "decoder/vertex_pass.h"
#include "failure.h"

namespace tavrelon::binary {

// ---- Writing -------------------------------------------------------------

struct BinaryInput {
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  std::span<const char> Symbols;      // after the fan prefix; C, L, E, R, S only
  std::span<const int32_t> Handles;   // flat pairs (partner, offered); even length
  std::span<const Point3> Positions;  // vertex-id order
  int QuantizeBits = 0;               // 0: lossless; 8 to 24: grid over the bounding box
  bool UseSecondThread = false;       // code the positions beside the symbols
  bool FastDecode = false;            // fixed tables, positions without the connectivity
  bool StaticSymbols = false;         // the symbols on the file's static tables (section 9)
  // Empty, or per vertex id nonzero for a position no reader gives back (a
  // TMESH part's added vertex): coded as cheaply as the coder can.
  std::span<const uint8_t> Unseen;
  // Within: the fixed-table positions unless they are more than a margin
  // larger than the adaptive ones; Never or Always: as it says.
  FixedTables PositionsOnFixedTables = FixedTables::Within;
  // With QuantizeBits: the grid's box instead of the positions' own, so that
  // equal floats of several encodings land on equal grid values.
  const GridBox* Grid = nullptr;
};

// The writer's view of an encoding.
inline BinaryInput InputOf(const EncodedMesh& mesh, int quantizeBits = 0, bool useSecondThread = false,
                           bool fastDecode = false, bool staticSymbols = false) {
  return BinaryInput{mesh.MeshType, mesh.FanSize,    mesh.Symbols, mesh.Handles,  mesh.Positions,
                     quantizeBits,  useSecondThread, fastDecode,   staticSymbols, {}};
}

// Writes the three files. The symbols are decoded as the decoder will decode
// them (that gives the coder its contexts), so a stream that does not decode
// is refused: InvalidConnectivity with the decode's message, or what is
// wrong with the input. `maxError` gets the largest coordinate error (0
// lossless).
Status WriteBinary(const BinaryInput& input, BinaryEncodingBytes& files, double* maxError = nullptr);

// ---- Reading -------------------------------------------------------------

// The three files' names. A failure names its file as PathIn(dir, name): the
// name alone for bytes in memory (an empty dir).
constexpr const char* kClersName = "clers.txt";
constexpr const char* kVerticesName = "vertices.txt";
constexpr const char* kHandlesName = "handles.txt";
std::string PathIn(std::string_view dir, const char* name);

struct BinaryVertices {
  std::string Path;  // as failures name the file
  BinaryHeader Header;
  int64_t Count = 0;                 // positions
  std::span<const uint8_t> Payload;  // the coded positions
  size_t PayloadOffset = 0;          // of Payload in the file
};

struct BinaryHandles {
  BinaryHeader Header;
  std::vector<int32_t> Handles;  // flat pairs (partner, offered)
};

struct BinaryClers {
  std::string Path;  // as failures name the file
  BinaryHeader Header;
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  int64_t CodedCount = 0;  // symbols in the coded stream
  int64_t TailCount = 0;   // plain symbols after them
  bool Fast = false;       // the stream is on fixed tables (DecodeFastSymbols), not adaptive
  bool Static = false;     // the stream is on the file's static tables (StaticClersDecoder)
  std::span<const uint8_t> Coded;
  std::span<const uint8_t> Tail;
  size_t CodedOffset = 0;
};

// Each checks magic, version, checksum, sections and every count against the
// bytes that remain: InvalidFile naming `path`, with Offset and Reason.
// ReadBinaryClers fails with UnsupportedMeshType for a type code other than
// MANIFOLD (0) and TPATCH (1).
Status ReadBinaryVertices(std::span<const uint8_t> file, BinaryVertices& out, std::string path = kVerticesName);
Status ReadBinaryHandles(std::span<const uint8_t> file, BinaryHandles& out, std::string path = kHandlesName);
Status ReadBinaryClers(std::span<const uint8_t> file, BinaryClers& out, std::string path = kClersName);
// DifferentEncodings unless the three files were written together.
Status CheckSameEncoding(const BinaryVertices& vertices, const BinaryHandles& handles, const BinaryClers& clers);

// Symbols after the fan prefix: the decode's tables hold
// DecodeTriangles(FanSize, SymbolCount) triangles.
inline int64_t SymbolCount(const BinaryClers& clers) { return clers.CodedCount + clers.TailCount; }

// What a decode of the set is sized from, with `points` positions. The
// symbols are not known ahead, so the pending S sides are bounded by the
// triangles.
DecodeCounts CountsOf(const BinaryClers& clers, std::span<const int32_t> handles, int64_t points);

// The symbols of a fast-decoding clers file, coded then tail, as letters
// (without the connectivity).
Status DecodeFastClers(const BinaryClers& clers, std::vector<char>& letters);
// In steps: a FastSymbolDecoder over clers.Coded decodes the CodedCount
// letters, PutTailLetters writes the tail's after them, FastClersFinish
// tells whether the stream was valid.
Status FastClersFinish(const BinaryClers& clers, const FastSymbolDecoder& decoder);
void PutTailLetters(const BinaryClers& clers, char* letters);

// True when the positions decode without the connectivity.
bool PositionsStandAlone(const BinaryVertices& vertices);

// The adaptive symbol source for DecodeClers (after the fan prefix), for tables of
// `triangles` triangles (allocates about 22 bytes per triangle). After the
// decode, `Finished()` must hold, else the file is an invalid clers file.
inline ClersDecoder MakeClersSource(const BinaryClers& clers, int64_t triangles) {
  return ClersDecoder(clers.Coded.data(), clers.Coded.size(), clers.CodedCount, clers.Tail.data(), clers.TailCount,
                      static_cast<int32_t>(FanPrefixLength(clers.FanSize)), triangles);
}

// The static-table symbol source for DecodeClers, likewise; its Tables()
// must be OK before decoding and its Finish() after.
inline StaticClersDecoder MakeStaticSource(const BinaryClers& clers, int64_t triangles) {
  return StaticClersDecoder(clers.Coded, clers.CodedOffset, clers.Path, clers.CodedCount, clers.Tail,
                            static_cast<int32_t>(FanPrefixLength(clers.FanSize)), triangles);
}

// Decodes the positions (vertices.Count entries) once the connectivity is
// decoded: `vertex` and `opposite` are the tables of `triangles` triangles
// (unused, and may be null, when PositionsStandAlone).
Status DecodeBinaryPositions(const BinaryVertices& vertices, const int32_t* vertex, const int32_t* opposite,
                             int64_t triangles, Point3* positions);

// True when the positions' residuals decode without the connectivity
// (DecodeBinaryResiduals, then FinishBinaryPositions, instead of
// DecodeBinaryPositions).
struct FixedResiduals;  // positions_fixed.h
bool PositionsResidualsFirst(const BinaryVertices& vertices);
Status DecodeBinaryResiduals(const BinaryVertices& vertices, FixedResiduals& residuals);
Status FinishBinaryPositions(const BinaryVertices& vertices, FixedResiduals& residuals, const int32_t* vertex,
                             const int32_t* opposite, int64_t triangles, Point3* positions);

// ---- Whole conversion ----------------------------------------------------

// What the text form holds: the plain data the files decode to.
using DecodedBinary = EncodedMesh;

// Reads the three files (of `dir`, as failures name them) and decodes them
// back to plain data, as the text form holds it (InvalidConnectivity with
// the decode's message when the connectivity does not decode).
Status ReadBinary(std::span<const uint8_t> vertices, std::span<const uint8_t> handles, std::span<const uint8_t> clers,
                  DecodedBinary& out, std::string_view dir = {});

}  // namespace tavrelon::binary

namespace tavrelon {

// DecodeBinaryDirectory as tavrelon runs it: a closed mesh's vertex pass is
// left to `deferred` (table.Positions stays empty), to run while the corner
// lines are written.
Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType,
                             DeferredVertexPass& deferred);

}  // namespace tavrelon
