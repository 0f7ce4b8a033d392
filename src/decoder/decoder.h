// The decoder's internals behind Decode: the context of one decode, the CLERS
// decoder over a symbol source, handle matching, border stitching and the
// vertex pass. Failures inside travel as DecodeFailure and leave the library
// as a Status.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Whether 3 divides n: n times the inverse of 3 modulo 2^32 is at most
// (2^32 - 1) / 3 exactly for the multiples, one multiply instead of a division.
inline bool MultipleOf3(uint32_t n) { return n * 0xAAAAAAABu <= 0x55555555u; }

// NextCorner and PrevCorner of a corner, never a marker (c >= 0): these steps
// are most of a decode's walks.
inline int32_t NextOf(int32_t c) { return MultipleOf3(static_cast<uint32_t>(c) + 1) ? c - 2 : c + 1; }
inline int32_t PrevOf(int32_t c) { return MultipleOf3(static_cast<uint32_t>(c)) ? c + 2 : c - 1; }
inline int32_t TriangleOfCorner(int32_t c) { return static_cast<int32_t>(static_cast<uint32_t>(c) / 3); }

// Thrown inside the library only; Decode and the readers turn it into their
// Status.
struct DecodeFailure {
  ErrorCode Code;
  int64_t Needed = 0;
  int64_t Present = 0;
};

[[noreturn]] void Fail(ErrorCode code);

// Everything one decode works on besides the tables it fills.
struct DecodeContext {
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  int32_t LastTriangle = 0;
  int32_t LastVertex = 2;
  int32_t HandleCursor = 0;
  // Triangles allocated, and positions available to name.
  int64_t Triangles = 0;
  int64_t Points = 0;
  std::span<const int32_t> HandleList;
  DecodeObserver* Observer = nullptr;

  int32_t* VertexTable = nullptr;
  int32_t* OppositeTable = nullptr;
  // One bit per flag keeps the vertex pass, the run's peak of memory, small.
  std::vector<bool> VertexPlaced;
  std::vector<bool> TriangleVisited;
  // Sized before decoding or the vertex pass starts, so neither allocates.
  std::vector<int32_t> WorkStack;
  // Steps all walks of one decode may still take.
  int64_t WalkBudget = 0;

  int64_t Corners() const { return 3 * Triangles; }
};

// Symbols after the fan prefix, in file order (the text form's source).
class SymbolList {
 public:
  explicit SymbolList(std::span<const char> symbols) : symbols_(symbols) {}
  bool Next(char& symbol, int32_t /*gate*/, const int32_t* /*vertex*/, const int32_t* /*opposite*/) {
    if (next_ >= symbols_.size()) return false;
    symbol = symbols_[next_++];
    return true;
  }

 private:
  std::span<const char> symbols_;
  size_t next_ = 0;
};

// Sizes the context and `table` for `triangles` triangles and `points`
// positions, and lays down the seed triangle (vertices 0, 2, 1). `splits`
// bounds the pending S sides. Fails with NotEnoughVertices when the seed and
// the fan need more points than there are, TooManyTriangles when the corner
// count would not fit 32 bits.
void AllocateTables(DecodeContext& context, CornerTable& table, int64_t triangles, int64_t points, int64_t splits);

// The two halves of AllocateTables, for a decode that starts before the
// positions are counted: the corner tables, the triangle flags and the work
// stack (TooManyTriangles when the corner count would not fit 32 bits), and
// then the vertex flags and output positions for `points`.
// How AllocateConnectivity gets the opposite table: filled by it (no Await),
// or by another thread while it fills the vertex table, Await returning once
// FillOpposites has (or throwing as FillOpposites would).
struct OppositesFill {
  void (*Await)(void* argument) = nullptr;
  void* Argument = nullptr;
};
void AllocateConnectivity(DecodeContext& context, CornerTable& table, int64_t triangles, int64_t splits,
                          OppositesFill opposites = {});
void AllocateVertexTables(DecodeContext& context, CornerTable& table, int64_t points);
// The opposite table of `triangles` triangles before the seed: all unset.
void FillOpposites(std::vector<int32_t>& opposites, int64_t triangles);

// Glues `corner` to the partner of the handle pair due at it; true when one
// was.
bool MatchHandle(DecodeContext& context, int32_t corner);

// MatchHandle, with its usual answer (no pair due here) given inline.
inline bool MatchHandleAt(DecodeContext& context, int32_t corner) {
  if (context.Observer == nullptr) {
    const size_t cursor = static_cast<size_t>(context.HandleCursor);
    if (cursor + 1 >= context.HandleList.size() || context.HandleList[cursor + 1] != corner) return false;
  }
  return MatchHandle(context, corner);
}

// Zips the BORDER_TO_ZIP edge facing `corner` onto the next free border edge
// about its end vertex, and keeps zipping while the next edge waits too.
void StitchBorder(DecodeContext& context, int32_t corner);

// Rebuilds the connectivity across the edge facing corner c: depth-first over
// the symbols, the fan prefix first and then those of `source`. Where a
// recursive decoder would call itself for the first branch of an S, the S
// triangle's corner 3t+2 is pushed; when a branch ends, the innermost pending
// S resumes exactly as the returning call would, so triangles, symbols and
// table writes keep their order.
//
// Source: bool Next(char& symbol, int32_t gate, const int32_t* vertex, const
// int32_t* opposite), asked once per triangle after the prefix, in decode
// order, before the triangle is written; `gate` is the corner across whose
// edge it attaches. False when no symbol is left.
template <typename Source>
void DecodeClers(DecodeContext& context, int32_t c, Source& source) {
  const int64_t prefix = FanPrefixLength(context.FanSize);
  auto& pending = context.WorkStack;
  pending.clear();
  int32_t* opposite = context.OppositeTable;
  int32_t* vertex = context.VertexTable;

  for (;;) {
    if (context.LastTriangle + 1 >= context.Triangles) Fail(ErrorCode::NotEnoughClers);
    const int32_t t = ++context.LastTriangle;
    char symbol;
    if (t < prefix) {
      symbol = 'C';
    } else if (t == prefix) {
      symbol = 'R';
    } else if (!source.Next(symbol, c, vertex, opposite)) {
      Fail(ErrorCode::NotEnoughClers);
    }
    const int32_t first = 3 * t;
    opposite[c] = first;
    opposite[first] = c;
    vertex[first + 1] = vertex[PrevOf(c)];
    vertex[first + 2] = vertex[NextOf(c)];
    c = first + 1;

    switch (symbol) {
      case 'C':
        opposite[first + 2] = BORDER_FREE;
        if (context.LastVertex + 1 >= context.Points) {
          throw DecodeFailure{ErrorCode::NotEnoughVertices, int64_t{context.LastVertex} + 2, context.Points};
        }
        vertex[first] = ++context.LastVertex;
        continue;
      case 'L':
        opposite[first + 2] = BORDER_TO_ZIP;
        if (!MatchHandleAt(context, first + 2)) StitchBorder(context, first + 2);
        continue;
      case 'R':
        opposite[first + 1] = BORDER_TO_ZIP;
        MatchHandleAt(context, first + 1);
        c = first + 2;
        continue;
      case 'S':
        pending.push_back(first + 2);
        continue;
      case 'E':
        opposite[first + 1] = BORDER_TO_ZIP;
        opposite[first + 2] = BORDER_TO_ZIP;
        MatchHandleAt(context, first + 1);
        if (!MatchHandleAt(context, first + 2)) StitchBorder(context, first + 2);
        break;
      default:
        continue;
    }

    // The branch ended. Resume the innermost S whose second side is still
    // open; an S whose side a handle pair has glued has nothing left.
    while (!pending.empty() && opposite[pending.back()] >= 0) pending.pop_back();
    if (pending.empty()) return;
    c = pending.back();
    pending.pop_back();
  }
}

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

// Sets the context up for `mesh` and sizes the tables (AllocateTables).
void StartDecode(const EncodedMesh& mesh, DecodeContext& context, CornerTable& table);

// The whole decode of `mesh` with its symbols from `source`: tables, the
// CLERS decoder, the vertex pass. Throws DecodeFailure.
template <typename Source>
void DecodeWith(const EncodedMesh& mesh, Source& source, DecodeContext& context, CornerTable& table) {
  StartDecode(mesh, context, table);
  DecodeClers(context, 2, source);
  PlaceSeedVertices(context, mesh.Positions, table.Positions.data());
}

// A DecodeFailure as the Status the library returns.
Status StatusOf(const DecodeFailure& failure);

// Runs `work` (returning nothing or a Status) and turns what it throws into
// the Status the library returns: its own failures and running out of memory.
template <typename Work>
Status Guarded(Work&& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      return Status{};
    } else {
      return work();
    }
  } catch (const DecodeFailure& failure) {
    return StatusOf(failure);
  } catch (const std::bad_alloc&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  } catch (const std::length_error&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  }
}

}  // namespace tavrelon
