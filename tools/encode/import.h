// Reading mesh files (OBJ, PLY, OFF, STL and whatever else the import
// library knows) into triangles.
#pragma once

#include <string>
#include <vector>

#include "mesh.h"

namespace tavrelon {

// Reads the file, triangulates its polygons and merges the meshes of its
// scene, each moved by its node's transform. Points and lines are dropped with
// a note. Throws EncodeError when the file cannot be read.
TriangleSoup ImportMeshFile(const std::string& path, std::vector<std::string>& notes);

}  // namespace tavrelon
