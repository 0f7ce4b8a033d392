// The symbols of the fast-decoding form: each coded on a fixed table chosen
// by the two symbols before it, so they decode without the connectivity
// (ahead of it, on another thread) at a few nanoseconds each.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binary/container.h"

namespace tavrelon::binary {

// Contexts: 5 × (the code two back) + (the code before), codes 0 C, 1 R,
// 2 L, 3 S, 4 E, C before the first symbol.
constexpr int kFastSymbolContexts = 25;

// Appends the section's payload for `symbols` (letters C, L, E, R, S).
void EncodeFastSymbols(std::span<const char> symbols, std::vector<uint8_t>& out);

// Decodes a payload in steps. Every step writes letters (a damaged stream
// gives wrong ones, never anything else); Finish tells whether the stream
// was valid.
class FastSymbolDecoder {
 public:
  explicit FastSymbolDecoder(std::span<const uint8_t> payload);
  ~FastSymbolDecoder();
  void Decode(char* letters, int64_t count);
  // Whether the tables were valid and the stream, the file part `part`,
  // ended exactly after the symbols decoded: InvalidFile where it did not.
  Status Finish(const FilePart& part) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavrelon::binary
