#include "export/render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tavrelon {

namespace {

struct Vec {
  double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, const Vec& a) { return {s * a.x, s * a.y, s * a.z}; }
Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Unit(const Vec& a) { return (1 / std::sqrt(Dot(a, a))) * a; }
Vec ToVec(const Point3& p) { return {p.x, p.y, p.z}; }

// The camera's axes in world coordinates; it looks along `forward`.
struct Camera {
  Vec right, up, forward;
};

// Y is up, as most mesh files have it; the top and bottom views keep X to the right.
Camera CameraFor(View view) {
  Vec forward{0, 0, -1}, upHint{0, 1, 0};
  switch (view) {
    case View::Front: forward = {0, 0, -1}; break;
    case View::Back: forward = {0, 0, 1}; break;
    case View::Left: forward = {1, 0, 0}; break;
    case View::Right: forward = {-1, 0, 0}; break;
    case View::Top: forward = {0, -1, 0}, upHint = {0, 0, -1}; break;
    case View::Bottom: forward = {0, 1, 0}, upHint = {0, 0, 1}; break;
    case View::Iso: forward = Unit({-1, -1, -1}); break;
  }
  const Vec right = Unit(Cross(forward, upHint));
  return {right, Cross(right, forward), forward};
}

// A vertex on the image: pixel coordinates (y down) in fixed point with
// kSubpixels steps per pixel, so that the two triangles of an edge agree
// exactly on which pixels each holds, and depth in pixel units, growing away
// from the camera.
struct ScreenPoint {
  int32_t x, y;
  float z;
};

constexpr int32_t kSubpixels = 256;
// Marks a vertex that has no place on the image (a non-finite coordinate).
constexpr int32_t kNowhere = std::numeric_limits<int32_t>::min();
constexpr uint32_t kNoTriangle = std::numeric_limits<uint32_t>::max();
// The share of the image the mesh's extent fills along its tighter side.
constexpr double kFill = 0.9;
// On an edge where a face seen from the front meets one seen from behind at
// equal depth, as on every outline, the front one wins.
constexpr float kBackFaceDepthBias = 0.05f;

// The vertices the triangles use, placed on the image: the view's extent of
// those vertices, centred and scaled to fill it.
std::vector<ScreenPoint> PlaceOnImage(const ExportedMesh& mesh, const Camera& camera, int width, int height) {
  const size_t n = mesh.Positions.size();
  std::vector<bool> used(n);
  for (int32_t v : mesh.Corners) used[static_cast<size_t>(v)] = true;
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vec low{inf, inf, inf}, high{-inf, -inf, -inf};
  for (size_t v = 0; v < n; ++v) {
    const Vec p = ToVec(mesh.Positions[v]);
    if (!used[v] || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    const Vec q{Dot(p, camera.right), Dot(p, camera.up), Dot(p, camera.forward)};
    low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  if (low.x > high.x) low = high = {0, 0, 0};
  const Vec centre = 0.5 * (low + high);
  double scale = inf;
  if (high.x > low.x) scale = kFill * width / (high.x - low.x);
  if (high.y > low.y) scale = std::min(scale, kFill * height / (high.y - low.y));
  if (scale == inf) scale = 1;  // a single point

  std::vector<ScreenPoint> screen(n);
  for (size_t v = 0; v < n; ++v) {
    const Vec p = ToVec(mesh.Positions[v]);
    const double x = 0.5 * width + scale * (Dot(p, camera.right) - centre.x);
    const double y = 0.5 * height - scale * (Dot(p, camera.up) - centre.y);
    const double z = scale * (Dot(p, camera.forward) - centre.z);
    // Used vertices land inside the image; the bound only keeps the
    // conversion defined for the others.
    const bool placed = std::abs(x) < 1e6 && std::abs(y) < 1e6 && std::isfinite(z);
    screen[v] = {placed ? static_cast<int32_t>(std::lround(x * kSubpixels)) : kNowhere,
                 placed ? static_cast<int32_t>(std::lround(y * kSubpixels)) : kNowhere, static_cast<float>(z)};
  }
  return screen;
}

// The first pixel whose centre lies at or after `fixed`, a fixed-point coordinate.
int FirstPixelFrom(int64_t fixed) {
  const int64_t shifted = fixed - kSubpixels / 2;
  return static_cast<int>(shifted >= 0 ? (shifted + kSubpixels - 1) / kSubpixels : -((-shifted) / kSubpixels));
}
// The last pixel whose centre lies at or before `fixed`.
int LastPixelTo(int64_t fixed) {
  const int64_t shifted = fixed - kSubpixels / 2;
  return static_cast<int>(shifted >= 0 ? shifted / kSubpixels : -((-shifted + kSubpixels - 1) / kSubpixels));
}

// For every pixel the nearest triangle that holds the pixel's centre. The
// edge functions are exact integers and a centre on a shared edge goes to
// one side only (the top-left rule), so a surface has no cracks. Triangles
// that hold no centre, most of them on a dense mesh, cost only their
// bounding box.
std::vector<uint32_t> NearestTriangles(const ExportedMesh& mesh, const std::vector<ScreenPoint>& screen, int width,
                                       int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint32_t> nearest(pixels, kNoTriangle);
  std::vector<float> depth(pixels, std::numeric_limits<float>::infinity());
  const size_t triangles = mesh.Corners.size() / 3;
  for (size_t t = 0; t < triangles; ++t) {
    const ScreenPoint* a = &screen[static_cast<size_t>(mesh.Corners[3 * t])];
    const ScreenPoint* b = &screen[static_cast<size_t>(mesh.Corners[3 * t + 1])];
    const ScreenPoint* c = &screen[static_cast<size_t>(mesh.Corners[3 * t + 2])];
    const int x0 = std::max(0, FirstPixelFrom(std::min({a->x, b->x, c->x})));
    const int x1 = std::min(width - 1, LastPixelTo(std::max({a->x, b->x, c->x})));
    if (x0 > x1) continue;
    const int y0 = std::max(0, FirstPixelFrom(std::min({a->y, b->y, c->y})));
    const int y1 = std::min(height - 1, LastPixelTo(std::max({a->y, b->y, c->y})));
    if (y0 > y1 || a->x == kNowhere || b->x == kNowhere || c->x == kNowhere) continue;

    // Twice the signed area with y down: negative when the triangle turns
    // counter-clockwise as the camera sees it, its front. Both turns are
    // walked clockwise on the image, so inside is where all weights are >= 0.
    int64_t area = (int64_t{b->x} - a->x) * (int64_t{c->y} - a->y) - (int64_t{c->x} - a->x) * (int64_t{b->y} - a->y);
    if (area == 0) continue;
    float bias = kBackFaceDepthBias;
    if (area < 0) {
      std::swap(b, c);
      area = -area;
      bias = 0;
    }
    // The weight of each corner is the edge function of the side facing it.
    struct Edge {
      int64_t atOrigin, stepX, stepY, tieBreak;
    };
    const auto edge = [&](const ScreenPoint& u, const ScreenPoint& v) {
      const int64_t dx = int64_t{v.x} - u.x, dy = int64_t{v.y} - u.y;
      const int64_t cx = int64_t{x0} * kSubpixels + kSubpixels / 2 - u.x;
      const int64_t cy = int64_t{y0} * kSubpixels + kSubpixels / 2 - u.y;
      // A centre on the edge belongs to the triangle when the edge is a
      // top or a left one.
      const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
      return Edge{dx * cy - dy * cx, -dy * kSubpixels, dx * kSubpixels, topLeft ? 0 : -1};
    };
    const Edge ea = edge(*b, *c), eb = edge(*c, *a), ec = edge(*a, *b);
    const double za = a->z / static_cast<double>(area), zb = b->z / static_cast<double>(area),
                 zc = c->z / static_cast<double>(area);
    int64_t rowA = ea.atOrigin + ea.tieBreak, rowB = eb.atOrigin + eb.tieBreak, rowC = ec.atOrigin + ec.tieBreak;
    for (int y = y0; y <= y1; ++y, rowA += ea.stepY, rowB += eb.stepY, rowC += ec.stepY) {
      int64_t wa = rowA, wb = rowB, wc = rowC;
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = x0; x <= x1; ++x, wa += ea.stepX, wb += eb.stepX, wc += ec.stepX) {
        if ((wa | wb | wc) < 0) continue;
        const float z =
            static_cast<float>(static_cast<double>(wa - ea.tieBreak) * za + static_cast<double>(wb - eb.tieBreak) * zb +
                               static_cast<double>(wc - ec.tieBreak) * zc) +
            bias;
        const size_t i = row + static_cast<size_t>(x);
        if (z < depth[i]) {
          depth[i] = z;
          nearest[i] = static_cast<uint32_t>(t);
        }
      }
    }
  }
  return nearest;
}

uint8_t Scaled(uint8_t channel, double light) { return static_cast<uint8_t>(std::lround(channel * light)); }

}  // namespace

std::optional<View> ViewNamed(std::string_view name) {
  const std::pair<std::string_view, View> views[] = {
      {"front", View::Front}, {"back", View::Back},     {"left", View::Left}, {"right", View::Right},
      {"top", View::Top},     {"bottom", View::Bottom}, {"iso", View::Iso},
  };
  for (const auto& [word, view] : views) {
    if (word == name) return view;
  }
  return std::nullopt;
}

Image RenderMesh(const ExportedMesh& mesh, const RenderOptions& options) {
  const int width = options.Width, height = options.Height;
  for (const int side : {width, height}) {
    if (side < kMinImageSide || side > kMaxImageSide) {
      Fail(ErrorCode::InvalidArgument, "a picture's sides must lie in " + std::to_string(kMinImageSide) + " to " +
                                           std::to_string(kMaxImageSide) + " pixels");
    }
  }
  const size_t triangles = mesh.Corners.size() / 3;
  if (options.Wireframe && triangles > static_cast<size_t>(kMaxWireframeTriangles)) {
    Fail(ErrorCode::InvalidArgument, "--wireframe draws at most " + std::to_string(kMaxWireframeTriangles) +
                                         " triangles; the mesh has " + std::to_string(triangles));
  }
  if (triangles >= kNoTriangle) Fail(ErrorCode::InvalidArgument, "too many triangles to draw");

  const Camera camera = CameraFor(options.Direction);
  const std::vector<ScreenPoint> screen = PlaceOnImage(mesh, camera, width, height);
  const std::vector<uint32_t> nearest = NearestTriangles(mesh, screen, width, height);

  // The light comes from over the viewer's left shoulder, whatever the view.
  const Vec towardsLight = Unit(-1.0 * camera.forward + 0.55 * camera.up + -0.35 * camera.right);
  constexpr double kAmbient = 0.22;
  // A pixel within this many pixels of its triangle's side is drawn as edge.
  constexpr double kEdgeHalfWidth = 0.55;

  Image image{width, height, std::vector<uint8_t>(3 * nearest.size())};
  uint8_t* out = image.Pixels.data();
  // Neighbouring pixels mostly show the same triangle: its shade is kept.
  uint32_t shaded = kNoTriangle;
  Rgb shade = kBackground;
  for (size_t i = 0; i < nearest.size(); ++i, out += 3) {
    const uint32_t t = nearest[i];
    Rgb colour = kBackground;
    if (t != kNoTriangle && t == shaded && !options.Wireframe) {
      colour = shade;
    } else if (t != kNoTriangle) {
      const int32_t* v = &mesh.Corners[3 * size_t{t}];
      const Vec a = ToVec(mesh.Positions[static_cast<size_t>(v[0])]);
      const Vec normal = Cross(ToVec(mesh.Positions[static_cast<size_t>(v[1])]) - a,
                               ToVec(mesh.Positions[static_cast<size_t>(v[2])]) - a);
      const bool facing = Dot(normal, camera.forward) < 0;
      const double length = std::sqrt(Dot(normal, normal));
      const double lambert = length > 0 ? (facing ? 1 : -1) * Dot(normal, towardsLight) / length : 0;
      const double light = kAmbient + (1 - kAmbient) * std::max(0.0, lambert);
      const Rgb base = facing ? kFrontColor : kBackColor;
      colour = {Scaled(base.r, light), Scaled(base.g, light), Scaled(base.b, light)};
      shaded = t;
      shade = colour;
      if (options.Wireframe) {
        // In fixed point, like the vertices.
        const double px = (static_cast<double>(i % static_cast<size_t>(width)) + 0.5) * kSubpixels;
        const double py = (static_cast<double>(i / static_cast<size_t>(width)) + 0.5) * kSubpixels;
        constexpr double kHalfWidth = kEdgeHalfWidth * kSubpixels;
        for (int k = 0; k < 3; ++k) {
          const ScreenPoint& p = screen[static_cast<size_t>(v[k])];
          const ScreenPoint& q = screen[static_cast<size_t>(v[(k + 1) % 3])];
          const double ex = static_cast<double>(q.x) - p.x, ey = static_cast<double>(q.y) - p.y;
          const double cross = ex * (py - p.y) - ey * (px - p.x);
          if (cross * cross <= kHalfWidth * kHalfWidth * (ex * ex + ey * ey)) colour = kEdgeColor;
        }
      }
    }
    out[0] = colour.r;
    out[1] = colour.g;
    out[2] = colour.b;
  }
  return image;
}

}  // namespace tavrelon
