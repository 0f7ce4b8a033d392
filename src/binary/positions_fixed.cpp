#include "binary/positions_fixed.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "binary/positions_predict.h"
#include "binary/positions_stand_alone.h"
#include "binary/range_coder.h"
#include "binary/rans.h"

namespace tavrelon::binary {

namespace {

// A residual's zigzag value u is a bucket: u itself below 2, else its bit
// length and the bit below the leading one (the two that carry most of the
// information), the len - 2 bits below those plain. Grid integers stay
// within 2^52, so a residual's length stays within 56.
constexpr int kMaxLength = 56;
constexpr int kBuckets = 2 * kMaxLength;
constexpr int kOffGridSymbol = kBuckets;
constexpr int kUnalignedSymbol = kBuckets + 1;
constexpr size_t kFixedSymbols = kBuckets + 2;
// A symbol's class for the contexts of the symbols after it: the residual's
// length, or this for an off-grid value.
constexpr int kOffGridClass = kMaxLength + 1;
constexpr int kClassValues = kOffGridClass + 1;
constexpr int kMaxContextClasses = 16;

inline int BucketOf(uint64_t u) {
  if (u < 2) return static_cast<int>(u);
  const int len = BitLength(u);
  return 2 * len - 2 + static_cast<int>((u >> (len - 2)) & 1);
}
inline int LengthOfBucket(int bucket) { return bucket < 2 ? bucket : (bucket >> 1) + 1; }

// Which earlier symbols give a symbol its context (the source's low two
// bits): the coordinate coded just before it (0), the same axis of the
// vertex before (1), or the larger class of the same axis of the two
// vertices before (2: a lone short residual after long ones is often noise);
// its class, clamped to [lo, lo + classes), picks one of `classes` rows per
// axis, or with kSharedRows one row set for the three axes (a third of the
// table bytes, which small files feel most). Three more rows, one per axis
// (one when shared), code the residual after an unaligned mark.
constexpr int kSourceKinds = 3;
constexpr int kSharedRows = 4;
struct Layout {
  int lo = 0;
  int classes = 1;
  int source = 0;
  int Kind() const { return source & 3; }
  bool Shared() const { return (source & kSharedRows) != 0; }
  size_t Rows() const { return Shared() ? static_cast<size_t>(classes + 1) : static_cast<size_t>(3 * classes + 3); }
  size_t Row(int axis, int previousClass) const {
    return static_cast<size_t>((Shared() ? 0 : axis * classes) + std::clamp(previousClass - lo, 0, classes - 1));
  }
  size_t UnalignedRow(int axis) const {
    return Shared() ? static_cast<size_t>(classes) : static_cast<size_t>(3 * classes + axis);
  }
};
inline bool ValidSource(int source) { return (source & 3) < kSourceKinds && (source & ~(3 | kSharedRows)) == 0; }

// The context class of a coordinate, from the classes of the coordinate
// coded just before (last) and of its axis in the two vertices before.
inline int ContextClass(int kind, int last, int before, int before2) {
  return kind == 0 ? last : kind == 1 ? before : std::max(before, before2);
}

// One coordinate as coded: its symbol, the residual's bucket after an
// unaligned mark, and its class.
struct Coded {
  uint8_t symbol;
  uint8_t bucket;
  uint8_t cls;
};

// The bytes PutRansRow writes for `f`, counted without writing them.
size_t VarintBytes(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
size_t RowBytes(const std::vector<uint32_t>& f) {
  size_t bytes = 0, m = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == 0) continue;
    ++m;
    bytes += VarintBytes(i) + VarintBytes(f[i]);
  }
  return VarintBytes(m) + bytes;
}

// A symbol's cost in bits at each frequency, the expression RowBits sums,
// computed once: the layout search prices thousands of rows.
struct SymbolCosts {
  double bits[kRansTotal + 1];
  SymbolCosts() {
    bits[0] = 0;
    for (uint32_t f = 1; f <= kRansTotal; ++f) bits[f] = kRansScaleBits - std::log2(static_cast<double>(f));
  }
};

double RowBits(const std::vector<uint64_t>& counts, const std::vector<uint32_t>& f) {
  static const SymbolCosts costs;
  double bits = 0;
  for (size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] > 0) bits += static_cast<double>(counts[s]) * costs.bits[f[s]];
  }
  return bits;
}

// The layout that codes `coded` smallest, tables included, over the
// sources (or `only` when not -1), a few class counts and every start.
Layout ChooseLayout(const std::vector<Coded>& coded, int only) {
  // Only the classes that occur are counted: a class above them has no
  // symbols, so a row's range is clamped to them with the same bits, and a
  // small part (a TMESH may have hundreds) costs in proportion.
  int maxClass = 0;
  for (const Coded& c : coded) maxClass = std::max<int>(maxClass, c.cls);
  const int values = maxClass + 1;
  const size_t perClass = kFixedSymbols;
  Layout best;
  double bestBits = -1;
  // A layout's rows cover ranges of classes: [0, lo + 1), single classes,
  // [lo + L - 1, end), so a row's bits depend on its range alone; each
  // range's are computed once, from prefix sums over the classes:
  // prefix[kind][axis][c][symbol] counts the symbols of classes below c,
  // counted into c + 1 first and summed up after.
  std::vector<uint64_t> prefix(kSourceKinds * 3 * static_cast<size_t>(values + 1) * perClass, 0);
  auto prefixAt = [&](int kind, int axis, int cls) {
    return &prefix[((static_cast<size_t>(kind) * 3 + axis) * static_cast<size_t>(values + 1) + cls) * perClass];
  };
  int before[3] = {}, before2[3] = {};
  int last = 0;
  for (size_t j = 0; j < coded.size(); ++j) {
    const int axis = static_cast<int>(j % 3);
    const Coded& c = coded[j];
    for (int kind = 0; kind < kSourceKinds; ++kind) {
      ++prefixAt(kind, axis, ContextClass(kind, last, before[axis], before2[axis]) + 1)[c.symbol];
    }
    last = c.cls;
    before2[axis] = before[axis];
    before[axis] = c.cls;
  }
  for (int kind = 0; kind < kSourceKinds; ++kind) {
    for (int axis = 0; axis < 3; ++axis) {
      for (int cls = 0; cls < values; ++cls) {
        const uint64_t* below = prefixAt(kind, axis, cls);
        uint64_t* to = prefixAt(kind, axis, cls + 1);
        for (size_t s = 0; s < kFixedSymbols; ++s) to[s] += below[s];
      }
    }
  }
  // The ranges asked for start at 0, end at `values` or hold one class:
  // each kind of range is remembered by its one free end.
  const size_t perMemo = 3 * static_cast<size_t>(values + 1);
  std::vector<double> memo(kSourceKinds * 2 * 3 * perMemo, -1);
  std::vector<uint64_t> row(kFixedSymbols);
  // A range no symbol falls in (classes that occur in another context
  // only) costs its empty row's byte.
  const double emptyRowBits = 8.0 * static_cast<double>(RowBytes(std::vector<uint32_t>(kFixedSymbols, 0)));
  auto rangeBits = [&](int kind, bool shared, int axis, int from, int to) {
    double unremembered = -1;
    const size_t at = ((static_cast<size_t>(kind) * 2 + shared) * 3 + axis) * perMemo;
    double& bits = from == 0        ? memo[at + static_cast<size_t>(to)]
                   : to == values   ? memo[at + static_cast<size_t>(values + 1 + from)]
                   : to == from + 1 ? memo[at + static_cast<size_t>(2 * (values + 1) + from)]
                                    : unremembered;
    if (bits >= 0) return bits;
    std::fill(row.begin(), row.end(), 0);
    uint64_t any = 0;
    for (int a = 0; a < 3; ++a) {
      if (!shared && a != axis) continue;
      const uint64_t* hi = prefixAt(kind, a, to);
      const uint64_t* lo = prefixAt(kind, a, from);
      for (size_t s = 0; s < kFixedSymbols; ++s) {
        row[s] += hi[s] - lo[s];
        any |= row[s];
      }
    }
    if (any == 0) return bits = emptyRowBits;
    const std::vector<uint32_t> f = NormalizeCounts(row);
    bits = RowBits(row, f) + 8.0 * static_cast<double>(RowBytes(f));
    return bits;
  };
  for (int kind = 0; kind < kSourceKinds; ++kind) {
    for (int shared : {0, kSharedRows}) {
      const int source = kind | shared;
      if (only >= 0 && source != only) continue;
      for (int classes : {1, 2, 3, 4, 6, 8, 12, 16}) {
        const int lastLo = classes == 1 ? 0 : std::max(0, maxClass - classes + 1);
        for (int lo = 0; lo <= lastLo; ++lo) {
          double bits = 0;
          for (int axis = 0; axis < (shared ? 1 : 3); ++axis) {
            for (int k = 0; k < classes; ++k) {
              const int from = std::min(k == 0 ? 0 : lo + k, values);
              const int to = k == classes - 1 ? values : std::min(lo + k + 1, values);
              bits += rangeBits(kind, shared != 0, axis, from, to);
            }
          }
          if (bestBits < 0 || bits < bestBits) {
            bestBits = bits;
            best = Layout{lo, classes, source};
          }
        }
      }
    }
  }
  return best;
}

}  // namespace

void EncodeFixed(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                 int64_t triangles, const PositionsChoice& choice, int maxTerms, std::vector<uint8_t>& out,
                 double* maxError, const uint8_t* unseen, int source) {
  const std::vector<int32_t>& intro = choice.intro;
  static const std::vector<Neighbours> none;
  const std::vector<Neighbours>& neighbours = maxTerms == choice.maxTerms ? choice.neighbours : none;
  const Axis(&axes)[3] = choice.axes;
  double worst = 0;
  // Written for every vertex before any later one reads them.
  std::unique_ptr<int64_t[]> grids[3];
  for (auto& g : grids) g.reset(new int64_t[static_cast<size_t>(count)]);
  std::vector<Coded> coded(static_cast<size_t>(3 * count));
  std::vector<uint8_t> plain;
  BitWriter raw(plain);
  // The bucket's symbol and plain bits; true when the residual's length fits.
  auto putResidual = [&](uint64_t u, Coded& c) {
    const int len = BitLength(u);
    if (len > kMaxLength) throw std::length_error("residual past the fixed tables' lengths");
    c.bucket = static_cast<uint8_t>(BucketOf(u));
    c.cls = static_cast<uint8_t>(len);
    if (len > 2) PutPlainBits(raw, u, len - 2);
  };
  for (int64_t v = 0; v < count; ++v) {
    Neighbours gathered;
    if (neighbours.empty()) {
      Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles, maxTerms,
             gathered);
    }
    const Neighbours& n = neighbours.empty() ? gathered : neighbours[static_cast<size_t>(v)];
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      Coded& c = coded[static_cast<size_t>(3 * v + i)];
      const int64_t predicted = Predict(n, static_cast<int32_t>(v), grids[i].get());
      if (unseen != nullptr && unseen[v]) {
        // As the adaptive coding: residual 0 in whole steps where that is a
        // value of the axis.
        const Residual r{StepAt(predicted, axis.significant), true, 0};
        const int64_t value = ValueOf(r, predicted);
        float back;
        if (axis.ValueOf(value, back)) {
          grids[i][static_cast<size_t>(v)] = value;
          putResidual(0, c);
          c.symbol = c.bucket;
          continue;
        }
      }
      const float x = Coordinate(positions[v], i);
      const int64_t value = GridValue(axis, choice.decimals[i], v, x);
      grids[i][static_cast<size_t>(v)] = value;
      if (!CodedOnGrid(axis, value, x, worst)) {
        raw.Put(Bits(x), 32);
        c = Coded{kOffGridSymbol, 0, kOffGridClass};
        continue;
      }
      const Residual r = ResidualOf(value, predicted, axis.significant);
      putResidual(ZigZag(r.value), c);
      c.symbol = r.aligned ? c.bucket : static_cast<uint8_t>(kUnalignedSymbol);
    }
  }
  raw.Finish();
  const Layout layout = ChooseLayout(coded, source);
  out.push_back(static_cast<uint8_t>(layout.lo));
  out.push_back(static_cast<uint8_t>(layout.classes));
  out.push_back(static_cast<uint8_t>(layout.source));
  // Each coordinate's row, counted, then the rows' tables.
  std::vector<uint32_t> rows(coded.size());
  std::vector<std::vector<uint64_t>> counts(layout.Rows(), std::vector<uint64_t>(kFixedSymbols, 0));
  {
    int before[3] = {0, 0, 0}, before2[3] = {0, 0, 0};
    int last = 0;
    for (size_t j = 0; j < coded.size(); ++j) {
      const int axis = static_cast<int>(j % 3);
      const Coded& c = coded[j];
      rows[j] = static_cast<uint32_t>(layout.Row(axis, ContextClass(layout.Kind(), last, before[axis], before2[axis])));
      ++counts[rows[j]][c.symbol];
      if (c.symbol == kUnalignedSymbol) ++counts[layout.UnalignedRow(axis)][c.bucket];
      before2[axis] = before[axis];
      last = before[axis] = c.cls;
    }
  }
  std::vector<RansTable> tables;
  for (const auto& row : counts) {
    const std::vector<uint32_t> f = NormalizeCounts(row);
    PutRansRow(out, f);
    tables.push_back(MakeRansTable(f));
  }
  RansEncoder encoder(3);
  for (size_t j = coded.size(); j-- > 0;) {
    const int axis = static_cast<int>(j % 3);
    const Coded& c = coded[j];
    if (c.symbol == kUnalignedSymbol) encoder.Put(tables[layout.UnalignedRow(axis)], c.bucket, axis);
    encoder.Put(tables[rows[j]], c.symbol, axis);
  }
  const std::vector<uint8_t> stream = encoder.Finish();
  PutU32(out, static_cast<uint32_t>(stream.size()));
  out.insert(out.end(), stream.begin(), stream.end());
  out.insert(out.end(), plain.begin(), plain.end());
  if (maxError != nullptr) *maxError = worst;
}

Status DecodeFixedResiduals(const uint8_t* data, size_t size, size_t p, int64_t count, uint8_t predictor,
                            const Axis (&axes)[3], FixedResiduals& out, const FilePart& part) {
  out.maxTerms = predictor == 5 ? 1 : kMaxTerms;
  for (int i = 0; i < 3; ++i) out.axes[i] = axes[i];
  if (size - p < 3) return part.Invalid(p, "truncated context layout");
  Layout layout;
  layout.lo = data[p];
  layout.classes = data[p + 1];
  layout.source = data[p + 2];
  if (layout.lo >= kClassValues || layout.classes < 1 || layout.classes > kMaxContextClasses ||
      !ValidSource(layout.source)) {
    return part.Invalid(p, "bad context layout");
  }
  p += 3;
  std::vector<RansTable> tables;
  if (!ReadRansRows(data, size, p, layout.Rows(), kFixedSymbols, tables)) return part.Invalid(p, "bad residual table");
  const std::vector<uint32_t> slots = MakeRansSlots(tables);
  // Each axis's rows by the previous class, as slot pointers.
  const uint32_t* rowOf[3][kClassValues];
  const uint32_t* unalignedRow[3];
  for (int i = 0; i < 3; ++i) {
    for (int cls = 0; cls < kClassValues; ++cls) rowOf[i][cls] = slots.data() + layout.Row(i, cls) * kRansTotal;
    unalignedRow[i] = slots.data() + layout.UnalignedRow(i) * kRansTotal;
  }
  uint32_t coded = 0;
  if (Status status = ReadCodedSize(data, size, p, coded, part); !status.Ok()) return status;
  out.streamAt = p;
  const size_t plainAt = p + coded;
  RansDecoder rans(data + p, coded, 3);
  BitReader raw(data + plainAt, size - plainAt);
  out.values.resize(static_cast<size_t>(3 * count));
  out.offGrid.clear();
  out.unaligned.clear();
  int64_t* values = out.values.data();
  uint32_t state[3] = {rans.Lane(0), rans.Lane(1), rans.Lane(2)};
  // Each axis's next context class, set as each class is decoded, so that
  // the lookup waits on nothing but the table.
  int context[3] = {0, 0, 0}, before[3] = {0, 0, 0};
  const int kind = layout.Kind();
  const char* why = nullptr;
  const auto residual = [&](int bucket) -> int64_t {
    if (bucket < 2) return UnZigZag(static_cast<uint64_t>(bucket));
    return UnZigZag(GetPlainBits(raw, static_cast<uint64_t>(2 + (bucket & 1)), (bucket >> 1) - 1));
  };
  const auto step = [&](auto axisIndex, int64_t v) {
    constexpr int i = decltype(axisIndex)::value;
    const int64_t j = 3 * v + i;
    const int symbol = rans.GetWith(state[i], rowOf[i][context[i]]);
    int cls;
    if (symbol < kBuckets) [[likely]] {
      values[j] = residual(symbol);
      cls = LengthOfBucket(symbol);
    } else if (symbol == kOffGridSymbol) {
      if (axes[i].mode == AxisMode::FloatBits) {
        why = "an off-grid value on a float-bits axis";
        return false;
      }
      out.offGrid.emplace_back(j, static_cast<uint32_t>(raw.Get(32)));
      values[j] = 0;
      cls = kOffGridClass;
    } else {
      if (axes[i].mode != AxisMode::Decimal || axes[i].significant == 0) {
        why = "an unaligned residual on an axis without significant digits";
        return false;
      }
      const int bucket = rans.GetWith(state[i], unalignedRow[i]);
      if (bucket >= kBuckets) {
        why = "a mark where an unaligned residual's length belongs";
        return false;
      }
      out.unaligned.push_back(j);
      values[j] = residual(bucket);
      cls = LengthOfBucket(bucket);
    }
    if (kind == 0) {
      context[(i + 1) % 3] = cls;
    } else {
      context[i] = kind == 1 ? cls : std::max(before[i], cls);
      before[i] = cls;
    }
    return true;
  };
  for (int64_t v = 0; v < count; ++v) {
    if (!step(std::integral_constant<int, 0>{}, v) || !step(std::integral_constant<int, 1>{}, v) ||
        !step(std::integral_constant<int, 2>{}, v)) {
      return part.Invalid(p, why);
    }
  }
  for (int i = 0; i < 3; ++i) rans.SetLane(i, state[i]);
  return StreamsEnd(rans, raw, p, coded, size, part);
}

Status FinishFixed(FixedResiduals& residuals, int64_t count, const int32_t* vertex, const int32_t* opposite,
                   int64_t triangles, Point3* positions, const FilePart& part) {
  const std::vector<int32_t> intro = IntroCorners(count, vertex, triangles);
  const int64_t corners = 3 * triangles;
  // Each coordinate's residual becomes its integer in place: predictions
  // read the integers of vertices below v, already done.
  int64_t* g = residuals.values.data();
  const Axis(&axes)[3] = residuals.axes;
  const bool one = residuals.maxTerms == 1;
  auto offGrid = residuals.offGrid.begin();
  auto unaligned = residuals.unaligned.begin();
  const int64_t noMore = 3 * count;
  int64_t nextOff = offGrid == residuals.offGrid.end() ? noMore : offGrid->first;
  int64_t nextUnaligned = unaligned == residuals.unaligned.end() ? noMore : *unaligned;
  Neighbours n;
  for (int64_t v = 0; v < count; ++v) {
    const int32_t v32 = static_cast<int32_t>(v);
    int64_t predicted[3];
    const int32_t c = intro[static_cast<size_t>(v)];
    bool done = false;
    if (one && c >= 0) {
      // The introducing triangle's parallelogram, when it has one, is what
      // the turn about v would find first.
      const int32_t a = vertex[NextOf(c)], b = vertex[PrevOf(c)], oc = opposite[c];
      if (a >= 0 && a < v32 && b >= 0 && b < v32 && oc >= 0 && oc < corners) {
        const int32_t o = vertex[oc];
        if (o >= 0 && o < v32) {
          const int64_t* ga = g + 3 * static_cast<int64_t>(a);
          const int64_t* gb = g + 3 * static_cast<int64_t>(b);
          const int64_t* go = g + 3 * static_cast<int64_t>(o);
          for (int i = 0; i < 3; ++i) predicted[i] = ga[i] + gb[i] - go[i];
          done = true;
        }
      }
    }
    if (!done) {
      Gather(v32, c, vertex, opposite, corners, residuals.maxTerms, n);
      for (int i = 0; i < 3; ++i) {
        predicted[i] = PredictWith(n, v32, [&](int32_t u) { return g[3 * static_cast<int64_t>(u) + i]; });
      }
    }
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      const int64_t j = 3 * v + i;
      float x = 0;
      if (j == nextOff) [[unlikely]] {
        x = FromBits(offGrid->second);
        g[j] = axis.GridOf(x);
        ++offGrid;
        nextOff = offGrid == residuals.offGrid.end() ? noMore : offGrid->first;
      } else {
        int64_t value;
        if (axis.significant == 0 || axis.mode != AxisMode::Decimal) {
          value = static_cast<int64_t>(static_cast<uint64_t>(predicted[i]) + static_cast<uint64_t>(g[j]));
        } else {
          Residual r;
          r.step = StepAt(predicted[i], axis.significant);
          r.aligned = j != nextUnaligned;
          if (!r.aligned) {
            ++unaligned;
            nextUnaligned = unaligned == residuals.unaligned.end() ? noMore : *unaligned;
          }
          r.value = g[j];
          value = ValueOf(r, predicted[i]);
        }
        if (!axis.ValueOf(value, x)) [[unlikely]] {
          return part.Invalid(residuals.streamAt, "coordinate off its grid");
        }
        g[j] = value;
      }
      Coordinate(positions[v], i) = x;
    }
  }
  residuals.values = {};
  return Status{};
}

}  // namespace tavrelon::binary
