// The WebAssembly build's float to_chars (js/src/shortest_float.h) against
// the native one, through the library's own reader of it (ShortestDecimal):
// the decimal grid's decode must find the same digits in both builds.
#include "../js/src/shortest_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "binary/positions_grid.h"

namespace {

// Every disagreement's float bits, at most a few of them.
std::vector<uint32_t> Disagreements(const std::vector<uint32_t>& patterns) {
  std::vector<uint32_t> wrong;
  for (const uint32_t bits : patterns) {
    const float x = std::bit_cast<float>(bits);
    int64_t digits = 0;
    int exponent = 0;
    tavrelon::binary::ShortestDecimal(x, digits, exponent);
    const tavrelon::wasm::FloatDecimal ours = tavrelon::wasm::ShortestFloatDecimal(x);
    const int64_t signedDigits = (bits >> 31) ? -static_cast<int64_t>(ours.digits) : static_cast<int64_t>(ours.digits);
    if (signedDigits != digits || (digits != 0 && ours.exponent != exponent)) wrong.push_back(bits);
    if (wrong.size() == 8) break;
  }
  return wrong;
}

TEST(ShortestFloat, MatchesToCharsOnEveryKindOfFloat) {
  std::vector<uint32_t> patterns;
  // Both zeros, the smallest and largest subnormals and normals, and each
  // binade's first, second, middle and last values, both signs.
  for (uint32_t biased = 0; biased < 255; ++biased) {
    for (const uint32_t fraction : {0u, 1u, 2u, 3u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) {
      patterns.push_back(biased << 23 | fraction);
      patterns.push_back(0x80000000u | biased << 23 | fraction);
    }
  }
  // Whole numbers around where to_chars turns from fixed to scientific form
  // and writes exact digits (2^24 .. 2^47), and round decimals.
  for (int64_t n = 1; n < (int64_t{1} << 47); n = n * 3 + 1) {
    for (const int64_t d : {n, n * 10, n + 1}) patterns.push_back(std::bit_cast<uint32_t>(static_cast<float>(d)));
  }
  for (float p = 1e-45f; p < 3e38f; p *= 10) {
    patterns.push_back(std::bit_cast<uint32_t>(p));
    patterns.push_back(std::bit_cast<uint32_t>(p) + 1);
    patterns.push_back(std::bit_cast<uint32_t>(p) - 1);
  }
  // Quarters between 2^21 and 2^22, where two shortest decimals tie (x.25:
  // x.2 and x.3) and the even one is taken.
  for (float x = 2097152.25f; x < 2097252.0f; x += 0.25f) patterns.push_back(std::bit_cast<uint32_t>(x));
  // A sample of a few whole binades, then random bits.
  for (const uint32_t biased : {1u, 100u, 127u, 150u, 170u}) {
    for (uint32_t fraction = 0; fraction < 0x800000u; fraction += 101) patterns.push_back(biased << 23 | fraction);
  }
  std::mt19937 random(25);
  for (int i = 0; i < 300000; ++i) {
    const uint32_t bits = random();
    if ((bits & 0x7F800000u) != 0x7F800000u) patterns.push_back(bits);
  }
  EXPECT_EQ(Disagreements(patterns), std::vector<uint32_t>{});
}

TEST(ShortestFloat, ZerosHaveNoDigits) {
  for (const float zero : {0.0f, -0.0f}) {
    const tavrelon::wasm::FloatDecimal d = tavrelon::wasm::ShortestFloatDecimal(zero);
    EXPECT_EQ(d.digits, 0u);
  }
}

}  // namespace
