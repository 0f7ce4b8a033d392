// The vertex pass: positions in the order a traversal of the decoded
// triangles first stands on each vertex.
#include <algorithm>

#include "decoder.h"

namespace tavrelon {

namespace {

// The traversal, handing each placement to place(entry, vertex id): entries
// 0 to 2 are the seed's, then one per vertex first stood on. The recursion
// runs on WorkStack: a frame is the corner at which a call waits for its
// nested call to return.
template <typename Flags, typename Place>
void Traverse(DecodeContext& context, Flags& visited, Flags& placed, int32_t c, int64_t lastEntry, Place&& place) {
  const int32_t* opposite = context.OppositeTable;
  const int32_t* vertex = context.VertexTable;
  auto& frames = context.WorkStack;
  frames.clear();
  // Each nested call enters a triangle not yet visited.
  frames.reserve(visited.size());

  // A marker as neighbour counts as visited, as the seed triangle that
  // TriangleOf maps the border markers to is.
  auto isSet = [&](int32_t corner) { return corner < 0 || visited[static_cast<size_t>(TriangleOfCorner(corner))]; };

  for (;;) {
    bool walking = c >= 0;
    while (walking) {
      visited[static_cast<size_t>(TriangleOfCorner(c))] = true;
      const int32_t v = vertex[c];
      if (!placed[static_cast<size_t>(v)]) {
        if (context.LastVertex >= lastEntry) {
          throw DecodeFailure{ErrorCode::NotEnoughVertices, int64_t{context.LastVertex} + 2, lastEntry + 1};
        }
        place(++context.LastVertex, v);
        placed[static_cast<size_t>(v)] = true;
        c = opposite[NextOf(c)];
        // A step onto a border ends the walk, as a visited neighbour would.
        walking = c >= 0;
        continue;
      }
      const int32_t right = opposite[NextOf(c)];
      const int32_t left = opposite[PrevOf(c)];
      const bool rightSet = isSet(right);
      const bool leftSet = isSet(left);
      if (rightSet && leftSet) {
        walking = false;
      } else if (rightSet) {
        c = left;
      } else if (leftSet) {
        c = right;
      } else {
        frames.push_back(c);
        c = right;
      }
    }
    // The current call returns; its caller goes on to the left, unless the
    // nested call already got there.
    for (;;) {
      if (frames.empty()) return;
      c = opposite[PrevOf(frames.back())];
      frames.pop_back();
      if (!isSet(c)) break;
    }
  }
}

// The seed triangle's three vertices, then the traversal from the corner
// across the seed's edge facing corner 2.
template <typename Flags, typename Place>
void TraverseFromSeed(DecodeContext& context, Flags& visited, Flags& placed, int64_t lastEntry, Place&& place) {
  const int32_t* vertex = context.VertexTable;
  place(0, vertex[0]);
  // A patch's vertex 0 closes its boundary and is placed again where met.
  if (context.MeshType == MANIFOLD) placed[0] = true;
  place(1, vertex[2]);
  placed[1] = true;
  place(2, vertex[1]);
  placed[2] = true;
  context.LastVertex = 2;
  visited[0] = true;
  Traverse(context, visited, placed, context.OppositeTable[2], lastEntry, place);
}

}  // namespace

void PlaceSeedVertices(DecodeContext& context, std::span<const Point3> positions, Point3* out) {
  TraverseFromSeed(context, context.TriangleVisited, context.VertexPlaced, static_cast<int64_t>(positions.size()) - 1,
                   [&](int64_t entry, int32_t v) { out[entry] = positions[static_cast<size_t>(v)]; });
}

void PlaceVertices(DecodeContext& context, int32_t c, std::span<const Point3> positions, Point3* out) {
  Traverse(context, context.TriangleVisited, context.VertexPlaced, c, static_cast<int64_t>(positions.size()) - 1,
           [&](int64_t entry, int32_t v) { out[entry] = positions[static_cast<size_t>(v)]; });
}

void DeferredVertexPass::Hold(DecodeContext&& context, std::vector<Point3>&& positions) {
  // A byte a flag: the pass runs faster than on bits, and the bit flags of
  // the decode, all unset, go first.
  std::vector<bool>().swap(context.TriangleVisited);
  std::vector<bool>().swap(context.VertexPlaced);
  visitedFlags_.assign(static_cast<size_t>(context.Triangles), 0);
  placedFlags_.assign(positions.size(), 0);
  context.WorkStack.reserve(static_cast<size_t>(context.Triangles));
  // Left unfilled: the pass writes the entries it reaches, At reads no others.
  order_.reset(new int32_t[std::max<size_t>(positions.size(), 3)]);
  context_ = std::move(context);
  positions_ = std::move(positions);
  held_ = true;
  placed_ = false;
}

void DeferredVertexPass::Run() {
  if (!Due()) return;
  int32_t* order = order_.get();
  TraverseFromSeed(context_, visitedFlags_, placedFlags_, Count() - 1,
                   [order](int64_t entry, int32_t v) { order[entry] = v; });
  placedCount_ = int64_t{context_.LastVertex} + 1;
  placed_ = true;
  context_ = DecodeContext{};
  std::vector<uint8_t>().swap(visitedFlags_);
  std::vector<uint8_t>().swap(placedFlags_);
}

}  // namespace tavrelon
