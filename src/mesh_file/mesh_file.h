// The mesh file's writer for a table whose vertex pass is still due.
#pragma once

#include <string>

#include "decoder/vertex_pass.h"

namespace tavrelon {

// WriteMeshFile of `table` with its positions from `pass`, whose Run goes on
// the second thread (or first, without one) while corner lines are written;
// no position line is formatted before it returns. table.Positions is not
// read. `nearZero`, when given, is set after a successful write when some
// position may have lost more than 1e-3 of its size to the six decimals (a
// nonzero one whose coordinates are all below 2^-10): then
// MeasureSixDecimalLoss says how many did.
Status WriteMeshFile(const CornerTable& table, const std::string& path, const RunOptions& options,
                     DeferredVertexPass& pass, bool* nearZero = nullptr);

// What the six decimals of the mesh file did to the positions: how many of
// `Of` moved by more than 1e-3 of their largest coordinate, and the largest
// move among those, relative to that coordinate and absolute.
struct SixDecimalLoss {
  int64_t Positions = 0;
  int64_t Of = 0;
  double LargestRelative = 0;
  double LargestAbsolute = 0;
};

// The written positions, as WriteMeshFile took them (from `pass` when it
// holds them, else table.Positions), against their six-decimal text.
SixDecimalLoss MeasureSixDecimalLoss(const CornerTable& table, const DeferredVertexPass& pass);

}  // namespace tavrelon
