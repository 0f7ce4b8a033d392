#include "binary/positions_grid.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tavrelon::binary {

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

Axis QuantizedAxis(const Point3* positions, int64_t count, int index, int bits, const GridBox* box) {
  Axis axis;
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (int64_t v = 0; v < count && box == nullptr; ++v) {
    const float x = Coordinate(positions[v], index);
    if (std::isfinite(x)) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  }
  if (box != nullptr) lo = box->Low[index], hi = box->High[index];
  if (lo < hi) {
    axis.mode = AxisMode::Quantized;
    axis.bits = bits;
    axis.origin = lo;
    axis.step = (static_cast<double>(hi) - lo) / static_cast<double>((int64_t{1} << bits) - 1);
  }
  return axis;
}

Decimals ShortestDecimals(const Point3* positions, int64_t count, int index) {
  Decimals d;
  d.digits.resize(static_cast<size_t>(count));
  d.exponent.resize(static_cast<size_t>(count));
  for (int64_t v = 0; v < count; ++v) {
    const float x = Coordinate(positions[v], index);
    int exponent = 0;
    if (std::isfinite(x)) ShortestDecimal(x, d.digits[static_cast<size_t>(v)], exponent);
    d.exponent[static_cast<size_t>(v)] = static_cast<int8_t>(exponent);
  }
  return d;
}

bool MostlyShortDecimals(const Point3* positions, int64_t count, int index) {
  int64_t sampled = 0, short_ = 0;
  const int64_t stride = std::max<int64_t>(1, count / 2048);
  for (int64_t v = 0; v < count; v += stride) {
    const float x = Coordinate(positions[v], index);
    if (!std::isfinite(x)) continue;
    int64_t digits;
    int exponent;
    ShortestDecimal(x, digits, exponent);
    ++sampled;
    if (Digits(digits) < 8) ++short_;
  }
  return short_ * 2 >= sampled;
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

}  // namespace tavrelon::binary
