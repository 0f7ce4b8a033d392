// The integer forms a coordinate is coded on, one per axis: the float's
// ordered bit pattern (exact for every float, -0, denormals, infinities and
// NaN payloads), the integer of a decimal grid (x = n / 10^k, for text with
// few decimals; values off the grid are coded whole), or a uniform grid over
// the bounding box (--quantize). And the decimal grids worth trying for an
// axis's values.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/context.h"

namespace tavrelon::binary {

enum class AxisMode : uint8_t { FloatBits = 0, Decimal = 1, Quantized = 2 };

inline constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
inline constexpr int64_t kIntPow10[] = {
    1,         10,         100,         1000,         10000,         100000,         1000000,         10000000,
    100000000, 1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000};
inline constexpr int kMaxDecimals = 15;
inline constexpr int kMaxSignificant = 15;
// Grid integers stay well inside a double's exact range.
inline constexpr int64_t kMaxGrid = int64_t{1} << 52;

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }
inline float FromBits(uint32_t u) { return std::bit_cast<float>(u); }

// Ordered integer of a float's bits: +0 is 0, -0 is -1, and order follows the
// float order within each sign.
inline int64_t KeyOf(uint32_t u) {
  return (u & 0x80000000u) ? -static_cast<int64_t>(u & 0x7FFFFFFFu) - 1 : static_cast<int64_t>(u);
}
inline bool KeyToBits(int64_t n, uint32_t& u) {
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
void ShortestDecimal(float x, int64_t& digits, int& exponent);

// A grid's box given from outside, when several position payloads must put
// equal floats on equal grid values (the parts and loose points of one
// TMESH): per axis the lowest and highest finite value it spans.
struct GridBox {
  float Low[3] = {0, 0, 0};
  float High[3] = {0, 0, 0};
};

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

inline float Coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
inline float& Coordinate(Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// The shortest decimals of one axis's values.
struct Decimals {
  std::vector<int64_t> digits;
  std::vector<int8_t> exponent;
};

// Vertex v's grid integer on `axis` for its coordinate x, from its shortest
// decimal when that was computed.
int64_t GridValue(const Axis& axis, const Decimals& decimals, int64_t v, float x);

// Whether x is coded as its grid integer `value` (on a grid axis; a
// float-bits axis always is). Quantized finite values are, at the error
// `worst` keeps the largest of; others only when they come back exactly.
bool CodedOnGrid(const Axis& axis, int64_t value, float x, double& worst);

// The grid of `bits` bits over the finite values of axis `index`; an axis of
// zero extent (or no finite value) stays exact, on its float bits.
Axis QuantizedAxis(const Point3* positions, int64_t count, int index, int bits, const GridBox* box = nullptr);

// The shortest decimal of every value of axis `index`.
Decimals ShortestDecimals(const Point3* positions, int64_t count, int index);

// Whether the sampled values of axis `index` are mostly short decimals:
// values of eight or more significant digits sit on no grid coarser than the
// float's own.
bool MostlyShortDecimals(const Point3* positions, int64_t count, int index);

// Decimal grids worth trying for one axis: fixed decimals, and significant
// digits (with decimals enough for the values that carry that many), each
// holding all but 1/8, 1/32, 1/256 or none of the values; those off the grid
// are coded whole.
std::vector<Axis> DecimalCandidates(const Point3* positions, int64_t count, int index, const Decimals& decimals);

}  // namespace tavrelon::binary
