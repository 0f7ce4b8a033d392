// The tables of one decode: sized from the counts, checked first, and the
// seed triangle laid down.
#pragma once

#include <algorithm>
#include <cstdint>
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

// Sizes the context and `table` for `triangles` triangles and `points`
// positions, and lays down the seed triangle (vertices 0, 2, 1). `splits`
// bounds the pending S sides. Fails with NotEnoughVertices when the seed and
// the fan need more points than there are, TooManyTriangles when the corner
// count would not fit 32 bits.
void AllocateTables(DecodeContext& context, CornerTable& table, int64_t triangles, int64_t points, int64_t splits);

// The two halves of AllocateTables, for a decode that starts before the
// positions are counted: the corner tables, the triangle flags and the work
// stack (TooManyTriangles when the corner count would not fit 32 bits), and
// then the vertex flags and output positions for `points`.
// How AllocateConnectivity gets the opposite table: filled by it (no Await),
// or by another thread while it fills the vertex table, Await returning once
// FillOpposites has (or throwing as FillOpposites would).
struct OppositesFill {
  void (*Await)(void* argument) = nullptr;
  void* Argument = nullptr;
};
void AllocateConnectivity(DecodeContext& context, CornerTable& table, int64_t triangles, int64_t splits,
                          OppositesFill opposites = {});
void AllocateVertexTables(DecodeContext& context, CornerTable& table, int64_t points);
// The opposite table of `triangles` triangles before the seed: all unset.
void FillOpposites(std::vector<int32_t>& opposites, int64_t triangles);

// Sets the context up for `mesh` and sizes the tables (AllocateTables).
void StartDecode(const EncodedMesh& mesh, DecodeContext& context, CornerTable& table);

}  // namespace tavrelon
