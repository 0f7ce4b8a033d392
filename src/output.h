// The mesh file.
#pragma once

#include <string>

#include "decoder.h"

namespace tavrelon {

// Writes the triangle count, one "vertex opposite" line per corner, the
// vertex count and one "x y z" line per OutputVertices entry. Throws "Can not
// open output file" or "Error writing to the file"; lines written before a
// failed write stay in the file.
void WriteMeshFile(const DecoderState& state, const std::string& path);

}  // namespace tavrelon
