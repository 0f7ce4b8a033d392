#include "positions_coder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "range_coder.h"

namespace tavrelon::binary {

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr int kMaxDecimals = 9;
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

struct Axis {
  AxisMode mode = AxisMode::FloatBits;
  int decimals = 0;      // Decimal
  int bits = 0;          // Quantized
  float origin = 0;      // Quantized
  double step = 0;       // Quantized

  // The grid integer nearest to x, for any float (non-finite: 0).
  int64_t GridOf(float x) const {
    if (mode == AxisMode::FloatBits) return KeyOf(Bits(x));
    if (!std::isfinite(x)) return 0;
    double scaled = mode == AxisMode::Decimal ? static_cast<double>(x) * kPow10[decimals]
                                              : (static_cast<double>(x) - origin) / step;
    const double limit = mode == AxisMode::Decimal ? static_cast<double>(kMaxGrid)
                                                   : static_cast<double>((int64_t{1} << bits) - 1);
    const double low = mode == AxisMode::Decimal ? -limit : 0.0;
    if (!(scaled >= low)) scaled = low;
    if (!(scaled <= limit)) scaled = limit;
    return std::llround(scaled);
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

uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t UnZigZag(uint64_t u) { return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1); }
int BitLength(uint64_t u) { return u == 0 ? 0 : 64 - std::countl_zero(u); }

std::vector<int32_t> IntroTriangles(int64_t count, const int32_t* vertex, int64_t triangles) {
  std::vector<int32_t> intro(static_cast<size_t>(count), -1);
  for (int64_t t = 1; t < triangles; ++t) {
    const int32_t v = vertex[3 * t];
    if (v >= 0 && v < count && intro[static_cast<size_t>(v)] < 0) intro[static_cast<size_t>(v)] = static_cast<int32_t>(t);
  }
  return intro;
}

// The earlier vertices that predict a vertex: the gate ends a, b of the
// triangle that introduced it and the vertex o across that gate; -1 where
// unknown.
struct Neighbours {
  int32_t a = -1, b = -1, o = -1;
};

Neighbours NeighboursOf(int32_t v, const std::vector<int32_t>& intro, const int32_t* vertex, const int32_t* opposite,
                        int64_t triangles) {
  Neighbours n;
  const int32_t t = intro[static_cast<size_t>(v)];
  if (t < 0) return n;
  const int32_t a = vertex[3 * t + 1], b = vertex[3 * t + 2];
  if (a >= 0 && a < v) n.a = a;
  if (b >= 0 && b < v) n.b = b;
  const int32_t g = opposite[3 * t];
  if (g >= 0 && g < 3 * triangles) {
    const int32_t o = vertex[g];
    if (o >= 0 && o < v) n.o = o;
  }
  return n;
}

inline int64_t Predict(const Neighbours& n, int32_t v, const int64_t* grid) {
  if (n.a >= 0 && n.b >= 0) {
    if (n.o >= 0) return grid[n.a] + grid[n.b] - grid[n.o];
    return (grid[n.a] + grid[n.b]) / 2;
  }
  if (n.a >= 0) return grid[n.a];
  if (n.b >= 0) return grid[n.b];
  return v > 0 ? grid[v - 1] : 0;
}

// Adaptive models of one axis: the residual's bit length as a binary tree of
// 7 decisions, the two bits below its leading one, and the off-grid flag.
struct AxisModels {
  BitModel length[128];
  BitModel high[65][4];
  BitModel offGrid;
};

template <class Encoder>
void PutResidual(Encoder& rc, AxisModels& m, uint64_t u) {
  const int len = BitLength(u);
  uint32_t node = 1;
  for (int i = 6; i >= 0; --i) {
    const uint32_t bit = (static_cast<uint32_t>(len) >> i) & 1;
    rc.Encode(m.length[node], bit);
    node = node * 2 + bit;
  }
  if (len <= 1) return;
  int rest = len - 1;
  const uint32_t b1 = static_cast<uint32_t>(u >> (rest - 1)) & 1;
  rc.Encode(m.high[len][0], b1);
  --rest;
  if (rest > 0) {
    const uint32_t b2 = static_cast<uint32_t>(u >> (rest - 1)) & 1;
    rc.Encode(m.high[len][1 + b1], b2);
    --rest;
  }
  while (rest > 0) {
    const int n = rest > 16 ? 16 : rest;
    rest -= n;
    rc.EncodeRaw(static_cast<uint32_t>(u >> rest) & ((1u << n) - 1), static_cast<uint32_t>(n));
  }
}

uint64_t GetResidual(RangeDecoder& rc, AxisModels& m) {
  uint32_t node = 1;
  for (int i = 0; i < 7; ++i) node = node * 2 + rc.Decode(m.length[node]);
  const int len = static_cast<int>(node - 128);
  if (len == 0) return 0;
  if (len > 64) return ~uint64_t{0};
  uint64_t u = 1;
  int rest = len - 1;
  if (rest > 0) {
    const uint32_t b1 = rc.Decode(m.high[len][0]);
    u = u * 2 + b1;
    --rest;
    if (rest > 0) {
      u = u * 2 + rc.Decode(m.high[len][1 + b1]);
      --rest;
    }
  }
  while (rest > 0) {
    const int n = rest > 16 ? 16 : rest;
    rest -= n;
    u = (u << n) | rc.DecodeRaw(static_cast<uint32_t>(n));
  }
  return u;
}

float Coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
float& Coordinate(Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Estimated bits of one axis coded on `axis`'s grid.
double EstimateBits(const Axis& axis, const Point3* positions, int64_t count, int index,
                    const std::vector<Neighbours>& neighbours, std::vector<int64_t>& grid) {
  double bits = 0;
  for (int64_t v = 0; v < count; ++v) {
    const float x = Coordinate(positions[v], index);
    const int64_t n = axis.GridOf(x);
    float back;
    const bool onGrid = axis.ValueOf(n, back) && Bits(back) == Bits(x);
    grid[static_cast<size_t>(v)] = n;
    if (!onGrid) {
      bits += 40;
      continue;
    }
    const int64_t pred = Predict(neighbours[static_cast<size_t>(v)], static_cast<int32_t>(v), grid.data());
    bits += 3 + BitLength(ZigZag(n - pred));
  }
  return bits;
}

void PutByte(std::vector<uint8_t>& out, uint32_t b) { out.push_back(static_cast<uint8_t>(b)); }
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) PutByte(out, v >> (8 * i));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) PutByte(out, static_cast<uint32_t>(v >> (8 * i)));
}

}  // namespace

int64_t MaxPositions(size_t size) {
  // Each coordinate takes at least seven decisions of the length tree.
  return static_cast<int64_t>(size + 16) * kMaxDecisionsPerByte / 21 + 1;
}

void EncodePositions(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, int quantizeBits, std::vector<uint8_t>& out, double* maxError) {
  const std::vector<int32_t> intro = IntroTriangles(count, vertex, triangles);
  std::vector<Neighbours> neighbours(static_cast<size_t>(count));
  for (int64_t v = 0; v < count; ++v) {
    neighbours[static_cast<size_t>(v)] = NeighboursOf(static_cast<int32_t>(v), intro, vertex, opposite, triangles);
  }
  std::vector<int64_t> grid(static_cast<size_t>(count));
  Axis axes[3];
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
    // The coarsest decimal grid that holds nearly every value, if it codes smaller than the bits.
    double best = EstimateBits(axis, positions, count, i, neighbours, grid);
    for (int k = 0; k <= kMaxDecimals; ++k) {
      Axis decimal;
      decimal.mode = AxisMode::Decimal;
      decimal.decimals = k;
      int64_t off = 0;
      for (int64_t v = 0; v < count && off * 64 <= count; ++v) {
        const float x = Coordinate(positions[v], i);
        float back;
        if (!decimal.ValueOf(decimal.GridOf(x), back) || Bits(back) != Bits(x)) ++off;
      }
      if (off * 64 > count) continue;
      const double bits = EstimateBits(decimal, positions, count, i, neighbours, grid);
      if (bits < best) {
        best = bits;
        axis = decimal;
      }
      break;
    }
  }

  // Header: per axis the mode and its parameters; then the coded stream.
  for (const Axis& axis : axes) {
    PutByte(out, static_cast<uint32_t>(axis.mode));
    if (axis.mode == AxisMode::Decimal) PutByte(out, static_cast<uint32_t>(axis.decimals));
    if (axis.mode == AxisMode::Quantized) {
      PutByte(out, static_cast<uint32_t>(axis.bits));
      PutU32(out, Bits(axis.origin));
      PutU64(out, std::bit_cast<uint64_t>(axis.step));
    }
  }
  std::vector<int64_t> grids[3];
  for (auto& g : grids) g.resize(static_cast<size_t>(count));
  AxisModels models[3];
  RangeEncoder rc(out);
  for (int64_t v = 0; v < count; ++v) {
    const Neighbours& n = neighbours[static_cast<size_t>(v)];
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      const float x = Coordinate(positions[v], i);
      int64_t value = axis.GridOf(x);
      if (axis.mode != AxisMode::FloatBits) {
        float back = 0;
        bool exact = axis.ValueOf(value, back) && Bits(back) == Bits(x);
        // Quantized values are stored on the grid unless they are not finite.
        if (axis.mode == AxisMode::Quantized && std::isfinite(x)) {
          exact = true;
          worst = std::max(worst, std::fabs(static_cast<double>(back) - x));
        }
        rc.Encode(models[i].offGrid, exact ? 0 : 1);
        if (!exact) {
          rc.EncodeRaw(Bits(x) & 0xFFFF, 16);
          rc.EncodeRaw(Bits(x) >> 16, 16);
          grids[i][static_cast<size_t>(v)] = value;
          continue;
        }
      }
      grids[i][static_cast<size_t>(v)] = value;
      PutResidual(rc, models[i], ZigZag(value - Predict(n, static_cast<int32_t>(v), grids[i].data())));
    }
  }
  rc.Finish();
  if (maxError != nullptr) *maxError = worst;
}

bool DecodePositions(const uint8_t* data, size_t size, int64_t count, const int32_t* vertex,
                     const int32_t* opposite, int64_t triangles, Point3* positions, size_t& offset,
                     std::string& reason) {
  Axis axes[3];
  size_t p = 0;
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
      if (p >= size || data[p] > kMaxDecimals) {
        offset = p;
        reason = "bad decimal count";
        return false;
      }
      axis.decimals = data[p++];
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
  const std::vector<int32_t> intro = IntroTriangles(count, vertex, triangles);
  std::vector<int64_t> grids[3];
  for (auto& g : grids) g.resize(static_cast<size_t>(count));
  AxisModels models[3];
  RangeDecoder rc(data + p, size - p);
  for (int64_t v = 0; v < count; ++v) {
    const Neighbours n = NeighboursOf(static_cast<int32_t>(v), intro, vertex, opposite, triangles);
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      float x = 0;
      if (axis.mode != AxisMode::FloatBits && rc.Decode(models[i].offGrid)) {
        const uint32_t low = rc.DecodeRaw(16);
        x = FromBits(low | (rc.DecodeRaw(16) << 16));
        grids[i][static_cast<size_t>(v)] = axis.GridOf(x);
      } else {
        const int64_t pred = Predict(n, static_cast<int32_t>(v), grids[i].data());
        const int64_t value = static_cast<int64_t>(static_cast<uint64_t>(pred) + static_cast<uint64_t>(UnZigZag(GetResidual(rc, models[i]))));
        if (!axis.ValueOf(value, x)) {
          offset = p + (size - p - rc.Remaining());
          reason = "coordinate off its grid";
          return false;
        }
        grids[i][static_cast<size_t>(v)] = value;
      }
      Coordinate(positions[v], i) = x;
    }
    if (rc.Overrun() > 0) {
      offset = size;
      reason = "coded positions run past the end";
      return false;
    }
  }
  if (!rc.ExactlyConsumed()) {
    offset = p + (size - p - rc.Remaining());
    reason = "coded positions end before the section does";
    return false;
  }
  return true;
}

}  // namespace tavrelon::binary
