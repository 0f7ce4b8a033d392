// OFF: the counts, one `x y z` line per vertex, one `3 a b c` line per triangle.
#include <string>

#include "export/mesh_writers.h"
#include "export/text_faces.h"

namespace tavrelon {

void WriteOff(const ExportedMesh& mesh, OutputFile& file) {
  file.Append("OFF\n" + std::to_string(mesh.Positions.size()) + " " + std::to_string(mesh.Corners.size() / 3) + " 0\n");
  for (const Point3& v : mesh.Positions) {
    char* p = FormatPoint(v, file.Room());
    *p++ = '\n';
    file.Commit(p);
  }
  WriteFaceLines(mesh, file, "3 ", 0);
}

}  // namespace tavrelon
