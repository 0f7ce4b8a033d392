// What the positions are coded with, chosen on the positions themselves:
// the predictor (one parallelogram or the mean of all) and each axis's
// integer form (a decimal grid only when it codes smaller than the bits).
#pragma once

#include <cstdint>
#include <vector>

#include "binary/positions_grid.h"
#include "binary/positions_predict.h"

namespace tavrelon::binary {

struct PositionsChoice {
  bool standAlone = false;
  int maxTerms = kMaxTerms;  // parallelograms in a prediction: kMaxTerms or 1
  Axis axes[3];
  Decimals decimals[3];                // shortest decimals of an axis a grid was tried on
  std::vector<int32_t> intro;          // introducing corners, all -1 stand-alone
  std::vector<Neighbours> neighbours;  // each vertex's, when a grid was estimated; else empty
};

// For `count` positions on the decoded tables `vertex` and `opposite` of
// `triangles` triangles (unused, and may be null, when `standAlone`);
// quantizeBits 0 keeps every bit, 8 to 24 puts each axis of non-zero extent
// on a grid of that many bits (over `box` when given, else over the
// positions' own).
PositionsChoice ChoosePositionsCoding(const Point3* positions, int64_t count, const int32_t* vertex,
                                      const int32_t* opposite, int64_t triangles, int quantizeBits, bool standAlone,
                                      const GridBox* box = nullptr);

}  // namespace tavrelon::binary
