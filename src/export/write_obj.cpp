// OBJ: `v x y z` lines, then 1-based `f a b c` lines.
#include "export/mesh_writers.h"
#include "export/text_faces.h"

namespace tavrelon {

void WriteObj(const ExportedMesh& mesh, OutputFile& file) {
  for (const Point3& v : mesh.Positions) {
    char* p = file.Room();
    *p++ = 'v';
    *p++ = ' ';
    p = FormatPoint(v, p);
    *p++ = '\n';
    file.Commit(p);
  }
  WriteFaceLines(mesh, file, "f ", 1);
}

}  // namespace tavrelon
