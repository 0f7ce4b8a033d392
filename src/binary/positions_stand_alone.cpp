/*
 * Turns positions into entropy-coded symbols plus plain bits, and back. The encoder goes forward
 * once to choose symbols, count them per context and gather the plain bits, then backward to feed
 * the symbols to the rANS coder with tables made from those counts. The decoder goes forward once
 * and lets StreamsEnd judge whether both streams were used up. Both sides keep the last grid value
 * and last symbol of each axis, start them at zero and must update them alike, or later values on
 * that axis come out wrong.
 */
#include "binary/positions_stand_alone.h"

#include <type_traits>

#include "binary/container.h"
#include "binary/range_coder.h"
#include "binary/rans.h"

namespace tavrelon::binary {

namespace {

// The first number past the bit lengths 0 to 64, so it cannot clash with a residual's symbol.
constexpr int kOffGrid = 65;
constexpr size_t kStandAloneSymbols = 66;
constexpr size_t kStandAloneContexts = 3 * 16;
// Bit lengths pair up, and everything from 30 on, kOffGrid included, shares bucket 15. Axis 1
// after symbol 7 gives 16 + 3 = 19.
inline size_t StandAloneContext(int axis, int previous) {
  return static_cast<size_t>(axis * 16 + std::min(previous / 2, 15));
}

}  // namespace

void EncodeStandAlone(const Point3* positions, int64_t count, const Axis (&axes)[3], const Decimals (&decimals)[3],
                      std::vector<uint8_t>& out, double* maxError, const uint8_t* unseen) {
  std::vector<uint8_t> symbols(static_cast<size_t>(3 * count));
  std::vector<std::vector<uint64_t>> counts(kStandAloneContexts, std::vector<uint64_t>(kStandAloneSymbols, 0));
  // Held apart because these bits arise in the forward pass but go out after the rANS stream.
  std::vector<uint8_t> plain;
  BitWriter raw(plain);
  int64_t previousValue[3] = {0, 0, 0};
  int previousSymbol[3] = {0, 0, 0};
  double worst = 0;
  for (int64_t v = 0; v < count; ++v) {
    for (int i = 0; i < 3; ++i) {
      const Axis& axis = axes[i];
      const float x = Coordinate(positions[v], i);
      float back;
      // Decided per axis: a repeat has residual 0, hence symbol 0 and no plain bits. ValueOf is
      // asked first because the decoder refuses a value it rejects.
      const bool repeat = unseen != nullptr && unseen[v] && axis.ValueOf(previousValue[i], back);
      const int64_t value = repeat ? previousValue[i] : GridValue(axis, decimals[i], v, x);
      // A repeat skips CodedOnGrid, so its distance from x never enters maxError.
      const bool exact = repeat || CodedOnGrid(axis, value, x, worst);
      int symbol = kOffGrid;
      if (!exact) {
        raw.Put(Bits(x), 32);
      } else {
        const uint64_t u = ZigZag(value - previousValue[i]);
        symbol = BitLength(u);
        // The leading one is implied by the symbol: u = 5 (binary 101) gives symbol 3 and the
        // plain bits 01. Symbols 0 and 1 write none.
        PutPlainBits(raw, u, symbol - 1);
      }
      symbols[static_cast<size_t>(3 * v + i)] = static_cast<uint8_t>(symbol);
      ++counts[StandAloneContext(i, previousSymbol[i])][static_cast<size_t>(symbol)];
      previousSymbol[i] = symbol;
      // Also kept after an off-grid value, where the decoder takes axis.GridOf(x); the two must
      // agree.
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
  // rANS gives symbols back in the reverse of the order they were put, so the last goes first. The
  // context comes from j - 3, the same axis one vertex earlier, or 0 for the first vertex, as in
  // the counting pass.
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

Status StreamsEnd(const RansDecoder& rans, const BitReader& raw, size_t p, size_t coded, size_t size,
                  const FilePart& part) {
  if (rans.ExactlyConsumed() && raw.ExactlyConsumed()) return Status{};
  // The byte blamed is the bad start, else the plain reader's place if the rANS stream ended
  // exactly, else the rANS reader's: p = 100, coded = 40 and 4 bytes left give 136.
  return part.Invalid(rans.BadStart()          ? p
                      : rans.ExactlyConsumed() ? size - raw.Remaining()
                                               : p + (coded - rans.Remaining()),
                      rans.BadStart()                      ? "the positions' first coder state is out of range"
                      : rans.Failed() || raw.Overrun() > 0 ? "coded positions run past the end or use an empty table"
                                                           : "coded positions end before the section does");
}

Status DecodeStandAlone(const uint8_t* data, size_t size, size_t p, int64_t count, const Axis (&axes)[3],
                        Point3* positions, const FilePart& part) {
  std::vector<RansTable> tables;
  if (!ReadRansRows(data, size, p, kStandAloneContexts, kStandAloneSymbols, tables)) {
    return part.Invalid(p, "bad length table");
  }
  const std::vector<uint32_t> slots = MakeRansSlots(tables);
  uint32_t coded = 0;
  if (Status status = ReadCodedSize(data, size, p, coded, part); !status.Ok()) return status;
  // Plain bits carry no size of their own and take all that follows the stream, so coded must not
  // exceed size - p.
  const size_t plainAt = p + coded;
  RansDecoder rans(data + p, coded, 3);
  BitReader raw(data + plainAt, size - plainAt);
  // Each axis's chain (its coder state, symbol and value) is held in locals
  // and stepped with a constant axis, so the three chains run side by side
  // in registers.
  uint32_t state[3] = {rans.Lane(0), rans.Lane(1), rans.Lane(2)};
  int64_t previousValue[3] = {0, 0, 0};
  int previousSymbol[3] = {0, 0, 0};
  const char* why = nullptr;
  const auto step = [&](auto axisIndex, Point3& position) {
    constexpr int i = decltype(axisIndex)::value;
    const Axis& axis = axes[i];
    // Each context owns a run of kRansTotal slots, laid end to end in the order the rows were
    // read.
    const int symbol = rans.GetWith(state[i], slots.data() + StandAloneContext(i, previousSymbol[i]) * kRansTotal);
    previousSymbol[i] = symbol;
    float x = 0;
    if (symbol == kOffGrid) [[unlikely]] {
      if (axis.mode == AxisMode::FloatBits) {
        why = "an off-grid value on a float-bits axis";
        return false;
      }
      x = FromBits(static_cast<uint32_t>(raw.Get(32)));
      previousValue[i] = axis.GridOf(x);
    } else {
      // Starting from 1 restores the implied leading one: symbol 3 with bits 01 gives 101, or 5.
      // Symbol 0 has no leading one and needs its own case.
      const uint64_t u = symbol == 0 ? 0 : GetPlainBits(raw, 1, symbol - 1);
      // Added unsigned because a malformed residual may overflow, which is undefined for signed
      // integers; ValueOf then judges the wrapped result.
      const int64_t value =
          static_cast<int64_t>(static_cast<uint64_t>(previousValue[i]) + static_cast<uint64_t>(UnZigZag(u)));
      if (!axis.ValueOf(value, x)) [[unlikely]] {
        why = "coordinate off its grid";
        return false;
      }
      previousValue[i] = value;
    }
    Coordinate(position, i) = x;
    return true;
  };
  // The axes must go in the order 0, 1, 2, since their plain bits are interleaved in one stream.
  // Running out of plain bits does not stop the loop: zeros are read and StreamsEnd reports it.
  for (int64_t v = 0; v < count; ++v) {
    if (!step(std::integral_constant<int, 0>{}, positions[v]) ||
        !step(std::integral_constant<int, 1>{}, positions[v]) ||
        !step(std::integral_constant<int, 2>{}, positions[v])) {
      return part.Invalid(plainAt, why);
    }
  }
  // The loop advanced only the local copies, so they go back before StreamsEnd questions the
  // decoder.
  for (int i = 0; i < 3; ++i) rans.SetLane(i, state[i]);
  return StreamsEnd(rans, raw, p, coded, size, part);
}

}  // namespace tavrelon::binary
