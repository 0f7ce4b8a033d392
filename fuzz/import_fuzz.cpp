// Fuzz target: the mesh readers, then --orient, --split-components and the
// checks on what they read.
//
// Blob format: byte 0 chooses the reader (value % 4: OBJ, OFF, PLY, STL);
// the rest is the file.
//
// A reader either refuses with a failed Status or returns triangles whose
// corners all name a point, over finite points; anything else aborts. Small
// results go on through splitting, orienting and BuildClosedMesh, which may
// refuse but must not crash; every part must hold its triangles' points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tavrelon/encoder.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "import_fuzz: %s\n", what);
    std::abort();
  }
}

void RequireSound(const tavrelon::TriangleSoup& soup) {
  Require(soup.Corners.size() % 3 == 0, "corner count not a multiple of 3");
  for (int32_t c : soup.Corners)
    Require(c >= 0 && static_cast<size_t>(c) < soup.Points.size(), "corner outside the points");
  for (const tavrelon::Point3& p : soup.Points) {
    Require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z), "non-finite point accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using Reader = tavrelon::Status (*)(std::string_view, tavrelon::ImportedMesh&);
  static constexpr Reader kReaders[] = {&tavrelon::ReadObj, &tavrelon::ReadOff, &tavrelon::ReadPly, &tavrelon::ReadStl};
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  tavrelon::ImportedMesh mesh;
  if (!kReaders[data[0] % 4](file, mesh).Ok()) return 0;
  RequireSound(mesh.Soup);
  if (mesh.Soup.Corners.size() > 3 * 4096) return 0;
  std::vector<tavrelon::TriangleSoup> parts;
  if (!tavrelon::SplitComponents(mesh.Soup, parts).Ok()) return 0;
  size_t corners = 0;
  for (const auto& part : parts) {
    RequireSound(part);
    corners += part.Corners.size();
  }
  Require(corners == mesh.Soup.Corners.size(), "parts lose or add corners");
  tavrelon::TriangleSoup oriented = mesh.Soup;
  tavrelon::ClosedMesh closed;
  if (tavrelon::OrientTriangles(oriented).Ok()) (void)tavrelon::BuildClosedMesh(oriented, closed);
  return 0;
}
