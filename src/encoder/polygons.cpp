#include "encoder/polygons.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrelon {

namespace {

struct Flat {
  double u;
  double w;
};

double Cross(const Flat& a, const Flat& b, const Flat& c) {
  return (b.u - a.u) * (c.w - a.w) - (b.w - a.w) * (c.u - a.u);
}

// Whether p lies in the closed triangle abc (counter-clockwise).
bool Inside(const Flat& p, const Flat& a, const Flat& b, const Flat& c) {
  return Cross(a, b, p) >= 0 && Cross(b, c, p) >= 0 && Cross(c, a, p) >= 0;
}

bool Same(const Flat& a, const Flat& b) { return a.u == b.u && a.w == b.w; }

// Ear clipping over the polygon's corners (counter-clockwise in `flat`):
// the first ear in the remaining order, looking on from the corner before the
// last one clipped. A corner is an ear when it turns left and no other corner
// lies in its triangle; when none does (a degenerate or self-crossing
// polygon), a corner that does not turn right is taken, and failing that the
// fan of what remains. Each candidate costs `budget` the corners it is tested
// against; once it is spent the rest is fanned too, so no file can make the search run long.
void ClipEars(const std::vector<Flat>& flat, std::span<const int32_t> face, std::vector<int32_t>& out,
              int64_t& budget) {
  std::vector<int32_t> ring(face.size());
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<int32_t>(i);
  size_t at = 0;
  while (ring.size() > 3 && budget > 0) {
    const size_t n = ring.size();
    size_t ear = n;
    for (int strict = 1; strict >= 0 && ear == n; --strict) {
      for (size_t k = 0; k < n && ear == n; ++k) {
        const size_t i = (at + k) % n;
        const Flat& a = flat[static_cast<size_t>(ring[(i + n - 1) % n])];
        const Flat& b = flat[static_cast<size_t>(ring[i])];
        const Flat& c = flat[static_cast<size_t>(ring[(i + 1) % n])];
        const double turn = Cross(a, b, c);
        if (strict ? turn <= 0 : turn < 0) continue;
        bool empty = true;
        budget -= static_cast<int64_t>(n);
        for (size_t j = 0; j < n && empty; ++j) {
          if (j == i || j == (i + n - 1) % n || j == (i + 1) % n) continue;
          const Flat& p = flat[static_cast<size_t>(ring[j])];
          if (Same(p, a) || Same(p, b) || Same(p, c)) continue;
          empty = !Inside(p, a, b, c);
        }
        if (empty) ear = i;
      }
    }
    if (ear == n) break;
    out.insert(out.end(), {face[static_cast<size_t>(ring[(ear + n - 1) % n])], face[static_cast<size_t>(ring[ear])],
                           face[static_cast<size_t>(ring[(ear + 1) % n])]});
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(ear));
    at = (ear + ring.size() - 1) % ring.size();
  }
  for (size_t i = 1; i + 1 < ring.size(); ++i) {
    out.insert(out.end(), {face[static_cast<size_t>(ring[0])], face[static_cast<size_t>(ring[i])],
                           face[static_cast<size_t>(ring[i + 1])]});
  }
}

}  // namespace

std::vector<int32_t> TriangulatePolygon(std::span<const Point3> points, std::span<const int32_t> face,
                                        int64_t& budget) {
  std::vector<int32_t> out = TriangulatePolygonCorners(points, face, budget);
  for (int32_t& c : out) c = face[static_cast<size_t>(c)];
  return out;
}

std::vector<int32_t> TriangulatePolygonCorners(std::span<const Point3> points, std::span<const int32_t> face,
                                               int64_t& budget) {
  const size_t n = face.size();
  std::vector<int32_t> out;
  out.reserve(3 * (n - 2));
  auto fan = [&] {
    for (size_t i = 1; i + 1 < n; ++i) out.insert(out.end(), {0, static_cast<int32_t>(i), static_cast<int32_t>(i + 1)});
    return out;
  };
  if (n == 3) return fan();
  // The Newell normal; its largest component names the plane the polygon is
  // seen in, and its sign the way the polygon turns there.
  double normal[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const Point3& p = points[static_cast<size_t>(face[i])];
    const Point3& q = points[static_cast<size_t>(face[(i + 1) % n])];
    normal[0] += (static_cast<double>(p.y) - q.y) * (static_cast<double>(p.z) + q.z);
    normal[1] += (static_cast<double>(p.z) - q.z) * (static_cast<double>(p.x) + q.x);
    normal[2] += (static_cast<double>(p.x) - q.x) * (static_cast<double>(p.y) + q.y);
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::fabs(normal[k]) > std::fabs(normal[axis])) axis = k;
  }
  // A polygon without area has no way to turn: the fan, as always.
  if (!(normal[axis] != 0) || !std::isfinite(normal[axis])) return fan();
  // Seen down the axis, with the other two in cyclic order, the polygon turns
  // counter-clockwise once w is mirrored for a negative normal.
  const double mirror = normal[axis] > 0 ? 1 : -1;
  std::vector<Flat> flat(n);
  for (size_t i = 0; i < n; ++i) {
    const Point3& p = points[static_cast<size_t>(face[i])];
    const double c[3] = {p.x, p.y, p.z};
    flat[i] = Flat{c[(axis + 1) % 3], mirror * c[(axis + 2) % 3]};
  }
  // The fan holds when no triangle turns the other way and, seen from v0,
  // they sweep less than a full turn, so that they cover the polygon once.
  bool valid = true;
  double sweep = 0;
  for (size_t i = 1; i + 1 < n && valid; ++i) {
    const double turn = Cross(flat[0], flat[i], flat[i + 1]);
    valid = turn >= 0;
    const double du1 = flat[i].u - flat[0].u, dw1 = flat[i].w - flat[0].w;
    const double du2 = flat[i + 1].u - flat[0].u, dw2 = flat[i + 1].w - flat[0].w;
    sweep += std::atan2(turn, du1 * du2 + dw1 * dw2);
  }
  if (valid && sweep < 2 * std::numbers::pi - 1e-9) return fan();
  std::vector<int32_t> places(n);
  for (size_t i = 0; i < n; ++i) places[i] = static_cast<int32_t>(i);
  ClipEars(flat, places, out, budget);
  return out;
}

void FaceList::Add(std::span<const int32_t> face) {
  const int32_t first = static_cast<int32_t>(soup_.Corners.size() / 3);
  if (face.size() > 3 || !soup_.SourceFace.empty()) {
    // Triangles stop being faces one for one: each is told its face.
    if (soup_.SourceFace.empty()) {
      soup_.SourceFace.resize(static_cast<size_t>(first));
      for (int32_t t = 0; t < first; ++t) soup_.SourceFace[static_cast<size_t>(t)] = t;
    }
    soup_.SourceFace.insert(soup_.SourceFace.end(), face.size() - 2, faces_);
  }
  ++faces_;
  for (size_t i = 1; i + 1 < face.size(); ++i)
    soup_.Corners.insert(soup_.Corners.end(), {face[0], face[i], face[i + 1]});
  if (face.size() > 3) {
    firstTriangle_.push_back(first);
    corners_.insert(corners_.end(), face.begin(), face.end());
    cornerStart_.push_back(static_cast<int64_t>(corners_.size()));
  }
}

void FaceList::Finish() {
  // Real polygons need a few tests per corner; the fixed part covers large
  // concave faces of modest files.
  int64_t budget = kClipSteps + kClipStepsPerCorner * static_cast<int64_t>(corners_.size());
  for (size_t p = 0; p < firstTriangle_.size(); ++p) {
    const std::span<const int32_t> face(corners_.data() + cornerStart_[p],
                                        static_cast<size_t>(cornerStart_[p + 1] - cornerStart_[p]));
    const std::vector<int32_t> places = TriangulatePolygonCorners(soup_.Points, face, budget);
    const size_t first = 3 * static_cast<size_t>(firstTriangle_[p]);
    for (size_t k = 0; k < places.size(); ++k) soup_.Corners[first + k] = face[static_cast<size_t>(places[k])];
    for (std::vector<int32_t>* stream : streams_) {
      // The polygon's entries, read back from the fan Add laid out: corner 0
      // opens every fan triangle, corner i (i >= 1) is the second of
      // triangle i - 1, and the last corner the third of the last triangle.
      const size_t n = face.size();
      std::vector<int32_t> own(n);
      own[0] = (*stream)[first];
      for (size_t i = 1; i + 1 < n; ++i) own[i] = (*stream)[first + 3 * (i - 1) + 1];
      own[n - 1] = (*stream)[first + 3 * (n - 3) + 2];
      for (size_t k = 0; k < places.size(); ++k) (*stream)[first + k] = own[static_cast<size_t>(places[k])];
    }
  }
  streams_.clear();
  firstTriangle_.clear();
  corners_.clear();
  cornerStart_.assign(1, 0);
}

}  // namespace tavrelon
