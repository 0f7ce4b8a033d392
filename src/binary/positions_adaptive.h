// The adaptive coding of the positions (predictors 0 and 1): residuals
// against the connectivity's predictions (positions_predict.h), range coded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binary/container.h"
#include "binary/positions_choose.h"

namespace tavrelon::binary {

// Appends the coded positions after the header (the range-coded stream's
// size, the stream, then the plain bits), as `choice` says. `vertex` and
// `opposite` are the decoded tables of `triangles` triangles. A vertex
// `unseen` marks (null: none) is coded as its prediction where that is a
// value of the axis (EncodePositions).
void EncodeAdaptive(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                    int64_t triangles, const PositionsChoice& choice, std::vector<uint8_t>& out, double* maxError,
                    const uint8_t* unseen = nullptr);

// Decodes from data[p], just after the header, of the payload `part`:
// InvalidFile on what EncodeAdaptive does not write.
Status DecodeAdaptive(const uint8_t* data, size_t size, size_t p, int64_t count, const int32_t* vertex,
                      const int32_t* opposite, int64_t triangles, int maxTerms, const Axis (&axes)[3],
                      Point3* positions, const FilePart& part);

}  // namespace tavrelon::binary
