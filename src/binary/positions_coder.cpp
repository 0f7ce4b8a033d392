#include "binary/positions_coder.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "binary/container.h"
#include "binary/range_coder.h"
#include "binary/rans.h"

namespace tavrelon::binary {

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr int64_t kIntPow10[] = {
    1,         10,         100,         1000,         10000,         100000,         1000000,         10000000,
    100000000, 1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000};
constexpr int kMaxDecimals = 15;
constexpr int kMaxSignificant = 15;
// Grid integers stay well inside a double's exact range.
constexpr int64_t kMaxGrid = int64_t{1} << 52;

uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }
float FromBits(uint32_t u) { return std::bit_cast<float>(u); }

// Ordered integer of a float's bits: +0 is 0, -0 is -1, and order follows the
// float order within each sign.
int64_t KeyOf(uint32_t u) {
  return (u & 0x80000000u) ? -static_cast<int64_t>(u & 0x7FFFFFFFu) - 1 : static_cast<int64_t>(u);
}
bool KeyToBits(int64_t n, uint32_t& u) {
  if (n >= 0) {
    if (n > 0x7FFFFFFF) return false;
    u = static_cast<uint32_t>(n);
  } else {
    const int64_t m = -(n + 1);
    if (m > 0x7FFFFFFF) return false;
    u = 0x80000000u | static_cast<uint32_t>(m);
  }
  return true;
}

// The shortest decimal that reads back as finite x: digits * 10^exponent.
void ShortestDecimal(float x, int64_t& digits, int& exponent) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, x).ptr;
  int e = 0, afterPoint = 0;
  bool point = false;
  digits = 0;
  for (const char* c = text; c < end; ++c) {
    if (*c == 'e') {
      std::from_chars(c + 1 + (c[1] == '+'), end, e);
      break;
    }
    if (*c == '.') point = true;
    if (*c < '0' || *c > '9') continue;
    digits = digits * 10 + (*c - '0');
    if (point) ++afterPoint;
  }
  while (digits != 0 && digits % 10 == 0) {
    digits /= 10;
    ++e;
  }
  if (text[0] == '-') digits = -digits;
  exponent = e - afterPoint;
}

struct Axis {
  AxisMode mode = AxisMode::FloatBits;
  int decimals = 0;     // Decimal: x = n / 10^decimals
  int significant = 0;  // Decimal: digits a value carries (0: as many as the grid)
  int bits = 0;         // Quantized
  float origin = 0;     // Quantized
  double step = 0;      // Quantized

  // The grid integer nearest to x, for any float (non-finite: 0).
  int64_t GridOf(float x) const {
    if (mode == AxisMode::FloatBits) return KeyOf(Bits(x));
    if (!std::isfinite(x)) return 0;
    if (mode == AxisMode::Decimal) {
      // The decimal the value was most likely written as, on the grid.
      int64_t digits;
      int exponent;
      ShortestDecimal(x, digits, exponent);
      int64_t n;
      if (OnDecimalGrid(digits, exponent, n)) return n;
    }
    double scaled = mode == AxisMode::Decimal ? static_cast<double>(x) * kPow10[decimals]
                                              : (static_cast<double>(x) - origin) / step;
    const double limit =
        mode == AxisMode::Decimal ? static_cast<double>(kMaxGrid) : static_cast<double>((int64_t{1} << bits) - 1);
    const double low = mode == AxisMode::Decimal ? -limit : 0.0;
    if (!(scaled >= low)) scaled = low;
    if (!(scaled <= limit)) scaled = limit;
    return std::llround(scaled);
  }
  // The grid integer of digits * 10^exponent, when it is one.
  bool OnDecimalGrid(int64_t digits, int exponent, int64_t& n) const {
    const int shift = decimals + exponent;
    if (shift < 0 || shift > 15) return false;
    if (std::fabs(static_cast<double>(digits) * kPow10[shift]) > static_cast<double>(kMaxGrid)) return false;
    n = digits * kIntPow10[shift];
    return true;
  }
  // The grid integer nearest to x, from its shortest decimal when known.
  int64_t GridOf(float x, const int64_t* digits, const int8_t* exponent) const {
    int64_t n;
    if (mode == AxisMode::Decimal && digits != nullptr && std::isfinite(x) && OnDecimalGrid(*digits, *exponent, n)) {
      return n;
    }
    return GridOf(x);
  }
  // False when n is outside the grid.
  bool ValueOf(int64_t n, float& x) const {
    if (mode == AxisMode::FloatBits) {
      uint32_t u;
      if (!KeyToBits(n, u)) return false;
      x = FromBits(u);
      return true;
    }
    if (mode == AxisMode::Decimal) {
      if (n > kMaxGrid || n < -kMaxGrid) return false;
      x = static_cast<float>(static_cast<double>(n) / kPow10[decimals]);
      return true;
    }
    if (n < 0 || n >= (int64_t{1} << bits)) return false;
    x = static_cast<float>(origin + static_cast<double>(n) * step);
    return true;
  }
};

// Decimal digits of |n|.
inline int Digits(int64_t n) {
  const uint64_t m = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  int d = 1;
  while (d <= 15 && m >= static_cast<uint64_t>(kIntPow10[d])) ++d;
  return d;
}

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

int BitLength(uint64_t u) { return u == 0 ? 0 : 64 - std::countl_zero(u); }

// The corner of each vertex in the triangle that introduced it (the first
// triangle whose corner 3t holds it), -1 for vertices no triangle introduced.
std::vector<int32_t> IntroCorners(int64_t count, const int32_t* vertex, int64_t triangles) {
  std::vector<int32_t> intro(static_cast<size_t>(count), -1);
  for (int64_t t = 1; t < triangles; ++t) {
    const int32_t v = vertex[3 * t];
    if (v >= 0 && v < count && intro[static_cast<size_t>(v)] < 0)
      intro[static_cast<size_t>(v)] = static_cast<int32_t>(3 * t);
  }
  return intro;
}

constexpr int kMaxTerms = 8;

// What predicts vertex v: a parallelogram (a + b - o) for every triangle
// about v whose other two vertices and the vertex across their edge come
// before v, else the neighbours before v, else the vertex before v.
struct Neighbours {
  int32_t a[kMaxTerms], b[kMaxTerms], o[kMaxTerms];
  int terms = 0;
  int32_t near[2 * kMaxTerms];
  int nearCount = 0;
};

void Gather(int32_t v, int32_t start, const int32_t* vertex, const int32_t* opposite, int64_t corners, int maxTerms,
            Neighbours& n) {
  n.terms = 0;
  n.nearCount = 0;
  if (start < 0) return;
  auto visit = [&](int32_t c) {
    const int32_t a = vertex[NextOf(c)], b = vertex[PrevOf(c)];
    const bool knownA = a >= 0 && a < v, knownB = b >= 0 && b < v;
    if (knownA && n.nearCount < 2 * kMaxTerms) n.near[n.nearCount++] = a;
    if (knownB && n.nearCount < 2 * kMaxTerms) n.near[n.nearCount++] = b;
    if (!knownA || !knownB || n.terms == maxTerms) return;
    const int32_t oc = opposite[c];
    if (oc < 0 || oc >= corners) return;
    const int32_t o = vertex[oc];
    if (o < 0 || o >= v) return;
    n.a[n.terms] = a;
    n.b[n.terms] = b;
    n.o[n.terms] = o;
    ++n.terms;
  };
  // Turn about v one way from the introducing corner, then the other way
  // unless the first turn came round.
  visit(start);
  int32_t c = start;
  bool round = false;
  for (int i = 0; i < 16; ++i) {
    const int32_t o = opposite[NextOf(c)];
    if (o < 0 || o >= corners) break;
    c = NextOf(o);
    if (c == start) {
      round = true;
      break;
    }
    visit(c);
  }
  if (round) return;
  c = start;
  for (int i = 0; i < 16; ++i) {
    const int32_t o = opposite[PrevOf(c)];
    if (o < 0 || o >= corners) break;
    c = PrevOf(o);
    if (c == start) break;
    visit(c);
  }
}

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

// Adaptive models: the residual's bit length (0 to 64) as one symbol, in a
// context of the axis, how many parallelograms predicted it and the length
// of the residual coded before it; the two bits below the leading one; the
// off-grid flag.
constexpr int kLengthContexts = 3 * 4 * 16;
constexpr int kLengths = 65;
struct Models {
  Models() {
    for (SymbolModel& m : length) m = SymbolModel(kLengths);
  }
  SymbolModel length[kLengthContexts];
  BitModel high[3][65][3];
  BitModel offGrid[3];
  BitModel aligned[3];
};

inline int LengthContext(int axis, int terms, int previousLength) {
  return (axis * 4 + std::min(terms, 3)) * 16 + std::min(previousLength, 15);
}

// The low `count` bits of u, most significant first, in pieces of at most 32
// (each piece least significant bit first).
void PutPlainBits(BitWriter& raw, uint64_t u, int count) {
  while (count > 0) {
    const int n = count > 32 ? 32 : count;
    count -= n;
    raw.Put(u >> count, n);
  }
}

// u followed by `count` plain bits.
uint64_t GetPlainBits(BitReader& raw, uint64_t u, int count) {
  while (count > 0) {
    const int n = count > 32 ? 32 : count;
    count -= n;
    u = (u << n) | raw.Get(n);
  }
  return u;
}

void PutResidual(RangeEncoder& rc, BitWriter& raw, Models& m, int axis, int context, uint64_t u) {
  const int len = BitLength(u);
  rc.Encode(m.length[context], len);
  if (len <= 1) return;
  int rest = len - 1;
  const uint32_t b1 = static_cast<uint32_t>(u >> (rest - 1)) & 1;
  rc.Encode(m.high[axis][len][0], b1);
  --rest;
  if (rest > 0) {
    const uint32_t b2 = static_cast<uint32_t>(u >> (rest - 1)) & 1;
    rc.Encode(m.high[axis][len][1 + b1], b2);
    --rest;
  }
  PutPlainBits(raw, u, rest);
}

// The residual, with its bit length in `len`.
uint64_t GetResidual(RangeDecoder& rc, BitReader& raw, Models& m, int axis, int context, int& len) {
  len = rc.Decode(m.length[context]);
  if (len == 0) return 0;
  uint64_t u = 1;
  int rest = len - 1;
  if (rest > 0) {
    const uint32_t b1 = rc.Decode(m.high[axis][len][0]);
    u = u * 2 + b1;
    --rest;
    if (rest > 0) {
      u = u * 2 + rc.Decode(m.high[axis][len][1 + b1]);
      --rest;
    }
  }
  return GetPlainBits(raw, u, rest);
}

float Coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
float& Coordinate(Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Estimated bits of one axis coded on `axis`'s grid.
// The shortest decimals of one axis's values.
struct Decimals {
  std::vector<int64_t> digits;
  std::vector<int8_t> exponent;
};

// Vertex v's grid integer on `axis` for its coordinate x, from its shortest
// decimal when that was computed.
int64_t GridValue(const Axis& axis, const Decimals& decimals, int64_t v, float x) {
  const size_t k = static_cast<size_t>(v);
  return decimals.digits.empty() ? axis.GridOf(x) : axis.GridOf(x, &decimals.digits[k], &decimals.exponent[k]);
}

// Whether x is coded as its grid integer `value` (on a grid axis; a
// float-bits axis always is). Quantized finite values are, at the error
// `worst` keeps the largest of; others only when they come back exactly.
bool CodedOnGrid(const Axis& axis, int64_t value, float x, double& worst) {
  if (axis.mode == AxisMode::FloatBits) return true;
  float back = 0;
  const bool exact = axis.ValueOf(value, back) && Bits(back) == Bits(x);
  if (axis.mode == AxisMode::Quantized && std::isfinite(x)) {
    worst = std::max(worst, std::fabs(static_cast<double>(back) - x));
    return true;
  }
  return exact;
}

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

// Decimal grids worth trying for one axis: fixed decimals, and significant
// digits (with decimals enough for the values that carry that many), each
// holding all but 1/8, 1/32, 1/256 or none of the values; those off the grid
// are coded whole.
std::vector<Axis> DecimalCandidates(const Point3* positions, int64_t count, int index, const Decimals& decimals) {
  struct Shape {
    int8_t significant, decimals;
  };
  std::vector<Shape> shapes;
  shapes.reserve(static_cast<size_t>(count));
  float largest = 0;
  for (int64_t v = 0; v < count; ++v) {
    const float x = Coordinate(positions[v], index);
    if (!std::isfinite(x)) continue;
    largest = std::max(largest, std::fabs(x));
    const int sig = Digits(decimals.digits[static_cast<size_t>(v)]);
    const int dec = std::max(-decimals.exponent[static_cast<size_t>(v)], 0);
    shapes.push_back(Shape{static_cast<int8_t>(std::min(sig, kMaxSignificant + 1)),
                           static_cast<int8_t>(std::min(dec, kMaxDecimals + 1))});
  }
  std::vector<Axis> candidates;
  const int64_t finite = static_cast<int64_t>(shapes.size());
  if (finite == 0) return candidates;
  // Decimals may not push the largest value off the grid.
  int maxDecimals = 0;
  while (maxDecimals < kMaxDecimals &&
         static_cast<double>(largest) * kPow10[maxDecimals + 1] < static_cast<double>(kMaxGrid)) {
    ++maxDecimals;
  }
  // The smallest k whose histogram count from k + 1 on is at most `allowed`.
  auto smallestHolding = [](const std::vector<int64_t>& histogram, int64_t total, int64_t allowed) {
    int64_t beyond = total;
    for (size_t k = 0; k < histogram.size(); ++k) {
      beyond -= histogram[k];
      if (beyond <= allowed) return static_cast<int>(k);
    }
    return static_cast<int>(histogram.size());
  };
  auto add = [&](int decimals, int significant) {
    if (decimals > maxDecimals) return;
    for (const Axis& a : candidates) {
      if (a.decimals == decimals && a.significant == significant) return;
    }
    Axis a;
    a.mode = AxisMode::Decimal;
    a.decimals = decimals;
    a.significant = significant;
    candidates.push_back(a);
  };
  std::vector<int64_t> byDecimals(kMaxDecimals + 2, 0), bySignificant(kMaxSignificant + 2, 0);
  for (const Shape& shape : shapes) {
    ++byDecimals[static_cast<size_t>(shape.decimals)];
    ++bySignificant[static_cast<size_t>(shape.significant)];
  }
  for (const int64_t part : {int64_t{8}, int64_t{32}, int64_t{256}, int64_t{0}}) {
    const int64_t allowed = part == 0 ? 0 : finite / part;
    add(smallestHolding(byDecimals, finite, allowed), 0);
    const int significant = smallestHolding(bySignificant, finite, allowed);
    if (significant > kMaxSignificant) continue;
    std::vector<int64_t> needed(kMaxDecimals + 2, 0);
    int64_t carrying = 0;
    for (const Shape& shape : shapes) {
      if (shape.significant <= significant) ++needed[static_cast<size_t>(shape.decimals)], ++carrying;
    }
    add(std::min(smallestHolding(needed, carrying, 0), maxDecimals), significant);
  }
  return candidates;
}

void PutByte(std::vector<uint8_t>& out, uint32_t b) { out.push_back(static_cast<uint8_t>(b)); }

}  // namespace

namespace {

// The coded stream's size (u32) at p, which must fit in what follows it.
bool ReadCodedSize(const uint8_t* data, size_t size, size_t& p, uint32_t& coded, size_t& offset, std::string& reason) {
  if (size - p < 4) {
    offset = p;
    reason = "truncated coded size";
    return false;
  }
  coded = 0;
  for (int i = 0; i < 4; ++i) coded |= static_cast<uint32_t>(data[p++]) << (8 * i);
  if (coded > size - p) {
    offset = p - 4;
    reason = "coded size exceeds the section";
    return false;
  }
  return true;
}

// The stand-alone coding (predictor 2): each coordinate predicted by the
// same axis of the vertex before, so the positions decode without the
// connectivity. Per coordinate one symbol of a fixed table: the residual's
// bit length (0 to 64) or kOffGrid, in a context of the axis and the last
// symbol on that axis; the bits below the leading one are plain bits.
constexpr int kOffGrid = 65;
constexpr size_t kStandAloneSymbols = 66;
constexpr size_t kStandAloneContexts = 3 * 16;
inline size_t StandAloneContext(int axis, int previous) {
  return static_cast<size_t>(axis * 16 + std::min(previous / 2, 15));
}

void EncodeStandAlone(const Point3* positions, int64_t count, const Axis (&axes)[3], const Decimals (&decimals)[3],
                      std::vector<uint8_t>& out, double* maxError) {
  std::vector<uint8_t> symbols(static_cast<size_t>(3 * count));
  std::vector<std::vector<uint64_t>> counts(kStandAloneContexts, std::vector<uint64_t>(kStandAloneSymbols, 0));
  std::vector<uint8_t> plain;
  BitWriter raw(plain);
  int64_t previousValue[3] = {0, 0, 0};
  int previousSymbol[3] = {0, 0, 0};
  double worst = 0;
  for (int64_t v = 0; v < count; ++v) {
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      const float x = Coordinate(positions[v], i);
      const int64_t value = GridValue(axis, decimals[i], v, x);
      const bool exact = CodedOnGrid(axis, value, x, worst);
      int symbol = kOffGrid;
      if (!exact) {
        raw.Put(Bits(x), 32);
      } else {
        const uint64_t u = ZigZag(value - previousValue[i]);
        symbol = BitLength(u);
        PutPlainBits(raw, u, symbol - 1);
      }
      symbols[static_cast<size_t>(3 * v + i)] = static_cast<uint8_t>(symbol);
      ++counts[StandAloneContext(i, previousSymbol[i])][static_cast<size_t>(symbol)];
      previousSymbol[i] = symbol;
      previousValue[i] = value;
    }
  }
  raw.Finish();
  std::vector<RansTable> tables;
  for (const auto& row : counts) {
    const std::vector<uint32_t> f = NormalizeCounts(row);
    PutRansRow(out, f);
    tables.push_back(MakeRansTable(f));
  }
  // One state per axis: the decoder follows the three axes' chains at once.
  RansEncoder encoder(3);
  for (int64_t j = 3 * count; j-- > 0;) {
    const int axis = static_cast<int>(j % 3);
    const int before = j >= 3 ? symbols[static_cast<size_t>(j - 3)] : 0;
    encoder.Put(tables[StandAloneContext(axis, before)], symbols[static_cast<size_t>(j)], axis);
  }
  const std::vector<uint8_t> stream = encoder.Finish();
  PutU32(out, static_cast<uint32_t>(stream.size()));
  out.insert(out.end(), stream.begin(), stream.end());
  out.insert(out.end(), plain.begin(), plain.end());
  if (maxError != nullptr) *maxError = worst;
}

bool DecodeStandAlone(const uint8_t* data, size_t size, size_t p, int64_t count, const Axis (&axes)[3],
                      Point3* positions, size_t& offset, std::string& reason) {
  std::vector<RansTable> tables;
  if (!ReadRansRows(data, size, p, kStandAloneContexts, kStandAloneSymbols, tables)) {
    offset = p;
    reason = "bad length table";
    return false;
  }
  const std::vector<uint32_t> slots = MakeRansSlots(tables);
  uint32_t coded = 0;
  if (!ReadCodedSize(data, size, p, coded, offset, reason)) return false;
  const size_t plainAt = p + coded;
  RansDecoder rans(data + p, coded, 3);
  BitReader raw(data + plainAt, size - plainAt);
  // Each axis's chain (its coder state, symbol and value) is held in locals
  // and stepped with a constant axis, so the three chains run side by side
  // in registers.
  uint32_t state[3] = {rans.Lane(0), rans.Lane(1), rans.Lane(2)};
  int64_t previousValue[3] = {0, 0, 0};
  int previousSymbol[3] = {0, 0, 0};
  const auto step = [&](auto axisIndex, Point3& position) {
    constexpr int i = decltype(axisIndex)::value;
    const Axis& axis = axes[i];
    const int symbol = rans.GetWith(state[i], slots.data() + StandAloneContext(i, previousSymbol[i]) * kRansTotal);
    previousSymbol[i] = symbol;
    float x = 0;
    if (symbol == kOffGrid) [[unlikely]] {
      if (axis.mode == AxisMode::FloatBits) {
        reason = "an off-grid value on a float-bits axis";
        return false;
      }
      x = FromBits(static_cast<uint32_t>(raw.Get(32)));
      previousValue[i] = axis.GridOf(x);
    } else {
      const uint64_t u = symbol == 0 ? 0 : GetPlainBits(raw, 1, symbol - 1);
      const int64_t value =
          static_cast<int64_t>(static_cast<uint64_t>(previousValue[i]) + static_cast<uint64_t>(UnZigZag(u)));
      if (!axis.ValueOf(value, x)) [[unlikely]] {
        reason = "coordinate off its grid";
        return false;
      }
      previousValue[i] = value;
    }
    Coordinate(position, i) = x;
    return true;
  };
  for (int64_t v = 0; v < count; ++v) {
    if (!step(std::integral_constant<int, 0>{}, positions[v]) ||
        !step(std::integral_constant<int, 1>{}, positions[v]) ||
        !step(std::integral_constant<int, 2>{}, positions[v])) {
      offset = plainAt;
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) rans.SetLane(i, state[i]);
  if (!rans.ExactlyConsumed() || !raw.ExactlyConsumed()) {
    offset = rans.BadStart() ? p : rans.ExactlyConsumed() ? size - raw.Remaining() : p + (coded - rans.Remaining());
    reason = rans.BadStart()                      ? "the positions' first coder state is out of range"
             : rans.Failed() || raw.Overrun() > 0 ? "coded positions run past the end or use an empty table"
                                                  : "coded positions end before the section does";
    return false;
  }
  return true;
}

}  // namespace

int64_t MaxPositions(size_t size) {
  // Each coordinate codes at least one symbol (its length), which costs at
  // least -log2(31/32) bits: 8 / (3 x 0.0458) = 58.2 vertices per byte, so
  // 59 holds every payload a writer can make.
  return static_cast<int64_t>(size + 16) * 59 + 1;
}

void EncodePositions(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, int quantizeBits, bool standAlone, std::vector<uint8_t>& out,
                     double* maxError) {
  const std::vector<int32_t> intro =
      standAlone ? std::vector<int32_t>(static_cast<size_t>(count), -1) : IntroCorners(count, vertex, triangles);
  // One parallelogram (the introducing triangle's) or the mean of all:
  // smooth scans gain from the mean, parts with creases and flat faces from
  // the one. Tried on the first vertices, on the float bits or the grid.
  int maxTerms = kMaxTerms;
  if (!standAlone) {
    const int64_t sample = std::min<int64_t>(count, 1 << 15);
    double bits[2] = {0, 0};
    std::vector<int64_t> values(static_cast<size_t>(sample));
    Neighbours n;
    for (int choice = 0; choice < 2; ++choice) {
      for (int i = 0; i < 3; ++i) {
        Axis axis;
        if (quantizeBits > 0) {
          float lo = std::numeric_limits<float>::infinity(), hi = -lo;
          for (int64_t v = 0; v < count; ++v) {
            const float x = Coordinate(positions[v], i);
            if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
          }
          if (lo < hi) {
            axis.mode = AxisMode::Quantized;
            axis.bits = quantizeBits;
            axis.origin = lo;
            axis.step = (static_cast<double>(hi) - lo) / static_cast<double>((int64_t{1} << quantizeBits) - 1);
          }
        }
        for (int64_t v = 0; v < sample; ++v) values[static_cast<size_t>(v)] = axis.GridOf(Coordinate(positions[v], i));
        for (int64_t v = 0; v < sample; ++v) {
          Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles,
                 choice == 0 ? kMaxTerms : 1, n);
          bits[choice] +=
              BitLength(ZigZag(values[static_cast<size_t>(v)] - Predict(n, static_cast<int32_t>(v), values.data())));
        }
      }
    }
    if (bits[1] < bits[0]) maxTerms = 1;
  }
  // Gathered once for the estimates, when a grid is worth estimating.
  std::vector<Neighbours> neighbours;
  auto gatherAll = [&] {
    if (!neighbours.empty() || count == 0) return;
    neighbours.resize(static_cast<size_t>(count));
    for (int64_t v = 0; v < count; ++v) {
      Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles, maxTerms,
             neighbours[static_cast<size_t>(v)]);
    }
  };
  std::vector<int64_t> grid(static_cast<size_t>(count));
  Axis axes[3];
  Decimals decimals[3];
  double worst = 0;
  for (int i = 0; i < 3; ++i) {
    Axis& axis = axes[i];
    if (quantizeBits > 0) {
      float lo = std::numeric_limits<float>::infinity(), hi = -lo;
      for (int64_t v = 0; v < count; ++v) {
        const float x = Coordinate(positions[v], i);
        if (std::isfinite(x)) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
      // An axis of zero extent (or no finite value) stays exact.
      if (lo < hi) {
        axis.mode = AxisMode::Quantized;
        axis.bits = quantizeBits;
        axis.origin = lo;
        axis.step = (static_cast<double>(hi) - lo) / static_cast<double>((int64_t{1} << quantizeBits) - 1);
      }
      continue;
    }
    // A decimal grid when the values are short decimals (as text with a few
    // decimals or significant digits reads), if it codes smaller than the
    // bits: the candidates hold all but 1/64 of the values, the others are
    // coded whole.
    // Values of eight or more significant digits sit on no grid coarser than
    // the float's own: a sample tells whether any grid is worth trying.
    {
      int64_t sampled = 0, short_ = 0;
      const int64_t stride = std::max<int64_t>(1, count / 2048);
      for (int64_t v = 0; v < count; v += stride) {
        const float x = Coordinate(positions[v], i);
        if (!std::isfinite(x)) continue;
        int64_t digits;
        int exponent;
        ShortestDecimal(x, digits, exponent);
        ++sampled;
        if (Digits(digits) < 8) ++short_;
      }
      if (short_ * 2 < sampled) continue;
    }
    Decimals& d = decimals[i];
    d.digits.resize(static_cast<size_t>(count));
    d.exponent.resize(static_cast<size_t>(count));
    for (int64_t v = 0; v < count; ++v) {
      const float x = Coordinate(positions[v], i);
      int exponent = 0;
      if (std::isfinite(x)) ShortestDecimal(x, d.digits[static_cast<size_t>(v)], exponent);
      d.exponent[static_cast<size_t>(v)] = static_cast<int8_t>(exponent);
    }
    std::vector<Axis> candidates = DecimalCandidates(positions, count, i, d);
    // The stand-alone coding keeps to whole grid steps.
    if (standAlone) std::erase_if(candidates, [](const Axis& a) { return a.significant != 0; });
    if (candidates.empty()) continue;
    gatherAll();
    double best = EstimateBits(axis, positions, count, i, neighbours, d, grid);
    for (const Axis& decimal : candidates) {
      const double bits = EstimateBits(decimal, positions, count, i, neighbours, d, grid);
      if (bits < best) {
        best = bits;
        axis = decimal;
      }
    }
  }

  // Header: the predictor, per axis the mode and its parameters; then the
  // coded stream.
  PutByte(out, standAlone ? 2 : maxTerms == 1 ? 1 : 0);
  for (const Axis& axis : axes) {
    PutByte(out, static_cast<uint32_t>(axis.mode));
    if (axis.mode == AxisMode::Decimal) {
      PutByte(out, static_cast<uint32_t>(axis.decimals));
      PutByte(out, static_cast<uint32_t>(axis.significant));
    }
    if (axis.mode == AxisMode::Quantized) {
      PutByte(out, static_cast<uint32_t>(axis.bits));
      PutU32(out, Bits(axis.origin));
      PutU64(out, std::bit_cast<uint64_t>(axis.step));
    }
  }
  if (standAlone) {
    EncodeStandAlone(positions, count, axes, decimals, out, maxError);
    return;
  }
  std::vector<int64_t> grids[3];
  for (auto& g : grids) g.resize(static_cast<size_t>(count));
  auto models = std::make_unique<Models>();
  // The range-coded stream's size, the stream, then the plain bits.
  const size_t sizeAt = out.size();
  PutU32(out, 0);
  std::vector<uint8_t> plain;
  RangeEncoder rc(out);
  BitWriter raw(plain);
  int previousLength = 0;
  for (int64_t v = 0; v < count; ++v) {
    Neighbours gathered;
    if (neighbours.empty()) {
      Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles, maxTerms,
             gathered);
    }
    const Neighbours& n = neighbours.empty() ? gathered : neighbours[static_cast<size_t>(v)];
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      const float x = Coordinate(positions[v], i);
      const int64_t value = GridValue(axis, decimals[i], v, x);
      if (axis.mode != AxisMode::FloatBits) {
        const bool exact = CodedOnGrid(axis, value, x, worst);
        rc.Encode(models->offGrid[i], exact ? 0 : 1);
        if (!exact) {
          raw.Put(Bits(x), 32);
          grids[i][static_cast<size_t>(v)] = value;
          continue;
        }
      }
      grids[i][static_cast<size_t>(v)] = value;
      const Residual r = ResidualOf(value, Predict(n, static_cast<int32_t>(v), grids[i].data()), axis.significant);
      if (r.step > 1) rc.Encode(models->aligned[i], r.aligned ? 0 : 1);
      const uint64_t residual = ZigZag(r.value);
      PutResidual(rc, raw, *models, i, LengthContext(i, n.terms, previousLength), residual);
      previousLength = BitLength(residual);
    }
  }
  rc.Finish();
  raw.Finish();
  const uint32_t coded = static_cast<uint32_t>(out.size() - sizeAt - 4);
  for (int i = 0; i < 4; ++i) out[sizeAt + static_cast<size_t>(i)] = static_cast<uint8_t>(coded >> (8 * i));
  out.insert(out.end(), plain.begin(), plain.end());
  if (maxError != nullptr) *maxError = worst;
}

bool DecodePositions(const uint8_t* data, size_t size, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, Point3* positions, size_t& offset, std::string& reason) {
  Axis axes[3];
  size_t p = 0;
  if (size == 0 || data[0] > 2) {
    offset = 0;
    reason = "unknown predictor";
    return false;
  }
  const bool standAlone = data[p] == 2;
  const int maxTerms = data[p++] == 1 ? 1 : kMaxTerms;
  for (Axis& axis : axes) {
    if (p >= size) {
      offset = p;
      reason = "truncated axis header";
      return false;
    }
    const uint8_t mode = data[p++];
    if (mode > 2) {
      offset = p - 1;
      reason = "unknown axis mode";
      return false;
    }
    axis.mode = static_cast<AxisMode>(mode);
    if (axis.mode == AxisMode::Decimal) {
      if (size - p < 2 || data[p] > kMaxDecimals || data[p + 1] > kMaxSignificant) {
        offset = p;
        reason = "bad decimal grid";
        return false;
      }
      if (standAlone && data[p + 1] != 0) {
        offset = p + 1;
        reason = "significant digits in a stand-alone decimal grid";
        return false;
      }
      axis.decimals = data[p++];
      axis.significant = data[p++];
    } else if (axis.mode == AxisMode::Quantized) {
      if (size - p < 13 || data[p] < 1 || data[p] > 24) {
        offset = p;
        reason = "bad quantization header";
        return false;
      }
      axis.bits = data[p++];
      uint32_t o = 0;
      uint64_t s = 0;
      for (int i = 0; i < 4; ++i) o |= static_cast<uint32_t>(data[p++]) << (8 * i);
      for (int i = 0; i < 8; ++i) s |= static_cast<uint64_t>(data[p++]) << (8 * i);
      axis.origin = FromBits(o);
      axis.step = std::bit_cast<double>(s);
      if (!std::isfinite(axis.origin) || !std::isfinite(axis.step) || !(axis.step > 0)) {
        offset = p - 12;
        reason = "bad quantization grid";
        return false;
      }
    }
  }
  if (standAlone) return DecodeStandAlone(data, size, p, count, axes, positions, offset, reason);
  const std::vector<int32_t> intro = IntroCorners(count, vertex, triangles);
  // A float-bits axis reads its integers back from the decoded floats; the
  // grids of the others take 8 bytes per vertex.
  std::vector<int64_t> grids[3];
  for (int i = 0; i < 3; ++i) {
    if (axes[i].mode != AxisMode::FloatBits) grids[i].resize(static_cast<size_t>(count));
  }
  auto models = std::make_unique<Models>();
  uint32_t coded = 0;
  if (!ReadCodedSize(data, size, p, coded, offset, reason)) return false;
  const size_t plainAt = p + coded;
  RangeDecoder rc(data + p, coded);
  BitReader raw(data + plainAt, size - plainAt);
  int previousLength = 0;
  Neighbours n;
  for (int64_t v = 0; v < count; ++v) {
    Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles, maxTerms, n);
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      float x = 0;
      if (axis.mode != AxisMode::FloatBits && rc.Decode(models->offGrid[i])) {
        x = FromBits(static_cast<uint32_t>(raw.Get(32)));
        grids[i][static_cast<size_t>(v)] = axis.GridOf(x);
      } else {
        const int64_t pred = axis.mode == AxisMode::FloatBits
                                 ? PredictWith(n, static_cast<int32_t>(v),
                                               [&](int32_t u) { return KeyOf(Bits(Coordinate(positions[u], i))); })
                                 : Predict(n, static_cast<int32_t>(v), grids[i].data());
        Residual r;
        r.step = StepAt(pred, axis.significant);
        if (r.step > 1) r.aligned = rc.Decode(models->aligned[i]) == 0;
        r.value = UnZigZag(GetResidual(rc, raw, *models, i, LengthContext(i, n.terms, previousLength), previousLength));
        const int64_t value = ValueOf(r, pred);
        if (!axis.ValueOf(value, x)) {
          offset = p + (coded - rc.Remaining());
          reason = "coordinate off its grid";
          return false;
        }
        if (axis.mode != AxisMode::FloatBits) grids[i][static_cast<size_t>(v)] = value;
      }
      Coordinate(positions[v], i) = x;
    }
    if (rc.Overrun() > 0 || raw.Overrun() > 0) {
      offset = rc.Overrun() > 0 ? plainAt : size;
      reason = "coded positions run past the end or hold an impossible value";
      return false;
    }
  }
  if (!rc.ExactlyConsumed() || !raw.ExactlyConsumed()) {
    offset = rc.ExactlyConsumed() ? size - raw.Remaining() : p + (coded - rc.Remaining());
    reason = "coded positions end before the section does";
    return false;
  }
  return true;
}

}  // namespace tavrelon::binary
