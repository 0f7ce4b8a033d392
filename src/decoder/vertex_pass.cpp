// The vertex pass: positions in the order a traversal of the decoded
// triangles first stands on each vertex.
#include "decoder/vertex_pass.h"

#include <algorithm>

#include "failure.h"

namespace tavrelon {

namespace {

// The traversal, handing each placement to place(entry, vertex id): entries
// 0 to 2 are the seed's, then one per vertex first stood on. The recursion
// runs on WorkStack: a frame is the corner at which a call waits for its
// nested call to return.
//
// It stops early, returning false, when pause() says so before a step; its
// state is then c and the frames, and a call with them goes on from there.
template <typename Flags, typename Place, typename Pause>
bool TraverseFrom(DecodeContext& context, Flags& visited, Flags& placed, int32_t& c, int64_t lastEntry, Place&& place,
                  Pause&& pause) {
  const int32_t* opposite = context.OppositeTable;
  const int32_t* vertex = context.VertexTable;
  auto& frames = context.WorkStack;

  // A marker as neighbour counts as visited, as the seed triangle that
  // TriangleOf maps the border markers to is.
  auto isSet = [&](int32_t corner) { return corner < 0 || visited[static_cast<size_t>(TriangleOfCorner(corner))]; };

  for (;;) {
    bool walking = c >= 0;
    while (walking) {
      if (pause()) return false;
      visited[static_cast<size_t>(TriangleOfCorner(c))] = true;
      const int32_t v = vertex[c];
      if (!placed[static_cast<size_t>(v)]) {
        if (context.LastVertex >= lastEntry) {
          FailNotEnoughVertices(int64_t{context.LastVertex} + 2, lastEntry + 1);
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
      if (frames.empty()) return true;
      c = opposite[PrevOf(frames.back())];
      frames.pop_back();
      if (!isSet(c)) break;
    }
  }
}

template <typename Flags, typename Place>
void Traverse(DecodeContext& context, Flags& visited, Flags& placed, int32_t c, int64_t lastEntry, Place&& place) {
  context.WorkStack.clear();
  // Each nested call enters a triangle not yet visited.
  context.WorkStack.reserve(visited.size());
  TraverseFrom(context, visited, placed, c, lastEntry, place, [] { return false; });
}

// The seed triangle's three vertices, then the traversal from the corner
// across the seed's edge facing corner 2.
template <typename Flags, typename Place>
void PlaceSeed(DecodeContext& context, Flags& visited, Flags& placed, Place&& place) {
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
}

template <typename Flags, typename Place>
void TraverseFromSeed(DecodeContext& context, Flags& visited, Flags& placed, int64_t lastEntry, Place&& place) {
  PlaceSeed(context, visited, placed, place);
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

void DeferredVertexPass::Size(const DecodeContext& context, int64_t entries) {
  // A byte a flag: the pass runs faster than on bits.
  visitedFlags_.assign(static_cast<size_t>(context.Triangles), 0);
  placedFlags_.assign(static_cast<size_t>(entries), 0);
  // Left unfilled: the pass writes the entries it reaches, At reads no others.
  order_.reset(new int32_t[static_cast<size_t>(std::max<int64_t>(entries, 3))]);
}

void DeferredVertexPass::Traverse(DecodeContext& context, int64_t entries) {
  context.WorkStack.reserve(static_cast<size_t>(context.Triangles));
  int32_t* order = order_.get();
  TraverseFromSeed(context, visitedFlags_, placedFlags_, entries - 1,
                   [order](int64_t entry, int32_t v) { order[entry] = v; });
  placedCount_ = int64_t{context.LastVertex} + 1;
  std::vector<uint8_t>().swap(visitedFlags_);
  std::vector<uint8_t>().swap(placedFlags_);
}

void DeferredVertexPass::PlaceNow(DecodeContext& context, int64_t named, const std::atomic<bool>& pause) {
  // On the decode's bit flags (the triangles' are all unset): this runs
  // beside the parsing, when memory is at its highest and time is spare.
  context.VertexPlaced.assign(static_cast<size_t>(named), false);
  order_.reset(new int32_t[static_cast<size_t>(std::max<int64_t>(named, 3))]);
  context.WorkStack.clear();
  context.WorkStack.reserve(static_cast<size_t>(context.Triangles));
  int32_t* order = order_.get();
  const auto place = [order](int64_t entry, int32_t v) { order[entry] = v; };
  PlaceSeed(context, context.TriangleVisited, context.VertexPlaced, place);
  int32_t c = context.OppositeTable[2];
  // A closed mesh's pass places each vertex id once, and ids run from 0 to
  // named - 1: it cannot run out of entries. Asked to pause, it leaves the
  // rest to Run, keeping its place and the decode's flags.
  const bool done = TraverseFrom(context, context.TriangleVisited, context.VertexPlaced, c, named - 1, place,
                                 [&pause] { return pause.load(std::memory_order_relaxed); });
  if (done) {
    placedCount_ = int64_t{context.LastVertex} + 1;
    due_ = false;
    return;
  }
  resumeAt_ = c;
  named_ = named;
  context_ = std::move(context);
  due_ = true;
}

void DeferredVertexPass::Attach(std::vector<Point3>&& positions) {
  positions_ = std::move(positions);
  holds_ = true;
}

void DeferredVertexPass::Hold(DecodeContext&& context, std::vector<Point3>&& positions) {
  std::vector<bool>().swap(context.TriangleVisited);
  std::vector<bool>().swap(context.VertexPlaced);
  Size(context, static_cast<int64_t>(positions.size()));
  context.WorkStack.reserve(static_cast<size_t>(context.Triangles));
  context_ = std::move(context);
  positions_ = std::move(positions);
  holds_ = true;
  due_ = true;
}

void DeferredVertexPass::Run() {
  if (!due_) return;
  if (named_ > 0) {
    // Goes on where PlaceNow paused.
    int32_t* order = order_.get();
    TraverseFrom(
        context_, context_.TriangleVisited, context_.VertexPlaced, resumeAt_, named_ - 1,
        [order](int64_t entry, int32_t v) { order[entry] = v; }, [] { return false; });
    placedCount_ = int64_t{context_.LastVertex} + 1;
  } else {
    Traverse(context_, Count());
  }
  due_ = false;
  context_ = DecodeContext{};
}

}  // namespace tavrelon
