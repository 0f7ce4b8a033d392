// Positions on a uniform grid for the binary form: how fine a grid an error
// bound needs, and whether a grid is too coarse for the mesh it codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// The grid step of each axis at `bits` (0 for an axis the grid leaves
// exact: zero extent or no finite value), as the binary coder takes it.
std::array<double, 3> GridSteps(std::span<const Point3> positions, int bits);

// The grid for `positions`: of `bits` bits, or with `errorBound` > 0 the
// fewest bits from 8 to 24 whose half step on every axis is within it, more
// while `codeAt(bits)`, which codes on that grid and returns the largest
// coordinate error, still leaves one beyond it. Returns the bits used; throws
// the library's Failure when 24 bits cannot keep to the bound.
int ChooseGridBits(std::span<const Point3> positions, int bits, double errorBound,
                   const std::function<double(int bits)>& codeAt);

// Codes the positions on a grid: of `bits` bits, or with `errorBound` > 0 of
// the fewest bits from 8 to 24 whose half step on every axis is within it,
// more when the floats' own rounding still leaves an error beyond it. Returns
// the bits used; throws the library's Failure when 24 bits cannot keep to the bound.
int CodeOnGrid(const EncodedMesh& mesh, BinaryOptions options, int bits, double errorBound, BinaryEncodingBytes& bytes,
               double& maxError);

// A grid step beyond a quarter of the median edge moves vertices by more
// than an eighth of a typical edge along an axis: enough to fold small
// triangles and crumple the surface, as one far outlier stretching the box
// does.
struct CoarseGrid {
  int Axis = 0;  // 0, 1, 2 for x, y, z: the axis of the largest step
  double Step = 0;
  double MedianEdge = 0;
};

// The grid of `bits` bits over `positions`, when it is that coarse for the
// triangles `corners` (three vertex indices each); nothing otherwise.
std::optional<CoarseGrid> FindCoarseGrid(int bits, std::span<const Point3> positions, std::span<const int32_t> corners);

}  // namespace tavrelon
