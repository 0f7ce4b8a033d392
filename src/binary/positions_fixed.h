// The fixed-table coding of the positions (predictors 4 and 5): the
// adaptive coding's parallelogram predictions and grids, with each
// coordinate's residual coded as one symbol of a per-file static table (its
// bit length and the bit below the leading one) and the bits below as plain
// bits. The symbols' contexts come from earlier symbols only, so the
// residuals decode without the connectivity (beside it, on a second thread);
// what is left once the connectivity is known is table lookups and adds.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "binary/container.h"
#include "binary/positions_choose.h"

namespace tavrelon::binary {

// Appends the coded positions after the header (the context layout, the
// table rows, the rANS stream's size and the stream, then the plain bits),
// as `choice` says, with at most `maxTerms` parallelograms (kMaxTerms for
// predictor 4, 1 for predictor 5, which the caller has written). Arguments
// as EncodeAdaptive's. Throws std::length_error on a residual too long for
// the tables (no grid makes one). `source`, when not -1, pins the context
// source (the layout's third byte) instead of choosing it, so that tests
// reach every one.
void EncodeFixed(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                 int64_t triangles, const PositionsChoice& choice, int maxTerms, std::vector<uint8_t>& out,
                 double* maxError, const uint8_t* unseen = nullptr, int source = -1);

// The residuals of a fixed-table payload, decoded without the connectivity:
// per coordinate (3v + axis) the residual, the coordinates coded off the
// grid (with their float bits) and those whose residual is in grid units
// (not aligned), both in coordinate order.
struct FixedResiduals {
  int maxTerms = 1;
  Axis axes[3];
  std::vector<int64_t> values;
  std::vector<std::pair<int64_t, uint32_t>> offGrid;
  std::vector<int64_t> unaligned;
  size_t streamAt = 0;  // where the coded stream starts in the payload, for failures
};

// Decodes the residuals from data[p], just after the header of predictor
// `predictor` with `axes`: InvalidFile on what EncodeFixed does not write.
Status DecodeFixedResiduals(const uint8_t* data, size_t size, size_t p, int64_t count, uint8_t predictor,
                            const Axis (&axes)[3], FixedResiduals& out, const FilePart& part);

// Predicts on the decoded connectivity and writes the `count` positions;
// `residuals` is spent. InvalidFile when a value is off its grid.
Status FinishFixed(FixedResiduals& residuals, int64_t count, const int32_t* vertex, const int32_t* opposite,
                   int64_t triangles, Point3* positions, const FilePart& part);

}  // namespace tavrelon::binary
