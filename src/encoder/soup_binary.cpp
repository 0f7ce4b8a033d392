// EncodeSoupBinary: SplitSoup, then the parts and records coded (CodeSoupParts).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "binary/positions_set.h"
#include "binary/tmesh.h"
#include "encoder/parts.h"
#include "failure.h"

namespace tavrelon {

namespace {

// Spreads the low 21 bits of v three apart.
uint64_t Spread3(uint64_t v) {
  // Each step halves the groups of bits and moves the upper half away, until two zero bits follow
  // each bit. The value 5 (binary 101) becomes 65, bits 0 and 6. Three such results shifted by 0,
  // 1 and 2 interleave without overlap into 63 bits.
  v &= 0x1FFFFF;
  v = (v | v << 32) & 0x1F00000000FFFFull;
  v = (v | v << 16) & 0x1F0000FF0000FFull;
  v = (v | v << 8) & 0x100F00F00F00F00Full;
  v = (v | v << 4) & 0x10C30C30C30C30C3ull;
  v = (v | v << 2) & 0x1249249249249249ull;
  return v;
}

// The loose points in Morton order over their bounding box: neighbours in
// space come one after the other, so that each predicts the next (the
// positions coder predicts a point without connectivity from the one
// before). Non-finite points go last, in their order.
std::vector<int32_t> SpaceOrder(const std::vector<Point3>& points) {
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  auto finite = [](const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  for (const Point3& p : points) {
    if (!finite(p)) continue;
    const float v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v[a]);
      hi[a] = std::max(hi[a], v[a]);
    }
  }
  // A real key uses 63 bits and so stays below this value, which puts the points without a key
  // last.
  std::vector<uint64_t> key(points.size(), UINT64_MAX);
  for (size_t i = 0; i < points.size(); ++i) {
    const Point3& p = points[i];
    if (!finite(p)) continue;
    const float v[3] = {p.x, p.y, p.z};
    uint64_t k = 0;
    for (int a = 0; a < 3; ++a) {
      const double extent = static_cast<double>(hi[a]) - lo[a];
      // A flat axis has extent 0 and contributes 0 instead of dividing by it. Double keeps the
      // difference of two large floats from overflowing.
      const double t = extent > 0 ? (static_cast<double>(v[a]) - lo[a]) / extent : 0;
      // t lies in 0 to 1, so the cell fits 21 bits: on an axis from 0 to 2, the value 1 gives
      // 1048575.
      k |= Spread3(static_cast<uint64_t>(t * 0x1FFFFF)) << a;
    }
    key[i] = k;
  }
  std::vector<int32_t> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  // Points in the same cell, and the non-finite ones, keep their relative order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return key[static_cast<size_t>(a)] < key[static_cast<size_t>(b)]; });
  return order;
}

}  // namespace

// Puts the loose points in the chosen order and renumbers the loose triangles to match. The result
// gives the file index for each place in the new order; since PointOrder is cleared, the caller
// needs it to get back to the file's numbering.
std::vector<int32_t> DropPointOrder(RejoinRecords& r, size_t points, LooseOrder looseOrder) {
  // Places below `base` belong to the parts' points and stay put; the loose points follow them.
  const size_t base = points - r.LoosePoints.size();
  std::vector<int32_t> placeOfFile(points);
  if (r.PointOrder.empty()) {
    std::iota(placeOfFile.begin(), placeOfFile.end(), 0);
  } else {
    // Inverts PointOrder, which gives the file index at each place. The triangles below hold file
    // indices and need the place.
    for (size_t i = 0; i < points; ++i) placeOfFile[static_cast<size_t>(r.PointOrder[i])] = static_cast<int32_t>(i);
  }
  std::vector<int32_t> order(r.LoosePoints.size());
  std::iota(order.begin(), order.end(), 0);
  if (looseOrder == LooseOrder::Space) order = SpaceOrder(r.LoosePoints);
  if (looseOrder == LooseOrder::Set && !r.LoosePoints.empty()) {
    std::vector<uint8_t> coded;
    // Called for the order it leaves in `order`; the coded bytes are dropped.
    binary::EncodePointSet(r.LoosePoints.data(), static_cast<int64_t>(r.LoosePoints.size()), coded, order);
  }
  std::vector<int32_t> fileOf(points);
  for (size_t i = 0; i < points; ++i) {
    // With 5 points, 2 of them loose, and `order` 1, 0, base is 3: place 3 takes old place 4, and
    // place 4 takes old place 3.
    const size_t before = i < base ? i : base + static_cast<size_t>(order[i - base]);
    fileOf[i] = r.PointOrder.empty() ? static_cast<int32_t>(before) : r.PointOrder[before];
  }
  // The inverse of `order`: where each old loose point now stands, as the triangles need.
  std::vector<int32_t> rank(order.size());
  std::vector<Point3> loose(order.size());
  for (size_t j = 0; j < order.size(); ++j) {
    rank[static_cast<size_t>(order[j])] = static_cast<int32_t>(j);
    loose[j] = r.LoosePoints[static_cast<size_t>(order[j])];
  }
  for (int32_t& p : r.LooseTriangles) {
    const size_t place = static_cast<size_t>(placeOfFile[static_cast<size_t>(p)]);
    p = static_cast<int32_t>(place < base ? place : base + static_cast<size_t>(rank[place - base]));
  }
  r.LoosePoints = std::move(loose);
  r.PointOrder.clear();
  return fileOf;
}

Status CodeSoupParts(const SoupParts& split, size_t points, bool keepSourceOrder, const BinaryOptions& options,
                     BinaryEncodingBytes& bytes, std::vector<int32_t>* sourceOf, double* maxError) {
  return Guarded([&] {
    std::vector<EncodedMesh> parts;
    parts.reserve(split.Parts.size());
    for (const SoupPart& part : split.Parts) parts.push_back(part.Encoded);
    if (sourceOf != nullptr) sourceOf->clear();
    // In source order the map stays empty, which CompareWholeWithSource reads as the identity.
    if (keepSourceOrder) return EncodeParts(parts, split.Records, bytes, options, AddedLayout::Smallest, maxError);
    // A scan's own order often predicts better than any order of space, and
    // a set (in its own order) mostly codes smaller than both: all three are
    // tried, the smallest kept.
    Status status;
    bool first = true;
    for (const LooseOrder looseOrder : {LooseOrder::File, LooseOrder::Space, LooseOrder::Set}) {
      // A fresh copy for each try, because DropPointOrder rewrites the records in place.
      RejoinRecords records = split.Records;
      std::vector<int32_t> fileOf = DropPointOrder(records, points, looseOrder);
      BinaryEncodingBytes coded;
      double error = 0;
      status = EncodeParts(parts, records, coded, options, AddedLayout::Smallest, &error);
      if (!status.Ok()) return status;
      const size_t size = coded.Clers.size() + coded.Handles.size() + coded.Vertices.size();
      // Equal sizes keep the earlier try. `bytes`, the error and the map are replaced together, so
      // they describe the same encoding.
      if (!first && size >= bytes.Clers.size() + bytes.Handles.size() + bytes.Vertices.size()) continue;
      first = false;
      bytes = std::move(coded);
      if (maxError != nullptr) *maxError = error;
      if (sourceOf != nullptr) *sourceOf = std::move(fileOf);
      // Fewer than two loose points have just one order, so further tries would repeat the first.
      if (split.Records.LoosePoints.size() < 2) break;
    }
    return status;
  });
}

// Codes each split in full and keeps the smallest, the earlier one on a tie; `chosen` gets its
// index. With no splits the outputs are left untouched and the status is Ok. A split that fails to
// code ends the search, even after others succeeded.
Status CodeSoupParts(std::span<const SoupParts> splits, size_t points, bool keepSourceOrder,
                     const BinaryOptions& options, BinaryEncodingBytes& bytes, std::vector<int32_t>* sourceOf,
                     double* maxError, size_t* chosen) {
  auto size = [](const BinaryEncodingBytes& b) { return b.Clers.size() + b.Handles.size() + b.Vertices.size(); };
  for (size_t i = 0; i < splits.size(); ++i) {
    BinaryEncodingBytes coded;
    std::vector<int32_t> order;
    double error = 0;
    if (Status status = CodeSoupParts(splits[i], points, keepSourceOrder, options, coded, &order, &error);
        !status.Ok()) {
      return status;
    }
    // For the first split `bytes` still holds whatever the caller passed in, so its size is not
    // compared.
    if (i > 0 && size(coded) >= size(bytes)) continue;
    bytes = std::move(coded);
    if (sourceOf != nullptr) *sourceOf = std::move(order);
    if (maxError != nullptr) *maxError = error;
    if (chosen != nullptr) *chosen = i;
  }
  return Status{};
}

Status EncodeSoupBinary(const TriangleSoup& soup, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                        bool keepSourceOrder) {
  std::vector<SoupParts> splits;
  if (Status status = SplitSoupBothWays(soup, splits); !status.Ok()) return status;
  return CodeSoupParts(splits, soup.Points.size(), keepSourceOrder, options, bytes);
}

}  // namespace tavrelon
