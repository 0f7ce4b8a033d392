// Any triangle soup as closed surfaces the encoder codes, plus the records
// that give the soup back exactly from what a decoder has.
//
//     SoupParts split;
//     Status status = SplitSoup(soup, split);               // parts, each already encoded
//     // ... each split.Parts[i].Encoded is decoded into tables[i] ...
//     TriangleSoup back;
//     status = RejoinSoup(tables, split.Records, back);    // the soup: points in file order,
//                                                          // triangles as a multiset
//
// The soup's indices are its vertices (no welding by position).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "decoder/rejoin.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

// One coded part: a closed, consistently oriented, connected MANIFOLD mesh.
struct SoupPart {
  // Mesh.SourceVertex: per mesh vertex its soup point, -1 for a vertex added
  // to close a hole.
  ClosedMesh Mesh;
  // Per mesh triangle the soup triangle it is, -1 for one added to close a
  // hole (those are the triangles about the added vertices).
  std::vector<int32_t> SourceTriangle;
  // EncodeMesh(Mesh): its VertexOrder gives the decoded vertex ids.
  Encoding Encoded;
};

struct SoupParts {
  std::vector<SoupPart> Parts;
  // Soup triangles left out of the parts, ascending: degenerate (a repeated
  // index), repeated (the cyclic order of one kept earlier), on a non-finite
  // point, in a component the encoder cannot code, or in one smaller than
  // SplitOptions::MinPartTriangles.
  std::vector<int32_t> LooseTriangles;
  // Soup points no triangle uses, ascending.
  std::vector<int32_t> UnusedPoints;
  // With SplitOptions::Orient, the soup triangles turned over before the
  // split, ascending; Records.Flipped names those the parts hold (loose
  // triangles keep their own winding).
  std::vector<int32_t> FlippedTriangles;
  RejoinRecords Records;
};

struct SplitOptions {
  // A component of fewer soup triangles is kept as loose triangles. Small
  // components are mostly pieces cut out of a larger surface, whose vertices
  // a part codes again (as repeats) and whose holes add vertices, while loose
  // triangles name the points for a few bits; on libcgal-demo the total is
  // lowest from about 8 to 16.
  int32_t MinPartTriangles = 8;
  // First turn over the fewer triangles of each connected surface (joined
  // across edges that exactly two triangles use, whatever their directions)
  // so that the surface runs consistently, where it can (a surface that is
  // not orientable keeps the orientation a walk over it gives, and the edges
  // that still disagree are cut). Faces wound against their neighbours
  // otherwise cut a surface into small parts and loose triangles; the
  // records then name the flipped triangles, which the decoder turns back.
  bool Orient = false;
};

// Splits the soup into parts and loose triangles (see SoupParts) and encodes
// each part. An edge joins two triangles only when exactly two triangles use
// it, in opposite directions; every other edge is cut. A soup point gets one
// part vertex per fan of its corners joined across such edges. Each boundary
// loop is closed by an added vertex (at the position of one of the loop's
// vertices) and its fan.
// Fails (InvalidConnectivity) only on a soup that is not one: a corner count
// that is not a multiple of 3, an index out of range, too many triangles.
Status SplitSoup(const TriangleSoup& soup, SoupParts& out, const SplitOptions& options = {});

// The splits CodeSoupParts chooses from: the soup as it is and, when
// orienting it turns any triangle (some edge runs the same way in the two
// triangles that use it), the soup oriented (SplitOptions::Orient).
Status SplitSoupBothWays(const TriangleSoup& soup, std::vector<SoupParts>& out);

// The inverse: from the decoded tables of the parts (in order) and the
// records, the soup's points in file order, bit for bit, and its triangles
// with their winding (as a multiset; a triangle's corners may start at any of
// them). Fails with InvalidConnectivity naming what the records break. (The
// decoder's Rejoin, on the encoder's soup.)
Status RejoinSoup(std::span<const CornerTable> parts, const RejoinRecords& records, TriangleSoup& out);

// How the loose points are ordered when the file's order is not kept: as
// in the file, in an order of space (each predicts the next), or in the
// order a point set gives them back (binary/positions_set.h).
enum class LooseOrder { File, Space, Set };

// Without the file's order the points come back in the decode order: the
// parts' points, then the loose points in `looseOrder`, the loose triangles
// renumbered into it. Returns the file index of each point in that order.
std::vector<int32_t> DropPointOrder(RejoinRecords& records, size_t points, LooseOrder looseOrder);

// The split soup of `points` points coded as one TMESH: with
// `keepSourceOrder` the file's vertex order is recorded; otherwise the
// points outside the parts come in whichever LooseOrder codes smallest. `sourceOf`, when given, gets the file index
// of each decoded point (empty: the file's order). With options.QuantizeBits
// every position goes on one grid over all points, and `maxError`, when
// given, gets the largest coordinate error (0 lossless).
Status CodeSoupParts(const SoupParts& split, size_t points, bool keepSourceOrder, const BinaryOptions& options,
                     BinaryEncodingBytes& bytes, std::vector<int32_t>* sourceOf = nullptr, double* maxError = nullptr);

// Each split coded as above, the smallest kept (the first of equal ones);
// `chosen`, when given, gets its index.
Status CodeSoupParts(std::span<const SoupParts> splits, size_t points, bool keepSourceOrder,
                     const BinaryOptions& options, BinaryEncodingBytes& bytes, std::vector<int32_t>* sourceOf = nullptr,
                     double* maxError = nullptr, size_t* chosen = nullptr);

}  // namespace tavrelon
