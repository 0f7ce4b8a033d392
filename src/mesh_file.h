// The mesh file's writer for a table whose positions are still being placed.
#pragma once

#include <functional>
#include <string>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// WriteMeshFile while `placePositions` fills table.Positions (already sized):
// it runs on the second thread, or first without one, and no position line
// is formatted before it returns. It must not fail.
Status WriteMeshFile(const CornerTable& table, const std::string& path, const RunOptions& options,
                     const std::function<void()>& placePositions);

}  // namespace tavrelon
