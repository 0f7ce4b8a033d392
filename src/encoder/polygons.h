// The readers' faces into triangles: one rule for every format, applied once
// every point is known (an OBJ face may name vertices defined after it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavrelon/encoder.h"

namespace tavrelon {

class FaceList {
 public:
  explicit FaceList(TriangleSoup& soup) : soup_(soup) {}

  // A face of three or more corners, in file order. Its triangles take their
  // places in the soup now (as the fan) and are settled by Finish.
  void Add(std::span<const int32_t> face);

  // A per-corner stream (an OBJ face's vt or vn numbers) laid out as the
  // soup's corners: by Finish it holds one entry per corner, and each
  // polygon's entries follow its corners into the triangles Finish makes.
  void Follow(std::vector<int32_t>& stream) { streams_.push_back(&stream); }

  // Triangulates every polygon added: the fan (v0, vi, vi+1) when each of its
  // triangles turns the polygon's way in the dominant plane of its Newell
  // normal and together they cover it once, ear clipping otherwise. The
  // soup's points must all be there.
  void Finish();

 private:
  TriangleSoup& soup_;
  int32_t faces_ = 0;
  // Polygons of more than three corners: their first triangle and corners.
  std::vector<int32_t> firstTriangle_;
  std::vector<int64_t> cornerStart_{0};
  std::vector<int32_t> corners_;
  std::vector<std::vector<int32_t>*> streams_;
};

// Steps of ear clipping one file may take (see TriangulatePolygon).
constexpr int64_t kClipSteps = int64_t{1} << 27;
constexpr int64_t kClipStepsPerCorner = 256;

// The triangles of one polygon by the rule above, three point indices each,
// n - 2 of them. Ear clipping spends `budget` (corners tested); when it runs
// out the rest of the polygon is fanned, so a hostile file cannot make the
// search run long.
std::vector<int32_t> TriangulatePolygon(std::span<const Point3> points, std::span<const int32_t> face, int64_t& budget);

// The same triangles as places in the face (0 to n - 1), so that whatever
// belongs to a corner can follow it.
std::vector<int32_t> TriangulatePolygonCorners(std::span<const Point3> points, std::span<const int32_t> face,
                                               int64_t& budget);

}  // namespace tavrelon
