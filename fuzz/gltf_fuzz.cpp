// Fuzz target: the glTF reader on one blob, a .glb or a .gltf's JSON (its
// buffers in data URIs; a blob names no file beside it).
//
// The reader either refuses with a failed Status or returns triangles whose
// corners all name a point, over finite points, and attributes whose values
// fill their points or corners exactly; anything else aborts.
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
    std::fprintf(stderr, "gltf_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  tavrelon::ImportedMesh mesh;
  if (!tavrelon::ReadGltf(file, mesh).Ok()) return 0;
  const tavrelon::TriangleSoup& soup = mesh.Soup;
  Require(soup.Corners.size() % 3 == 0, "corner count not a multiple of 3");
  for (int32_t c : soup.Corners)
    Require(c >= 0 && static_cast<size_t>(c) < soup.Points.size(), "corner outside the points");
  for (const tavrelon::Point3& p : soup.Points)
    Require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z), "non-finite point accepted");
  for (const tavrelon::Attribute& a : mesh.Attributes) {
    Require(a.Components >= 1 && a.Components <= 16, "attribute of no or too many components");
    const size_t value = static_cast<size_t>(a.Components) * static_cast<size_t>(tavrelon::AttributeTypeSize(a.Type));
    if (a.PerCorner) {
      Require(a.CornerIndex.size() == soup.Corners.size(), "corner indices do not match the corners");
      for (int32_t i : a.CornerIndex)
        Require(i >= -1 && static_cast<size_t>(i + 1) * value <= a.Values.size(), "corner index outside the values");
    } else {
      Require(a.Values.size() == soup.Points.size() * value, "attribute values do not fill the points");
    }
  }
  return 0;
}
