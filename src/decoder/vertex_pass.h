// The vertex pass: positions in the order a traversal of the decoded
// triangles first stands on each vertex, now or deferred.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoder/context.h"

namespace tavrelon {

// Places the seed triangle's three vertices and then runs PlaceVertices from
// the corner across the seed's edge facing corner 2. `positions` are in
// vertex-id order; `out` has one entry per position.
void PlaceSeedVertices(DecodeContext& context, std::span<const Point3> positions, Point3* out);

// Copies positions into `out` in the order in which a traversal from corner c
// first stands on each vertex.
void PlaceVertices(DecodeContext& context, int32_t c, std::span<const Point3> positions, Point3* out);

// The vertex pass of a decoded closed mesh, apart from its decode: it needs
// only the connectivity and cannot fail, so it may run while the positions
// are still being parsed, or while the mesh file's corner lines are written.
// It records which input position each output entry takes rather than
// copying them, so the positions are held once.
class DeferredVertexPass {
 public:
  // Whether the writer takes the positions from here, and whether the pass
  // itself is still to run.
  bool Holds() const { return holds_; }
  bool Due() const { return due_; }
  // Runs the pass now on a decode of a MANIFOLD mesh that named `named`
  // vertex ids (changes context.LastVertex; throws std::bad_alloc before it
  // starts); Attach gives the positions later. Once `pause` is set it stops
  // soon, takes the context over and leaves the rest due.
  void PlaceNow(DecodeContext& context, int64_t named, const std::atomic<bool>& pause);
  void Attach(std::vector<Point3>&& positions);
  // Takes over a decode of a MANIFOLD mesh and the positions in vertex-id
  // order for a pass that runs later, and sizes all it needs (throws
  // std::bad_alloc).
  void Hold(DecodeContext&& context, std::vector<Point3>&& positions);
  // The pass, when it is due; afterwards what it worked on is freed.
  void Run();
  // Entries of the output positions.
  int64_t Count() const { return static_cast<int64_t>(positions_.size()); }
  // Entry k once the pass has run: the position placed k-th, or zero for an
  // entry the pass never reached.
  Point3 At(int64_t k) const { return k < placedCount_ ? positions_[static_cast<size_t>(order_[k])] : Point3{0, 0, 0}; }

 private:
  void Size(const DecodeContext& context, int64_t entries);
  void Traverse(DecodeContext& context, int64_t entries);

  DecodeContext context_;
  std::vector<Point3> positions_;
  std::vector<uint8_t> visitedFlags_;
  std::vector<uint8_t> placedFlags_;
  std::unique_ptr<int32_t[]> order_;
  int64_t placedCount_ = 0;
  // Where a paused PlaceNow goes on, and the ids its decode named.
  int32_t resumeAt_ = 0;
  int64_t named_ = 0;
  bool holds_ = false;
  bool due_ = false;
};

}  // namespace tavrelon
