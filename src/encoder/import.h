// How a mesh file is read: the reader its extension names.
#pragma once

#include <string>
#include <string_view>

#include "tavrelon/encoder.h"

namespace tavrelon {

// The readers of tavrelon/encoder.h, as the library's own steps use them:
// they throw the library's Failure.
ImportedMesh ParseObj(std::string_view data);
ImportedMesh ParseOff(std::string_view data);
ImportedMesh ParsePly(std::string_view data);
ImportedMesh ParseStl(std::string_view data);
// glTF, JSON or .glb (told by its first bytes); external buffers are read
// from `directory` only, and refused when it is null.
ImportedMesh ParseGltf(std::string_view data, const std::string* directory);
using MeshParser = ImportedMesh (*)(std::string_view);

// A file name's extension in lower case, without the dot; empty when none.
std::string ExtensionOf(const std::string& path);

// The reader for a file name's extension, or nullptr.
MeshParser ParserFor(const std::string& path);

// ImportMeshFile, throwing.
ImportedMesh LoadMeshFile(const std::string& path);

}  // namespace tavrelon
