#include "binary/positions_set.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "binary/positions_grid.h"
#include "binary/range_coder.h"

namespace tavrelon::binary {

namespace {

// ---- Ranks: each axis's values as consecutive integers ---------------------
//
// A float-bits axis's rank is its ordered key. A decimal grid's is its
// integer n, except that with S significant digits only the n whose digits
// beyond the S-th are zeros are values of the grid: counting them per decade
// numbers them consecutively, so that no level of the tree is spent on
// values the grid cannot hold.

constexpr int kMaxDigits = 16;  // of |n| <= 2^52

int64_t MagnitudeRank(int64_t m, int s) {
  if (s == 0 || m < kIntPow10[s]) return m;
  // m >= 10^s: d > s.
  const int d = Digits(m);
  const int64_t q = m / kIntPow10[std::clamp(d - s, 1, kMaxDecimals)];
  return kIntPow10[s] + (d - s - 1) * 9 * kIntPow10[s - 1] + (q - kIntPow10[s - 1]);
}

bool MagnitudeOfRank(int64_t r, int s, int64_t& m) {
  if (s == 0 || r < kIntPow10[s]) {
    m = r;
    return m <= kMaxGrid;
  }
  const int64_t t = r - kIntPow10[s];
  const int64_t block = 9 * kIntPow10[s - 1];
  const int64_t decade = t / block;
  if (decade > kMaxDigits - s - 1) return false;
  const int d = s + 1 + static_cast<int>(decade);
  m = (kIntPow10[s - 1] + t % block) * kIntPow10[d - s];
  return m <= kMaxGrid;
}

// Whether grid integer n is a value of the decimal grid of s significant
// digits, and its rank.
bool DecimalRank(int64_t n, int s, int64_t& rank) {
  const int64_t m = n < 0 ? -n : n;
  if (m > kMaxGrid) return false;
  if (s > 0 && m >= kIntPow10[s] && m % kIntPow10[std::clamp(Digits(m) - s, 1, kMaxDecimals)] != 0) return false;
  const int64_t r = MagnitudeRank(m, s);
  rank = n < 0 ? -r : r;
  return true;
}

bool ValueOfRank(const Axis& axis, int64_t rank, float& x) {
  if (axis.mode == AxisMode::FloatBits) return axis.ValueOf(rank, x);
  int64_t m;
  if (!MagnitudeOfRank(rank < 0 ? -rank : rank, axis.significant, m)) return false;
  return axis.ValueOf(rank < 0 ? -m : m, x);
}

// The lowest and highest rank an axis can hold.
void RankDomain(const Axis& axis, int64_t& lo, int64_t& hi) {
  if (axis.mode == AxisMode::FloatBits) {
    lo = -(int64_t{1} << 31);
    hi = (int64_t{1} << 31) - 1;
    return;
  }
  // kMaxGrid's own rank, or the one of the largest grid value below it.
  int64_t m = kMaxGrid;
  const int s = axis.significant;
  if (s > 0 && m >= kIntPow10[s]) {
    const int64_t step = kIntPow10[Digits(m) - s];
    m -= m % step;
  }
  hi = MagnitudeRank(m, s);
  lo = -hi;
}

// One axis's ranks on the form that spans the fewest steps: the float bits,
// or a decimal grid that holds every value exactly (non-finite values and -0
// hold on none); a step is the largest that divides every rank's distance
// from the lowest (values of few mantissa bits, or on a coarser grid than
// their decimals say, skip the ranks between).
struct AxisRanks {
  Axis axis;
  std::vector<int64_t> rank;  // steps from lo
  int64_t lo = 0, step = 1, extent = 0;
};

// Makes `rank` steps from the lowest, setting lo, step and extent.
void ToSteps(std::vector<int64_t>& rank, AxisRanks& out) {
  const int64_t lo = *std::min_element(rank.begin(), rank.end());
  uint64_t step = 0;
  for (int64_t& r : rank) {
    r -= lo;
    step = std::gcd(step, static_cast<uint64_t>(r));
  }
  if (step == 0) step = 1;
  int64_t extent = 0;
  for (int64_t& r : rank) {
    r /= static_cast<int64_t>(step);
    extent = std::max(extent, r);
  }
  out.lo = lo;
  out.step = static_cast<int64_t>(step);
  out.extent = extent;
}

AxisRanks ChooseAxis(const Point3* positions, int64_t count, int index) {
  AxisRanks best;
  if (count == 0) return best;
  best.rank.resize(static_cast<size_t>(count));
  for (int64_t v = 0; v < count; ++v) best.rank[static_cast<size_t>(v)] = KeyOf(Bits(Coordinate(positions[v], index)));
  ToSteps(best.rank, best);
  if (!MostlyShortDecimals(positions, count, index)) return best;
  const Decimals decimals = ShortestDecimals(positions, count, index);
  std::vector<Axis> candidates = DecimalCandidates(positions, count, index, decimals);
  // A grid of significant digits spans fewer ranks; the plain grid of the
  // same decimals holds values of more digits.
  const size_t tried = candidates.size();
  for (size_t i = 0; i < tried; ++i) {
    if (candidates[i].significant == 0) continue;
    Axis plain = candidates[i];
    plain.significant = 0;
    candidates.push_back(plain);
  }
  AxisRanks next;
  next.rank.resize(static_cast<size_t>(count));
  for (const Axis& axis : candidates) {
    bool holds = true;
    for (int64_t v = 0; v < count && holds; ++v) {
      const size_t k = static_cast<size_t>(v);
      const float x = Coordinate(positions[v], index);
      float back;
      const int64_t n = axis.GridOf(x, &decimals.digits[k], &decimals.exponent[k]);
      holds = std::isfinite(x) && axis.ValueOf(n, back) && Bits(back) == Bits(x) &&
              DecimalRank(n, axis.significant, next.rank[k]);
    }
    if (!holds) continue;
    ToSteps(next.rank, next);
    if (next.extent >= best.extent) continue;
    next.axis = axis;
    std::swap(best, next);
    next.rank.resize(static_cast<size_t>(count));
  }
  return best;
}

// ---- The counts -------------------------------------------------------------
//
// A cell of n >= 2 points codes k, how many of them fall in its lower half.
// Points on a surface split evenly across it and all to one side along its
// normal, so the context is how the last split of the same axis came out
// and how the split that made the cell did. Up to kExact points, k is one
// symbol; above, its 32nd of [0, n] is, and the rest is uniform. A single
// point codes its place in the cell uniformly: its low bits are noise.

constexpr int kExact = 32;
constexpr int kBuckets = 32;
// How a split of n into k and n - k came out, seen from the axis: 0 not yet
// split, 1 both halves hold a quarter or more, 2 one holds less, 3 one holds
// none.
constexpr int kAxisShapes = 4;
// Seen from a child: 0 the root, 1 even, 2 the larger of an uneven split,
// 3 the smaller, 4 the only one holding points.
constexpr int kParentShapes = 5;
constexpr int kContexts = kAxisShapes * kParentShapes;
constexpr int kLargeContexts = kAxisShapes * 8;

uint8_t AxisShape(int64_t k, int64_t n) {
  const int64_t minor = std::min(k, n - k);
  return minor == 0 ? 3 : 4 * minor < n ? 2 : 1;
}

uint8_t ChildShape(int64_t mine, int64_t other) {
  if (other == 0) return 4;
  const int64_t n = mine + other;
  if (4 * std::min(mine, other) >= n) return 1;
  return mine > other ? 2 : 3;
}

struct CountModels {
  CountModels() {
    exact.reserve(static_cast<size_t>((kExact - 1) * kContexts));
    for (int n = 2; n <= kExact; ++n) {
      for (int c = 0; c < kContexts; ++c) exact.emplace_back(n + 1);
    }
    for (SymbolModel& m : large) m = SymbolModel(kBuckets);
  }
  SymbolModel& Exact(int64_t n, int context) { return exact[static_cast<size_t>((n - 2) * kContexts + context)]; }
  SymbolModel& Large(int64_t n, int axisShape) {
    const int size = std::min(BitLength(static_cast<uint64_t>(n)) - 6, 7);
    return large[axisShape * 8 + size];
  }
  std::vector<SymbolModel> exact;
  SymbolModel large[kLargeContexts];
};

// The first k of bucket q of [0, n].
// Bucket 0 is k = 0 and the last k = n, so that a split that leaves every
// point on one side (the empty space about an object) costs only its
// symbol; the others share 1 to n - 1 evenly.
constexpr int kMiddleBuckets = kBuckets - 2;
int64_t BucketStart(int64_t q, int64_t n) {
  if (q == 0) return 0;
  if (q >= kBuckets - 1) return q == kBuckets - 1 ? n : n + 1;
  return 1 + (q - 1) * (n - 1) / kMiddleBuckets;
}
int64_t BucketOf(int64_t k, int64_t n) {
  if (k == 0) return 0;
  if (k == n) return kBuckets - 1;
  return (kMiddleBuckets * k + n - 2) / (n - 1);
}

// A cell: its box per axis (inclusive, in steps from the lowest rank) and
// the values at its ends, its points (a range of the order while encoding,
// a count while decoding) and its contexts.
struct Cell {
  int64_t lo[3], hi[3];
  float loValue[3], hiValue[3];
  int64_t begin, end;
  uint8_t axisShape[3];
  uint8_t parentShape;
};

// The values of an axis's steps.
struct Steps {
  Axis axis[3];
  int64_t lowest[3], step[3];
  float Value(int i, int64_t steps) const {
    float x = 0;
    ValueOfRank(axis[i], lowest[i] + steps * step[i], x);
    return x;
  }
};

bool OnePlace(const Cell& c) { return c.hi[0] == c.lo[0] && c.hi[1] == c.lo[1] && c.hi[2] == c.lo[2]; }

// The axis to halve: the widest in value, so that cells stay near cubes in
// space where ranks are not (a grid of significant digits has as many
// between 0.01 and 0.1 as between 0.1 and 1); the widest in ranks when some
// width is not finite. The lowest axis on a tie.
int SplitAxis(const Cell& c) {
  int byValue = -1, byRank = 0;
  double widest = -1;
  bool finite = true;
  for (int i = 0; i < 3; ++i) {
    if (static_cast<uint64_t>(c.hi[i] - c.lo[i]) > static_cast<uint64_t>(c.hi[byRank] - c.lo[byRank])) byRank = i;
    if (c.hi[i] == c.lo[i]) continue;
    const double width = static_cast<double>(c.hiValue[i]) - static_cast<double>(c.loValue[i]);
    if (!std::isfinite(width)) {
      finite = false;
    } else if (width > widest) {
      widest = width;
      byValue = i;
    }
  }
  return finite && byValue >= 0 ? byValue : byRank;
}

Cell Root(const Steps& steps, const int64_t (&extent)[3], int64_t count) {
  Cell root{};
  for (int i = 0; i < 3; ++i) {
    root.hi[i] = extent[i];
    root.loValue[i] = steps.Value(i, 0);
    root.hiValue[i] = steps.Value(i, extent[i]);
  }
  root.end = count;
  return root;
}

// One in [lo, hi], uniform. The offset from lo: when more than 2^16 values
// are possible, its low bits first (16 at a time), so that the high part
// left has 2^15 to 2^16 values: coding it whole wastes almost nothing.
constexpr int kUniformBits = 16;

// The low bits that go first for `size` values.
inline int LowBits(uint64_t size) { return std::max(BitLength(size - 1) - kUniformBits, 0); }

void PutUniform(RangeEncoder& rc, int64_t lo, int64_t hi, int64_t value) {
  const uint64_t size = static_cast<uint64_t>(hi - lo) + 1, v = static_cast<uint64_t>(value - lo);
  const int low = LowBits(size);
  for (int done = 0; done < low; done += kUniformBits) {
    const int n = std::min(kUniformBits, low - done);
    rc.EncodeUniform(static_cast<uint32_t>((v >> done) & ((uint64_t{1} << n) - 1)), 1u << n);
  }
  const uint64_t high = ((size - 1) >> low) + 1;
  if (high > 1) rc.EncodeUniform(static_cast<uint32_t>(v >> low), static_cast<uint32_t>(high));
}

// False (and lo) when the value decoded is past hi.
bool GetUniform(RangeDecoder& rc, int64_t lo, int64_t hi, int64_t& value) {
  const uint64_t size = static_cast<uint64_t>(hi - lo) + 1;
  const int low = LowBits(size);
  uint64_t v = 0;
  for (int done = 0; done < low; done += kUniformBits) {
    const int n = std::min(kUniformBits, low - done);
    v |= static_cast<uint64_t>(rc.DecodeUniform(1u << n)) << done;
  }
  const uint64_t high = ((size - 1) >> low) + 1;
  if (high > 1) v |= static_cast<uint64_t>(rc.DecodeUniform(static_cast<uint32_t>(high))) << low;
  value = lo + static_cast<int64_t>(v < size ? v : 0);
  return v < size;
}

// The two halves of `c` split on axis a at its middle, with k points below.
void Halves(const Cell& c, int a, int64_t k, const Steps& steps, Cell& lower, Cell& upper) {
  const int64_t mid = c.lo[a] + (c.hi[a] - c.lo[a]) / 2;
  const int64_t n = c.end - c.begin;
  lower = c;
  upper = c;
  lower.hi[a] = mid;
  upper.lo[a] = mid + 1;
  lower.hiValue[a] = steps.Value(a, mid);
  upper.loValue[a] = steps.Value(a, mid + 1);
  lower.end = upper.begin = c.begin + k;
  lower.axisShape[a] = upper.axisShape[a] = AxisShape(k, n);
  lower.parentShape = ChildShape(k, n - k);
  upper.parentShape = ChildShape(n - k, k);
}

int CountContext(const Cell& c, int a) { return c.axisShape[a] * kParentShapes + c.parentShape; }

}  // namespace

void EncodePointSet(const Point3* positions, int64_t count, std::vector<uint8_t>& out, std::vector<int32_t>& order) {
  AxisRanks axes[3] = {ChooseAxis(positions, count, 0), ChooseAxis(positions, count, 1),
                       ChooseAxis(positions, count, 2)};
  out.push_back(kPointSet);
  for (const AxisRanks& a : axes) {
    out.push_back(static_cast<uint8_t>(a.axis.mode));
    if (a.axis.mode == AxisMode::Decimal) {
      out.push_back(static_cast<uint8_t>(a.axis.decimals));
      out.push_back(static_cast<uint8_t>(a.axis.significant));
    }
  }
  for (const AxisRanks& a : axes) {
    PutVarint(out, ZigZag(a.lo));
    PutVarint(out, static_cast<uint64_t>(a.step));
    PutVarint(out, static_cast<uint64_t>(a.extent));
  }
  order.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = static_cast<int32_t>(i);
  auto models = std::make_unique<CountModels>();
  RangeEncoder rc(out);
  Steps steps;
  int64_t extent[3];
  for (int i = 0; i < 3; ++i) {
    steps.axis[i] = axes[i].axis;
    steps.lowest[i] = axes[i].lo;
    steps.step[i] = axes[i].step;
    extent[i] = axes[i].extent;
  }
  std::vector<Cell> stack;
  if (count > 0) stack.push_back(Root(steps, extent, count));
  auto rankOf = [&](int32_t point, int a) { return axes[a].rank[static_cast<size_t>(point)]; };
  while (!stack.empty()) {
    const Cell c = stack.back();
    stack.pop_back();
    const int64_t n = c.end - c.begin;
    if (n == 0 || OnePlace(c)) continue;
    int32_t* first = order.data() + c.begin;
    if (n == 1) {
      for (int i = 0; i < 3; ++i) PutUniform(rc, c.lo[i], c.hi[i], rankOf(*first, i));
      continue;
    }
    const int a = SplitAxis(c);
    const int64_t mid = c.lo[a] + (c.hi[a] - c.lo[a]) / 2;
    int32_t* split = std::stable_partition(first, first + n, [&](int32_t p) { return rankOf(p, a) <= mid; });
    const int64_t k = split - first;
    if (n <= kExact) {
      rc.Encode(models->Exact(n, CountContext(c, a)), static_cast<int>(k));
    } else {
      const int64_t q = BucketOf(k, n);
      rc.Encode(models->Large(n, c.axisShape[a]), static_cast<int>(q));
      const int64_t start = BucketStart(q, n);
      PutUniform(rc, 0, BucketStart(q + 1, n) - start - 1, k - start);
    }
    Cell lower, upper;
    Halves(c, a, k, steps, lower, upper);
    stack.push_back(upper);
    stack.push_back(lower);
  }
  rc.Finish();
}

Status DecodePointSet(const uint8_t* data, size_t size, int64_t count, Point3* positions, const FilePart& part) {
  if (size == 0 || data[0] != kPointSet) return part.Invalid(0, "not a point set");
  size_t p = 1;
  Axis axes[3];
  for (Axis& axis : axes) {
    if (p >= size) return part.Invalid(p, "truncated axis header");
    const uint8_t mode = data[p++];
    if (mode > 1) return part.Invalid(p - 1, "a point set's axis is float bits or a decimal grid");
    axis.mode = static_cast<AxisMode>(mode);
    if (axis.mode == AxisMode::Decimal) {
      if (size - p < 2 || data[p] > kMaxDecimals || data[p + 1] > kMaxSignificant) {
        return part.Invalid(p, "bad decimal grid");
      }
      axis.decimals = data[p++];
      axis.significant = data[p++];
    }
  }
  Steps steps;
  int64_t extents[3];
  for (int i = 0; i < 3; ++i) {
    const size_t at = p;
    uint64_t low = 0, step = 0, extent = 0;
    if (!GetVarint(data, size, p, low) || !GetVarint(data, size, p, step) || !GetVarint(data, size, p, extent)) {
      return part.Invalid(at, "truncated bounding box");
    }
    int64_t domainLo, domainHi;
    RankDomain(axes[i], domainLo, domainHi);
    const int64_t lo = UnZigZag(low);
    // Every rank between two of the axis's is one: checking the box's ends
    // checks every point.
    if (lo < domainLo || lo > domainHi || step == 0 || step > static_cast<uint64_t>(domainHi - domainLo) ||
        extent > static_cast<uint64_t>(domainHi - lo) / step) {
      return part.Invalid(at, "bounding box outside the axis's values");
    }
    steps.axis[i] = axes[i];
    steps.lowest[i] = lo;
    steps.step[i] = static_cast<int64_t>(step);
    extents[i] = static_cast<int64_t>(extent);
  }
  const size_t streamAt = p;
  auto models = std::make_unique<CountModels>();
  RangeDecoder rc(data + p, size - p);
  std::vector<Cell> stack;
  if (count > 0) stack.push_back(Root(steps, extents, count));
  int64_t placed = 0;
  auto place = [&](const int64_t(&rank)[3], int64_t copies) {
    Point3 point;
    for (int i = 0; i < 3; ++i) Coordinate(point, i) = steps.Value(i, rank[i]);
    std::fill(positions + placed, positions + placed + copies, point);
    placed += copies;
  };
  // Every cell pops once and every cell of two or more points decodes a
  // count, so the work is bounded by the stream's decisions (checked after
  // each cell) and the count.
  while (!stack.empty()) {
    const Cell c = stack.back();
    stack.pop_back();
    const int64_t n = c.end - c.begin;
    if (n == 0) continue;
    if (OnePlace(c)) {
      place(c.lo, n);
      continue;
    }
    bool inside = true;
    if (n == 1) {
      int64_t rank[3];
      for (int i = 0; i < 3; ++i) inside = GetUniform(rc, c.lo[i], c.hi[i], rank[i]) && inside;
      place(rank, 1);
    } else {
      const int a = SplitAxis(c);
      int64_t k;
      if (n <= kExact) {
        k = rc.Decode(models->Exact(n, CountContext(c, a)));
      } else {
        const int64_t q = rc.Decode(models->Large(n, c.axisShape[a]));
        const int64_t start = BucketStart(q, n);
        int64_t offset;
        inside = GetUniform(rc, 0, BucketStart(q + 1, n) - start - 1, offset);
        k = start + offset;
      }
      Cell lower, upper;
      Halves(c, a, k, steps, lower, upper);
      stack.push_back(upper);
      stack.push_back(lower);
    }
    if (rc.Overrun() > 0 || !inside) {
      return part.Invalid(streamAt, "coded points run past the end or hold an impossible value");
    }
  }
  if (placed != count || !rc.ExactlyConsumed()) {
    return part.Invalid(streamAt + (size - streamAt - rc.Remaining()), "coded points end before the section does");
  }
  return Status{};
}

}  // namespace tavrelon::binary
