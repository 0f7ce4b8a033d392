/*
 * Derives each axis's grid step from the extent of the positions, and picks a bit count by trial
 * when an error bound is given. ChooseGridBits predicts a starting count from the steps, then runs
 * the supplied coder until the measured error fits; CodeOnGrid supplies the binary coder for that.
 * FindCoarseGrid judges the largest step against the mesh's own edge lengths.
 */
#include "encoder/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

std::array<double, 3> GridSteps(std::span<const Point3> positions, int bits) {
  std::array<double, 3> steps{};
  for (int i = 0; i < 3; ++i) {
    // Starting from +infinity and -infinity leaves lo < hi false when no value is finite, so the
    // step stays 0.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const Point3& p : positions) {
      const float x = i == 0 ? p.x : i == 1 ? p.y : p.z;
      if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    }
    if (lo < hi)
      steps[static_cast<size_t>(i)] = (static_cast<double>(hi) - lo) / static_cast<double>((int64_t{1} << bits) - 1);
  }
  return steps;
}

int ChooseGridBits(std::span<const Point3> positions, int bits, double errorBound,
                   const std::function<double(int bits)>& codeAt) {
  int first = bits;
  if (errorBound > 0) {
    // Rounding costs up to half a step. For an extent of 1 and a bound of 0.001, 8 bits (1/510)
    // fail and 9 (1/1022) pass; without a break, first ends at 24.
    for (first = 8; first < 24; ++first) {
      const std::array<double, 3> steps = GridSteps(positions, first);
      if (*std::max_element(steps.begin(), steps.end()) / 2 <= errorBound) break;
    }
  }
  const int last = errorBound > 0 ? 24 : first;
  double maxError = 0;
  for (int b = first; b <= last; ++b) {
    maxError = codeAt(b);
    if (errorBound <= 0 || maxError <= errorBound) return b;
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "--quantize-error %g: even a grid of 24 bits per axis leaves a largest error of %.3g", errorBound,
                maxError);
  Fail(ErrorCode::InvalidArgument,
       std::string(text) + "; allow at least that, or keep the positions exact (no --quantize-error)");
}

int CodeOnGrid(const EncodedMesh& mesh, BinaryOptions options, int bits, double errorBound, BinaryEncodingBytes& bytes,
               double& maxError) {
  // The search stops at the first run that fits, so bytes and maxError come from the run at the
  // returned bits.
  return ChooseGridBits(mesh.Positions, bits, errorBound, [&](int b) {
    options.QuantizeBits = b;
    const Status status = EncodeBinary(mesh, bytes, options, &maxError);
    if (!status.Ok())
      Fail(ErrorCode::UnsupportedMesh,
           "the binary form's coder refuses the encoding (a bug in the encoder): " + Describe(status));
    return maxError;
  });
}

std::optional<CoarseGrid> FindCoarseGrid(int bits, std::span<const Point3> positions,
                                         std::span<const int32_t> corners) {
  const std::array<double, 3> steps = GridSteps(positions, bits);
  const size_t axis = static_cast<size_t>(std::max_element(steps.begin(), steps.end()) - steps.begin());
  std::vector<double> lengths;
  lengths.reserve(corners.size());
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    for (size_t k = 0; k < 3; ++k) {
      const Point3& a = positions[static_cast<size_t>(corners[t + k])];
      const Point3& b = positions[static_cast<size_t>(corners[t + (k + 1) % 3])];
      const double d =
          std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y, static_cast<double>(a.z) - b.z);
      if (std::isfinite(d)) lengths.push_back(d);
    }
  }
  if (lengths.empty()) return std::nullopt;
  // Only the middle element is needed, so a partial sort is enough; edges shared by two triangles
  // count twice.
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2), lengths.end());
  const double median = lengths[lengths.size() / 2];
  // With a median edge of 0.1 the limit is 0.025: a step of 0.032 is reported, one of 0.016 is
  // not.
  if (!(steps[axis] > median / 4)) return std::nullopt;
  return CoarseGrid{static_cast<int>(axis), steps[axis], median};
}

}  // namespace tavrelon
