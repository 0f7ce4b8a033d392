// The binary form of the three files (clers.txt, handles.txt, vertices.txt):
// writing them from plain data, reading and checking them, and decoding their
// coded streams. Layout: docs/binary-format.md.
//
// Promise on untrusted input: the readers and decoders accept any bytes and
// return a failure (or throw Failure from the symbol source) instead of
// crashing, hanging or allocating more than a fixed multiple of the bytes
// given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binary/clers_coder.h"
#include "binary/container.h"
#include "binary/fast_symbols.h"
#include "decoder/decode_clers.h"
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
};

// The writer's view of an encoding.
inline BinaryInput InputOf(const EncodedMesh& mesh, int quantizeBits = 0, bool useSecondThread = false,
                           bool fastDecode = false) {
  return BinaryInput{mesh.MeshType,  mesh.FanSize, mesh.Symbols,    mesh.Handles,
                     mesh.Positions, quantizeBits, useSecondThread, fastDecode};
}

// Writes the three files. The symbols are decoded as the decoder will decode
// them (that gives the coder its contexts), so a stream that does not decode
// is refused: false with `error` set (the decode's message, or what is wrong
// with the input). `maxError` gets the largest coordinate error (0 lossless).
bool WriteBinary(const BinaryInput& input, BinaryEncodingBytes& files, std::string& error, double* maxError = nullptr);

// ---- Reading -------------------------------------------------------------

struct BinaryVertices {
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
  BinaryHeader Header;
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  int64_t CodedCount = 0;  // symbols in the coded stream
  int64_t TailCount = 0;   // plain symbols after them
  bool Fast = false;       // the stream is on fixed tables (DecodeFastSymbols), not adaptive
  std::span<const uint8_t> Coded;
  std::span<const uint8_t> Tail;
  size_t CodedOffset = 0;
};

// Each checks magic, version, checksum, sections and every count against the
// bytes that remain. ReadBinaryClers returns UnknownMeshType for a type code
// other than MANIFOLD (0) and TPATCH (1).
BinaryFailure ReadBinaryVertices(std::span<const uint8_t> file, BinaryVertices& out);
BinaryFailure ReadBinaryHandles(std::span<const uint8_t> file, BinaryHandles& out);
BinaryFailure ReadBinaryClers(std::span<const uint8_t> file, BinaryClers& out);
// DifferentEncodings unless the three files were written together.
BinaryFailure CheckSameEncoding(const BinaryVertices& vertices, const BinaryHandles& handles, const BinaryClers& clers);

// Symbols after the fan prefix: the decode's tables hold
// max(FanSize - 2, 0) + 1 + SymbolCount + 1 triangles.
inline int64_t SymbolCount(const BinaryClers& clers) { return clers.CodedCount + clers.TailCount; }

// The symbols of a fast-decoding clers file, coded then tail, as letters
// (without the connectivity).
BinaryFailure DecodeFastClers(const BinaryClers& clers, std::vector<char>& letters);
// In steps: a FastSymbolDecoder over clers.Coded decodes the CodedCount
// letters, PutTailLetters writes the tail's after them, FastClersFinish
// tells whether the stream was valid.
BinaryFailure FastClersFinish(const BinaryClers& clers, const FastSymbolDecoder& decoder);
void PutTailLetters(const BinaryClers& clers, char* letters);

// Letters as a DecodeClers source.
struct LetterSource {
  std::span<const char> letters;
  size_t next = 0;
  bool Next(char& symbol, int32_t, const int32_t*, const int32_t*) {
    if (next >= letters.size()) return false;
    symbol = letters[next++];
    return true;
  }
};

// True when the positions decode without the connectivity.
bool PositionsStandAlone(const BinaryVertices& vertices);

// The adaptive symbol source for DecodeClers (after the fan prefix), for tables of
// `triangles` triangles (allocates about 22 bytes per triangle). After the
// decode, `Finished()` must hold, else the file is an invalid clers file.
inline ClersDecoder MakeClersSource(const BinaryClers& clers, int64_t triangles) {
  return ClersDecoder(clers.Coded.data(), clers.Coded.size(), clers.CodedCount, clers.Tail.data(), clers.TailCount,
                      std::max(clers.FanSize - 2, 0) + 1, triangles);
}

// Decodes the positions (vertices.Count entries) once the connectivity is
// decoded: `vertex` and `opposite` are the tables of `triangles` triangles
// (unused, and may be null, when PositionsStandAlone).
BinaryFailure DecodeBinaryPositions(const BinaryVertices& vertices, const int32_t* vertex, const int32_t* opposite,
                                    int64_t triangles, Point3* positions);

// ---- Whole conversion ----------------------------------------------------

// What the text form holds: the plain data the files decode to.
using DecodedBinary = EncodedMesh;

// Reads the three files and decodes them back to plain data, as the text form
// holds it (NotDecodable when the connectivity does not decode).
BinaryFailure ReadBinary(std::span<const uint8_t> vertices, std::span<const uint8_t> handles,
                         std::span<const uint8_t> clers, DecodedBinary& out);

}  // namespace tavrelon::binary

namespace tavrelon {

// DecodeBinaryDirectory as tavrelon runs it: a closed mesh's vertex pass is
// left to `deferred` (table.Positions stays empty), to run while the corner
// lines are written.
Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType,
                             DeferredVertexPass& deferred);

}  // namespace tavrelon
