// Points coded as a set (predictor 3 of a positions payload, for the loose
// points of a TMESH): their integer bounding box halved again and again at
// the middle of its widest axis, each cell coding how many of its points
// fall in its lower half. A point's place in the given order costs nothing,
// because there is none: the points come back in the tree's order (lower
// half first), and the caller keeps any other order itself.
#pragma once

#include <cstdint>
#include <vector>

#include "binary/container.h"
#include "decoder/context.h"

namespace tavrelon::binary {

constexpr uint8_t kPointSet = 3;

// Appends the payload (the predictor byte 3 first) of `count` points and
// gives in `order` the index of each point in the order the decoder gives
// them back. Exact for every float.
void EncodePointSet(const Point3* positions, int64_t count, std::vector<uint8_t>& out, std::vector<int32_t>& order);

// Decodes the payload written by EncodePointSet, the file part `part`, into
// `positions` (count entries, in the tree's order): InvalidFile on a payload
// that is not one. The work is bounded by the payload's size and `count`.
Status DecodePointSet(const uint8_t* data, size_t size, int64_t count, Point3* positions, const FilePart& part);

}  // namespace tavrelon::binary
