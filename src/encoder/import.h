// How a mesh file is read: the reader its extension names.
#pragma once

#include <string>
#include <string_view>

#include "tavrelon/encoder.h"

namespace tavrelon {

// The reader for a file name's extension, or nullptr.
MeshReader ReaderFor(const std::string& path);

}  // namespace tavrelon
