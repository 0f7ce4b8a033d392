// Small soups for the tests of any mesh: points, index lists and the
// multiset of triangles that a round trip must give back.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon::testing {

// Points that tell vertices apart; a -0 and a NaN-free spread of values, so
// that "bit for bit" means something.
inline std::vector<Point3> Spread(int n) {
  std::vector<Point3> points;
  for (int i = 0; i < n; ++i) {
    points.push_back(Point3{std::cos(0.9f * i), std::sin(0.9f * i), i == 0 ? -0.0f : 0.1f * static_cast<float>(i)});
  }
  return points;
}

inline std::vector<int32_t> Shift(std::vector<int32_t> corners, int32_t by) {
  for (int32_t& c : corners) c += by;
  return corners;
}

inline std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A band of 2n triangles over rails a_i = i and b_i = n + i, closed with a
// half twist: a_{n-1} meets b_0 and b_{n-1} meets a_0.
inline std::vector<int32_t> Moebius(int n) {
  std::vector<int32_t> corners;
  for (int i = 0; i < n; ++i) {
    const int a = i, b = n + i;
    const int a1 = i + 1 < n ? i + 1 : n, b1 = i + 1 < n ? n + i + 1 : 0;
    corners.insert(corners.end(), {a, b, a1, b, b1, a1});
  }
  return corners;
}

// The triangles listed turned over: (a, b, c) becomes (a, c, b).
inline std::vector<int32_t> Turned(std::vector<int32_t> corners, const std::vector<int>& triangles) {
  for (int t : triangles) std::swap(corners[3 * static_cast<size_t>(t) + 1], corners[3 * static_cast<size_t>(t) + 2]);
  return corners;
}

// Every triangle turned over whose bit of a fixed sequence (seeded by
// `seed`) is set: about half of them.
inline std::vector<int32_t> TurnedAtRandom(const std::vector<int32_t>& corners, uint32_t seed) {
  std::vector<int> picked;
  uint32_t x = seed | 1;
  for (size_t t = 0; t < corners.size() / 3; ++t) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    if (x & 0x100) picked.push_back(static_cast<int>(t));
  }
  return Turned(corners, picked);
}

using Triangle = std::array<int32_t, 3>;

// The triangles with their winding, each started at its smallest index.
inline std::vector<Triangle> Multiset(const std::vector<int32_t>& corners) {
  std::vector<Triangle> triangles;
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    const int32_t* v = corners.data() + t;
    const size_t k = static_cast<size_t>(std::min_element(v, v + 3) - v);
    triangles.push_back({v[k], v[(k + 1) % 3], v[(k + 2) % 3]});
  }
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

}  // namespace tavrelon::testing
