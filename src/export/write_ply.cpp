// Binary little-endian PLY: float coordinates, int vertex indices.
#include <string>

#include "export/mesh_writers.h"

namespace tavrelon {

void WritePly(const ExportedMesh& mesh, OutputFile& file) {
  file.Append("ply\nformat binary_little_endian 1.0\ncomment written by tavrelon-export\nelement vertex " +
              std::to_string(mesh.Positions.size()) +
              "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
              std::to_string(mesh.Corners.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n");
  for (const Point3& v : mesh.Positions) {
    char* p = file.Room();
    for (float f : {v.x, v.y, v.z}) p = PutFloat32(f, p);
    file.Commit(p);
  }
  for (size_t i = 0; i + 2 < mesh.Corners.size(); i += 3) {
    char* p = file.Room();
    *p++ = 3;
    for (size_t k = 0; k < 3; ++k) p = PutLittle32(static_cast<uint32_t>(mesh.Corners[i + k]), p);
    file.Commit(p);
  }
}

}  // namespace tavrelon
