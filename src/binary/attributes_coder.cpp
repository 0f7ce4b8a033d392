#include "binary/attributes_coder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "binary/binary.h"
#include "binary/container.h"
#include "binary/range_coder.h"
#include "binary/rans.h"
#include "decoder/overlapped.h"
#include "failure.h"

namespace tavrelon::binary {

namespace {

constexpr uint8_t kPerVertex = 0;
constexpr uint8_t kPerCorner = 1;
// Flags: 1 normalized integers, 4 quantized float32 values.
constexpr uint8_t kFlagQuantized = 4;
// Predictors, tried in turn by the writer (the smallest stream is kept):
// the element before; the parallelogram across the opposite corner where no
// seam crosses (else a decoded neighbour, else the element before); the mean
// of the decoded neighbours (else the element before).
constexpr uint8_t kPredictPrevious = 0;
// Taken by the prediction as the kind that is neither of the other two.
[[maybe_unused]] constexpr uint8_t kPredictParallelogram = 1;
constexpr uint8_t kPredictMean = 2;
// Predictors 3 to 5: 0 to 2, and first of all an element may be a copy of a
// decoded neighbour's (CAD normals: a face's corners share one).
constexpr uint8_t kPredictorsWithoutCopies = 3;
// Predictors 6 to 8: 3 to 5, and a component may be one met before in its
// place, named by its recency (CAD normals: few distinct coordinates in
// many combinations).
constexpr uint8_t kPredictorsWithoutRecent = 6;
constexpr uint8_t kPredictors = 9;
// Predictors 16 to 18: 0 to 2 with the values on fixed tables (a static rANS
// stream after the plain bits; no repeats, no copies): a symbol costs a
// table lookup instead of an adaptive model's division, search and update.
constexpr uint8_t kFixedPredictors = 16;
constexpr uint8_t kFixedPredictorsEnd = kFixedPredictors + kPredictorsWithoutCopies;
bool IsFixed(uint8_t kind) { return kind >= kFixedPredictors && kind < kFixedPredictorsEnd; }
// The writer takes fixed tables where they are at most this much larger than
// the adaptive coding: on large smooth attributes (their tables cost little
// beside the values); small ones keep the adaptive models, which cost nothing.
constexpr double kFixedMargin = 0.02;
// Fixed-table contexts: by component (up to 4) and the component's length
// before, as the adaptive lengths. A symbol is a residual's length 0 or 1, or
// for a length L of 2 to 64 with b the bit below its leading one,
// 2 + 2 (L - 2) + b.
constexpr size_t kFixedContexts = 4 * 32;
size_t FixedContextOf(int32_t k, int prevLength) {
  return static_cast<size_t>(std::min(k, 3) * 32 + std::min(prevLength, 31));
}
constexpr size_t kFixedSymbols = 128;
int FixedSymbolOf(uint64_t u) {
  const int length = std::bit_width(u);
  return length < 2 ? length : 2 + 2 * (length - 2) + static_cast<int>((u >> (length - 2)) & 1);
}
// Their recency lists decode two to three times slower (a smooth mesh's
// values are mostly new, and every one updates the lists): the writer takes
// them only when they are this much smaller than the best of 0 to 5, as on
// CAD normals (a third and more), not on a UV sphere's attributes (one of
// them a fifth smaller, for half again the attributes' decode time).
constexpr double kRecentMargin = 0.3;
// Distinct neighbour elements an element may copy.
constexpr int kMaxCopies = 8;
// Corners of an element looked at for its prediction.
constexpr int kMaxLooks = 8;
// Every element codes at least one decision (a repeat, or the bit that says
// it is none): at most kMaxDecisionsPerByte a byte.
constexpr uint64_t kMaxElementsPerByte = kMaxDecisionsPerByte;
// Slots of the writer's table of elements met (a power of two).
constexpr size_t kRepeatSlots = size_t{1} << 16;

size_t At(int64_t i) { return static_cast<size_t>(i); }

// The corners of each vertex, ascending: corners[start[v] .. start[v + 1]).
struct Rings {
  std::vector<int32_t> Start;
  std::vector<int32_t> Corners;
};

// False when a corner names no vertex.
bool BuildRings(const CornerTable& table, Rings& rings) {
  const size_t vertices = table.Positions.size();
  rings.Start.assign(vertices + 1, 0);
  for (int32_t v : table.Vertices) {
    if (v < 0 || static_cast<size_t>(v) >= vertices) return false;
    ++rings.Start[At(v) + 1];
  }
  for (size_t v = 0; v < vertices; ++v) rings.Start[v + 1] += rings.Start[v];
  rings.Corners.resize(table.Vertices.size());
  std::vector<int32_t> fill(rings.Start.begin(), rings.Start.end() - 1);
  for (size_t c = 0; c < table.Vertices.size(); ++c)
    rings.Corners[At(fill[At(table.Vertices[c])]++)] = static_cast<int32_t>(c);
  return true;
}

bool ValidType(uint8_t type) { return type <= static_cast<uint8_t>(AttributeType::Float64); }

// A component as an integer the residuals are taken on: integers as they
// are, floats as their bits ordered (as the positions' float bits).
int64_t IntOf(AttributeType type, const uint8_t* p) {
  switch (type) {
    case AttributeType::Int8: return static_cast<int8_t>(p[0]);
    case AttributeType::Uint8: return p[0];
    case AttributeType::Int16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case AttributeType::Uint16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case AttributeType::Int32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case AttributeType::Uint32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case AttributeType::Float32: {
      uint32_t u;
      std::memcpy(&u, p, 4);
      return (u >> 31) ? -static_cast<int64_t>(u & 0x7FFFFFFFu) - 1 : static_cast<int64_t>(u);
    }
    case AttributeType::Float64: {
      uint64_t u;
      std::memcpy(&u, p, 8);
      return (u >> 63) ? -static_cast<int64_t>(u & 0x7FFFFFFFFFFFFFFFull) - 1 : static_cast<int64_t>(u);
    }
  }
  return 0;
}

// The inverse; false when `x` is outside the type's integers.
bool PutInt(AttributeType type, int64_t x, uint8_t* p) {
  auto inRange = [&](int64_t lo, int64_t hi) { return x >= lo && x <= hi; };
  switch (type) {
    case AttributeType::Int8:
    case AttributeType::Uint8: {
      if (!(type == AttributeType::Int8 ? inRange(-128, 127) : inRange(0, 255))) return false;
      p[0] = static_cast<uint8_t>(x);
      return true;
    }
    case AttributeType::Int16:
    case AttributeType::Uint16: {
      if (!(type == AttributeType::Int16 ? inRange(-32768, 32767) : inRange(0, 65535))) return false;
      const uint16_t v = static_cast<uint16_t>(x);
      std::memcpy(p, &v, 2);
      return true;
    }
    case AttributeType::Int32:
    case AttributeType::Uint32: {
      if (!(type == AttributeType::Int32 ? inRange(INT32_MIN, INT32_MAX) : inRange(0, UINT32_MAX))) return false;
      const uint32_t v = static_cast<uint32_t>(x);
      std::memcpy(p, &v, 4);
      return true;
    }
    case AttributeType::Float32: {
      if (!inRange(INT32_MIN, INT32_MAX)) return false;
      const uint32_t u = x >= 0 ? static_cast<uint32_t>(x) : (static_cast<uint32_t>(-(x + 1)) | 0x80000000u);
      std::memcpy(p, &u, 4);
      return true;
    }
    case AttributeType::Float64: {
      const uint64_t u = x >= 0 ? static_cast<uint64_t>(x) : (static_cast<uint64_t>(-(x + 1)) | (1ull << 63));
      std::memcpy(p, &u, 8);
      return true;
    }
  }
  return false;
}

// Every integer of `ints` into `out` as type T; false at the first outside
// T's range. One pass with the type known, not a switch per value.
template <AttributeType T>
bool PutAllAs(std::span<const int64_t> ints, uint8_t* out) {
  constexpr size_t size = AttributeTypeSize(T);
  for (size_t i = 0; i < ints.size(); ++i)
    if (!PutInt(T, ints[i], out + i * size)) return false;
  return true;
}

bool PutAll(AttributeType type, std::span<const int64_t> ints, uint8_t* out) {
  switch (type) {
    case AttributeType::Int8: return PutAllAs<AttributeType::Int8>(ints, out);
    case AttributeType::Uint8: return PutAllAs<AttributeType::Uint8>(ints, out);
    case AttributeType::Int16: return PutAllAs<AttributeType::Int16>(ints, out);
    case AttributeType::Uint16: return PutAllAs<AttributeType::Uint16>(ints, out);
    case AttributeType::Int32: return PutAllAs<AttributeType::Int32>(ints, out);
    case AttributeType::Uint32: return PutAllAs<AttributeType::Uint32>(ints, out);
    case AttributeType::Float32: return PutAllAs<AttributeType::Float32>(ints, out);
    case AttributeType::Float64: return PutAllAs<AttributeType::Float64>(ints, out);
  }
  return false;
}

// ---- Quantized values ---------------------------------------------------------
// Both sides dequantize with these functions: one rounding per binary64
// operation (the file is built without contraction into fused multiply-adds),
// so the writer knows the decoder's floats bit for bit.

int64_t LargestInt(uint8_t scheme, int bits) {
  return scheme == kQuantizeOctahedral ? (int64_t{1} << bits) - 2 : (int64_t{1} << bits) - 1;
}

float GridValue(float low, float high, int bits, int64_t q) {
  const double steps = static_cast<double>((int64_t{1} << bits) - 1);
  return static_cast<float>(static_cast<double>(low) +
                            (static_cast<double>(high) - static_cast<double>(low)) * static_cast<double>(q) / steps);
}

// Octahedral integers 0 .. 2K (K = 2^(bits-1) - 1, so that 0 and the axes
// are exact) to a unit normal.
void OctahedralNormal(int64_t q0, int64_t q1, int bits, float* out) {
  const int64_t k = (int64_t{1} << (bits - 1)) - 1;
  double u = static_cast<double>(q0 - k) / static_cast<double>(k);
  double v = static_cast<double>(q1 - k) / static_cast<double>(k);
  const double z = 1.0 - std::fabs(u) - std::fabs(v);
  if (z < 0) {
    const double fu = u, fv = v;
    u = (1.0 - std::fabs(fv)) * (fu >= 0 ? 1.0 : -1.0);
    v = (1.0 - std::fabs(fu)) * (fv >= 0 ? 1.0 : -1.0);
  }
  const double length = std::sqrt(u * u + v * v + z * z);
  out[0] = static_cast<float>(u / length);
  out[1] = static_cast<float>(v / length);
  out[2] = static_cast<float>(z / length);
}

void Dequantize(const Quantized& q, int32_t components, int64_t e, const int64_t* ints, uint8_t* out) {
  float values[kMaxAttributeComponents];
  if (q.Scheme == kQuantizeOctahedral) {
    OctahedralNormal(ints[0], ints[1], q.Bits, values);
  } else {
    for (int32_t k = 0; k < components; ++k) values[k] = GridValue(q.Low[At(k)], q.High[At(k)], q.Bits, ints[k]);
  }
  std::memcpy(out + e * components * 4, values, At(components) * 4);
}

int32_t IntsPerElement(const Quantized& q, int32_t components) {
  return q.Scheme == kQuantizeOctahedral ? 2 : components;
}

// Per table corner the element it takes (-1: none), and per vertex where its
// elements start; elements of vertex v are Base[v] .. Base[v + 1] - 1.
// ElementOf views the table's or the attribute's own indices (no copy of
// either), or Own when the seams were decoded into it.
struct Layout {
  std::vector<int32_t> Own;
  std::span<const int32_t> ElementOf;
  std::vector<int64_t> Base;
};

// The models one attribute's stream is coded with, the same on both sides.
struct Models {
  // Seams.
  BitModel FirstAbsent, Same[2], New, Absent, Index[8];
  // Values: residual lengths by component (up to 4) and the length before.
  std::vector<SymbolModel> Lengths;
  std::vector<BitModel> Below;  // the bit below the leading one, by component and length
  // Repeats of an earlier element, by whether the element before was one:
  // at the last distance, else at a new one, and the new distance's length.
  BitModel Again[2], Jump[2];
  SymbolModel DistanceLength{32};
  // Copies of a neighbour, by whether the element before was one, and which.
  BitModel Copy[2];
  SymbolModel CopyWhich[kMaxCopies - 1] = {SymbolModel(2), SymbolModel(3), SymbolModel(4), SymbolModel(5),
                                           SymbolModel(6), SymbolModel(7), SymbolModel(8)};
  // Components met before, by component (up to 4) and whether the component
  // before in the element was one; their recency's length, and the bit below
  // its leading one by component and length.
  BitModel Recent[4][2];
  SymbolModel RecentLength[4] = {SymbolModel(32), SymbolModel(32), SymbolModel(32), SymbolModel(32)};
  BitModel RecentBelow[4][32];
  // Predictors 6 to 8: a repeat's element by its recency instead of its
  // distance.
  SymbolModel RepeatLength{32};
  BitModel RepeatBelow[32];
  Models() : Lengths(4 * 16, SymbolModel(65)), Below(4 * 65) {}
};

// The distinct values met in one component place, by recency: each holds
// the time of its last use (a counter of the component's uses), a Fenwick
// tree counts the live times, and a value's recency is the count of live
// times after its own (0: the last one used).
class Recents {
 public:
  // `uses`: at most that many uses to come.
  explicit Recents(int64_t uses) : tree_(At(uses) + 1, 0), value_(At(uses), 0) {}

  int64_t Live() const { return live_; }
  // A use of `value`: it becomes the most recent; its time.
  int64_t Use(int64_t value) {
    const int64_t t = time_++;
    value_[At(t)] = value;
    Add(t, 1);
    ++live_;
    return t;
  }
  // A use of the value of time t, which is live; its new time.
  int64_t Again(int64_t t) {
    Add(t, -1);
    --live_;
    return Use(value_[At(t)]);
  }
  int64_t RecencyOf(int64_t t) const {
    int64_t below = 0;  // live times up to t
    for (int64_t i = t + 1; i > 0; i -= i & -i) below += tree_[At(i)];
    return live_ - below;
  }
  // The live time of recency r (below Live()).
  int64_t TimeOf(int64_t r) const {
    int64_t want = live_ - r;  // its place among live times, from 1
    int64_t at = 0;
    for (int64_t step = std::bit_floor(static_cast<uint64_t>(tree_.size() - 1)); step > 0; step >>= 1) {
      if (at + step < static_cast<int64_t>(tree_.size()) && tree_[At(at + step)] < want) {
        at += step;
        want -= tree_[At(at)];
      }
    }
    return at;
  }
  int64_t ValueAt(int64_t t) const { return value_[At(t)]; }

 private:
  void Add(int64_t t, int32_t d) {
    for (int64_t i = t + 1; i < static_cast<int64_t>(tree_.size()); i += i & -i) tree_[At(i)] += d;
  }
  std::vector<int32_t> tree_;
  std::vector<int64_t> value_;
  int64_t time_ = 0, live_ = 0;
};

// The distinct elements met, by recency, when every element is one use (so
// that a use's time is its element): an entry per distinct value (named by
// the element that brought it), and per entry its last use.
class ElementRecents {
 public:
  explicit ElementRecents(int64_t count) : order_(count), entry_(At(count)), last_(At(count)) {}
  const Recents& Order() const { return order_; }
  // Element e brings a value not met before (or one the writer codes anew).
  void New(int64_t e) {
    order_.Use(e);
    entry_[At(e)] = e;
    last_[At(e)] = e;
  }
  // Element e holds the value of element f, met before.
  void Same(int64_t e, int64_t f) {
    const int64_t id = entry_[At(f)];
    order_.Again(last_[At(id)]);
    entry_[At(e)] = id;
    last_[At(id)] = e;
  }
  int64_t EntryOf(int64_t e) const { return entry_[At(e)]; }
  int64_t LastOf(int64_t id) const { return last_[At(id)]; }

 private:
  Recents order_;
  std::vector<int64_t> entry_, last_;
};

// A recency below 2^31: its bit length on `length`, the bit below the
// leading one on below[length], the rest as plain bits.
void PutRecency(uint64_t r, SymbolModel& length, BitModel* below, RangeEncoder& enc, BitWriter& raw) {
  const int bits = std::bit_width(r);
  enc.Encode(length, bits);
  if (bits >= 2) {
    enc.Encode(below[bits], static_cast<uint32_t>(r >> (bits - 2)) & 1);
    PutPlainBits(raw, r, bits - 2);
  }
}

uint64_t GetRecency(SymbolModel& length, BitModel* below, RangeDecoder& dec, BitReader& raw) {
  const int bits = dec.Decode(length);
  uint64_t r = bits == 0 ? 0 : 1;
  if (bits >= 2) {
    r = r << 1 | dec.Decode(below[bits]);
    r = GetPlainBits(raw, r, bits - 2);
  }
  return r;
}

int BitsFor(int64_t count) { return count <= 1 ? 0 : std::bit_width(static_cast<uint64_t>(count - 1)); }

// The prediction of component k of element e, first used by vertex v, from
// the elements decoded before it (those below Base[v], and e - 1).
class Predictor {
 public:
  Predictor(const CornerTable& table, const Rings& rings, const Layout& layout, uint8_t kind, int32_t components)
      : table_(table),
        rings_(rings),
        layout_(layout),
        kind_(static_cast<uint8_t>(kind % kPredictorsWithoutCopies)),
        components_(components) {}

  // The distinct values (by their integers) of the decoded elements next to
  // element e's first corners around v, in the order met: their count.
  int Neighbours(int64_t e, int32_t v, const std::vector<int64_t>& ints, int64_t* out) const {
    const int64_t decoded = layout_.Base[At(v)];
    int found = 0;
    int looks = 0;
    for (int32_t i = rings_.Start[At(v)]; i < rings_.Start[At(v) + 1] && looks < kMaxLooks; ++i) {
      const int32_t c = rings_.Corners[At(i)];
      if (layout_.ElementOf[At(c)] != e) continue;
      ++looks;
      for (int32_t x : {layout_.ElementOf[At(Next(c))], layout_.ElementOf[At(Prev(c))]}) {
        if (x < 0 || x >= decoded || found == kMaxCopies) continue;
        const int64_t* value = ints.data() + At(int64_t{x} * components_);
        bool seen = false;
        for (int j = 0; j < found && !seen; ++j)
          seen = std::equal(value, value + components_, ints.data() + out[j] * components_);
        if (!seen) out[found++] = x;
      }
    }
    return found;
  }

  // Fills `pred` (components entries) for element e of vertex v from the
  // integers of the elements before (`ints`, components per element).
  void Predict(int64_t e, int32_t v, const std::vector<int64_t>& ints, int64_t* pred) const {
    const int64_t decoded = layout_.Base[At(v)];
    auto known = [&](int32_t c) {
      const int32_t x = layout_.ElementOf[At(c)];
      return x >= 0 && x < decoded ? x : -1;
    };
    if (kind_ != kPredictPrevious) {
      int looks = 0;
      int64_t neighbour = -1;
      // Zeroed only for the mean: clearing all sixteen on every element was a
      // fifth of a parallelogram prediction's time.
      __int128 sums[kMaxAttributeComponents];
      if (kind_ == kPredictMean) std::fill_n(sums, components_, 0);
      int64_t count = 0;
      for (int32_t i = rings_.Start[At(v)]; i < rings_.Start[At(v) + 1] && looks < kMaxLooks; ++i) {
        const int32_t c = rings_.Corners[At(i)];
        if (layout_.ElementOf[At(c)] != e) continue;
        ++looks;
        const int32_t a = known(Next(c));
        const int32_t b = known(Prev(c));
        if (kind_ == kPredictMean) {
          for (int32_t x : {a, b}) {
            if (x < 0) continue;
            for (int32_t k = 0; k < components_; ++k) sums[k] += ints[At(x * components_ + k)];
            ++count;
          }
          continue;
        }
        if (a < 0 || b < 0) {
          if (neighbour < 0) neighbour = a >= 0 ? a : b;
          continue;
        }
        const int32_t o = table_.Opposites[At(c)];
        // No seam across the edge: the far triangle's corners on it take the
        // same elements as this one's.
        if (o >= 0 && static_cast<size_t>(o) < layout_.ElementOf.size()) {
          const int32_t far = known(o);
          if (far >= 0 && layout_.ElementOf[At(Next(o))] == b && layout_.ElementOf[At(Prev(o))] == a) {
            for (int32_t k = 0; k < components_; ++k) {
              pred[k] = static_cast<int64_t>(static_cast<uint64_t>(ints[At(a * components_ + k)]) +
                                             static_cast<uint64_t>(ints[At(b * components_ + k)]) -
                                             static_cast<uint64_t>(ints[At(far * components_ + k)]));
            }
            return;
          }
        }
        if (neighbour < 0) neighbour = a;
      }
      if (kind_ == kPredictMean && count > 0) {
        for (int32_t k = 0; k < components_; ++k) {
          const __int128 s = sums[k];
          // Rounded to the nearest, halves up: floor((2 sum + n) / 2n).
          __int128 q = (2 * s + count) / (2 * count);
          if ((2 * s + count) % (2 * count) < 0) --q;
          pred[k] = static_cast<int64_t>(q);
        }
        return;
      }
      if (neighbour >= 0) {
        for (int32_t k = 0; k < components_; ++k) pred[k] = ints[At(neighbour * components_ + k)];
        return;
      }
    }
    for (int32_t k = 0; k < components_; ++k) pred[k] = e > 0 ? ints[At((e - 1) * components_ + k)] : 0;
  }

 private:
  // NextCorner and PrevCorner with one remainder between them.
  static int32_t Next(int32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
  static int32_t Prev(int32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

  const CornerTable& table_;
  const Rings& rings_;
  const Layout& layout_;
  uint8_t kind_;
  int32_t components_;
};

// The layout of a MeshAttribute on the table.
Layout LayoutOf(const MeshAttribute& a, const CornerTable& table, const Rings& rings) {
  Layout layout;
  const size_t vertices = table.Positions.size();
  layout.Base.assign(vertices + 1, 0);
  if (!a.PerCorner()) {
    for (size_t v = 0; v <= vertices; ++v) layout.Base[v] = static_cast<int64_t>(v);
    layout.ElementOf = table.Vertices;
    return layout;
  }
  layout.ElementOf = a.CornerIndex;
  // A vertex's elements run to the largest its corners use; a vertex
  // without corners holds one element.
  int64_t next = 0;
  for (size_t v = 0; v < vertices; ++v) {
    layout.Base[v] = next;
    if (rings.Start[v] == rings.Start[v + 1]) ++next;
    for (int32_t i = rings.Start[v]; i < rings.Start[v + 1]; ++i) {
      const int32_t e = a.CornerIndex[At(rings.Corners[At(i)])];
      if (e >= 0) next = std::max(next, int64_t{e} + 1);
    }
  }
  layout.Base[vertices] = a.Count();
  return layout;
}

// The integers an attribute's values are coded as: its quantized ones, or
// each component's (IntOf).
std::vector<int64_t> IntsOf(const MeshAttribute& a, const Quantized* q) {
  if (q != nullptr) return q->Ints;
  const int size = AttributeTypeSize(a.Type);
  const int64_t total = a.Count() * a.Components;
  std::vector<int64_t> ints(At(total));
  for (int64_t i = 0; i < total; ++i) ints[At(i)] = IntOf(a.Type, a.Values.data() + i * size);
  return ints;
}

void EncodeValues(const std::vector<int64_t>& ints, int32_t n, int64_t count, const CornerTable& table,
                  const Rings& rings, const Layout& layout, uint8_t kind, Models& m, RangeEncoder& enc,
                  BitWriter& raw) {
  const Predictor predictor(table, rings, layout, kind, n);
  int64_t pred[kMaxAttributeComponents];
  int prevLength[kMaxAttributeComponents] = {};
  // The last element met of each hash of the values: meshes that repeat a
  // part (instances, mirrored halves) repeat its elements in decode order.
  std::vector<int64_t> lastOf(kRepeatSlots, -1);
  auto slotOf = [&](int64_t e) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t k = 0; k < n; ++k) h = (h ^ static_cast<uint64_t>(ints[At(e * n + k)])) * 0xBF58476D1CE4E5B9ull;
    return At(static_cast<int64_t>((h >> 40) & (kRepeatSlots - 1)));
  };
  auto same = [&](int64_t e, int64_t f) {
    return std::equal(ints.begin() + e * n, ints.begin() + (e + 1) * n, ints.begin() + f * n);
  };
  int64_t distance = 0;
  int repeated = 0;
  int copied = 0;
  const bool copies = kind >= kPredictorsWithoutCopies;
  const bool recent = kind >= kPredictorsWithoutRecent;
  std::vector<Recents> recents;
  std::vector<std::unordered_map<int64_t, int64_t>> timeOf;  // per component: each value's live time
  std::optional<ElementRecents> elements;
  std::unordered_map<uint64_t, int64_t> entryOf;  // by hash of the values: the entry of the last element with them
  if (recent) {
    recents.reserve(At(n));
    for (int32_t k = 0; k < n; ++k) recents.emplace_back(count);
    timeOf.resize(At(n));
    elements.emplace(count);
  }
  auto hashOf = [&](int64_t e) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t k = 0; k < n; ++k) h = (h ^ static_cast<uint64_t>(ints[At(e * n + k)])) * 0xBF58476D1CE4E5B9ull;
    return h;
  };
  // Element e holds the value of element f (-1: a new one).
  auto met = [&](int64_t e, int64_t f) {
    if (!recent) return;
    if (f < 0)
      elements->New(e);
    else
      elements->Same(e, f);
    entryOf[hashOf(e)] = elements->EntryOf(e);
  };
  int64_t neighbours[kMaxCopies];
  int32_t v = 0;
  for (int64_t e = 0; e < count; ++e) {
    while (layout.Base[At(v) + 1] <= e) ++v;
    const size_t slot = slotOf(e);
    const int64_t earlier = lastOf[slot];
    lastOf[slot] = e;
    if (copies) {
      const int found = predictor.Neighbours(e, v, ints, neighbours);
      if (found > 0) {
        int j = 0;
        while (j < found && !same(e, neighbours[j])) ++j;
        enc.Encode(m.Copy[copied], j < found);
        copied = j < found;
        if (copied) {
          if (found > 1) enc.Encode(m.CopyWhich[found - 2], j);
          met(e, neighbours[j]);
          continue;
        }
      }
    }
    if (distance > 0) {
      const bool again = same(e, e - distance);
      enc.Encode(m.Again[repeated], again);
      if (again) {
        met(e, e - distance);
        repeated = 1;
        continue;
      }
    }
    predictor.Predict(e, v, ints, pred);
    int bits = 0;
    for (int32_t k = 0; k < n; ++k) {
      bits += std::bit_width(
          ZigZag(static_cast<int64_t>(static_cast<uint64_t>(ints[At(e * n + k)]) - static_cast<uint64_t>(pred[k]))));
    }
    // A new distance costs about twice its length; taken when the residuals
    // would cost more.
    int64_t d = earlier >= 0 && same(e, earlier) ? e - earlier : 0;
    // Predictors 6 to 8 name the element by its recency among the distinct
    // ones met (plus one here): at most its distance.
    uint64_t named = static_cast<uint64_t>(d);
    if (recent) {
      const auto it = entryOf.find(hashOf(e));
      const int64_t last = it != entryOf.end() ? elements->LastOf(it->second) : -1;
      d = last >= 0 && same(e, last) ? e - last : 0;
      named = d > 0 ? static_cast<uint64_t>(elements->Order().RecencyOf(last)) + 1 : 0;
    }
    const bool jump = d > 0 && bits + 2 * n > static_cast<int>(std::bit_width(named)) + 6;
    enc.Encode(m.Jump[repeated], jump);
    if (jump) {
      if (recent) {
        PutRecency(named - 1, m.RepeatLength, m.RepeatBelow, enc, raw);
      } else {
        const int length = std::bit_width(static_cast<uint64_t>(d));
        enc.Encode(m.DistanceLength, length);
        PutPlainBits(raw, static_cast<uint64_t>(d), length - 1);
      }
      met(e, e - d);
      distance = d;
      repeated = 1;
      continue;
    }
    repeated = 0;
    met(e, -1);
    int wasRecent = 0;
    for (int32_t k = 0; k < n; ++k) {
      const int64_t x = ints[At(e * n + k)];
      const uint64_t u = ZigZag(static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(pred[k])));
      const int length = std::bit_width(u);
      const int axis = std::min(k, 3);
      if (recent) {
        Recents& r = recents[At(k)];
        const auto it = timeOf[At(k)].find(x);
        if (r.Live() > 0) {
          const int64_t recency = it != timeOf[At(k)].end() ? r.RecencyOf(it->second) : -1;
          // Its recency costs about its length, as the residual does.
          const int recencyLength = std::bit_width(static_cast<uint64_t>(recency));
          const bool hit = recency >= 0 && recencyLength + 1 < length;
          enc.Encode(m.Recent[axis][wasRecent], hit);
          wasRecent = hit;
          if (hit) {
            PutRecency(static_cast<uint64_t>(recency), m.RecentLength[axis], m.RecentBelow[axis], enc, raw);
            it->second = r.Again(it->second);
            continue;
          }
        }
        // Met again, the value keeps its new time only; its old one stays
        // counted, as the decoder cannot tell.
        timeOf[At(k)][x] = r.Use(x);
      }
      enc.Encode(m.Lengths[At(axis * 16 + std::min(prevLength[k], 15))], length);
      prevLength[k] = length;
      if (length >= 2) {
        enc.Encode(m.Below[At(axis * 65 + length)], static_cast<uint32_t>(u >> (length - 2)) & 1);
        PutPlainBits(raw, u, length - 2);
      }
    }
  }
}

// Predictors 16 to 18's values: the fixed tables' rows, then the rANS
// stream; the bits below each length's two leading ones go to `raw`.
std::vector<uint8_t> EncodeFixedValues(const std::vector<int64_t>& ints, int32_t n, int64_t count,
                                       const CornerTable& table, const Rings& rings, const Layout& layout, uint8_t kind,
                                       BitWriter& raw) {
  const Predictor predictor(table, rings, layout, kind, n);
  int64_t pred[kMaxAttributeComponents];
  int prevLength[kMaxAttributeComponents] = {};
  std::vector<uint8_t> symbols(At(count * n)), contexts(At(count * n));
  std::vector<std::vector<uint64_t>> counts(kFixedContexts, std::vector<uint64_t>(kFixedSymbols, 0));
  int32_t v = 0;
  for (int64_t e = 0; e < count; ++e) {
    while (layout.Base[At(v) + 1] <= e) ++v;
    predictor.Predict(e, v, ints, pred);
    for (int32_t k = 0; k < n; ++k) {
      const uint64_t u =
          ZigZag(static_cast<int64_t>(static_cast<uint64_t>(ints[At(e * n + k)]) - static_cast<uint64_t>(pred[k])));
      const int length = std::bit_width(u);
      const size_t context = FixedContextOf(k, prevLength[k]);
      prevLength[k] = length;
      const int symbol = FixedSymbolOf(u);
      symbols[At(e * n + k)] = static_cast<uint8_t>(symbol);
      contexts[At(e * n + k)] = static_cast<uint8_t>(context);
      ++counts[context][At(symbol)];
      if (length >= 2) PutPlainBits(raw, u, length - 2);
    }
  }
  std::vector<uint8_t> out;
  std::vector<RansTable> tables(kFixedContexts);
  for (size_t c = 0; c < kFixedContexts; ++c) {
    const std::vector<uint32_t> f = NormalizeCounts(counts[c]);
    PutRansRow(out, f);
    tables[c] = MakeRansTable(f);
  }
  const int lanes = std::min(n, kMaxRansLanes);
  RansEncoder enc(lanes);
  for (int64_t i = count * n - 1; i >= 0; --i)
    enc.Put(tables[contexts[At(i)]], symbols[At(i)], static_cast<int>(i % n) % lanes);
  const std::vector<uint8_t> stream = enc.Finish();
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The seams: per vertex, per corner (ascending) whether it takes the element
// of the corner before, else a new element, no element, or one met before.
void EncodeSeams(const MeshAttribute& a, const Rings& rings, const Layout& layout, Models& m, RangeEncoder& enc) {
  const size_t vertices = rings.Start.size() - 1;
  for (size_t v = 0; v < vertices; ++v) {
    const int64_t base = layout.Base[v];
    if (rings.Start[v] == rings.Start[v + 1]) continue;
    int64_t seen = 0;
    int64_t before = -1;
    for (int32_t i = rings.Start[v]; i < rings.Start[v + 1]; ++i) {
      const int32_t e = a.CornerIndex[At(rings.Corners[At(i)])];
      const int64_t local = e < 0 ? -1 : e - base;
      if (i == rings.Start[v]) {
        enc.Encode(m.FirstAbsent, local < 0);
      } else {
        enc.Encode(m.Same[before < 0], local != before);
        if (local != before) {
          enc.Encode(m.New, local == seen);
          if (local != seen) {
            if (before >= 0) enc.Encode(m.Absent, local < 0);
            if (local >= 0) {
              for (int bit = BitsFor(seen) - 1; bit >= 0; --bit)
                enc.Encode(m.Index[std::min(bit, 7)], static_cast<uint32_t>(local >> bit) & 1);
            }
          }
        }
      }
      if (local == seen) ++seen;
      before = local;
    }
  }
}

// Whether `a` is what PlaceOnTable gives: types and sizes, and per corner
// elements numbered vertex after vertex in the order of first use.
bool InDecodedForm(const MeshAttribute& a, const CornerTable& table, const Rings& rings) {
  if (!ValidType(static_cast<uint8_t>(a.Type)) || a.Components < 1 || a.Components > kMaxAttributeComponents ||
      a.Name.size() > kMaxAttributeName || a.Values.size() % At(a.ElementSize()) != 0) {
    return false;
  }
  const size_t vertices = table.Positions.size();
  if (!a.PerCorner()) return a.Count() == static_cast<int64_t>(vertices);
  if (a.CornerIndex.size() != table.Vertices.size()) return false;
  int64_t next = 0;
  for (size_t v = 0; v < vertices; ++v) {
    if (rings.Start[v] == rings.Start[v + 1]) {
      ++next;
      continue;
    }
    const int64_t base = next;
    for (int32_t i = rings.Start[v]; i < rings.Start[v + 1]; ++i) {
      const int32_t e = a.CornerIndex[At(rings.Corners[At(i)])];
      if (e == -1) continue;
      if (e < base || e > next) return false;
      if (e == next) ++next;
    }
  }
  return next == a.Count();
}

Status Refuse(std::string reason) {
  Status status = Status::Of(ErrorCode::InvalidArgument);
  status.Reason = std::move(reason);
  return status;
}

void PutAttribute(const MeshAttribute& a, const CornerTable& table, const Rings& rings, std::vector<uint8_t>& out,
                  int predictor, const Quantized* q) {
  PutVarint(out, a.Name.size());
  out.insert(out.end(), a.Name.begin(), a.Name.end());
  out.push_back(static_cast<uint8_t>(a.Type));
  out.push_back(static_cast<uint8_t>(a.Components));
  out.push_back(q != nullptr ? kFlagQuantized : a.Normalized ? 1 : 0);
  out.push_back(a.PerCorner() ? kPerCorner : kPerVertex);
  if (q != nullptr) {
    out.push_back(q->Scheme);
    out.push_back(static_cast<uint8_t>(q->Bits));
    for (size_t k = 0; k < q->Low.size(); ++k) {
      uint32_t bits;
      std::memcpy(&bits, &q->Low[k], 4);
      PutU32(out, bits);
      std::memcpy(&bits, &q->High[k], 4);
      PutU32(out, bits);
    }
  }
  PutVarint(out, static_cast<uint64_t>(a.Count()));
  const Layout layout = LayoutOf(a, table, rings);
  const std::vector<int64_t> ints = IntsOf(a, q);
  const int32_t n = q != nullptr ? IntsPerElement(*q, a.Components) : a.Components;
  // The smallest without recencies, and the smallest with them; the
  // smallest of 0 to 2, which the fixed tables take.
  struct Coded {
    std::vector<uint8_t> stream, plain, fixed;
    uint8_t kind = 0;
    bool Empty() const { return stream.empty(); }
    size_t Size() const { return stream.size() + plain.size() + (IsFixed(kind) ? 4 + fixed.size() : 0); }
  } without, with, fixed;
  uint8_t plainKind = predictor >= 0 ? static_cast<uint8_t>(predictor % kFixedPredictors) : 0;
  size_t plainSize = 0;
  for (uint8_t kind = 0; kind < kPredictors; ++kind) {
    if (predictor >= 0 && kind != predictor) continue;
    Coded c;
    c.kind = kind;
    RangeEncoder enc(c.stream);
    BitWriter raw(c.plain);
    Models m;
    if (a.PerCorner()) EncodeSeams(a, rings, layout, m, enc);
    EncodeValues(ints, n, a.Count(), table, rings, layout, kind, m, enc, raw);
    enc.Finish();
    raw.Finish();
    if (kind < kPredictorsWithoutCopies && (plainSize == 0 || c.Size() < plainSize)) {
      plainKind = kind;
      plainSize = c.Size();
    }
    Coded& best = kind < kPredictorsWithoutRecent ? without : with;
    if (best.Empty() || c.Size() < best.Size()) best = std::move(c);
  }
  const bool recent =
      without.Empty() ||
      (!with.Empty() && static_cast<double>(with.Size()) < static_cast<double>(without.Size()) * (1 - kRecentMargin));
  const Coded* chosen = recent ? &with : &without;
  if (predictor < 0 || IsFixed(static_cast<uint8_t>(predictor))) {
    fixed.kind = static_cast<uint8_t>(kFixedPredictors + plainKind);
    RangeEncoder enc(fixed.stream);
    BitWriter raw(fixed.plain);
    Models m;
    if (a.PerCorner()) EncodeSeams(a, rings, layout, m, enc);
    enc.Finish();
    fixed.fixed = EncodeFixedValues(ints, n, a.Count(), table, rings, layout, plainKind, raw);
    raw.Finish();
    if (chosen->Empty() ||
        static_cast<double>(fixed.Size()) <= static_cast<double>(chosen->Size()) * (1 + kFixedMargin))
      chosen = &fixed;
  }
  out.push_back(chosen->kind);
  PutU32(out, static_cast<uint32_t>(chosen->stream.size()));
  out.insert(out.end(), chosen->stream.begin(), chosen->stream.end());
  PutU32(out, static_cast<uint32_t>(chosen->plain.size()));
  out.insert(out.end(), chosen->plain.begin(), chosen->plain.end());
  if (IsFixed(chosen->kind)) {
    PutU32(out, static_cast<uint32_t>(chosen->fixed.size()));
    out.insert(out.end(), chosen->fixed.begin(), chosen->fixed.end());
  }
}

// ---- Reading ---------------------------------------------------------------

// One attribute's header read and its streams found, ready to decode.
struct PendingAttribute {
  MeshAttribute a;
  Quantized q;
  bool quantized = false;
  uint8_t layout = kPerVertex;
  uint8_t kind = 0;
  uint64_t values = 0;
  std::span<const uint8_t> stream, plain, fixed;  // fixed: predictors 16 to 18's rows and rANS stream
  size_t streamAt = 0, plainAt = 0, fixedAt = 0;
  std::string which;
};

// Attributes whose streams together hold fewer bytes are decoded on one
// thread: a thread costs more than it saves on them.
constexpr size_t kBesideBytes = size_t{1} << 14;

class AttributeReader {
 public:
  // `threads`: the caller's; 2 or more allows a second thread.
  AttributeReader(std::span<const uint8_t> payload, const FilePart& part, const CornerTable& table, const Rings& rings,
                  int threads)
      : payload_(payload), part_(part), table_(table), rings_(rings), threads_(threads) {}

  // Every header is read first; the attributes' streams, each independent of
  // the others, are then decoded on two threads when allowed and they are
  // large enough. The failure given is the one a decode in order meets first.
  Status Read(std::vector<MeshAttribute>& out) {
    const uint8_t* data = payload_.data();
    const size_t size = payload_.size();
    uint64_t count = 0;
    if (!GetVarint(data, size, p_, count)) return part_.Invalid(p_, "truncated attribute count");
    if (count > size - p_) return part_.Invalid(p_, "attribute count exceeds the section");
    std::vector<PendingAttribute> pending;
    Status header;
    for (uint64_t i = 0; i < count && header.Ok(); ++i) {
      PendingAttribute a;
      header = ReadHeader(a, i);
      if (header.Ok()) pending.push_back(std::move(a));
    }
    if (header.Ok() && p_ != size) header = part_.Invalid(p_, "bytes after the last attribute");
    std::vector<Status> statuses(pending.size());
    // The second thread takes the largest attribute alone when the others
    // hold as many bytes; else the whole of the work stays here.
    std::vector<bool> beside(pending.size(), false);
    size_t total = 0, largest = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
      total += pending[i].stream.size() + pending[i].plain.size();
      const size_t bytes = pending[i].stream.size() + pending[i].plain.size();
      if (bytes > pending[largest].stream.size() + pending[largest].plain.size()) largest = i;
    }
    const bool twoThreads = threads_ > 1 && pending.size() > 1 && total >= kBesideBytes;
    if (twoThreads) beside[largest] = true;
    auto decode = [&](bool onSecond) {
      for (size_t i = 0; i < pending.size(); ++i) {
        if (beside[i] == onSecond) statuses[i] = Guarded([&] { return Decode(pending[i]); });
      }
    };
    {
      Overlap overlap;
      if (twoThreads) overlap.Start([&] { decode(true); });
      decode(false);
      overlap.Join();
    }
    for (size_t i = 0; i < pending.size(); ++i)
      if (!statuses[i].Ok()) return statuses[i];
    if (!header.Ok()) return header;
    out.reserve(pending.size());
    for (PendingAttribute& a : pending) out.push_back(std::move(a.a));
    return Status{};
  }

 private:
  // Reads the header and finds the streams of attribute `index`, checking
  // every count before anything is sized by it.
  Status ReadHeader(PendingAttribute& pa, uint64_t index) {
    MeshAttribute& a = pa.a;
    const uint8_t* data = payload_.data();
    const size_t size = payload_.size();
    pa.which = "attribute " + std::to_string(index) + ": ";
    const std::string& which = pa.which;
    uint64_t nameSize = 0;
    if (!GetVarint(data, size, p_, nameSize)) return part_.Invalid(p_, which + "truncated name");
    if (nameSize > kMaxAttributeName || nameSize > size - p_)
      return part_.Invalid(p_, which + "name longer than 255 bytes or the section");
    a.Name.assign(reinterpret_cast<const char*>(data + p_), At(static_cast<int64_t>(nameSize)));
    p_ += At(static_cast<int64_t>(nameSize));
    if (size - p_ < 4) return part_.Invalid(p_, which + "truncated type");
    const uint8_t type = data[p_], components = data[p_ + 1], flags = data[p_ + 2], layout = data[p_ + 3];
    if (!ValidType(type)) return part_.Invalid(p_, which + "unknown value type " + std::to_string(type));
    if (components < 1 || components > kMaxAttributeComponents)
      return part_.Invalid(p_ + 1, which + "components not from 1 to 16");
    if (flags > 1 && flags != kFlagQuantized) return part_.Invalid(p_ + 2, which + "unknown flags");
    if (layout > kPerCorner) return part_.Invalid(p_ + 3, which + "unknown layout");
    p_ += 4;
    a.Type = static_cast<AttributeType>(type);
    a.Components = components;
    a.Normalized = flags == 1;
    pa.layout = layout;
    pa.quantized = flags == kFlagQuantized;
    if (pa.quantized) {
      if (Status status = ReadQuantization(a, pa.q, which); !status.Ok()) return status;
    }
    uint64_t values = 0;
    const size_t countAt = p_;
    if (!GetVarint(data, size, p_, values)) return part_.Invalid(countAt, which + "truncated element count");
    if (size - p_ < 1) return part_.Invalid(p_, which + "truncated predictor");
    const uint8_t kind = data[p_++];
    if (kind >= kPredictors && !IsFixed(kind)) return part_.Invalid(p_ - 1, which + "unknown predictor");
    uint32_t coded = 0;
    if (Status status = ReadCodedSize(data, size, p_, coded, part_); !status.Ok()) return status;
    pa.streamAt = p_;
    // Every component codes one length symbol (on fixed tables: checked
    // below, against their stream).
    if (!IsFixed(kind) && values > (uint64_t{coded} + 16) * kMaxElementsPerByte)
      return part_.Invalid(countAt, which + "element count exceeds what the stream can hold");
    const size_t vertices = table_.Positions.size();
    if (layout == kPerVertex && values != vertices)
      return part_.Invalid(countAt, which + "element count is not the vertex count");
    if (layout == kPerCorner && table_.Vertices.empty())
      return part_.Invalid(countAt, which + "per corner on a table without corners");
    pa.stream = std::span<const uint8_t>(data + p_, coded);
    p_ += coded;
    uint32_t plainSize = 0;
    if (Status status = ReadCodedSize(data, size, p_, plainSize, part_); !status.Ok()) return status;
    pa.plainAt = p_;
    pa.plain = std::span<const uint8_t>(data + p_, plainSize);
    p_ += plainSize;
    if (IsFixed(kind)) {
      uint32_t fixedSize = 0;
      if (Status status = ReadCodedSize(data, size, p_, fixedSize, part_); !status.Ok()) return status;
      if (values > (uint64_t{fixedSize} + 16) * kMaxRansSymbolsPerByte)
        return part_.Invalid(countAt, which + "element count exceeds what the fixed-table stream can hold");
      pa.fixedAt = p_;
      pa.fixed = std::span<const uint8_t>(data + p_, fixedSize);
      p_ += fixedSize;
    }
    pa.kind = kind;
    pa.values = values;
    return Status{};
  }

  // Decodes the seams and values of an attribute whose header was read.
  Status Decode(PendingAttribute& pa) const {
    MeshAttribute& a = pa.a;
    const std::string& which = pa.which;
    RangeDecoder dec(pa.stream.data(), pa.stream.size());
    BitReader raw(pa.plain.data(), pa.plain.size());
    const size_t vertices = table_.Positions.size();
    Models m;
    Layout placed;
    if (pa.layout == kPerVertex) {
      placed.Base.resize(vertices + 1);
      for (size_t v = 0; v <= vertices; ++v) placed.Base[v] = static_cast<int64_t>(v);
      placed.ElementOf = table_.Vertices;
    } else if (!DecodeSeams(dec, m, pa.values, placed)) {
      return part_.Invalid(pa.streamAt, which + "the seams do not decode to the element count");
    }
    if (IsFixed(pa.kind)) {
      std::vector<RansTable> tables;
      size_t p = 0;
      if (!ReadRansRows(pa.fixed.data(), pa.fixed.size(), p, kFixedContexts, kFixedSymbols, tables))
        return part_.Invalid(pa.fixedAt + p, which + "a fixed table row breaks its rules");
      const std::vector<uint32_t> slots = MakeRansSlots(tables);
      const int32_t n = pa.quantized ? IntsPerElement(pa.q, a.Components) : a.Components;
      RansDecoder fixed(pa.fixed.data() + p, pa.fixed.size() - p, std::min(n, kMaxRansLanes));
      a.Values.resize(At(static_cast<int64_t>(pa.values) * a.ElementSize()));
      if (!DecodeFixedValues(fixed, raw, slots, a, placed, static_cast<uint8_t>(pa.kind - kFixedPredictors),
                             pa.quantized ? &pa.q : nullptr))
        return part_.Invalid(pa.fixedAt, which + "a value outside its type or grid, or a symbol of an unused context");
      if (!fixed.ExactlyConsumed())
        return part_.Invalid(pa.fixedAt, which + "fixed-table stream overruns or has bytes left");
    } else {
      a.Values.resize(At(static_cast<int64_t>(pa.values) * a.ElementSize()));
      if (!DecodeValues(dec, raw, m, a, placed, pa.kind, pa.quantized ? &pa.q : nullptr))
        return part_.Invalid(pa.streamAt,
                             which + "a value outside its type or grid, or a repeat or recency of nothing met before");
    }
    if (!dec.ExactlyConsumed()) return part_.Invalid(pa.streamAt, which + "coded stream overruns or has bytes left");
    if (!raw.ExactlyConsumed()) return part_.Invalid(pa.plainAt, which + "plain bits overrun or have bytes left");
    if (pa.layout == kPerCorner) a.CornerIndex = std::move(placed.Own);
    return Status{};
  }

  // The scheme, bits and (grid) box of a quantized attribute.
  Status ReadQuantization(const MeshAttribute& a, Quantized& q, const std::string& which) {
    const uint8_t* data = payload_.data();
    const size_t size = payload_.size();
    if (a.Type != AttributeType::Float32) return part_.Invalid(p_ - 4, which + "quantized values not of float32");
    if (size - p_ < 2) return part_.Invalid(p_, which + "truncated quantization");
    q.Scheme = data[p_];
    q.Bits = data[p_ + 1];
    if (q.Scheme > kQuantizeGrid) return part_.Invalid(p_, which + "unknown quantization");
    if (q.Scheme == kQuantizeOctahedral && a.Components != 3)
      return part_.Invalid(p_, which + "octahedral normals not of 3 components");
    if (q.Bits < (q.Scheme == kQuantizeOctahedral ? 2 : 1) || q.Bits > kMaxQuantizeBits)
      return part_.Invalid(p_ + 1, which + "quantization bits out of range");
    p_ += 2;
    if (q.Scheme == kQuantizeOctahedral) return Status{};
    if (size - p_ < At(a.Components) * 8) return part_.Invalid(p_, which + "truncated quantization box");
    q.Low.resize(At(a.Components));
    q.High.resize(At(a.Components));
    for (int32_t k = 0; k < a.Components; ++k) {
      const uint32_t low = GetU32(data + p_), high = GetU32(data + p_ + 4);
      std::memcpy(&q.Low[At(k)], &low, 4);
      std::memcpy(&q.High[At(k)], &high, 4);
      if (!std::isfinite(q.Low[At(k)]) || !std::isfinite(q.High[At(k)]) || !(q.Low[At(k)] <= q.High[At(k)]))
        return part_.Invalid(p_, which + "a quantization box not finite or upside down");
      p_ += 8;
    }
    return Status{};
  }

  bool DecodeSeams(RangeDecoder& dec, Models& m, uint64_t values, Layout& placed) const {
    const size_t vertices = rings_.Start.size() - 1;
    placed.Own.assign(table_.Vertices.size(), -1);
    placed.ElementOf = placed.Own;
    placed.Base.assign(vertices + 1, 0);
    int64_t next = 0;
    for (size_t v = 0; v < vertices; ++v) {
      if (dec.Overrun() > 8) return false;
      placed.Base[v] = next;
      if (rings_.Start[v] == rings_.Start[v + 1]) {
        ++next;
        continue;
      }
      int64_t seen = 0;
      int64_t before = -1;
      for (int32_t i = rings_.Start[v]; i < rings_.Start[v + 1]; ++i) {
        int64_t local;
        if (i == rings_.Start[v]) {
          local = dec.Decode(m.FirstAbsent) ? -1 : 0;
        } else if (!dec.Decode(m.Same[before < 0])) {
          local = before;
        } else if (dec.Decode(m.New)) {
          local = seen;
        } else if (before >= 0 && dec.Decode(m.Absent)) {
          local = -1;
        } else {
          uint64_t j = 0;
          for (int bit = BitsFor(seen) - 1; bit >= 0; --bit) j = j << 1 | dec.Decode(m.Index[std::min(bit, 7)]);
          // None met before, or an index past them: not a stream of the writer.
          if (seen == 0 || j >= static_cast<uint64_t>(seen)) return false;
          local = static_cast<int64_t>(j);
        }
        if (local == seen) ++seen;
        if (local >= 0) {
          if (next + local > INT32_MAX) return false;
          placed.Own[At(rings_.Corners[At(i)])] = static_cast<int32_t>(next + local);
        }
        before = local;
      }
      next += seen;
      if (static_cast<uint64_t>(next) > values) return false;
    }
    placed.Base[vertices] = next;
    return static_cast<uint64_t>(next) == values;
  }

  bool DecodeValues(RangeDecoder& dec, BitReader& raw, Models& m, MeshAttribute& a, const Layout& placed, uint8_t kind,
                    const Quantized* q) const {
    const int32_t n = q != nullptr ? IntsPerElement(*q, a.Components) : a.Components;
    const int64_t count = a.Count();
    const int64_t largest = q != nullptr ? LargestInt(q->Scheme, q->Bits) : 0;
    std::vector<int64_t> ints(At(count * n));
    const Predictor predictor(table_, rings_, placed, kind, n);
    int64_t pred[kMaxAttributeComponents];
    int prevLength[kMaxAttributeComponents] = {};
    int64_t distance = 0;
    int repeated = 0;
    int copied = 0;
    const bool copies = kind >= kPredictorsWithoutCopies;
    const bool recent = kind >= kPredictorsWithoutRecent;
    std::vector<Recents> recents;
    std::optional<ElementRecents> elements;
    if (recent) {
      recents.reserve(At(n));
      for (int32_t k = 0; k < n; ++k) recents.emplace_back(count);
      elements.emplace(count);
    }
    int64_t neighbours[kMaxCopies];
    // The values are made from the integers once all are decoded (PutAll,
    // Dequantize), each range checked there.
    auto copy = [&](int64_t e, int64_t from) {
      if (recent) elements->Same(e, from);
      std::copy_n(ints.begin() + from * n, n, ints.begin() + e * n);
    };
    int32_t v = 0;
    for (int64_t e = 0; e < count; ++e) {
      if (dec.Overrun() > 8 || raw.Overrun() > 8) return false;
      while (placed.Base[At(v) + 1] <= e) ++v;
      if (copies) {
        const int found = predictor.Neighbours(e, v, ints, neighbours);
        if (found > 0) {
          copied = dec.Decode(m.Copy[copied]);
          if (copied) {
            copy(e, neighbours[found > 1 ? dec.Decode(m.CopyWhich[found - 2]) : 0]);
            continue;
          }
        }
      }
      if (distance > 0 && dec.Decode(m.Again[repeated])) {
        copy(e, e - distance);
        repeated = 1;
        continue;
      }
      if (dec.Decode(m.Jump[repeated])) {
        int64_t d = 0;
        if (recent) {
          const uint64_t r = GetRecency(m.RepeatLength, m.RepeatBelow, dec, raw);
          if (r >= static_cast<uint64_t>(elements->Order().Live())) return false;
          d = e - elements->Order().TimeOf(static_cast<int64_t>(r));
        } else {
          const int length = dec.Decode(m.DistanceLength);
          if (length == 0) return false;
          d = static_cast<int64_t>(GetPlainBits(raw, 1, length - 1));
          if (d > e) return false;
        }
        copy(e, e - d);
        distance = d;
        repeated = 1;
        continue;
      }
      repeated = 0;
      if (recent) elements->New(e);
      predictor.Predict(e, v, ints, pred);
      int wasRecent = 0;
      for (int32_t k = 0; k < n; ++k) {
        const int axis = std::min(k, 3);
        if (recent && recents[At(k)].Live() > 0) {
          wasRecent = dec.Decode(m.Recent[axis][wasRecent]);
          if (wasRecent) {
            Recents& r = recents[At(k)];
            const uint64_t recency = GetRecency(m.RecentLength[axis], m.RecentBelow[axis], dec, raw);
            if (recency >= static_cast<uint64_t>(r.Live())) return false;
            const int64_t t = r.TimeOf(static_cast<int64_t>(recency));
            const int64_t x = r.ValueAt(t);
            r.Again(t);
            ints[At(e * n + k)] = x;
            continue;
          }
        }
        const int length = dec.Decode(m.Lengths[At(axis * 16 + std::min(prevLength[k], 15))]);
        prevLength[k] = length;
        uint64_t u = length == 0 ? 0 : 1;
        if (length >= 2) {
          u = u << 1 | dec.Decode(m.Below[At(axis * 65 + length)]);
          u = GetPlainBits(raw, u, length - 2);
        }
        const int64_t x = static_cast<int64_t>(static_cast<uint64_t>(pred[k]) + static_cast<uint64_t>(UnZigZag(u)));
        ints[At(e * n + k)] = x;
        if (recent) recents[At(k)].Use(x);
        if (q != nullptr && (x < 0 || x > largest)) return false;
      }
    }
    if (q == nullptr) return PutAll(a.Type, ints, a.Values.data());
    for (int64_t e = 0; e < count; ++e) Dequantize(*q, a.Components, e, ints.data() + e * n, a.Values.data());
    return true;
  }

  // Predictors 16 to 18's values (`kind` 0 to 2) from `fixed`, the bits
  // below their lengths' two leading ones from `raw`.
  bool DecodeFixedValues(RansDecoder& fixed, BitReader& raw, const std::vector<uint32_t>& slots, MeshAttribute& a,
                         const Layout& placed, uint8_t kind, const Quantized* q) const {
    const int32_t n = q != nullptr ? IntsPerElement(*q, a.Components) : a.Components;
    const int64_t count = a.Count();
    const int64_t largest = q != nullptr ? LargestInt(q->Scheme, q->Bits) : 0;
    const int lanes = std::min(n, kMaxRansLanes);
    std::vector<int64_t> ints(At(count * n));
    const Predictor predictor(table_, rings_, placed, kind, n);
    int64_t pred[kMaxAttributeComponents];
    int prevLength[kMaxAttributeComponents] = {};
    int32_t v = 0;
    for (int64_t e = 0; e < count; ++e) {
      if (fixed.Failed() || raw.Overrun() > 8) return false;
      while (placed.Base[At(v) + 1] <= e) ++v;
      predictor.Predict(e, v, ints, pred);
      for (int32_t k = 0; k < n; ++k) {
        const size_t context = FixedContextOf(k, prevLength[k]);
        const int symbol = fixed.Get(slots.data() + context * kRansTotal, k % lanes);
        const int length = symbol < 2 ? symbol : 2 + ((symbol - 2) >> 1);
        prevLength[k] = length;
        uint64_t u = static_cast<uint64_t>(length != 0);
        if (length >= 2) u = GetPlainBits(raw, 2 | static_cast<uint64_t>((symbol - 2) & 1), length - 2);
        const int64_t x = static_cast<int64_t>(static_cast<uint64_t>(pred[k]) + static_cast<uint64_t>(UnZigZag(u)));
        ints[At(e * n + k)] = x;
        if (q != nullptr && (x < 0 || x > largest)) return false;
      }
    }
    if (fixed.Failed()) return false;
    if (q == nullptr) return PutAll(a.Type, ints, a.Values.data());
    for (int64_t e = 0; e < count; ++e) Dequantize(*q, a.Components, e, ints.data() + e * n, a.Values.data());
    return true;
  }

  std::span<const uint8_t> payload_;
  const FilePart& part_;
  const CornerTable& table_;
  const Rings& rings_;
  int threads_;
  size_t p_ = 0;
};

}  // namespace

bool Quantize(MeshAttribute& a, uint8_t scheme, int bits, Quantized& q, std::string& why) {
  const int32_t n = a.Components;
  if (a.Type != AttributeType::Float32) {
    why = "not stored as 32-bit floats";
    return false;
  }
  if (scheme == kQuantizeOctahedral && n != 3) {
    why = "not of 3 components";
    return false;
  }
  if (bits < (scheme == kQuantizeOctahedral ? 2 : 1) || bits > kMaxQuantizeBits) {
    why = "bits out of range";
    return false;
  }
  const int64_t count = a.Count();
  std::vector<float> f(At(count * n));
  if (!f.empty()) std::memcpy(f.data(), a.Values.data(), f.size() * 4);
  for (float x : f) {
    if (!std::isfinite(x)) {
      why = "a value that is not finite";
      return false;
    }
  }
  Quantized out;
  out.Scheme = scheme;
  out.Bits = bits;
  const int32_t per = IntsPerElement(out, n);
  out.Ints.resize(At(count * per));
  std::vector<uint8_t> values(a.Values.size());
  const int64_t largest = LargestInt(scheme, bits);
  if (scheme == kQuantizeGrid) {
    out.Low.assign(At(n), 0.0f);
    out.High.assign(At(n), 0.0f);
    for (int32_t k = 0; k < n; ++k) {
      for (int64_t e = 0; e < count; ++e) {
        const float x = f[At(e * n + k)];
        if (e == 0 || x < out.Low[At(k)]) out.Low[At(k)] = x;
        if (e == 0 || x > out.High[At(k)]) out.High[At(k)] = x;
      }
    }
    for (int64_t e = 0; e < count; ++e) {
      for (int32_t k = 0; k < n; ++k) {
        const float x = f[At(e * n + k)];
        const double low = out.Low[At(k)], high = out.High[At(k)];
        int64_t best = 0;
        if (high > low) {
          const int64_t near =
              std::clamp<int64_t>(std::llround((x - low) / (high - low) * static_cast<double>(largest)), 0, largest);
          // The nearest grid value after rounding to float may be a neighbour's.
          best = near;
          for (int64_t c : {near - 1, near + 1}) {
            if (c < 0 || c > largest) continue;
            if (std::fabs(GridValue(out.Low[At(k)], out.High[At(k)], bits, c) - x) <
                std::fabs(GridValue(out.Low[At(k)], out.High[At(k)], bits, best) - x))
              best = c;
          }
        }
        out.Ints[At(e * n + k)] = best;
      }
      Dequantize(out, n, e, out.Ints.data() + e * n, values.data());
    }
  } else {
    const int64_t half = (int64_t{1} << (bits - 1)) - 1;
    for (int64_t e = 0; e < count; ++e) {
      const double x = f[At(e * 3)], y = f[At(e * 3 + 1)], z = f[At(e * 3 + 2)];
      const double length = std::sqrt(x * x + y * y + z * z);
      if (!(length > 0) || !std::isfinite(length)) {
        why = "a normal of no direction";
        return false;
      }
      const double sum = std::fabs(x) + std::fabs(y) + std::fabs(z);
      double u = x / sum, v = y / sum;
      if (z < 0) {
        const double fu = u, fv = v;
        u = (1.0 - std::fabs(fv)) * (fu >= 0 ? 1.0 : -1.0);
        v = (1.0 - std::fabs(fu)) * (fv >= 0 ? 1.0 : -1.0);
      }
      const int64_t fu = std::clamp<int64_t>(static_cast<int64_t>(std::floor(u * half)) + half, 0, largest);
      const int64_t fv = std::clamp<int64_t>(static_cast<int64_t>(std::floor(v * half)) + half, 0, largest);
      // Of the four grid points around, the one closest in angle.
      double bestDot = -2;
      int64_t best[3] = {fu, fv, 0};  // three: the compiler cannot tell Dequantize reads two
      for (int64_t cu : {fu, std::min(fu + 1, largest)}) {
        for (int64_t cv : {fv, std::min(fv + 1, largest)}) {
          float m[3];
          OctahedralNormal(cu, cv, bits, m);
          const double dot = (m[0] * x + m[1] * y + m[2] * z) / length;
          if (dot > bestDot) {
            bestDot = dot;
            best[0] = cu;
            best[1] = cv;
          }
        }
      }
      out.Ints[At(e * 2)] = best[0];
      out.Ints[At(e * 2 + 1)] = best[1];
      Dequantize(out, 3, e, best, values.data());
    }
  }
  a.Values = std::move(values);
  q = std::move(out);
  return true;
}

Status PlaceOnTable(const MeshAttribute& meta, std::span<const uint8_t> values, std::span<const int32_t> cornerElement,
                    std::span<const int32_t> vertexElement, const CornerTable& table, MeshAttribute& out) {
  return Guarded([&]() -> Status {
    if (!ValidType(static_cast<uint8_t>(meta.Type)) || meta.Components < 1 ||
        meta.Components > kMaxAttributeComponents || meta.Name.size() > kMaxAttributeName)
      return Refuse("an attribute type, component count or name the binary form cannot hold");
    const int64_t size = meta.ElementSize();
    const int64_t count = static_cast<int64_t>(values.size()) / size;
    if (static_cast<int64_t>(values.size()) != count * size) return Refuse("values are not whole elements");
    if (cornerElement.size() != table.Vertices.size()) return Refuse("not one element per corner");
    if (!vertexElement.empty() && vertexElement.size() != table.Positions.size())
      return Refuse("not one element per vertex");
    for (int32_t e : cornerElement)
      if (e < -1 || e >= count) return Refuse("an element index out of range");
    for (int32_t e : vertexElement)
      if (e < -1 || e >= count) return Refuse("an element index out of range");
    Rings rings;
    if (!BuildRings(table, rings)) return Refuse("a corner names no vertex");
    const size_t vertices = table.Positions.size();
    const std::vector<uint8_t> zeros(At(size), 0);
    // Element -2: zeros, for a vertex without corners and without a value.
    auto bytesOf = [&](int32_t e) { return e == -2 ? zeros.data() : values.data() + e * size; };
    // Per vertex its distinct elements (by their bytes) in order of first
    // use, and per corner its place among them.
    std::vector<int32_t> local(table.Vertices.size(), -1);
    std::vector<std::vector<int32_t>> distinct(vertices);
    bool perVertex = true;
    for (size_t v = 0; v < vertices; ++v) {
      std::vector<int32_t>& d = distinct[v];
      bool absent = false;
      for (int32_t i = rings.Start[v]; i < rings.Start[v + 1]; ++i) {
        const int32_t c = rings.Corners[At(i)];
        const int32_t e = cornerElement[At(c)];
        if (e < 0) {
          absent = true;
          continue;
        }
        size_t j = 0;
        while (j < d.size() && std::memcmp(bytesOf(d[j]), bytesOf(e), At(size)) != 0) ++j;
        if (j == d.size()) d.push_back(e);
        local[At(c)] = static_cast<int32_t>(j);
      }
      if (rings.Start[v] == rings.Start[v + 1])
        d.push_back(!vertexElement.empty() && vertexElement[v] >= 0 ? vertexElement[v] : -2);
      if (d.size() > 1 || (absent && !d.empty())) perVertex = false;
    }
    out = MeshAttribute{};
    out.Name = meta.Name;
    out.Type = meta.Type;
    out.Components = meta.Components;
    out.Normalized = meta.Normalized;
    if (perVertex) {
      out.Values.assign(At(static_cast<int64_t>(vertices) * size), 0);
      for (size_t v = 0; v < vertices; ++v) {
        if (!distinct[v].empty()) std::memcpy(out.Values.data() + v * At(size), bytesOf(distinct[v][0]), At(size));
      }
      return Status{};
    }
    std::vector<int64_t> base(vertices + 1, 0);
    for (size_t v = 0; v < vertices; ++v) base[v + 1] = base[v] + static_cast<int64_t>(distinct[v].size());
    if (base[vertices] > INT32_MAX) return Refuse("too many elements");
    out.Values.resize(At(base[vertices] * size));
    for (size_t v = 0; v < vertices; ++v) {
      for (size_t j = 0; j < distinct[v].size(); ++j)
        std::memcpy(out.Values.data() + (base[v] + static_cast<int64_t>(j)) * size, bytesOf(distinct[v][j]), At(size));
    }
    out.CornerIndex.assign(table.Vertices.size(), -1);
    for (size_t c = 0; c < table.Vertices.size(); ++c) {
      if (local[c] >= 0) out.CornerIndex[c] = static_cast<int32_t>(base[At(table.Vertices[c])] + local[c]);
    }
    return Status{};
  });
}

Status EncodeAttributes(std::span<const MeshAttribute> attributes, const CornerTable& table,
                        std::vector<uint8_t>& payload, int predictor, std::span<const Quantized> quantized) {
  return Guarded([&]() -> Status {
    Rings rings;
    if (!BuildRings(table, rings)) return Refuse("a corner names no vertex");
    if (!quantized.empty() && quantized.size() != attributes.size()) return Refuse("not one quantization each");
    payload.clear();
    PutVarint(payload, attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i) {
      const MeshAttribute& a = attributes[i];
      if (!InDecodedForm(a, table, rings)) return Refuse("attribute '" + a.Name + "' is not in its decoded form");
      const Quantized* q = !quantized.empty() && quantized[i].Bits > 0 ? &quantized[i] : nullptr;
      if (q != nullptr &&
          (a.Type != AttributeType::Float32 || q->Ints.size() != At(a.Count() * IntsPerElement(*q, a.Components)) ||
           (q->Scheme == kQuantizeOctahedral ? a.Components != 3 : q->Low.size() != At(a.Components))))
        return Refuse("attribute '" + a.Name + "' does not match its quantization");
      PutAttribute(a, table, rings, payload, predictor, q);
    }
    return Status{};
  });
}

Status AddAttributes(BinaryEncodingBytes& bytes, std::span<const MeshAttribute> attributes, const CornerTable& table,
                     std::span<const Quantized> quantized) {
  if (attributes.empty()) return Status{};
  std::vector<uint8_t> payload;
  if (Status status = EncodeAttributes(attributes, table, payload, -1, quantized); !status.Ok()) return status;
  return Guarded([&] {
    std::vector<uint8_t>& file = bytes.Vertices;
    if (file.size() < 14) Fail(ErrorCode::InvalidArgument, "no vertices file to add attributes to");
    PutSection(file, kSectionAttributes, payload);
    file[5] = std::max(file[5], kAttributesMinor);
    SealBinaryFiles(bytes);
  });
}

Status DecodeAttributesOf(const std::vector<uint8_t>& vertices, const CornerTable& table,
                          std::vector<MeshAttribute>& attributes, const std::string& path, int threads) {
  attributes.clear();
  return Guarded([&]() -> Status {
    BinaryHeader header;
    std::vector<Section> sections;
    if (Status status = ReadSections(vertices, 'V', path, header, sections, {1, kSectionAttributes}); !status.Ok())
      return status;
    const Section* section = FindSection(sections, kSectionAttributes);
    if (section == nullptr) return Status{};
    const FilePart part{path, section->offset};
    Rings rings;
    if (!BuildRings(table, rings)) return part.Invalid(0, "the table's corners name vertices it does not hold");
    AttributeReader reader(section->payload, part, table, rings, threads);
    Status status = reader.Read(attributes);
    if (!status.Ok()) attributes.clear();
    return status;
  });
}

std::vector<std::string> AttributeNamesOf(const std::vector<uint8_t>& vertices) {
  std::vector<std::string> names;
  BinaryHeader header;
  std::vector<Section> sections;
  if (!ReadSections(vertices, 'V', kVerticesName, header, sections, {1, kSectionAttributes}).Ok()) return names;
  const Section* section = FindSection(sections, kSectionAttributes);
  if (section == nullptr) return names;
  const uint8_t* data = section->payload.data();
  const size_t size = section->payload.size();
  size_t p = 0;
  uint64_t count = 0, length = 0, elements = 0;
  if (!GetVarint(data, size, p, count)) return names;
  for (uint64_t i = 0; i < count && i < size; ++i) {
    if (!GetVarint(data, size, p, length) || length > size - p) return names;
    std::string name(reinterpret_cast<const char*>(data + p), static_cast<size_t>(length));
    p += static_cast<size_t>(length);
    if (size - p < 4) return names;
    const uint8_t components = data[p + 1];
    const bool quantized = data[p + 2] == kFlagQuantized;
    p += 4;
    if (quantized) {
      if (size - p < 2) return names;
      const size_t box = data[p] == kQuantizeGrid ? size_t{components} * 8 : 0;
      p += 2;
      if (size - p < box) return names;
      p += box;
    }
    if (!GetVarint(data, size, p, elements) || size - p < 5) return names;
    const bool fixed = IsFixed(data[p]);
    p += 1;
    const uint32_t coded = GetU32(data + p);
    p += 4;
    if (coded > size - p) return names;
    p += coded;
    if (size - p < 4) return names;
    const uint32_t plain = GetU32(data + p);
    p += 4;
    if (plain > size - p) return names;
    p += plain;
    if (fixed) {
      if (size - p < 4) return names;
      const uint32_t tables = GetU32(data + p);
      p += 4;
      if (tables > size - p) return names;
      p += tables;
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tavrelon::binary

namespace tavrelon {

Status DecodeBinaryAttributes(const BinaryEncodingBytes& bytes, const CornerTable& table,
                              std::vector<MeshAttribute>& attributes) {
  return binary::DecodeAttributesOf(bytes.Vertices, table, attributes, binary::kVerticesName);
}

Status DecodeBinaryAttributes(const BinaryEncodingBytes& bytes, const CornerTable& table,
                              std::vector<MeshAttribute>& attributes, const RunOptions& options) {
  return binary::DecodeAttributesOf(bytes.Vertices, table, attributes, binary::kVerticesName,
                                    options.UseSecondThread ? 2 : 1);
}

}  // namespace tavrelon
