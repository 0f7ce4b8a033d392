/*
 * Codes vertex positions as residuals against predictions from vertices already coded, and decodes
 * them. Vertices go in index order, three axes each; a residual's length and top bits go to the
 * range coder, its lower bits to a plain stream kept apart. The decoder repeats the encoder's
 * predictions, so the grid values, the models and previousLength must change alike on both sides,
 * in the same order. A change to one loop needs its mirror in the other.
 */
#include "binary/positions_adaptive.h"

#include <memory>

#include "binary/container.h"
#include "binary/positions_predict.h"
#include "binary/range_coder.h"

namespace tavrelon::binary {

namespace {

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
  // By axis, by bit length, then by place: 0 for the first bit below the leading one, 1 or 2 for
  // the second, depending on whether the first was 0 or 1.
  BitModel high[3][65][3];
  BitModel offGrid[3];
  BitModel aligned[3];
};

inline int LengthContext(int axis, int terms, int previousLength) {
  // Axis 1 with 2 terms after a length of 9 gives (4 + 2) * 16 + 9 = 105. The caps keep the
  // largest, 191, inside kLengthContexts.
  return (axis * 4 + std::min(terms, 3)) * 16 + std::min(previousLength, 15);
}

// For 45, binary 101101, the length 6 is coded, then the bits 0 and 1 with their models, and the
// last three bits, 101, go plain. Lengths 0 and 1 need nothing more.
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
  // Starts as the leading one, which is not sent. For 45 it grows to 2, then 5, and the three
  // plain bits complete it.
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

}  // namespace

void EncodeAdaptive(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                    int64_t triangles, const PositionsChoice& choice, std::vector<uint8_t>& out, double* maxError,
                    const uint8_t* unseen) {
  const std::vector<int32_t>& intro = choice.intro;
  const std::vector<Neighbours>& neighbours = choice.neighbours;
  const int maxTerms = choice.maxTerms;
  const Axis(&axes)[3] = choice.axes;
  const Decimals(&decimals)[3] = choice.decimals;
  double worst = 0;
  // Written for every vertex before any later one reads them.
  std::unique_ptr<int64_t[]> grids[3];
  for (auto& g : grids) g.reset(new int64_t[static_cast<size_t>(count)]);
  auto models = std::make_unique<Models>();
  // The range-coded stream's size, the stream, then the plain bits.
  const size_t sizeAt = out.size();
  // Holds the place of the stream's size, unknown until rc, which appends to out, has finished.
  PutU32(out, 0);
  std::vector<uint8_t> plain;
  RangeEncoder rc(out);
  BitWriter raw(plain);
  int previousLength = 0;
  for (int64_t v = 0; v < count; ++v) {
    Neighbours gathered;
    if (neighbours.empty()) {
      // The choice gathers neighbours just when it estimates decimal grids; otherwise they are
      // gathered here, vertex by vertex.
      Gather(static_cast<int32_t>(v), intro[static_cast<size_t>(v)], vertex, opposite, 3 * triangles, maxTerms,
             gathered);
    }
    const Neighbours& n = neighbours.empty() ? gathered : neighbours[static_cast<size_t>(v)];
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      if (unseen != nullptr && unseen[v]) {
        // Residual 0 in whole steps: the value the decoder then holds, and
        // predicts later vertices from, is the prediction rounded to its
        // step, on the grid.
        const int64_t predicted = Predict(n, static_cast<int32_t>(v), grids[i].get());
        const Residual r{StepAt(predicted, axis.significant), true, 0};
        const int64_t value = ValueOf(r, predicted);
        float back;
        // When the rounded prediction is not a value of the axis, nothing has been coded yet and
        // the vertex falls through to the ordinary coding. A vertex coded here skips CodedOnGrid,
        // so its change does not count in maxError.
        if (axis.ValueOf(value, back)) {
          if (axis.mode != AxisMode::FloatBits) rc.Encode(models->offGrid[i], 0);
          grids[i][static_cast<size_t>(v)] = value;
          if (r.step > 1) rc.Encode(models->aligned[i], 0);
          PutResidual(rc, raw, *models, i, LengthContext(i, n.terms, previousLength), 0);
          previousLength = 0;
          continue;
        }
      }
      const float x = Coordinate(positions[v], i);
      const int64_t value = GridValue(axis, decimals[i], v, x);
      if (axis.mode != AxisMode::FloatBits) {
        const bool exact = CodedOnGrid(axis, value, x, worst);
        rc.Encode(models->offGrid[i], exact ? 0 : 1);
        // The float goes whole into the plain bits. Its grid value is still stored, as later
        // vertices predict from it, and previousLength stays as it was; the decoder does both the
        // same way.
        if (!exact) {
          raw.Put(Bits(x), 32);
          grids[i][static_cast<size_t>(v)] = value;
          continue;
        }
      }
      grids[i][static_cast<size_t>(v)] = value;
      const Residual r = ResidualOf(value, Predict(n, static_cast<int32_t>(v), grids[i].get()), axis.significant);
      // The flag is sent just for steps above 1. The decoder derives the step from its own
      // prediction, so it knows whether a flag follows.
      if (r.step > 1) rc.Encode(models->aligned[i], r.aligned ? 0 : 1);
      const uint64_t residual = ZigZag(r.value);
      PutResidual(rc, raw, *models, i, LengthContext(i, n.terms, previousLength), residual);
      previousLength = BitLength(residual);
    }
  }
  rc.Finish();
  raw.Finish();
  // Measured after Finish, which may still add bytes, and before the plain bits are appended. The
  // size is stored low byte first: 300 becomes 44, 1, 0, 0.
  const uint32_t coded = static_cast<uint32_t>(out.size() - sizeAt - 4);
  for (int i = 0; i < 4; ++i) out[sizeAt + static_cast<size_t>(i)] = static_cast<uint8_t>(coded >> (8 * i));
  out.insert(out.end(), plain.begin(), plain.end());
  if (maxError != nullptr) *maxError = worst;
}

Status DecodeAdaptive(const uint8_t* data, size_t size, size_t p, int64_t count, const int32_t* vertex,
                      const int32_t* opposite, int64_t triangles, int maxTerms, const Axis (&axes)[3],
                      Point3* positions, const FilePart& part) {
  // Rebuilt from the connectivity, so nothing about it is stored.
  const std::vector<int32_t> intro = IntroCorners(count, vertex, triangles);
  // A float-bits axis reads its integers back from the decoded floats; the
  // grids of the others take 8 bytes per vertex.
  std::vector<int64_t> grids[3];
  for (int i = 0; i < 3; ++i) {
    if (axes[i].mode != AxisMode::FloatBits) grids[i].resize(static_cast<size_t>(count));
  }
  auto models = std::make_unique<Models>();
  uint32_t coded = 0;
  if (Status status = ReadCodedSize(data, size, p, coded, part); !status.Ok()) return status;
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
        // A float-bits axis has no grid, so its prediction takes the keys of the floats already
        // decoded.
        const int64_t pred = axis.mode == AxisMode::FloatBits
                                 ? PredictWith(n, static_cast<int32_t>(v),
                                               [&](int32_t u) { return KeyOf(Bits(Coordinate(positions[u], i))); })
                                 : Predict(n, static_cast<int32_t>(v), grids[i].data());
        Residual r;
        r.step = StepAt(pred, axis.significant);
        if (r.step > 1) r.aligned = rc.Decode(models->aligned[i]) == 0;
        // previousLength is both read and replaced here: the context is computed from the old
        // length before the call writes the new one.
        r.value = UnZigZag(GetResidual(rc, raw, *models, i, LengthContext(i, n.terms, previousLength), previousLength));
        const int64_t value = ValueOf(r, pred);
        // A damaged residual can lead to an integer that no coordinate of the axis has. Positions
        // decoded before a failure stay written.
        if (!axis.ValueOf(value, x)) {
          return part.Invalid(p + (coded - rc.Remaining()), "coordinate off its grid");
        }
        if (axis.mode != AxisMode::FloatBits) grids[i][static_cast<size_t>(v)] = value;
      }
      Coordinate(positions[v], i) = x;
    }
    // Tested once per vertex, so a stream that ends early stops the loop there instead of running
    // through the whole count.
    if (rc.Overrun() > 0 || raw.Overrun() > 0) {
      return part.Invalid(rc.Overrun() > 0 ? plainAt : size,
                          "coded positions run past the end or hold an impossible value");
    }
  }
  // Leftover data in either stream is refused too, and the offset points into the one that was not
  // used up.
  if (!rc.ExactlyConsumed() || !raw.ExactlyConsumed()) {
    return part.Invalid(rc.ExactlyConsumed() ? size - raw.Remaining() : p + (coded - rc.Remaining()),
                        "coded positions end before the section does");
  }
  return Status{};
}

}  // namespace tavrelon::binary
