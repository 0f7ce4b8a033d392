#include "binary/clers_coder.h"

#include <algorithm>

namespace tavrelon::binary {

namespace {

// Triangle counts of the gate's vertices as the first two models see them
// (0 to kCountCap - 1): finer splits learn too slowly on small meshes.
constexpr uint32_t kCountCap = 6;
constexpr uint32_t kPairs = kCountCap * kCountCap;

uint32_t Bit(RangeEncoder& coder, BitModel& m, uint32_t bit) {
  coder.Encode(m, bit);
  return bit;
}
uint32_t Bit(RangeDecoder& coder, BitModel& m, uint32_t) { return coder.Decode(m); }

// A bit with probability p and no model to update: the encoder's is `bit`.
uint32_t BitP(RangeEncoder& coder, uint32_t p, uint32_t bit) {
  coder.EncodeP(p, bit);
  return bit;
}
uint32_t BitP(RangeDecoder& coder, uint32_t p, uint32_t) { return coder.DecodeP(p); }

// All three models sure of the same bit: coded on model A alone, nothing
// mixed or refined (most decisions of a regular mesh).
inline bool Sure(const BitModel& a, const BitModel& b, const BitModel& c) {
  constexpr uint32_t kSure = 64000, kUnsure = 65536 - kSure;
  return (a.p >= kSure && b.p >= kSure && c.p >= kSure) || (a.p <= kUnsure && b.p <= kUnsure && c.p <= kUnsure);
}

// One decision of the symbol: the three models mixed, then refined.
template <class Coder>
uint32_t Mixed(Coder& coder, BitModel& a, BitModel& b, BitModel& c, Mixer& mixer, Refiner& apm, uint32_t bit) {
  if (Sure(a, b, c)) {
    bit = BitP(coder, a.p, bit);
  } else {
    const int d = mixer.Mix(a, b, c);
    bit = BitP(coder, apm.Refine(d, mixer.p1), bit);
    apm.Update(bit);
    mixer.Update(bit);
  }
  a.Update(bit);
  b.Update(bit);
  c.Update(bit);
  return bit;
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

ClersModel::ClersModel(int32_t prefix, int64_t triangles)
    : ClersLoop(prefix, triangles),
      models_(kPairs * 2 * 5 * 7 * 5 * 4),
      small_(kPairs * 2 * 5 * 7 * 4),
      far_(36 * 7 * 64 * 4),
      apms_(8 * 8 * 7 * 4) {}

ClersLoop::ClersLoop(int32_t prefix, int64_t triangles)
    : triangles_(triangles),
      placeholders_(static_cast<int32_t>(triangles) + 3),
      firstPlaceholder_(static_cast<int32_t>(triangles) + 3),
      lastPlaceholder_(static_cast<int32_t>(2 * triangles + 5)),
      walkBudget_(16 * triangles + (1 << 20)) {
  // A closed mesh has about half as many vertices as triangles.
  const size_t expected = static_cast<size_t>(triangles / 2 + 16);
  right_.reserve(expected);
  left_.reserve(expected);
  count_.reserve(expected);
  // The seed triangle (vertices 0, 2, 1) and its loop, then the fan prefix as
  // the decoder attaches it: C letters about vertex 0 and a closing R.
  const int32_t a = NewVertex(), b = NewVertex(), c = NewVertex();
  lastLabels_[0] = a;
  lastLabels_[1] = c;
  lastLabels_[2] = b;
  CountOf(a) = CountOf(b) = CountOf(c) = 1;
  Link(c, a);
  Link(a, b);
  Link(b, c);
  int32_t gate = 2;
  for (int32_t t = 1; t <= prefix && t < triangles; ++t) {
    const int symbol = t < prefix ? kSymbolC : kSymbolR;
    int32_t left, right;
    GateLabels(gate, left, right);
    Attach(left, right, symbol, kUnknown, 0);
    gate = 3 * t + (symbol == kSymbolC ? 1 : 2);
  }
}

int32_t ClersLoop::NewVertex() {
  if (vertices_ >= firstPlaceholder_) return NewPlaceholder();
  right_.push_back(kUnknown);
  left_.push_back(kUnknown);
  count_.push_back(0);
  return vertices_++;
}

int32_t ClersLoop::NewPlaceholder() {
  // At most one per triangle; the last is reused should that ever run out.
  if (placeholders_ > lastPlaceholder_) return placeholders_ - 1;
  placeholderRight_.push_back(kUnknown);
  placeholderLeft_.push_back(kUnknown);
  placeholderCount_.push_back(0);
  return placeholders_++;
}

void ClersLoop::GateLabels(int32_t gate, int32_t& left, int32_t& right) {
  const int32_t t = TriangleOfCorner(gate);
  if (t == triangle_) {
    const int32_t first = 3 * t;
    left = lastLabels_[PrevOf(gate) - first];
    right = lastLabels_[NextOf(gate) - first];
    return;
  }
  // The decoder resumes the innermost open S; those above it were glued by
  // handle pairs and are done.
  while (!splits_.empty() && splits_.back().triangle != t) splits_.pop_back();
  if (splits_.empty()) {
    left = right = kUnknown;
    loop_ = 0;
    return;
  }
  const Split split = splits_.back();
  splits_.pop_back();
  loop_ = split.loop;
  // The second branch starts on (left, far vertex): the far vertex gets back
  // its old right neighbour, and left links to it.
  left = split.left;
  right = split.tip;
  if (right >= 0) RightOf(right) = split.farRight;
  if (split.farRight >= 0) LeftOf(split.farRight) = right;
  Link(left, right);
}

void ClersLoop::Attach(int32_t left, int32_t right, int symbol, int32_t far, uint32_t reach) {
  const int32_t t = ++triangle_;
  AddTriangle(left);
  AddTriangle(right);
  int32_t tip;
  switch (symbol) {
    case kSymbolC:
      if (loop_ > 0) ++loop_;
      tip = NewVertex();
      Link(left, tip);
      Link(tip, right);
      break;
    case kSymbolR:
      loop_ = loop_ > 3 ? loop_ - 1 : 0;
      tip = Right(right);
      if (tip < 0) tip = NewPlaceholder();
      Link(left, tip);
      break;
    case kSymbolL:
      loop_ = loop_ > 3 ? loop_ - 1 : 0;
      tip = Left(left);
      if (tip < 0) tip = NewPlaceholder();
      Link(tip, right);
      break;
    case kSymbolE:
      loop_ = 0;
      tip = Right(right);
      if (tip < 0) tip = Left(left);
      if (tip < 0) tip = NewPlaceholder();
      break;
    default:
      // S: the first branch runs on the loop from `right` to the far vertex,
      // the second (resumed at corner 3t+2) on the rest, from the far vertex's
      // old right neighbour to `left`.
      tip = far >= 0 ? far : NewPlaceholder();
      {
        // The loop right, ..., far closes the first branch; far, ..., left
        // the second.
        int32_t first = 0, second = 0;
        if (loop_ > 0 && reach > 0) {
          first = static_cast<int32_t>(reach) + 1;
          second = loop_ - static_cast<int32_t>(reach);
          if (second < 3) first = second = 0;
        }
        splits_.push_back(Split{t, tip, left, Right(tip), second});
        loop_ = first;
      }
      Link(tip, right);
      break;
  }
  AddTriangle(tip);
  lastLabels_[0] = tip;
  lastLabels_[1] = left;
  lastLabels_[2] = right;
}

uint32_t ClersLoop::FindReach(int32_t right, int32_t target, int64_t limit) {
  int32_t x = right;
  for (int64_t k = 1; k <= limit && x >= 0; ++k) {
    x = Right(x);
    if (x == target && k >= 2) return static_cast<uint32_t>(k);
  }
  return 0;
}

int32_t ClersLoop::WalkReach(int32_t right, uint32_t reach) {
  walkBudget_ -= reach;
  int32_t far = right;
  for (uint32_t k = 0; k < reach && far >= 0; ++k) far = Right(far);
  return far;
}

template <class Coder>
uint32_t ClersModel::CodeReach(Coder& coder, uint32_t reach, uint32_t context) {
  // 0 (out of reach) or the steps minus one, as a bit length and the bits
  // below the leading one, all adaptive.
  const uint32_t value = reach == 0 ? 0 : reach - 1;
  uint32_t length = 0;
  while (length < 23 && (value >> length) != 0) ++length;
  uint32_t decoded = 0;
  for (uint32_t i = 0;; ++i) {
    const uint32_t more = Bit(coder, reachModels_[i < 2 ? context * 2 + i + 600 : i], i < length ? 1 : 0);
    if (!more || i == 22) {
      decoded = i + more;
      break;
    }
  }
  if (decoded == 0) return 0;
  if (decoded == 1) return 2;
  uint32_t v = 1;
  for (uint32_t i = decoded - 1; i-- > 0;) {
    v = v * 2 + Bit(coder, reachModels_[24 + decoded * 24 + std::min<uint32_t>(i, 23)], (value >> i) & 1);
  }
  return v + 1;
}

template <class Coder>
int ClersModel::Code(Coder& coder, int32_t gate, int symbol, const int32_t* finished) {
  int32_t left, right;
  GateLabels(gate, left, right);
  const int32_t next = Right(right);
  const uint32_t three = next >= 0 && next == Left(left);
  const uint32_t r = Count(right), l = Count(left), q = static_cast<uint32_t>(last_);
  const uint32_t rightOfNext = Count(Right(next)), beforeLeft = Count(Left(left));
  // The loop's length: 0 unknown, 1 for three vertices, ..., 6 for eight or more.
  const uint32_t loop = loop_ > 0 ? std::min<uint32_t>(static_cast<uint32_t>(loop_) - 2, 6) : 0;
  const uint32_t pair = std::min(r, kCountCap - 1) * kCountCap + std::min(l, kCountCap - 1);
  BitModel* a = models_.Block(
      ((((pair * 2 + three) * 5 + q) * 7 + std::min(Count(next), 6u)) * 5 + std::min(beforeLeft, 4u)) * 4);
  BitModel* b = small_.Block((((pair * 2 + three) * 5 + q) * 7 + loop) * 4);
  BitModel* c = far_.Block(
      ((((std::min(rightOfNext, 5u) * 6 + std::min(Count(Left(Left(left))), 5u)) * 7 + loop) * 8 + std::min(r, 7u)) *
           8 +
       std::min(l, 7u)) *
      4);
  const uint32_t refine = ((std::min(Count(next), 7u) * 8 + std::min(beforeLeft, 7u)) * 7 + loop) * 4;
  Mixer* mixer = &mixers_[(q * 2 + three) * 4];
  Refiner* apm = apms_.Block(refine);
  auto decide = [&](int j, uint32_t bit) { return Mixed(coder, a[j], b[j], c[j], mixer[j], apm[j], bit); };
  int s;
  if (!decide(0, symbol != kSymbolC))
    s = kSymbolC;
  else if (!decide(1, symbol != kSymbolR))
    s = kSymbolR;
  else if (!decide(2, symbol != kSymbolL))
    s = kSymbolL;
  else
    s = decide(3, symbol != kSymbolS) ? kSymbolE : kSymbolS;
  last_ = s;
  if (triangle_ + 1 >= triangles_) return s;

  int32_t far = kUnknown;
  uint32_t reach = 0;
  if (s == kSymbolS) {
    // The far vertex is `reach` steps to the right of `right` (at least two:
    // one would make this an R).
    const int64_t limit = ReachLimit();
    if (finished != nullptr) reach = FindReach(right, finished[3 * static_cast<size_t>(triangle_ + 1)], limit);
    reach = CodeReach(coder, reach, std::min(Count(Right(right)), 3u) * 4 + std::min(Count(Right(Right(right))), 3u));
    if (reach != 0) {
      if (reach < 2 || reach > limit) return -1;
      far = WalkReach(right, reach);
      if (far < 0) return -1;
    }
  }
  Attach(left, right, s, far, far >= 0 ? reach : 0);
  return s;
}

template int ClersModel::Code(RangeEncoder&, int32_t, int, const int32_t*);
template int ClersModel::Code(RangeDecoder&, int32_t, int, const int32_t*);

ClersEncoder::ClersEncoder(const char* symbols, size_t count, int32_t prefix, int64_t triangles,
                           const int32_t* finished, std::vector<uint8_t>& out)
    : symbols_(symbols), count_(count), finished_(finished), coder_(out), model_(prefix, triangles) {}

bool ClersEncoder::Next(char& symbol, int32_t gate, const int32_t*, const int32_t*) {
  if (next_ >= count_) return false;
  symbol = symbols_[next_++];
  model_.Code(coder_, gate, SymbolCode(symbol), finished_);
  return true;
}

ClersDecoder::ClersDecoder(const uint8_t* coded, size_t size, int64_t count, const uint8_t* tail, int64_t tailCount,
                           int32_t prefix, int64_t triangles)
    : coder_(coded, size), model_(prefix, triangles), count_(count), tail_(tail), tailCount_(tailCount) {}

void ClersDecoder::Fail() { throw Failure{StatusAt(ErrorCode::InvalidFile, "clers.txt")}; }

}  // namespace tavrelon::binary
