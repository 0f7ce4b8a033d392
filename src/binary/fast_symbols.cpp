/*
 * Codes symbols with one fixed rANS table for each pair of preceding symbols, and decodes them in
 * steps. The payload is the table rows in context order, then a single coded stream. Encoding goes
 * over the symbols twice, forwards to count and backwards to code, because rANS returns symbols in
 * the reverse of the order they were put. Decoding errors surface only in Finish, so it belongs
 * after the last Decode.
 */
#include "binary/fast_symbols.h"

#include "binary/clers_coder.h"
#include "binary/rans.h"

namespace tavrelon::binary {

void EncodeFastSymbols(std::span<const char> symbols, std::vector<uint8_t>& out) {
  std::vector<uint8_t> codes(symbols.size());
  std::vector<std::vector<uint64_t>> counts(kFastSymbolContexts, std::vector<uint64_t>(5, 0));
  int q1 = 0, q2 = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const int s = SymbolCode(symbols[i]);
    codes[i] = static_cast<uint8_t>(s);
    // After R then S the context is 1 * 5 + 3 = 8.
    ++counts[static_cast<size_t>(q2 * 5 + q1)][static_cast<size_t>(s)];
    q2 = q1;
    q1 = s;
  }
  std::vector<RansTable> tables;
  for (const auto& row : counts) {
    // The table is built from the same normalized counts that are written, so both sides code with
    // equal tables. Unused contexts get a row too, since the reader expects all of them.
    const std::vector<uint32_t> f = NormalizeCounts(row);
    PutRansRow(out, f);
    tables.push_back(MakeRansTable(f));
  }
  RansEncoder encoder;
  for (size_t i = codes.size(); i-- > 0;) {
    // The context comes from the symbols before i, which the decoder will already have; missing
    // ones count as 0, as in the counting pass.
    const int before = i >= 1 ? codes[i - 1] : 0, twoBack = i >= 2 ? codes[i - 2] : 0;
    encoder.Put(tables[static_cast<size_t>(twoBack * 5 + before)], codes[i]);
  }
  const std::vector<uint8_t> stream = encoder.Finish();
  out.insert(out.end(), stream.begin(), stream.end());
}

struct FastSymbolDecoder::State {
  std::vector<uint32_t> slots;
  bool tablesValid = false;
  size_t streamAt = 0, size = 0;
  RansDecoder decoder{nullptr, 0};
  int q1 = 0, q2 = 0;
};

FastSymbolDecoder::FastSymbolDecoder(std::span<const uint8_t> payload) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.size = payload.size();
  size_t p = 0;
  std::vector<RansTable> tables;
  s.tablesValid = ReadRansRows(payload.data(), payload.size(), p, kFastSymbolContexts, 5, tables);
  s.streamAt = p;
  // Bad tables decode nothing: every symbol of an unused table reads as C.
  if (!s.tablesValid) tables.assign(kFastSymbolContexts, RansTable{});
  // One flat array, with kRansTotal slots per context, which Decode indexes directly.
  s.slots = MakeRansSlots(tables);
  s.decoder = RansDecoder(payload.data() + p, payload.size() - p);
}

// Defined here because unique_ptr needs the complete State to delete it.
FastSymbolDecoder::~FastSymbolDecoder() = default;

void FastSymbolDecoder::Decode(char* letters, int64_t count) {
  State& s = *state_;
  const uint32_t* slots = s.slots.data();
  // The two last codes carry over between calls, so how the symbols are split into steps doesn't
  // affect the letters.
  int q1 = s.q1, q2 = s.q2;
  for (int64_t i = 0; i < count; ++i) {
    const int code = s.decoder.Get(slots + (q2 * 5 + q1) * kRansTotal);
    letters[i] = kSymbolLetters[code];
    q2 = q1;
    q1 = code;
  }
  s.q1 = q1;
  s.q2 = q2;
}

Status FastSymbolDecoder::Finish(const FilePart& part) const {
  const State& s = *state_;
  if (!s.tablesValid) return part.Invalid(s.streamAt, "bad symbol table");
  if (!s.decoder.ExactlyConsumed()) {
    // Past a valid start, the offset is where reading stopped: 7 bytes remaining of 100 gives 93.
    return part.Invalid(s.decoder.BadStart() ? s.streamAt : s.size - s.decoder.Remaining(),
                        s.decoder.BadStart() ? "the symbols' first coder state is out of range"
                        : s.decoder.Failed() ? "coded symbols run past the end or use an empty table"
                                             : "coded symbols end before the section does");
  }
  return Status{};
}

}  // namespace tavrelon::binary
