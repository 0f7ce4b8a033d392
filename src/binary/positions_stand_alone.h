// The stand-alone coding of the positions (predictor 2), behind the
// fast-decoding form: each coordinate predicted by the same axis of the
// vertex before, so the positions decode without the connectivity. Per
// coordinate one symbol of a fixed table: the residual's bit length (0 to
// 64) or kOffGrid, in a context of the axis and the last symbol on that
// axis; the bits below the leading one are plain bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binary/container.h"
#include "binary/positions_grid.h"
#include "binary/range_coder.h"
#include "binary/rans.h"

namespace tavrelon::binary {

// Appends the coded positions after the header (the table rows, the rANS
// stream's size and the stream, then the plain bits). `decimals` holds the
// shortest decimals of a decimal axis (empty for the others). A vertex
// `unseen` marks (null: none) repeats the one before where that is a value
// of the axis (EncodePositions).
void EncodeStandAlone(const Point3* positions, int64_t count, const Axis (&axes)[3], const Decimals (&decimals)[3],
                      std::vector<uint8_t>& out, double* maxError, const uint8_t* unseen = nullptr);

// Decodes from data[p], just after the header, of the payload `part`:
// InvalidFile on what EncodeStandAlone does not write.
Status DecodeStandAlone(const uint8_t* data, size_t size, size_t p, int64_t count, const Axis (&axes)[3],
                        Point3* positions, const FilePart& part);

// How coded positions (a rANS stream of `coded` bytes from byte p, then
// plain bits to byte `size`) ended once every value was read: a failure at
// the byte where it shows unless both were used up exactly.
Status StreamsEnd(const RansDecoder& rans, const BitReader& raw, size_t p, size_t coded, size_t size,
                  const FilePart& part);

}  // namespace tavrelon::binary
