// Points coded as a set (binary/positions_set.h): every float back bit for
// bit in the order the encoder names, every cut payload refused, and the
// refusal of a reader that predates the coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "binary/positions_coder.h"
#include "binary/positions_set.h"

namespace tavrelon::binary {
namespace {

std::array<uint32_t, 3> BitsOf(const Point3& p) {
  std::array<uint32_t, 3> bits;
  std::memcpy(bits.data(), &p, sizeof p);
  return bits;
}

float FloatOf(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Points on a spiral over a sphere of `radius`, each coordinate written with
// `format` and read back, as a text file's values are.
std::vector<Point3> Written(int n, float radius, const char* format) {
  std::vector<Point3> points;
  for (int i = 0; i < n; ++i) {
    const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z), a = 2.39996 * i;
    const double v[3] = {radius * r * std::cos(a), radius * r * std::sin(a), radius * z};
    float c[3];
    for (int k = 0; k < 3; ++k) {
      char text[64];
      std::snprintf(text, sizeof text, format, v[k]);
      c[k] = std::strtof(text, nullptr);
    }
    points.push_back({c[0], c[1], c[2]});
  }
  return points;
}

struct SetCase {
  const char* name;
  std::vector<Point3> points;
};

std::vector<SetCase> SetCases() {
  std::vector<Point3> copies(50, Point3{1.5f, -2.25f, 3});
  std::vector<Point3> copiesAndOne = copies;
  copiesAndOne.push_back({1.5f, -2.25f, 3.0000002f});
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Point3> kinds = {{-0.0f, 0.0f, FloatOf(1)},
                               {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), inf},
                               {-inf, FloatOf(0x7FC12345), FloatOf(0xFFFFFFFF)},
                               {FloatOf(0x80000001), 1e-38f, -1e30f},
                               {-0.0f, 0.0f, FloatOf(1)}};
  std::vector<Point3> sixteenths, flat = Written(200, 3, "%.3f"), decades;
  for (int i = 0; i < 300; ++i) {
    sixteenths.push_back({45 + (i % 17) / 16.0f, 52 - (i % 23) / 16.0f, static_cast<float>(i) / 8});
    // Six significant digits, values from 1e-9 to 1e5 and both signs.
    char text[64];
    float c[3];
    for (int k = 0; k < 3; ++k) {
      std::snprintf(text, sizeof text, "%.6g",
                    (i % 2 ? -1 : 1) * std::pow(10.0, (i * 7 + k * 3) % 15 - 9) * (1 + i / 301.0));
      c[k] = std::strtof(text, nullptr);
    }
    decades.push_back({c[0], c[1], c[2]});
  }
  for (Point3& p : flat) p.z = 0.25f;
  return {
      {"one point", {{1.5f, -2.25f, 3}}},
      {"copies of one point", copies},
      {"copies and a neighbour one step away", copiesAndOne},
      {"every kind of float", kinds},
      {"three decimals", Written(500, 1, "%.3f")},
      {"six significant digits", Written(400, 20, "%.6g")},
      {"six significant digits across decades", decades},
      {"sixteenths written as decimals", sixteenths},
      {"one flat axis", flat},
      {"float bits", Written(300, 7, "%.9g")},
  };
}

TEST(PointSet, EverySetComesBackInTheOrderTheEncoderNames) {
  for (const SetCase& c : SetCases()) {
    SCOPED_TRACE(c.name);
    const int64_t count = static_cast<int64_t>(c.points.size());
    std::vector<uint8_t> payload;
    std::vector<int32_t> order;
    EncodePointSet(c.points.data(), count, payload, order);
    ASSERT_EQ(order.size(), c.points.size());
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<int32_t>(i));
    std::vector<Point3> back(c.points.size());
    const Status status = DecodePointSet(payload.data(), payload.size(), count, back.data(), FilePart{"v", 0});
    ASSERT_TRUE(status.Ok()) << Describe(status);
    for (size_t i = 0; i < back.size(); ++i) {
      ASSERT_EQ(BitsOf(back[i]), BitsOf(c.points[static_cast<size_t>(order[i])])) << i;
    }
    // Given in that order, the set keeps it.
    std::vector<Point3> inOrder(back);
    std::vector<uint8_t> again;
    EncodePointSet(inOrder.data(), count, again, order);
    EXPECT_EQ(again, payload);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int32_t>(i));
    // A reader of the coding before sets refuses it by its first byte.
    const Status older =
        DecodePositions(payload.data(), payload.size(), count, nullptr, nullptr, 0, back.data(), FilePart{"v", 0});
    EXPECT_EQ(older.Code, ErrorCode::InvalidFile);
    EXPECT_NE(older.Reason.find("unknown predictor"), std::string::npos) << older.Reason;
  }
}

TEST(PointSet, EveryCutOrLongerPayloadIsRefused) {
  for (const SetCase& c : SetCases()) {
    SCOPED_TRACE(c.name);
    const int64_t count = static_cast<int64_t>(c.points.size());
    std::vector<uint8_t> payload;
    std::vector<int32_t> order;
    EncodePointSet(c.points.data(), count, payload, order);
    std::vector<Point3> back(c.points.size());
    // Every cut through the header and the stream's start, then cuts spread
    // over the rest.
    const size_t stride = std::max<size_t>(1, payload.size() / 64);
    for (size_t size = 0; size < payload.size(); size += size < 64 ? 1 : stride) {
      const Status status = DecodePointSet(payload.data(), size, count, back.data(), FilePart{"v", 0});
      ASSERT_EQ(status.Code, ErrorCode::InvalidFile) << size;
    }
    std::vector<uint8_t> longer = payload;
    longer.push_back(0);
    EXPECT_EQ(DecodePointSet(longer.data(), longer.size(), count, back.data(), FilePart{"v", 0}).Code,
              ErrorCode::InvalidFile);
  }
}

// Hostile headers: each refused before any point is decoded, naming the
// byte at fault.
TEST(PointSet, HeadersOutsideTheirAxesAreRefused) {
  struct Header {
    const char* name;
    std::vector<uint8_t> payload;
    size_t offset;
    const char* reason;
  };
  const std::vector<Header> table = {
      {"another predictor", {2, 0, 0, 0}, 0, "not a point set"},
      {"a quantized axis", {3, 2, 0, 0}, 1, "float bits or a decimal grid"},
      {"16 decimals", {3, 1, 16, 0, 0, 0}, 2, "bad decimal grid"},
      {"a truncated box", {3, 0, 0, 0, 0, 1}, 4, "truncated bounding box"},
      {"a step of 0", {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}, 4, "outside the axis's values"},
      // 2^31: no float's key.
      {"a lowest key past the floats",
       {3, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x10, 1, 0},
       4,
       "outside the axis's values"},
      {"a box past the largest key", {3, 0, 0, 0, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 4, "outside the axis's values"},
      // Six significant digits hold 9 x 10^5 values per decade, up to 2^52.
      {"a decimal box past 2^52",
       {3, 1, 0, 6, 0, 0, 0, 1, 0x80, 0x80, 0x80, 0x80, 0x01},
       6,
       "outside the axis's values"},
  };
  for (const Header& h : table) {
    SCOPED_TRACE(h.name);
    std::vector<Point3> back(2);
    const Status status = DecodePointSet(h.payload.data(), h.payload.size(), 2, back.data(), FilePart{"v", 100});
    EXPECT_EQ(status.Code, ErrorCode::InvalidFile);
    EXPECT_EQ(status.Offset, static_cast<int64_t>(100 + h.offset));
    EXPECT_NE(status.Reason.find(h.reason), std::string::npos) << status.Reason;
  }
}

}  // namespace
}  // namespace tavrelon::binary
