// The tables of one decode: sized from the counts, checked first, and the
// seed triangle laid down.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "decoder/context.h"
#include "failure.h"

namespace tavrelon {

// The seed triangle and the fan prefix name vertex ids 0 to max(fanSize, 2):
// the positions any decode needs.
inline int64_t SeedAndFanPoints(int32_t fanSize) { return std::max<int64_t>(fanSize, 2) + 1; }

// NotEnoughVertices unless `points` positions hold the seed and the fan.
inline void CheckSeedAndFanPoints(int32_t fanSize, int64_t points) {
  const int64_t needed = SeedAndFanPoints(fanSize);
  if (needed > points) FailNotEnoughVertices(needed, points);
}

// Triangles of a decode of `symbols` symbols after the fan prefix: the seed,
// the prefix and the symbols.
inline int64_t DecodeTriangles(int32_t fanSize, int64_t symbols) { return 1 + FanPrefixLength(fanSize) + symbols; }

// The S symbols of a list: the most S sides a decode of it holds pending.
// Counted in a local, so that the loop runs in vector registers.
inline int64_t CountSplits(std::span<const char> symbols) {
  int64_t splits = 0;
  for (char symbol : symbols) splits += symbol == 'S';
  return splits;
}

// What a decode is sized from.
struct DecodeCounts {
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  int64_t Symbols = 0;  // after the fan prefix
  int64_t Splits = 0;   // bounds the S sides pending at once
  int64_t Points = 0;   // positions the symbols may name
  std::span<const int32_t> Handles;
};

// PrepareDecode's count checks alone, for a caller that allocates or starts
// work before preparing: NotEnoughVertices, then TooManyTriangles.
void CheckDecodeCounts(const DecodeCounts& counts);

// How PrepareDecode gets the opposite table: filled by it (no Await), or by
// another thread while it fills the vertex table, Await returning once
// FillOpposites has (or throwing as FillOpposites would).
struct OppositesFill {
  void (*Await)(void* argument) = nullptr;
  void* Argument = nullptr;
};

// Sets the context up for `counts` and sizes the connectivity's tables (the
// corner tables, the triangle flags and the work stack), laying down the
// seed triangle (vertices 0, 2, 1). Throws Failure (CheckDecodeCounts)
// before allocating anything when the counts cannot decode. The handles must
// outlive the decode. The vertex pass's tables come later, when it is due.
void PrepareDecode(DecodeContext& context, CornerTable& table, const DecodeCounts& counts,
                   OppositesFill opposites = {});
// The vertex flags and output positions for `points`.
void AllocateVertexTables(DecodeContext& context, CornerTable& table, int64_t points);
// The opposite table of `triangles` triangles before the seed: all unset.
void FillOpposites(std::vector<int32_t>& opposites, int64_t triangles);

// PrepareDecode for `mesh`, and the vertex pass's tables for its positions.
void StartDecode(const EncodedMesh& mesh, DecodeContext& context, CornerTable& table);

}  // namespace tavrelon
