#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>

#include "mesh_file/format.h"

namespace tavrelon {
namespace {

std::string Fixed6(float value) {
  char text[kMaxFixed6Length];
  return {text, FormatFixed6(value, text)};
}

std::string Printf(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

TEST(FormatFixed6, KnownValues) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& k : {Case{0.5f, "0.500000"}, Case{-1.0f, "-1.000000"}, Case{0.1234567f, "0.123457"},
                        Case{-0.0000001f, "-0.000000"}, Case{-0.0f, "-0.000000"}, Case{0.0078125f, "0.007812"},
                        Case{65536.5078125f, "65536.507812"}, Case{INFINITY, "inf"}, Case{-INFINITY, "-inf"}}) {
    EXPECT_EQ(Fixed6(k.value), k.text) << k.text;
  }
}

// The formatter must agree with the C library on every class of float.
TEST(FormatFixed6, MatchesPrintfOnEveryFloatClass) {
  std::vector<float> sample;
  // Exact ties at the sixth decimal: odd multiples of 2^-7 (and a few of
  // 2^-6 .. 2^-1 scaled), which round to even.
  for (int k = 1; k < 20000; k += 2) sample.push_back(std::ldexp(static_cast<float>(k), -7));
  for (int k = 1; k < 2000; k += 2) sample.push_back(65536.0f + std::ldexp(static_cast<float>(k), -7));
  // Every power of two, both signs, denormals included.
  for (int e = -149; e <= 127; ++e) {
    sample.push_back(std::ldexp(1.0f, e));
    sample.push_back(-std::ldexp(1.0f, e));
  }
  for (float v : {0.0f, -0.0f, NAN, -NAN, INFINITY, -INFINITY, 3.4028235e38f, -3.4028235e38f, 1.17549435e-38f, 1.4e-45f,
                  5e-7f, 4.9999999e-7f, 5.0000006e-7f, 9.999995e-1f, 999999.5f, 16777216.0f}) {
    sample.push_back(v);
  }
  // Neighbours of half a unit in the last place.
  for (int k = 0; k < 2000; ++k) {
    const float mid = (static_cast<float>(k) + 0.5f) * 1e-6f;
    sample.push_back(std::nextafter(mid, 0.0f));
    sample.push_back(mid);
    sample.push_back(std::nextafter(mid, 1.0f));
  }
  std::mt19937 rng(12345);
  // Random bit patterns cover every exponent; random values the usual ranges.
  for (int i = 0; i < 2000000; ++i) sample.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
  std::uniform_real_distribution<float> usual(-1000.0f, 1000.0f);
  for (int i = 0; i < 1000000; ++i) sample.push_back(usual(rng));

  size_t mismatches = 0;
  for (float v : sample) {
    if (Fixed6(v) != Printf(v) && ++mismatches <= 10) {
      ADD_FAILURE() << std::bit_cast<uint32_t>(v) << ": " << Fixed6(v) << " vs " << Printf(v);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Corner lines are nearly all of the output: every length, both signs and
// both ends of the range.
TEST(FormatInt, MatchesPrintf) {
  std::vector<int32_t> sample = {0, -1, -2, -3, INT32_MIN, INT32_MAX, INT32_MIN + 1};
  for (int64_t p = 1; p <= 1000000000; p *= 10) {
    for (int64_t d : {-1, 0, 1}) {
      sample.push_back(static_cast<int32_t>(p + d));
      sample.push_back(static_cast<int32_t>(-(p + d)));
    }
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 1000000; ++i) sample.push_back(static_cast<int32_t>(rng()) >> (rng() % 32));
  size_t mismatches = 0;
  for (int32_t v : sample) {
    char text[16];
    char expected[16];
    const std::string got(text, FormatInt(v, text));
    std::snprintf(expected, sizeof expected, "%d", v);
    if (got != expected && ++mismatches <= 10) ADD_FAILURE() << got << " vs " << expected;
  }
  // Whole corner lines, which take a shortcut when both numbers are usual.
  for (size_t i = 0; i < sample.size(); ++i) {
    const int32_t v = sample[i];
    const int32_t o = sample[(i * 7 + 3) % sample.size()];
    char text[2 * kIntRoom];
    char expected[32];
    const std::string got(text, FormatCornerLine(v, o, text));
    std::snprintf(expected, sizeof expected, "%d %d\n", v, o);
    if (got != expected && ++mismatches <= 10) ADD_FAILURE() << got << " vs " << expected;
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tavrelon
