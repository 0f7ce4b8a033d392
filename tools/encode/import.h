// Reading mesh files (OBJ, OFF, PLY, STL) into triangles, exactly as the file
// holds them: one reader per format, every number through std::from_chars.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mesh.h"

namespace tavrelon {

struct ImportedMesh {
  // Points in the file's own order: its vertices (OBJ, OFF, PLY), or one
  // point per facet corner, number 3 × facet + corner (STL). Polygons are
  // the fans (v0, vi, vi+1) of their corners in file order.
  TriangleSoup Soup;
  // PLY `double` values whose nearest float differs from them.
  int64_t RoundedValues = 0;
  // What the reader wants said on standard error (dropped elements).
  std::vector<std::string> Notes;
};

// One reader per format; each takes the whole file and throws EncodeError
// naming the line (or byte offset) and what was expected there.
ImportedMesh ReadObj(std::string_view data);
ImportedMesh ReadOff(std::string_view data);
ImportedMesh ReadPly(std::string_view data);
ImportedMesh ReadStl(std::string_view data);

// Reads the file with the reader its extension names (any case). Throws
// EncodeError when it cannot be read or is refused.
ImportedMesh ImportMeshFile(const std::string& path);

// The reader for a file name's extension, or nullptr.
using MeshReader = ImportedMesh (*)(std::string_view);
MeshReader ReaderFor(const std::string& path);

}  // namespace tavrelon
