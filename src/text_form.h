// The text form read and decoded in one call, as the `tavrelon` program runs it.
#pragma once

#include <string>
#include <string_view>

#include "decoder.h"
#include "tavrelon/tavrelon.h"

namespace tavrelon {

// The vertex pass of a decoded closed mesh, left for later: it needs only
// memory it already holds, and cannot fail, so it may run while the mesh
// file's corner lines are written.
class DeferredVertexPass {
 public:
  bool Due() const { return out_ != nullptr; }
  // Takes over a decode whose tables are all sized (the work stack for one
  // entry per triangle), and the positions in vertex-id order.
  void Hold(DecodeContext&& context, std::vector<Point3>&& positions, Point3* out);
  // Fills the table's positions and frees what the pass worked on.
  void Run();

 private:
  DecodeContext context_;
  std::vector<Point3> positions_;
  Point3* out_ = nullptr;
};

// ReadEncodedMesh of `dir` and then Decode of what it read: the same type and
// positions in `mesh`, the same table and the same first failure for every
// input. With a second thread allowed, vertices.txt is parsed on it while the
// calling thread reads the other two files and decodes the connectivity; the
// symbols and handle pairs are then released before the vertex pass.
//
// With `deferred` given, the vertex pass of a MANIFOLD mesh decoded with two
// threads is left to it (its Due() is then true): the table's positions are
// sized but not yet filled, and the input positions move from `mesh` to it.
Status ReadAndDecode(const std::string& dir, EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                     DeferredVertexPass* deferred = nullptr);

// The same on texts in memory (tests and fuzzing).
Status ReadAndDecodeTexts(std::string_view clers, std::string_view vertices, std::string_view handles,
                          EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                          DeferredVertexPass* deferred = nullptr);

}  // namespace tavrelon
