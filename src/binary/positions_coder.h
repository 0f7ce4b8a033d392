// The positions coder. Positions are coded in vertex-id order, each
// coordinate as a residual on an integer form of its axis (positions_grid.h)
// against a prediction. The payload is a header (the predictor, each axis's
// form), then one of two codings: adaptive, predicted on the decoded
// connectivity (positions_adaptive.h), or stand-alone, each vertex predicted
// from the one before (positions_stand_alone.h). The encoder chooses
// (positions_choose.h), then codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binary/container.h"
#include "decoder/context.h"

namespace tavrelon::binary {

enum class FixedTables : uint8_t { Within, Never, Always };
struct GridBox;

// Encodes `count` positions as the vertices section's payload. `vertex` and
// `opposite` are the decoded tables of `triangles` triangles. quantizeBits 0
// keeps every bit; 8 to 24 puts each axis of non-zero extent on a grid of
// 2^bits values over the bounding box, and `maxError` gets the largest
// coordinate error. `standAlone` predicts each vertex from the one before
// instead (larger, but it decodes without the connectivity, on fixed
// tables: the fast-decoding form); vertex and opposite may then be null.
// `fixedTables` Within also tries the fixed-table coding (positions_fixed.h)
// and keeps it unless it is more than kFixedMargin larger than the adaptive
// one (it decodes several times faster); Always keeps it.
// `unseen`, when given, marks per vertex a position no reader gives back (a
// TMESH part's added vertex): it is coded as its own prediction, which
// costs next to nothing, whenever that prediction is a value of its axis.
// `box`, when given, is the quantized grid's instead of the bounding box.
// `alongside`, when given, runs on a second thread beside the coding, which
// then shares that thread; the bytes are the same either way.
void EncodePositions(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, int quantizeBits, bool standAlone, std::vector<uint8_t>& out, double* maxError,
                     const uint8_t* unseen = nullptr, FixedTables fixedTables = FixedTables::Never,
                     const GridBox* box = nullptr, const std::function<void()>& alongside = {});

// The header's first byte.
constexpr uint8_t kMeanOfAll = 0, kOneParallelogram = 1, kStandAlone = 2;
// 3 is a TMESH's point set (positions_set.h), never a positions payload.
constexpr uint8_t kFixedMean = 4, kFixedOne = 5;
constexpr double kFixedMargin = 0.02, kMeanMargin = 0.01;

// True when the payload's residuals decode before the connectivity is known
// (DecodeResiduals, then FinishPositions).
inline bool ResidualsFirst(const uint8_t* data, size_t size) {
  return size > 0 && (data[0] == kFixedMean || data[0] == kFixedOne);
}

struct FixedResiduals;

// The two halves of DecodePositions for a payload ResidualsFirst holds: the
// residuals (no tables needed), then the positions on the decoded tables.
Status DecodeResiduals(const uint8_t* data, size_t size, int64_t count, FixedResiduals& residuals,
                       const FilePart& part);
Status FinishPositions(FixedResiduals& residuals, int64_t count, const int32_t* vertex, const int32_t* opposite,
                       int64_t triangles, Point3* positions, const FilePart& part);

// True when the payload was written stand-alone: DecodePositions then needs
// no tables (vertex and opposite may be null).
inline bool StandsAlone(const uint8_t* data, size_t size) { return size > 0 && data[0] == kStandAlone; }

// Decodes the payload written by EncodePositions, the file part `part`,
// into `positions` (count entries): InvalidFile on a payload that is not
// one.
Status DecodePositions(const uint8_t* data, size_t size, int64_t count, const int32_t* vertex, const int32_t* opposite,
                       int64_t triangles, Point3* positions, const FilePart& part);

// Most positions a payload of `size` bytes can hold: every coordinate costs
// at least one coded decision.
int64_t MaxPositions(size_t size);

}  // namespace tavrelon::binary
