// The adaptive coding's predictions: each vertex from vertices of smaller id
// in the decoded connectivity (the parallelogram across the gate of the C
// triangle that introduced it, else the neighbours known so far, else the
// vertex before it); and the residual against a prediction, which on a
// decimal grid of significant digits is in steps of the predicted value's
// size. Inline where the decode runs them per coordinate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "binary/positions_grid.h"

namespace tavrelon::binary {

// On a grid of `significant` digits, the grid step of values of the predicted
// value's size: a value with more digits than that ends in zeros.
inline int64_t StepAt(int64_t predicted, int significant) {
  if (significant == 0) return 1;
  const int extra = Digits(predicted) - significant;
  return extra <= 0 ? 1 : kIntPow10[std::min(extra, 15)];
}

// n rounded to a multiple of step (ties away from zero).
inline int64_t RoundTo(int64_t n, int64_t step) {
  if (step == 1) return n;
  const int64_t half = step / 2;
  return n >= 0 ? (n + half) / step * step : -((-n + half) / step * step);
}

// The residual of n against its prediction: on a grid of significant digits,
// in steps of the predicted value's size when n is a whole number of them
// (`aligned`), else in grid units.
struct Residual {
  int64_t step = 1;
  bool aligned = true;
  int64_t value = 0;
};

inline Residual ResidualOf(int64_t n, int64_t predicted, int significant) {
  Residual r;
  r.step = StepAt(predicted, significant);
  const int64_t d = n - RoundTo(predicted, r.step);
  r.aligned = d % r.step == 0;
  r.value = r.aligned ? d / r.step : d;
  return r;
}

inline int64_t ValueOf(const Residual& r, int64_t predicted) {
  const uint64_t base = static_cast<uint64_t>(RoundTo(predicted, r.step));
  const uint64_t d =
      r.aligned ? static_cast<uint64_t>(r.value) * static_cast<uint64_t>(r.step) : static_cast<uint64_t>(r.value);
  return static_cast<int64_t>(base + d);
}

// The corner of each vertex in the triangle that introduced it (the first
// triangle whose corner 3t holds it), -1 for vertices no triangle introduced.
std::vector<int32_t> IntroCorners(int64_t count, const int32_t* vertex, int64_t triangles);

inline constexpr int kMaxTerms = 8;

// What predicts vertex v: a parallelogram (a + b - o) for every triangle
// about v whose other two vertices and the vertex across their edge come
// before v, else the neighbours before v, else the vertex before v.
struct Neighbours {
  int32_t a[kMaxTerms], b[kMaxTerms], o[kMaxTerms];
  int terms = 0;
  int32_t near[2 * kMaxTerms];
  int nearCount = 0;
};

// Gathers what predicts vertex v, turning about it from `start`, its
// introducing corner (nothing when -1), with at most `maxTerms`
// parallelograms; `corners` is the tables' size.
void Gather(int32_t v, int32_t start, const int32_t* vertex, const int32_t* opposite, int64_t corners, int maxTerms,
            Neighbours& n);

// floor(num / D) for a constant D: a multiply and shifts instead of a 64-bit
// division, three of which per vertex were a tenth of the decode.
template <int64_t D>
inline int64_t FloorDiv(int64_t num) {
  const int64_t q = num / D;
  return q - ((num % D != 0) & (num < 0));
}

// Rounded mean of n (1 to 16) values, the same on every machine.
inline int64_t Mean(int64_t sum, int64_t n) {
  const int64_t num = 2 * sum + n;
  switch (n) {
    case 1: return FloorDiv<2>(num);
    case 2: return FloorDiv<4>(num);
    case 3: return FloorDiv<6>(num);
    case 4: return FloorDiv<8>(num);
    case 5: return FloorDiv<10>(num);
    case 6: return FloorDiv<12>(num);
    case 7: return FloorDiv<14>(num);
    case 8: return FloorDiv<16>(num);
    case 9: return FloorDiv<18>(num);
    case 10: return FloorDiv<20>(num);
    case 11: return FloorDiv<22>(num);
    case 12: return FloorDiv<24>(num);
    case 13: return FloorDiv<26>(num);
    case 14: return FloorDiv<28>(num);
    case 15: return FloorDiv<30>(num);
    default: return FloorDiv<32>(num);
  }
}

// `grid(u)` is vertex u's integer.
template <class Grid>
inline int64_t PredictWith(const Neighbours& n, int32_t v, Grid grid) {
  if (n.terms > 0) {
    int64_t sum = 0;
    for (int i = 0; i < n.terms; ++i) sum += grid(n.a[i]) + grid(n.b[i]) - grid(n.o[i]);
    return Mean(sum, n.terms);
  }
  if (n.nearCount > 0) {
    int64_t sum = 0;
    for (int i = 0; i < n.nearCount; ++i) sum += grid(n.near[i]);
    return Mean(sum, n.nearCount);
  }
  return v > 0 ? grid(v - 1) : 0;
}

inline int64_t Predict(const Neighbours& n, int32_t v, const int64_t* grid) {
  return PredictWith(n, v, [grid](int32_t u) { return grid[u]; });
}

}  // namespace tavrelon::binary
