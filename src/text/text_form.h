// The text form read and decoded in one call, as the `tavrelon` program runs it.
#pragma once

#include <string>
#include <string_view>

#include "decoder/vertex_pass.h"
#include "tavrelon/tavrelon.h"

namespace tavrelon {

// ReadEncodedMesh of `dir` and then Decode of what it read: the same type and
// positions in `mesh`, the same table and the same first failure for every
// input. With a second thread allowed, vertices.txt is parsed on it while the
// calling thread reads the other two files and decodes the connectivity; the
// symbols and handle pairs are then released before the vertex pass.
//
// With `deferred` given, the vertex pass of a MANIFOLD mesh decoded with two
// threads is left to it (its Holds() is then true): it may have run already,
// while vertices.txt was still being parsed, or be due. The table's
// positions stay empty, and the input positions move from `mesh` to it.
Status ReadAndDecode(const std::string& dir, EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                     DeferredVertexPass* deferred = nullptr);

// The same on texts in memory (tests and fuzzing).
Status ReadAndDecodeTexts(std::string_view clers, std::string_view vertices, std::string_view handles,
                          EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                          DeferredVertexPass* deferred = nullptr);

}  // namespace tavrelon
