// The face lines OBJ and OFF share.
#pragma once

#include <cstring>
#include <string_view>

#include "export/decoded_mesh.h"
#include "export/output_file.h"

namespace tavrelon {

// One line per triangle: `prefix`, then the three vertex numbers plus `base`.
inline void WriteFaceLines(const ExportedMesh& mesh, OutputFile& file, std::string_view prefix, int64_t base) {
  for (size_t i = 0; i + 2 < mesh.Corners.size(); i += 3) {
    char* p = file.Room();
    std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    p = FormatInt(mesh.Corners[i] + base, p);
    *p++ = ' ';
    p = FormatInt(mesh.Corners[i + 1] + base, p);
    *p++ = ' ';
    p = FormatInt(mesh.Corners[i + 2] + base, p);
    *p++ = '\n';
    file.Commit(p);
  }
}

}  // namespace tavrelon
