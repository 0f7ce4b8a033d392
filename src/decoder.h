// The run's state, the corner table with its operators and markers, and the
// connectivity decoding. Every other module reads this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "text_stream.h"

namespace tavrelon {

// FileFormat values.
constexpr int32_t BINARY = 0;
constexpr int32_t ASKII = 1;
// MeshType values.
constexpr int32_t MANIFOLD = 0;
constexpr int32_t TPATCH = 1;

// OppositeTable markers.
constexpr int32_t BORDER_FREE = -1;
constexpr int32_t BORDER_TO_ZIP = -2;
constexpr int32_t CORNER_UNSET = -3;

// Corner numbers are 32-bit: a table may hold at most this many triangles.
constexpr int64_t kMaxTriangles = INT32_MAX / 3;

struct Point3 {
  float x, y, z;
};

// The one way the library reports a failure: the message, ending in a line
// break, that the driver prints before it ends the run.
class DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(const char* message) : std::runtime_error(message) {}
};

// Everything one run works on. Fields keep the order and names of the run's
// description; the members after the lists are working storage.
struct DecoderState {
  int32_t FileFormat = ASKII;
  std::string InputFileDir;
  std::string OutFileName;
  int32_t MeshType = MANIFOLD;
  TextStream ClersFile;
  TextStream VerticesFile;
  TextStream HandlesFile;
  std::vector<int32_t> OppositeTable;
  std::vector<int32_t> VertexTable;
  std::vector<Point3> OutputVertices;
  int32_t LastTriangle = 0;
  int32_t LastVertex = 0;
  int32_t FanSize = 0;
  int32_t HandleCursor = 0;
  // Flags are 0 or 1; bytes keep the tables small.
  std::vector<uint8_t> VertexPlaced;
  std::vector<uint8_t> TriangleVisited;
  std::vector<int32_t> HandleList;
  std::vector<Point3> InputVertices;
  std::vector<char> ClersList;

  // Where the format and mesh-type lines go; null keeps the run silent.
  std::FILE* Messages = stdout;
  // Steps all walks of one decode may still take; set by AllocateTables.
  int64_t WalkBudget = 0;
  // Sized before decoding or the vertex pass starts, so neither allocates.
  std::vector<int32_t> WorkStack;
  // Called with the corner that DecodeClers is about to offer to
  // MatchHandle, before the pair is looked at; lets an encoder decide its
  // handle pairs in lock-step with the decoder.
  void (*OfferHook)(void* context, DecoderState& state, int32_t corner) = nullptr;
  void* OfferContext = nullptr;
};

// Corner operators. Division truncates toward zero, as 32-bit signed
// division does, so TriangleOf(-1) is 0 and TriangleOf(-3) is -1.
constexpr int32_t TriangleOf(int32_t c) { return c / 3; }
constexpr int32_t NextCorner(int32_t c) { return 3 * (c / 3) + (c + 1) % 3; }
constexpr int32_t PrevCorner(int32_t c) { return NextCorner(NextCorner(c)); }
inline int32_t RightCorner(int32_t c, const int32_t* opposite) {
  return opposite[NextCorner(c)];
}
inline int32_t LeftCorner(int32_t c, const int32_t* opposite) {
  return opposite[PrevCorner(c)];
}

// Sizes the tables for ClersList and InputVertices and lays down the seed
// triangle (vertices 0, 2, 1). Throws "Too many triangles" when the corner
// count would not fit 32 bits.
void AllocateTables(DecoderState& state);

// Rebuilds the connectivity from ClersList, starting across the edge opposite
// `corner`. Throws on a stream that runs out of symbols or vertex ids, on a
// handle corner outside the table, and on walks that would not end.
void DecodeClers(DecoderState& state, int32_t corner);

// Lets the encoder's hook see `corner`, then MatchHandle.
bool OfferCorner(DecoderState& state, int32_t corner);

// Glues `corner` to the partner named by the current handle pair when that
// pair offers this corner; true when it did.
bool MatchHandle(DecoderState& state, int32_t corner);

// Zips the BORDER_TO_ZIP edge opposite `corner` onto the next free border
// edge about its end vertex, and keeps zipping while the next edge waits too.
void StitchBorder(DecoderState& state, int32_t corner);

}  // namespace tavrelon
