// Binary STL: an 80-byte header, the triangle count, then per triangle its
// unit normal, its three corners' positions and a zero attribute word.
#include <cmath>
#include <cstring>
#include <limits>

#include "export/mesh_writers.h"

namespace tavrelon {

namespace {

// Readers take a header that starts with "solid" for ASCII STL.
constexpr char kHeader[80] = "binary STL written by tavrelon-export";

// The right-handed unit normal; zero for a triangle without area.
Point3 UnitNormal(const Point3& a, const Point3& b, const Point3& c) {
  const double ux = double{b.x} - a.x, uy = double{b.y} - a.y, uz = double{b.z} - a.z;
  const double vx = double{c.x} - a.x, vy = double{c.y} - a.y, vz = double{c.z} - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
  return {static_cast<float>(nx / length), static_cast<float>(ny / length), static_cast<float>(nz / length)};
}

}  // namespace

void WriteStl(const ExportedMesh& mesh, OutputFile& file) {
  const size_t triangles = mesh.Corners.size() / 3;
  if (triangles > std::numeric_limits<uint32_t>::max()) Fail(ErrorCode::InvalidArgument, "too many triangles for STL");
  file.Append(std::string_view(kHeader, sizeof kHeader));
  char count[4];
  PutLittle32(static_cast<uint32_t>(triangles), count);
  file.Append(std::string_view(count, 4));
  for (size_t t = 0; t < triangles; ++t) {
    const Point3& a = mesh.Positions[static_cast<size_t>(mesh.Corners[3 * t])];
    const Point3& b = mesh.Positions[static_cast<size_t>(mesh.Corners[3 * t + 1])];
    const Point3& c = mesh.Positions[static_cast<size_t>(mesh.Corners[3 * t + 2])];
    char* p = file.Room();
    for (const Point3& v : {UnitNormal(a, b, c), a, b, c}) {
      p = PutFloat32(v.x, p);
      p = PutFloat32(v.y, p);
      p = PutFloat32(v.z, p);
    }
    *p++ = 0;
    *p++ = 0;
    file.Commit(p);
  }
}

}  // namespace tavrelon
