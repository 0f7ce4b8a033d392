// The mesh file's writer for a table whose vertex pass is still due.
#pragma once

#include <string>

#include "decoder/vertex_pass.h"

namespace tavrelon {

// WriteMeshFile of `table` with its positions from `pass`, whose Run goes on
// the second thread (or first, without one) while corner lines are written;
// no position line is formatted before it returns. table.Positions is not
// read.
Status WriteMeshFile(const CornerTable& table, const std::string& path, const RunOptions& options,
                     DeferredVertexPass& pass);

}  // namespace tavrelon
