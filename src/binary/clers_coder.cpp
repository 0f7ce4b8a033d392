#include "clers_coder.h"

namespace tavrelon::binary {

namespace {

constexpr int32_t kFanCap = 4;
constexpr uint32_t kContexts = kFanCap * kFanCap * 16;

uint32_t Bit(RangeEncoder& coder, BitModel& m, uint32_t bit) {
  coder.Encode(m, bit);
  return bit;
}
uint32_t Bit(RangeDecoder& coder, BitModel& m, uint32_t) { return coder.Decode(m); }

// The free border corner that the BORDER_TO_ZIP edge opposite x will be
// zipped to: the far border edge about the vertex the seam closes, reached by
// turning the same way; -1 when a few steps do not reach it.
template <bool kNext>
int32_t SeamPartner(int32_t x, const int32_t* opposite) {
  int32_t a = kNext ? NextCorner(x) : PrevCorner(x);
  for (int i = 0; i < 8; ++i) {
    const int32_t y = kNext ? NextCorner(a) : PrevCorner(a);
    const int32_t o = opposite[y];
    if (o == BORDER_FREE) return y;
    if (o < 0) return -1;
    a = kNext ? NextCorner(o) : PrevCorner(o);
  }
  return -1;
}

// Triangles decoded so far about the vertex of corner a, turning away from the
// gate (`kNext` says which way) and across edges still waiting for their zip,
// at most kFanCap; `end` gets the marker that ended the walk (0 at the cap).
template <bool kNext>
int32_t FanSize(int32_t a, const int32_t* opposite, uint32_t& end) {
  int32_t count = 1;
  for (; count < kFanCap; ++count) {
    const int32_t x = kNext ? NextCorner(a) : PrevCorner(a);
    int32_t o = opposite[x];
    if (o == BORDER_TO_ZIP) o = SeamPartner<kNext>(x, opposite);
    if (o < 0) {
      end = static_cast<uint32_t>(-o);
      return count;
    }
    a = kNext ? NextCorner(o) : PrevCorner(o);
  }
  end = 0;
  return count;
}

}  // namespace

int SymbolCode(char letter) {
  switch (letter) {
    case 'C': return kSymbolC;
    case 'R': return kSymbolR;
    case 'L': return kSymbolL;
    case 'S': return kSymbolS;
    case 'E': return kSymbolE;
    default: return -1;
  }
}

ClersModel::ClersModel() : models_(kContexts * 125 * 4) {}

uint32_t ClersModel::Context(int32_t gate, const int32_t* opposite) const {
  uint32_t endRight = 0, endLeft = 0;
  // The R side turns about the gate's next corner, the L side about its previous one.
  const int32_t right = FanSize<true>(NextCorner(gate), opposite, endRight);
  const int32_t left = FanSize<false>(PrevCorner(gate), opposite, endLeft);
  return ((static_cast<uint32_t>(right - 1) * kFanCap + static_cast<uint32_t>(left - 1)) * 4 + (endRight & 3)) * 4 +
         (endLeft & 3);
}

template <class Coder>
int ClersModel::Code(Coder& coder, uint32_t context, int symbol) {
  BitModel* m = &models_[(context * 125 + history_) * 4];
  int s;
  if (!Bit(coder, m[0], symbol != kSymbolC)) s = kSymbolC;
  else if (!Bit(coder, m[1], symbol != kSymbolR)) s = kSymbolR;
  else if (!Bit(coder, m[2], symbol != kSymbolL)) s = kSymbolL;
  else s = Bit(coder, m[3], symbol != kSymbolS) ? kSymbolE : kSymbolS;
  Push(s);
  return s;
}

template int ClersModel::Code(RangeEncoder&, uint32_t, int);
template int ClersModel::Code(RangeDecoder&, uint32_t, int);

ClersEncoder::ClersEncoder(const char* symbols, size_t count, std::vector<uint8_t>& out)
    : symbols_(symbols), count_(count), coder_(out) {}

bool ClersEncoder::Next(char& symbol, int32_t gate, const int32_t*, const int32_t* opposite) {
  if (next_ >= count_) return false;
  symbol = symbols_[next_++];
  const int code = SymbolCode(symbol);
  if (code < 0) {
    invalid_ = true;
    return false;
  }
  model_.Code(coder_, model_.Context(gate, opposite), code);
  return true;
}

ClersDecoder::ClersDecoder(const uint8_t* coded, size_t size, int64_t count, const uint8_t* tail, int64_t tailCount)
    : coder_(coded, size), count_(count), tail_(tail), tailCount_(tailCount) {}

void ClersDecoder::Fail() { throw DecodeError("Invalid clers file\n"); }

}  // namespace tavrelon::binary
