// A picture of the mesh: an orthographic view framed on the bounding box of
// the vertices the triangles use, drawn with a depth buffer and flat Lambert
// shading under a fixed light. Faces seen from behind get their own colour,
// so holes and flipped triangles show.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "export/decoded_mesh.h"

namespace tavrelon {

enum class View { Front, Back, Left, Right, Top, Bottom, Iso };

// "front", "back", "left", "right", "top", "bottom" or "iso".
std::optional<View> ViewNamed(std::string_view name);

constexpr int kMinImageSide = 16;
constexpr int kMaxImageSide = 8192;
// Above this many triangles the edges would cover the picture.
constexpr int64_t kMaxWireframeTriangles = 200000;

struct RenderOptions {
  int Width = 800;
  int Height = 600;
  View Direction = View::Iso;
  bool Wireframe = false;
};

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Where no triangle is.
constexpr Rgb kBackground{46, 52, 64};
// Full light on a face seen from its front, and from its back.
constexpr Rgb kFrontColor{232, 226, 210};
constexpr Rgb kBackColor{224, 72, 56};
constexpr Rgb kEdgeColor{20, 24, 32};

struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // RGB, rows from the top

  Rgb At(int x, int y) const {
    const uint8_t* p = &Pixels[3 * (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x))];
    return {p[0], p[1], p[2]};
  }
};

// Draws the mesh, whose every corner names one of its positions; the time is
// linear in the triangles and the pixels. The sides must lie in
// [kMinImageSide, kMaxImageSide] and a wireframe needs at most
// kMaxWireframeTriangles (a Failure otherwise).
Image RenderMesh(const ExportedMesh& mesh, const RenderOptions& options);

}  // namespace tavrelon
