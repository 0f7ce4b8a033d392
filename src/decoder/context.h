// Everything one decode works on besides the tables it fills, shared by the
// CLERS decoder, the gluing and the vertex pass.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Whether 3 divides n: n times the inverse of 3 modulo 2^32 is at most
// (2^32 - 1) / 3 exactly for the multiples, one multiply instead of a division.
inline bool MultipleOf3(uint32_t n) { return n * 0xAAAAAAABu <= 0x55555555u; }

// NextCorner, PrevCorner and TriangleOf of a corner, never a marker (c >= 0):
// these steps are most of a decode's walks. The public operators keep their
// answers for markers, which costs a division.
inline int32_t NextOf(int32_t c) { return MultipleOf3(static_cast<uint32_t>(c) + 1) ? c - 2 : c + 1; }
inline int32_t PrevOf(int32_t c) { return MultipleOf3(static_cast<uint32_t>(c)) ? c + 2 : c - 1; }
inline int32_t TriangleOfCorner(int32_t c) { return static_cast<int32_t>(static_cast<uint32_t>(c) / 3); }

// The opposites of the corners after and before c: the triangles to the
// right and to the left of the edge c faces.
inline int32_t RightCorner(int32_t c, const int32_t* opposite) { return opposite[NextCorner(c)]; }
inline int32_t LeftCorner(int32_t c, const int32_t* opposite) { return opposite[PrevCorner(c)]; }

// An encoder's seam into the decoder: asked at every corner the decoder
// offers to the handle pairs, instead of the pair list.
class DecodeObserver {
 public:
  virtual ~DecodeObserver() = default;
  // True, with `partner` set, when a handle pair (partner, corner) is due at
  // `corner`; the tables hold what is decoded so far.
  virtual bool HandleDue(int32_t corner, const int32_t* vertex, const int32_t* opposite, int32_t& partner) = 0;
};

// Everything one decode works on besides the tables it fills.
struct DecodeContext {
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  int32_t LastTriangle = 0;
  int32_t LastVertex = 2;
  int32_t HandleCursor = 0;
  // Triangles allocated, and positions available to name.
  int64_t Triangles = 0;
  int64_t Points = 0;
  std::span<const int32_t> HandleList;
  DecodeObserver* Observer = nullptr;

  int32_t* VertexTable = nullptr;
  int32_t* OppositeTable = nullptr;
  // One bit per flag keeps the vertex pass, the run's peak of memory, small.
  std::vector<bool> VertexPlaced;
  std::vector<bool> TriangleVisited;
  // Sized before decoding or the vertex pass starts, so neither allocates.
  std::vector<int32_t> WorkStack;
  // Steps all walks of one decode may still take.
  int64_t WalkBudget = 0;

  int64_t Corners() const { return 3 * Triangles; }
};

// One connectivity decode: its context and the tables it fills.
struct ConnectivityRun {
  DecodeContext Context;
  CornerTable Table;
};

}  // namespace tavrelon
