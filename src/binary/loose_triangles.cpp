/*
 * Codes a list of triangles as literals and as runs copied from earlier in the list, and decodes
 * it again. The encoder links equal triangles, then goes through the list greedily, taking the
 * best run it finds or else one literal. Both directions carry the same state from item to item:
 * the models, the last run's distance, whether the last item was a run, and the point the next
 * literal steps from. They must update it alike and code the symbols in the same order, or all
 * that follows decodes wrongly.
 */
#include "binary/loose_triangles.h"

#include <array>
#include <bit>
#include <climits>
#include <unordered_map>

#include "binary/container.h"
#include "binary/range_coder.h"

namespace tavrelon::binary {

namespace {

// Bit lengths 0 to 34: a step between two points of 0 to 2^31 - 1, zigzag
// coded, has at most 33 bits; runs and distances fewer.
constexpr int kLengths = 35;
// Earlier triangles tried as the start of a run, besides the last run's
// distance.
constexpr int kCandidates = 16;

struct Models {
  BitModel run[2];  // a run next: after a literal, after a run
  BitModel sameDistance;
  // The first model takes a literal's step from the triangle before, the other two its second and
  // third points' steps from its first point.
  SymbolModel steps[3] = {SymbolModel(kLengths), SymbolModel(kLengths), SymbolModel(kLengths)};
  SymbolModel distance{kLengths}, length{kLengths};
};

// A number as its bit length, then the bits below the leading one, 16 at a
// time, each value as likely.
void PutNumber(RangeEncoder& e, SymbolModel& m, uint64_t v) {
  const int n = std::bit_width(v);
  e.Encode(m, n);
  // For 13 the length is 4 and the three bits below the leading one are sent as 5 out of 8. For 0
  // and 1 the length says it all and the loop does not run.
  for (int left = n - 1, shift = 0; left > 0;) {
    const int k = left < 16 ? left : 16;
    e.EncodeUniform(static_cast<uint32_t>(v >> shift) & ((1u << k) - 1), 1u << k);
    shift += k;
    left -= k;
  }
}

uint64_t GetNumber(RangeDecoder& d, SymbolModel& m) {
  const int n = d.Decode(m);
  if (n == 0) return 0;
  // The leading one is implied by the length: length 4 starts from 8, and the bits 5 make 13.
  // Lengths stop at 34, so the result stays below 2^34 and callers can add 1 to it.
  uint64_t v = uint64_t{1} << (n - 1);
  for (int left = n - 1, shift = 0; left > 0;) {
    const int k = left < 16 ? left : 16;
    v |= static_cast<uint64_t>(d.DecodeUniform(1u << k)) << shift;
    shift += k;
    left -= k;
  }
  return v;
}

using Triangle = std::array<int32_t, 3>;

struct TriangleHash {
  size_t operator()(const Triangle& t) const {
    uint64_t h = static_cast<uint32_t>(t[0]);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(t[1]);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(t[2]);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

std::vector<uint8_t> CodeLooseTriangles(std::span<const int32_t> corners) {
  const size_t n = corners.size() / 3;
  auto at = [&](size_t i) { return Triangle{corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]}; };
  // Per triangle the last one before it with the same points, -1 when none.
  std::vector<int64_t> before(n, -1);
  {
    // Scoped so that the map is freed before coding starts. Triangles A B A A give before = -1,
    // -1, 0, 2, a chain from each triangle to its nearest equal.
    std::unordered_map<Triangle, int64_t, TriangleHash> last;
    last.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto [it, fresh] = last.try_emplace(at(i), static_cast<int64_t>(i));
      if (!fresh) {
        before[i] = it->second;
        it->second = static_cast<int64_t>(i);
      }
    }
  }
  std::vector<uint8_t> out;
  PutVarint(out, n);
  RangeEncoder e(out);
  Models m;
  auto same = [&](size_t a, size_t b) {
    return corners[3 * a] == corners[3 * b] && corners[3 * a + 1] == corners[3 * b + 1] &&
           corners[3 * a + 2] == corners[3 * b + 2];
  };
  Triangle previous{0, 0, 0};
  size_t lastDistance = 0;
  bool afterRun = false;
  for (size_t i = 0; i < n;) {
    // The copy may overlap what it produces: in A A A A, at i = 1 with distance 1, the length is
    // 3.
    auto extend = [&](size_t d) {
      size_t length = 0;
      while (i + length < n && same(i + length, i + length - d)) ++length;
      return length;
    };
    size_t bestLength = 0, bestDistance = 0;
    if (lastDistance > 0 && lastDistance <= i) {
      bestLength = extend(lastDistance);
      bestDistance = lastDistance;
    }
    int tried = 0;
    // Nearest first, and bounded so that a triangle repeated thousands of times does not make the
    // search quadratic. A skipped distance counts as a try too.
    for (int64_t j = before[i]; j >= 0 && tried < kCandidates; j = before[static_cast<size_t>(j)], ++tried) {
      const size_t d = i - static_cast<size_t>(j);
      if (d == lastDistance) continue;
      // Another distance costs its bits: it must copy more.
      const size_t length = extend(d);
      if (length > bestLength + 1) {
        bestLength = length;
        bestDistance = d;
      }
    }
    const bool run = bestLength >= 2 || (bestLength == 1 && bestDistance == lastDistance);
    e.Encode(m.run[afterRun ? 1 : 0], run ? 1 : 0);
    if (run) {
      e.Encode(m.sameDistance, bestDistance == lastDistance ? 1 : 0);
      // Neither distance nor length can be 0 in a run, so both are sent less 1. The first run has
      // no distance to repeat, as lastDistance is still 0.
      if (bestDistance != lastDistance) PutNumber(e, m.distance, bestDistance - 1);
      PutNumber(e, m.length, bestLength - 1);
      i += bestLength;
      lastDistance = bestDistance;
      previous = at(i - 1);
      afterRun = true;
      continue;
    }
    const Triangle t = at(i);
    // After a first point of 10, the triangle (12, 11, 15) has steps 2, -1 and 3, sent as 4, 1 and
    // 6.
    PutNumber(e, m.steps[0], ZigZag(int64_t{t[0]} - previous[0]));
    PutNumber(e, m.steps[1], ZigZag(int64_t{t[1]} - t[0]));
    PutNumber(e, m.steps[2], ZigZag(int64_t{t[2]} - t[0]));
    previous = t;
    afterRun = false;
    ++i;
  }
  e.Finish();
  return out;
}

bool DecodeLooseTriangles(std::span<const uint8_t> payload, std::vector<int32_t>& corners, size_t& at,
                          std::string& reason) {
  corners.clear();
  at = 0;
  size_t p = 0;
  uint64_t n = 0;
  if (!GetVarint(payload.data(), payload.size(), p, n)) {
    reason = "truncated loose triangle count";
    return false;
  }
  // Checked before the count is multiplied or reserved for. With 4 bytes after the count, up to 64
  // * 20 = 1280 triangles are accepted.
  if (n == 0 || n > kMaxLooseTrianglesPerByte * (payload.size() - p + 16)) {
    reason = "loose triangle count " + std::to_string(n) +
             (n == 0 ? " (the section is left out when none)" : " exceeds the section");
    return false;
  }
  // Failures from here on are reported at the start of the coded stream, not at the symbol that
  // caused them.
  at = p;
  corners.reserve(static_cast<size_t>(3 * n));
  RangeDecoder d(payload.data() + p, payload.size() - p);
  Models m;
  int64_t previous = 0;
  uint64_t produced = 0, lastDistance = 0;
  bool afterRun = false;
  auto fail = [&](std::string why) {
    reason = std::move(why);
    corners.clear();
    return false;
  };
  while (produced < n) {
    if (d.Overrun() > 0) return fail("the coded loose triangles end early");
    if (d.Decode(m.run[afterRun ? 1 : 0]) != 0) {
      uint64_t distance = lastDistance;
      if (d.Decode(m.sameDistance) == 0) {
        distance = GetNumber(d, m.distance) + 1;
      } else if (lastDistance == 0) {
        return fail("a run of loose triangles at the distance of no run before");
      }
      const uint64_t length = GetNumber(d, m.length) + 1;
      // Keeps the copy's index inside corners. The next check subtracts rather than adds, so a
      // large length cannot wrap past it.
      if (distance > produced) return fail("a run of loose triangles reaches before the first");
      if (length > n - produced) return fail("a run of loose triangles goes past their count");
      // Copied one value at a time, since a run longer than its distance reads values it has just
      // written.
      for (uint64_t k = 0; k < 3 * length; ++k) {
        const int32_t v = corners[corners.size() - 3 * distance];
        corners.push_back(v);
      }
      produced += length;
      lastDistance = distance;
      previous = corners[corners.size() - 3];
      afterRun = true;
      continue;
    }
    // The steps are below 2^34 before UnZigZag, so these sums cannot overflow 64 bits and the
    // range check sees their true values.
    const int64_t a = previous + UnZigZag(GetNumber(d, m.steps[0]));
    const int64_t b = a + UnZigZag(GetNumber(d, m.steps[1]));
    const int64_t c = a + UnZigZag(GetNumber(d, m.steps[2]));
    for (int64_t v : {a, b, c}) {
      if (v < 0 || v > INT32_MAX) return fail("a loose triangle point outside 0 to 2^31 - 1");
      corners.push_back(static_cast<int32_t>(v));
    }
    previous = a;
    ++produced;
    afterRun = false;
  }
  if (!d.ExactlyConsumed()) {
    return fail(d.Overrun() > 0 ? "the coded loose triangles end early" : "bytes after the coded loose triangles");
  }
  return true;
}

}  // namespace tavrelon::binary
