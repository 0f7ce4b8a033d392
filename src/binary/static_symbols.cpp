/*
 * Codes a mesh's symbols with a static rANS coder whose frequency row depends on the boundary loop
 * around the current gate. The encoder runs the real connectivity decode on known symbols, with a
 * Recorder noting the context of each step, then picks rows, writes them and codes the steps last
 * to first. StaticClersDecoder's constructor reads the rows and the first coder state in the same
 * order, DecodeOne then yields symbols, and Finish checks that the stream ended exactly. Both
 * sides keep a ClersLoop and must update it alike, so a change to contexts, reach classes or chunk
 * order has to be made in Recorder and in the decoder together.
 */
#include "binary/static_symbols.h"

#include <algorithm>
#include <cmath>

#include "binary/rans.h"
#include "decoder/decode_clers.h"
#include "decoder/tables.h"

namespace tavrelon::binary {

namespace {

// The coder's starting state and the lower end of its range [2^23, 2^31). Encoder starts here, the
// constructor checks the first state against it, and Finish expects to end on it.
constexpr uint32_t kLow = 1u << 23;
// Raw reach bits go in chunks of at most this many, each uniform.
constexpr int kChunkBits = 8;

// Counts above 5 share one bucket and `three` is 0 or 1, so the result lies in 0 to 71. Right 3,
// left 7 and three 1 give (3 * 6 + 5) * 2 + 1 = 47.
inline uint32_t Parent(uint32_t right, uint32_t left, uint32_t three) {
  return (std::min(right, 5u) * 6 + std::min(left, 5u)) * 2 + three;
}
// With `last` in 0 to 4, a parent's thirty children are contiguous, which lets other code find the
// parent by division. Parent 47, last 2 and next 9 give (47 * 5 + 2) * 6 + 5 = 1427, and 1427 / 30
// is 47 again.
inline uint32_t Child(uint32_t parent, uint32_t last, uint32_t next) {
  return (parent * 5 + last) * 6 + std::min(next, 5u);
}

// The context of the symbol across (left, right) on `loop`.
inline uint32_t ContextOf(ClersLoop& loop, int32_t left, int32_t right, int last) {
  // `three` is set when the label after `right` is also the one before `left`. The test for next
  // >= 0 keeps two negative labels from counting as a match.
  const int32_t next = loop.Right(right);
  const uint32_t three = next >= 0 && next == loop.Left(left);
  return Child(Parent(loop.Count(right), loop.Count(left), three), static_cast<uint32_t>(last), loop.Count(next));
}

// The class is the bit length of reach - 1, and 0 stands for no reach. Reach 2 is class 1, reach 3
// class 2 and reach 10 (9 is 1001 in binary) class 4. A reach of 1 would also fall in class 0, so
// real reaches start at 2.
inline uint32_t ReachClass(uint32_t reach) {
  if (reach == 0) return 0;
  uint32_t value = reach - 1, length = 0;
  while (value != 0) {
    ++length;
    value >>= 1;
  }
  return length;
}

// Frequencies summing to kStaticTotal from counts, none above
// kStaticMaxFrequency.
std::vector<uint32_t> Normalize(const std::vector<uint64_t>& counts) {
  // All-zero counts give an all-zero row, which the code below treats as unused.
  return NormalizeCounts(counts, kStaticTotal, kStaticMaxFrequency);
}

// Infinite where a counted symbol has no frequency.
double CostBits(const std::vector<uint64_t>& counts, const std::vector<uint32_t>& f) {
  // The ideal coded length: 10 occurrences of a symbol holding half of kStaticTotal cost 10 bits.
  double bits = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    // An infinite cost makes the row choice reject a default that cannot code a symbol which
    // occurs.
    if (counts[i] > 0 && f[i] == 0) return HUGE_VAL;
    if (counts[i] > 0) bits -= static_cast<double>(counts[i]) * std::log2(static_cast<double>(f[i]) / kStaticTotal);
  }
  return bits;
}

// A row: a varint mask of the symbols present (bit s for symbol s), then the
// frequency of each present symbol but the last as a varint; the last takes
// what is left of kStaticTotal.
void PutRow(std::vector<uint8_t>& out, const std::vector<uint32_t>& f) {
  // Symbols 0, 2 and 4 give the mask 1 + 4 + 16 = 21, followed by the frequencies of 0 and 2 only.
  // An empty row is just the mask 0.
  uint64_t mask = 0;
  size_t last = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] > 0) {
      mask |= uint64_t{1} << i;
      last = i;
    }
  }
  PutVarint(out, mask);
  for (size_t i = 0; i < last; ++i) {
    if (f[i] > 0) PutVarint(out, f[i]);
  }
}

#include "binary/static_tables.inc"

// An all-zero baked child row means that the child has no default of its own and inherits its
// parent's row.
std::vector<uint32_t> BakedRow(const uint16_t (&row)[5]) { return std::vector<uint32_t>(row, row + 5); }
bool Empty(const std::vector<uint32_t>& f) {
  for (uint32_t v : f) {
    if (v != 0) return false;
  }
  return true;
}

// Measured by writing the row to a scratch buffer, so the cost follows PutRow if the format
// changes.
size_t RowSize(const std::vector<uint32_t>& f) {
  std::vector<uint8_t> bytes;
  PutRow(bytes, f);
  return bytes.size();
}

// One step of the coded stream, in decode order.
struct Step {
  uint16_t table;  // a context, or kReachTable, or kUniformTable
  uint8_t bits;    // a uniform step's width
  uint32_t value;
};
// Both numbers lie just past the contexts, so `table < kStaticContexts` picks out the symbol
// steps.
constexpr uint16_t kReachTable = kStaticContexts;
constexpr uint16_t kUniformTable = kStaticContexts + 1;

// The recording source: the known symbols handed to the decoder, each with
// its context noted, on the loop the reader will keep.
class Recorder {
 public:
  // Keeps a view of the symbols and a bare pointer to `finished`, so both must outlive the
  // recorder. The loop must get the same prefix and triangle count as the reader's.
  Recorder(std::span<const char> symbols, int32_t prefix, int64_t triangles, const int32_t* finished)
      : symbols_(symbols), finished_(finished), loop_(prefix, triangles) {}

  bool Next(char& symbol, int32_t gate, const int32_t*, const int32_t*) {
    if (next_ >= symbols_.size()) return false;
    symbol = symbols_[next_++];
    // The context is taken before last_ and the loop change, because the reader knows only the
    // earlier symbols at this point.
    const int s = SymbolCode(symbol);
    int32_t left, right;
    loop_.GateLabels(gate, left, right);
    steps.push_back(Step{static_cast<uint16_t>(ContextOf(loop_, left, right, last_)), 0, static_cast<uint32_t>(s)});
    last_ = s;
    // After the last triangle the loop is not needed again. DecodeOne returns at the same point,
    // so a reach step recorded here would never be read.
    if (loop_.Attached() + 1 >= loop_.Triangles()) return true;
    int32_t far = ClersLoop::kUnknown;
    uint32_t reach = 0;
    if (s == kSymbolS) {
      const int64_t limit = loop_.ReachLimit();
      // Searches from `right` for the vertex the finished table names, up to the limit the reader
      // also checks. A result of 0 leaves `far` unknown, and only class 0 is recorded.
      reach = loop_.FindReach(right, finished_[3 * static_cast<size_t>(loop_.Attached() + 1)], limit);
      const uint32_t cls = ReachClass(reach);
      steps.push_back(Step{kReachTable, 0, cls});
      // The bits below the leading one of reach - 1, high chunks first.
      for (int bits = static_cast<int>(cls) - 1; bits > 0;) {
        // For reach 1000, reach - 1 is 999, of class 10, which leaves 9 bits: first the chunk (999
        // >> 1) & 255 = 243, then the last bit, 1.
        const int take = std::min(bits, kChunkBits);
        bits -= take;
        steps.push_back(Step{kUniformTable, static_cast<uint8_t>(take), ((reach - 1) >> bits) & ((1u << take) - 1)});
      }
      if (reach != 0) far = loop_.WalkReach(right, reach);
    }
    loop_.Attach(left, right, s, far, far >= 0 ? reach : 0);
    return true;
  }
  size_t Consumed() const { return next_; }

  std::vector<Step> steps;

 private:
  std::span<const char> symbols_;
  size_t next_ = 0;
  const int32_t* finished_;
  ClersLoop loop_;
  int last_ = kSymbolC;
};

// A single-state rANS encoder taking a frequency and its range start directly, so rows and uniform
// steps share one Put. Steps go in last to first.
class Encoder {
 public:
  // `freq` must be above 0: it is a divisor, and a limit of 0 would keep the loop below from
  // ending.
  void Put(uint32_t freq, uint32_t cum) {
    // Bytes leave until the update is sure to stay below 2^31. At a frequency of half the total
    // the limit is 2^30: a state of 2^30 sheds one byte to become 2^22, and the update brings it
    // to 2^23 plus `cum`.
    const uint32_t limit = ((kLow >> kStaticScaleBits) << 8) * freq;
    while (x_ >= limit) {
      bytes_.push_back(static_cast<uint8_t>(x_));
      x_ >>= 8;
    }
    x_ = ((x_ / freq) << kStaticScaleBits) + x_ % freq + cum;
  }
  std::vector<uint8_t> Finish() {
    // Least significant byte first, so that after the reversal the state leads the stream with its
    // most significant byte, as the constructor reads it. The bytes are moved out and the state is
    // not reset, so an encoder serves one stream.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(x_ >> (8 * i)));
    std::reverse(bytes_.begin(), bytes_.end());
    return std::move(bytes_);
  }

 private:
  uint32_t x_ = kLow;
  std::vector<uint8_t> bytes_;
};

// Entry i is where symbol i's range starts and the extra last entry is the total: {3, 0, 5} gives
// {0, 3, 3, 8}.
std::vector<uint32_t> Cumulative(const std::vector<uint32_t>& f) {
  std::vector<uint32_t> cum(f.size() + 1, 0);
  for (size_t i = 0; i < f.size(); ++i) cum[i + 1] = cum[i] + f[i];
  return cum;
}

}  // namespace

// Appends to `out` the parent rows, the child rows, the reach row and then the stream. Returns how
// many symbols the decode asked for, which can be fewer than were given; the rest are not coded
// here.
size_t EncodeStaticSymbols(std::span<const char> symbols, const DecodeCounts& counts, const int32_t* finished,
                           std::vector<uint8_t>& out) {
  ConnectivityRun run;
  PrepareDecode(run.Context, run.Table, counts);
  Recorder recorder(symbols, static_cast<int32_t>(FanPrefixLength(counts.FanSize)), run.Context.Triangles, finished);
  recorder.steps.reserve(symbols.size() + symbols.size() / 8);
  // Running the real decode supplies the gates in the order the reader will meet them, so the
  // recorded contexts match the reader's.
  RunDecode(run, recorder);

  // Counts per context and per reach class.
  std::vector<std::vector<uint64_t>> child(kStaticContexts, std::vector<uint64_t>(5, 0));
  std::vector<uint64_t> reach(kStaticReachClasses, 0);
  for (const Step& step : recorder.steps) {
    // Uniform steps are not counted, since their ranges are fixed and need no table.
    if (step.table < kStaticContexts) {
      ++child[step.table][step.value];
    } else if (step.table == kReachTable) {
      ++reach[step.value];
    }
  }
  // Each parent keeps its default row or gets one of its own, whichever
  // costs less with its children; a child then takes its default (its
  // own default, else its parent's row) or a row of its own where that saves
  // more than the row costs. A row is charged with a byte for its index.
  std::vector<std::vector<uint32_t>> parentF(kStaticParents), childF(kStaticContexts);
  std::vector<bool> parentOwn(kStaticParents, false), childOwn(kStaticContexts, false);
  // Returns the cheaper cost in bits; `chosen` and `own` are null while parents are only being
  // compared. A context without counts costs 0 inherited and at least 8 with its own row, so it
  // never gets one, and the reader would refuse an empty override.
  auto childCost = [&](int c, const std::vector<uint32_t>& parentRow, std::vector<uint32_t>* chosen, bool* own) {
    const auto& n = child[static_cast<size_t>(c)];
    const std::vector<uint32_t> baked = BakedRow(kBakedChildren[c]);
    const std::vector<uint32_t>& inherited = Empty(baked) ? parentRow : baked;
    const double inherit = CostBits(n, inherited);
    const std::vector<uint32_t> f = Normalize(n);
    // The row's bytes and one for its index, in bits. This cost is finite, because Normalize
    // leaves at least 1 to each counted symbol.
    const double mine = CostBits(n, f) + 8.0 * static_cast<double>(RowSize(f) + 1);
    if (chosen != nullptr) {
      *own = mine < inherit;
      *chosen = *own ? f : inherited;
    }
    return std::min(inherit, mine);
  };
  for (int p = 0; p < kStaticParents; ++p) {
    std::vector<uint64_t> sum(5, 0);
    for (int k = 0; k < kStaticChildrenPerParent; ++k) {
      for (int s = 0; s < 5; ++s) {
        sum[static_cast<size_t>(s)] +=
            child[static_cast<size_t>(p * kStaticChildrenPerParent + k)][static_cast<size_t>(s)];
      }
    }
    const std::vector<uint32_t> baked = BakedRow(kBakedParents[p]);
    const std::vector<uint32_t> mine = Normalize(sum);
    // Starts with the price of writing the parent's row, so an own row must win that back through
    // its children.
    double withBaked = 0, withMine = 8.0 * static_cast<double>(RowSize(mine) + 1);
    for (int k = 0; k < kStaticChildrenPerParent; ++k) {
      const int c = p * kStaticChildrenPerParent + k;
      const auto& n = child[static_cast<size_t>(c)];
      // An unused child would add 0 to both sums.
      if (n[0] + n[1] + n[2] + n[3] + n[4] == 0) continue;
      withBaked += childCost(c, baked, nullptr, nullptr);
      withMine += childCost(c, mine, nullptr, nullptr);
    }
    parentOwn[static_cast<size_t>(p)] = withMine < withBaked;
    parentF[static_cast<size_t>(p)] = parentOwn[static_cast<size_t>(p)] ? mine : baked;
    for (int k = 0; k < kStaticChildrenPerParent; ++k) {
      const int c = p * kStaticChildrenPerParent + k;
      bool own = false;
      // Costed again now that the parent's row is settled, because a child without a default
      // inherits that final row.
      childCost(c, parentF[static_cast<size_t>(p)], &childF[static_cast<size_t>(c)], &own);
      childOwn[static_cast<size_t>(c)] = own;
    }
  }
  auto putRows = [&](const std::vector<bool>& own, const std::vector<std::vector<uint32_t>>& rows) {
    uint64_t n = 0;
    for (bool b : own) n += b;
    PutVarint(out, n);
    int64_t last = -1;
    for (size_t i = 0; i < own.size(); ++i) {
      if (!own[i]) continue;
      // Indexes are written as gaps from the previous one: rows 3, 4 and 9 become 3, 0 and 4.
      PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(i) - last - 1));
      PutRow(out, rows[i]);
      last = static_cast<int64_t>(i);
    }
  };
  putRows(parentOwn, parentF);
  putRows(childOwn, childF);
  // When no S step was counted this is an empty row, which the reader accepts here though not
  // among the overrides.
  const std::vector<uint32_t> reachF = Normalize(reach);
  PutRow(out, reachF);

  std::vector<std::vector<uint32_t>> childCum(kStaticContexts);
  for (int c = 0; c < kStaticContexts; ++c)
    childCum[static_cast<size_t>(c)] = Cumulative(childF[static_cast<size_t>(c)]);
  const std::vector<uint32_t> reachCum = Cumulative(reachF);
  Encoder encoder;
  // rANS gives symbols back in the opposite order to coding, so going backwards lets the reader
  // decode forwards.
  for (size_t i = recorder.steps.size(); i-- > 0;) {
    const Step& step = recorder.steps[i];
    if (step.table < kStaticContexts) {
      encoder.Put(childF[step.table][step.value], childCum[step.table][step.value]);
    } else if (step.table == kReachTable) {
      encoder.Put(reachF[step.value], reachCum[step.value]);
    } else {
      // Splits the total into 2^bits equal ranges, with the value choosing one; Uniform undoes
      // this by a division.
      const uint32_t width = kStaticTotal >> step.bits;
      encoder.Put(width, step.value * width);
    }
  }
  const std::vector<uint8_t> stream = encoder.Finish();
  out.insert(out.end(), stream.begin(), stream.end());
  return recorder.Consumed();
}

namespace {

// Reads a row over `alphabet` symbols into f: false where it breaks the
// rules (a mask outside the alphabet, a frequency of 0 or above
// kStaticMaxFrequency, the last one's included). A mask of 0 is an unused row.
bool ReadRow(ByteReader& r, size_t alphabet, std::vector<uint32_t>& f) {
  uint64_t mask = 0;
  f.assign(alphabet, 0);
  // Bounding the mask keeps symbols within `alphabet`, which must be below 64 for the shift.
  if (!r.Varint(mask) || mask >= (uint64_t{1} << alphabet)) return false;
  if (mask == 0) return true;
  size_t last = 0;
  for (size_t i = 0; i < alphabet; ++i) {
    if ((mask >> i) & 1) last = i;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < last; ++i) {
    if (((mask >> i) & 1) == 0) continue;
    uint64_t v = 0;
    if (!r.Varint(v) || v == 0 || v > kStaticMaxFrequency) return false;
    f[i] = static_cast<uint32_t>(v);
    sum += v;
  }
  // The last symbol needs at least 1, so the sum must stay below the total. Testing that first
  // also keeps the unsigned subtraction from wrapping.
  if (sum >= kStaticTotal || kStaticTotal - sum > kStaticMaxFrequency) return false;
  f[last] = static_cast<uint32_t>(kStaticTotal - sum);
  return true;
}

// Slots below cum[1] are symbol 0, and so on: an unused symbol's range is
// empty, and in an unused row every slot lands on symbol 4, of frequency 0.
void FillRow(const std::vector<uint32_t>& f, StaticClersDecoder::Row& row) {
  uint32_t sum = 0;
  // Entries past the end of `f` get frequency 0 and start at the sum, so a five-symbol row fills
  // all eight places.
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t v = i < f.size() ? f[i] : 0;
    row.cum[i] = static_cast<uint16_t>(sum);
    row.freq[i] = static_cast<uint16_t>(v);
    sum += v;
  }
}

}  // namespace

// Errors are left in tables_ and end the constructor early, with the stream not ready, so that
// status must be checked before decoding. The reading order mirrors EncodeStaticSymbols.
StaticClersDecoder::StaticClersDecoder(std::span<const uint8_t> payload, size_t offset, std::string path, int64_t count,
                                       std::span<const uint8_t> tail, int32_t prefix, int64_t triangles)
    : path_(std::move(path)),
      offset_(offset),
      rows_(kStaticContexts),
      loop_(prefix, triangles),
      count_(count),
      tail_(tail) {
  const FilePart part{path_, offset_};
  ByteReader r(payload, 0);
  std::vector<uint32_t> f;
  // Overrides of the default rows: a varint count, then per row the gap
  // from the previous index and the row.
  auto overrides = [&](int size, auto&& apply) {
    const size_t countAt = r.Offset();
    uint64_t n = 0;
    if (!r.Varint(n) || n > static_cast<uint64_t>(size)) {
      tables_ = part.Invalid(countAt, "bad count of table rows");
      return false;
    }
    int64_t index = -1;
    for (uint64_t k = 0; k < n; ++k) {
      const size_t at = r.Offset();
      uint64_t gap = 0;
      // Keeps the next index below `size` before anything is added. With size 72 and index 9 the
      // gap must be below 62, so the highest index reached is 9 + 61 + 1 = 71. After the last
      // index no gap is accepted.
      if (!r.Varint(gap) || gap >= static_cast<uint64_t>(size - 1 - index)) {
        tables_ = part.Invalid(at, "table row index out of range");
        return false;
      }
      index += static_cast<int64_t>(gap) + 1;
      const size_t rowAt = r.Offset();
      // ReadRow accepts a mask of 0, but an override must hold symbols, so an empty one is refused
      // here.
      if (!ReadRow(r, 5, f) || f == std::vector<uint32_t>(5, 0)) {
        tables_ = part.Invalid(rowAt, "bad symbol table row");
        return false;
      }
      // The callbacks take the row from the shared `f` that ReadRow has just filled.
      apply(static_cast<size_t>(index));
    }
    return true;
  };
  std::vector<Row> parents(kStaticParents);
  for (int p = 0; p < kStaticParents; ++p) FillRow(BakedRow(kBakedParents[p]), parents[static_cast<size_t>(p)]);
  if (!overrides(kStaticParents, [&](size_t p) { FillRow(f, parents[p]); })) return;
  for (int c = 0; c < kStaticContexts; ++c) {
    const std::vector<uint32_t> baked = BakedRow(kBakedChildren[c]);
    if (Empty(baked)) {
      // Copied only after the parent overrides are applied; done earlier, children would keep the
      // default row where the writer used the parent's own.
      rows_[static_cast<size_t>(c)] = parents[static_cast<size_t>(c / kStaticChildrenPerParent)];
    } else {
      FillRow(baked, rows_[static_cast<size_t>(c)]);
    }
  }
  if (!overrides(kStaticContexts, [&](size_t c) { FillRow(f, rows_[c]); })) return;
  const size_t reachAt = r.Offset();
  if (!ReadRow(r, kStaticReachClasses, f)) {
    tables_ = part.Invalid(reachAt, "bad reach table row");
    return;
  }
  reachFreq_.assign(f.begin(), f.end());
  reachCum_.assign(kStaticReachClasses + 1, 0);
  for (int i = 0; i < kStaticReachClasses; ++i) {
    reachCum_[static_cast<size_t>(i + 1)] =
        static_cast<uint16_t>(reachCum_[static_cast<size_t>(i)] + f[static_cast<size_t>(i)]);
  }
  streamAt_ = r.Offset();
  begin_ = payload.data();
  p_ = payload.data() + streamAt_;
  end_ = payload.data() + payload.size();
  uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x = (x << 8) | Byte();
  if (overrun_ > 0) {
    tables_ = part.Invalid(payload.size(), "the symbols' stream is shorter than its state");
    return;
  }
  // Decoding relies on a state within [2^23, 2^31), and the file could hold any four bytes.
  if (x < kLow || x >= (1u << 31)) {
    tables_ = part.Invalid(streamAt_, "the symbols' first coder state is out of range");
    return;
  }
  x_ = x;
}

void StaticClersDecoder::Fail(const char* reason) const {
  // After reading past the end the error points at the payload's end, otherwise at the next unread
  // byte. The throw ends the run, and ReadBinary turns it into a status.
  const size_t at = overrun_ > 0 ? static_cast<size_t>(end_ - begin_) : static_cast<size_t>(p_ - begin_);
  throw Failure{FilePart{path_, offset_}.Invalid(at, reason)};
}

// Mirrors Recorder::Next step by step: context, symbol, last_, the stop at the last triangle, the
// reach of an S, then Attach.
int StaticClersDecoder::DecodeOne(int32_t gate) {
  int32_t left, right;
  loop_.GateLabels(gate, left, right);
  const Row& row = rows_[ContextOf(loop_, left, right, last_)];
  const uint32_t slot = x_ & (kStaticTotal - 1);
  // Counts the range starts at or below the slot. With starts 0, 600, 600, 900 and 1000, slot 700
  // passes two of them and gives symbol 2, skipping symbol 1 and its empty range.
  const int s = (slot >= row.cum[1]) + (slot >= row.cum[2]) + (slot >= row.cum[3]) + (slot >= row.cum[4]);
  const uint32_t freq = row.freq[s];
  if (freq == 0) Fail("a symbol in a context its tables leave empty");
  // Undoes the encoder's update: the quotient is scaled by the frequency and the slot's offset
  // within the range is added back.
  x_ = freq * (x_ >> kStaticScaleBits) + slot - row.cum[s];
  Renormalize();
  last_ = s;
  if (loop_.Attached() + 1 >= loop_.Triangles()) return s;
  int32_t far = ClersLoop::kUnknown;
  uint32_t reach = 0;
  if (s == kSymbolS) {
    reach = DecodeReach();
    if (reach != 0) {
      // The reach comes from the file, so it is held to the loop's limit before WalkReach takes
      // that many steps.
      if (reach < 2 || reach > loop_.ReachLimit()) Fail("an S reaches past the loop");
      far = loop_.WalkReach(right, reach);
      if (far < 0) Fail("an S reaches past the loop");
    }
  }
  loop_.Attach(left, right, s, far, far >= 0 ? reach : 0);
  return s;
}

uint32_t StaticClersDecoder::DecodeReach() {
  const uint32_t slot = x_ & (kStaticTotal - 1);
  int cls = 0;
  while (cls + 1 < kStaticReachClasses && slot >= reachCum_[static_cast<size_t>(cls + 1)]) ++cls;
  // In an empty reach row the scan ends on the last class with frequency 0, so an S that needs a
  // reach fails here.
  const uint32_t freq = reachFreq_[static_cast<size_t>(cls)];
  if (freq == 0) Fail("an S reach its table leaves empty");
  x_ = freq * (x_ >> kStaticScaleBits) + slot - reachCum_[static_cast<size_t>(cls)];
  Renormalize();
  if (cls == 0) return 0;
  // Starts from the leading one that the class implies. For class 10 with chunks 243 and 1, the
  // value goes 1, 499, 999, and the reach is 1000.
  uint32_t value = 1;
  for (int bits = cls - 1; bits > 0;) {
    const int take = std::min(bits, kChunkBits);
    bits -= take;
    value = (value << take) | Uniform(take);
  }
  return value + 1;
}

uint32_t StaticClersDecoder::Uniform(int bits) {
  // Acts as a row of 2^bits equal frequencies. With 3 bits the width is an eighth of the total, so
  // a slot one past three widths gives value 3 and offset 1.
  const uint32_t slot = x_ & (kStaticTotal - 1);
  const uint32_t width = kStaticTotal >> bits;
  const uint32_t value = slot / width;
  x_ = width * (x_ >> kStaticScaleBits) + slot - value * width;
  Renormalize();
  return value;
}

Status StaticClersDecoder::Finish() const {
  if (!tables_.Ok()) return tables_;
  const FilePart part{path_, offset_};
  // The count is compared first, so a run that stopped early is reported as such and not as
  // leftover bytes.
  if (decoded_ != count_) return part.Invalid(streamAt_, "the coded symbols do not decode to their stated count");
  if (overrun_ > 0) return part.Invalid(static_cast<size_t>(end_ - begin_), "coded symbols run past the end");
  // Encoding began at kLow and decoding retraces it, so a whole stream ends with that state and no
  // byte left. Anything else means extra or altered data.
  if (p_ != end_ || x_ != kLow) {
    return part.Invalid(static_cast<size_t>(p_ - begin_), "coded symbols end before the section does");
  }
  return Status{};
}

}  // namespace tavrelon::binary
