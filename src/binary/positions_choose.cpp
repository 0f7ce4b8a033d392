#include "binary/positions_choose.h"

#include <algorithm>

#include "binary/container.h"
#include "binary/range_coder.h"

namespace tavrelon::binary {

namespace {

// One parallelogram (the introducing triangle's) or the mean of all: smooth
// scans gain from the mean, parts with creases and flat faces from the one.
// Tried on the first vertices, on the float bits or the quantized grid.
int ChooseMaxTerms(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                   int64_t triangles, const Axis (&axes)[3], const std::vector<int32_t>& intro) {
  const int64_t sample = std::min<int64_t>(count, 1 << 15);
  // Whole bit counts: their sums are exact in any order, so each vertex is
  // gathered once for its three axes.
  double bits[2] = {0, 0};
  std::vector<int64_t> values[3];
  for (int i = 0; i < 3; ++i) {
    values[i].resize(static_cast<size_t>(sample));
    for (int64_t v = 0; v < sample; ++v)
      values[i][static_cast<size_t>(v)] = axes[i].GridOf(Coordinate(positions[v], i));
  }
  Neighbours n;
  for (int choice = 0; choice < 2; ++choice) {
    for (int64_t v = 0; v < sample; ++v) {
      Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles,
             choice == 0 ? kMaxTerms : 1, n);
      for (int i = 0; i < 3; ++i) {
        bits[choice] += BitLength(
            ZigZag(values[i][static_cast<size_t>(v)] - Predict(n, static_cast<int32_t>(v), values[i].data())));
      }
    }
  }
  return bits[1] < bits[0] ? 1 : kMaxTerms;
}

// Estimated bits of one axis coded on `axis`'s grid.
double EstimateBits(const Axis& axis, const Point3* positions, int64_t count, int index,
                    const std::vector<Neighbours>& neighbours, const Decimals& decimals, std::vector<int64_t>& grid) {
  double bits = 0;
  // Large meshes: every fourth vertex of the first 2^18 tells enough.
  const int64_t estimated = std::min<int64_t>(count, int64_t{1} << 18);
  for (int64_t v = 0; v < estimated; ++v) {
    const float x = Coordinate(positions[v], index);
    const size_t k = static_cast<size_t>(v);
    const int64_t n = axis.GridOf(x, &decimals.digits[k], &decimals.exponent[k]);
    grid[static_cast<size_t>(v)] = n;
    if (count > 4096 && (v & 3) != 0) continue;
    float back;
    const bool onGrid = axis.ValueOf(n, back) && Bits(back) == Bits(x);
    if (!onGrid) {
      bits += 40;
      continue;
    }
    const Residual r = ResidualOf(n, Predict(neighbours[static_cast<size_t>(v)], static_cast<int32_t>(v), grid.data()),
                                  axis.significant);
    bits += 3 + BitLength(ZigZag(r.value)) + (r.aligned ? 0 : 8);
  }
  return bits;
}

}  // namespace

PositionsChoice ChoosePositionsCoding(const Point3* positions, int64_t count, const int32_t* vertex,
                                      const int32_t* opposite, int64_t triangles, int quantizeBits, bool standAlone,
                                      const GridBox* box) {
  PositionsChoice c;
  c.standAlone = standAlone;
  c.intro = standAlone ? std::vector<int32_t>(static_cast<size_t>(count), -1) : IntroCorners(count, vertex, triangles);
  if (quantizeBits > 0) {
    for (int i = 0; i < 3; ++i) c.axes[i] = QuantizedAxis(positions, count, i, quantizeBits, box);
  }
  if (!standAlone) c.maxTerms = ChooseMaxTerms(positions, count, vertex, opposite, triangles, c.axes, c.intro);
  if (quantizeBits > 0) return c;
  // Gathered once for the estimates, when a grid is worth estimating.
  auto gatherAll = [&] {
    if (!c.neighbours.empty() || count == 0) return;
    c.neighbours.resize(static_cast<size_t>(count));
    for (int64_t v = 0; v < count; ++v) {
      Gather(static_cast<int32_t>(v), c.intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles, c.maxTerms,
             c.neighbours[static_cast<size_t>(v)]);
    }
  };
  std::vector<int64_t> grid(static_cast<size_t>(count));
  for (int i = 0; i < 3; ++i) {
    Axis& axis = c.axes[i];
    // A decimal grid when the values are short decimals (as text with a few
    // decimals or significant digits reads), if it codes smaller than the
    // bits: the candidates hold all but 1/64 of the values, the others are
    // coded whole. A sample tells whether any grid is worth trying.
    if (!MostlyShortDecimals(positions, count, i)) continue;
    c.decimals[i] = ShortestDecimals(positions, count, i);
    const Decimals& d = c.decimals[i];
    std::vector<Axis> candidates = DecimalCandidates(positions, count, i, d);
    // The stand-alone coding keeps to whole grid steps.
    if (standAlone) std::erase_if(candidates, [](const Axis& a) { return a.significant != 0; });
    if (candidates.empty()) continue;
    gatherAll();
    double best = EstimateBits(axis, positions, count, i, c.neighbours, d, grid);
    for (const Axis& decimal : candidates) {
      const double bits = EstimateBits(decimal, positions, count, i, c.neighbours, d, grid);
      if (bits < best) {
        best = bits;
        axis = decimal;
      }
    }
  }
  return c;
}

}  // namespace tavrelon::binary
