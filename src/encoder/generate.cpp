#include "tavrelon/encoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrelon {

namespace {

struct Rect {
  int32_t x0, y0, x1, y1;
};

// A slab of W x H x D unit cells with rectangular holes through it: its top
// and bottom grids without the holes, and walls of D cells along the outer
// rectangle and along each hole.
class Slab {
 public:
  Slab(int32_t w, int32_t h, int32_t d, std::vector<Rect> holes) : w_(w), h_(h), d_(d), holes_(std::move(holes)) {}

  TriangleSoup Build() {
    const size_t gridPoints = static_cast<size_t>(w_ + 1) * static_cast<size_t>(h_ + 1);
    top_.assign(gridPoints, -1);
    bottom_.assign(gridPoints, -1);
    for (int32_t j = 0; j <= h_; ++j) {
      for (int32_t i = 0; i <= w_; ++i) {
        if (InsideHole(i, j)) continue;
        top_[Index(i, j)] = Add(i, j, d_);
        bottom_[Index(i, j)] = Add(i, j, 0);
      }
    }
    for (int32_t j = 0; j < h_; ++j) {
      for (int32_t i = 0; i < w_; ++i) {
        if (CellInHole(i, j)) continue;
        const int32_t a = Index(i, j), b = Index(i + 1, j), c = Index(i + 1, j + 1), e = Index(i, j + 1);
        Quad(top_[a], top_[b], top_[c], top_[e]);
        Quad(bottom_[a], bottom_[e], bottom_[c], bottom_[b]);
      }
    }
    // The outer wall runs with the slab on its left seen from above, and
    // so does each hole's, which therefore turns the other way.
    Wall(Loop(0, 0, w_, h_, false));
    for (const Rect& r : holes_) Wall(Loop(r.x0, r.y0, r.x1, r.y1, true));
    return std::move(soup_);
  }

  std::vector<Point3>& Points() { return soup_.Points; }

 private:
  size_t Index(int32_t i, int32_t j) const {
    return static_cast<size_t>(j) * static_cast<size_t>(w_ + 1) + static_cast<size_t>(i);
  }
  bool InsideHole(int32_t i, int32_t j) const {
    return std::any_of(holes_.begin(), holes_.end(),
                       [&](const Rect& r) { return r.x0 < i && i < r.x1 && r.y0 < j && j < r.y1; });
  }
  bool CellInHole(int32_t i, int32_t j) const {
    return std::any_of(holes_.begin(), holes_.end(),
                       [&](const Rect& r) { return r.x0 <= i && i < r.x1 && r.y0 <= j && j < r.y1; });
  }
  int32_t Add(int32_t i, int32_t j, int32_t k) {
    soup_.Points.push_back(Point3{static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
    return static_cast<int32_t>(soup_.Points.size() - 1);
  }
  void Quad(int32_t a, int32_t b, int32_t c, int32_t d) {
    soup_.Corners.insert(soup_.Corners.end(), {a, b, c, a, c, d});
  }
  // The lattice points of a rectangle's perimeter, counter-clockwise seen
  // from above, or clockwise.
  static std::vector<std::pair<int32_t, int32_t>> Loop(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool clockwise) {
    std::vector<std::pair<int32_t, int32_t>> pts;
    for (int32_t i = x0; i < x1; ++i) pts.emplace_back(i, y0);
    for (int32_t j = y0; j < y1; ++j) pts.emplace_back(x1, j);
    for (int32_t i = x1; i > x0; --i) pts.emplace_back(i, y1);
    for (int32_t j = y1; j > y0; --j) pts.emplace_back(x0, j);
    if (clockwise) std::reverse(pts.begin(), pts.end());
    return pts;
  }
  void Wall(const std::vector<std::pair<int32_t, int32_t>>& pts) {
    const size_t n = pts.size();
    std::vector<int32_t> below(n), above(n);
    for (size_t k = 0; k < n; ++k) below[k] = bottom_[Index(pts[k].first, pts[k].second)];
    for (int32_t z = 1; z <= d_; ++z) {
      for (size_t k = 0; k < n; ++k) {
        above[k] = z == d_ ? top_[Index(pts[k].first, pts[k].second)] : Add(pts[k].first, pts[k].second, z);
      }
      for (size_t k = 0; k < n; ++k) {
        const size_t q = (k + 1) % n;
        Quad(below[k], below[q], above[q], above[k]);
      }
      below.swap(above);
    }
  }

  int32_t w_, h_, d_;
  std::vector<Rect> holes_;
  std::vector<int32_t> top_, bottom_;
  TriangleSoup soup_;
};

TriangleSoup Sphere(int64_t triangles) {
  // A cube of s x s x s cells has 12 s^2 triangles.
  const int32_t s =
      std::max<int32_t>(2, static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(triangles) / 12.0))));
  TriangleSoup soup = Slab(s, s, s, {}).Build();
  const double half = s / 2.0;
  for (Point3& p : soup.Points) {
    const double x = p.x - half, y = p.y - half, z = p.z - half;
    const double r = std::sqrt(x * x + y * y + z * z);
    p = Point3{static_cast<float>(x / r), static_cast<float>(y / r), static_cast<float>(z / r)};
  }
  return soup;
}

TriangleSoup Torus(int64_t triangles) {
  // An m x n grid of quads about the two circles, m about three times n.
  const int32_t n =
      std::max<int32_t>(3, static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(triangles) / 6.0))));
  const int32_t m = std::max<int32_t>(3, static_cast<int32_t>(std::lround(static_cast<double>(triangles) / (2.0 * n))));
  TriangleSoup soup;
  soup.Points.reserve(static_cast<size_t>(m) * static_cast<size_t>(n));
  const double tau = 2 * std::numbers::pi;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const double u = tau * i / m, v = tau * j / n;
      const double ring = 1.0 + 0.35 * std::cos(v);
      soup.Points.push_back(Point3{static_cast<float>(ring * std::cos(u)), static_cast<float>(ring * std::sin(u)),
                                   static_cast<float>(0.35 * std::sin(v))});
    }
  }
  soup.Corners.reserve(static_cast<size_t>(6) * static_cast<size_t>(m) * static_cast<size_t>(n));
  auto at = [&](int32_t i, int32_t j) { return (i % m) * n + (j % n); };
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      soup.Corners.insert(soup.Corners.end(), {a, b, c, a, c, d});
    }
  }
  return soup;
}

TriangleSoup Genus3(int64_t triangles) {
  // A 7s x 3s x s slab with three s x s holes has 136 s^2 triangles.
  const int32_t s =
      std::max<int32_t>(1, static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(triangles) / 136.0))));
  TriangleSoup soup =
      Slab(7 * s, 3 * s, s, {{s, s, 2 * s, 2 * s}, {3 * s, s, 4 * s, 2 * s}, {5 * s, s, 6 * s, 2 * s}}).Build();
  const float scale = 1.0f / static_cast<float>(s);
  for (Point3& p : soup.Points) p = Point3{p.x * scale, p.y * scale, p.z * scale};
  return soup;
}

}  // namespace

std::optional<MeshKind> ParseMeshKind(std::string_view name) {
  if (name == "sphere") return MeshKind::Sphere;
  if (name == "torus") return MeshKind::Torus;
  if (name == "genus3") return MeshKind::Genus3;
  return std::nullopt;
}

TriangleSoup GenerateMesh(MeshKind kind, int64_t triangles) {
  switch (kind) {
    case MeshKind::Sphere: return Sphere(triangles);
    case MeshKind::Torus: return Torus(triangles);
    case MeshKind::Genus3: return Genus3(triangles);
  }
  return {};
}

}  // namespace tavrelon
