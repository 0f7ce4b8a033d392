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

// What a decoder needs beyond the parts' encodings to give the soup back.
// Global vertex ids number the decoded vertices of all parts, part after
// part (part i's id k is the sum of the earlier parts' vertex counts + k).
struct RejoinRecords {
  // Per part, its added vertices' decoded ids, ascending: they and their
  // triangles are dropped.
  std::vector<std::vector<int32_t>> Added;
  // (global id, earlier global id): a vertex that is another copy of an
  // earlier vertex's soup point (a fan split off at a cut or a non-manifold
  // vertex), ascending by the first.
  std::vector<std::pair<int32_t, int32_t>> Repeats;
  // The points no part holds (used only by loose triangles, or by nothing),
  // in file order.
  std::vector<Point3> LoosePoints;
  // Triangles kept raw, three file point indices each.
  std::vector<int32_t> LooseTriangles;
  // The distinct points in the order "parts' vertices that are neither added
  // nor repeats, by global id, then LoosePoints": each one's index in the
  // file. Empty when that order is the file's.
  std::vector<int32_t> PointOrder;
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
  RejoinRecords Records;
};

struct SplitOptions {
  // A component of fewer soup triangles is kept as loose triangles. Small
  // components are mostly pieces cut out of a larger surface, whose vertices
  // a part codes again (as repeats) and whose holes add vertices, while loose
  // triangles name the points for a few bits; on libcgal-demo the total is
  // lowest from about 8 to 16.
  int32_t MinPartTriangles = 8;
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

// The inverse: from the decoded tables of the parts (in order) and the
// records, the soup's points in file order, bit for bit, and its triangles
// with their winding (as a multiset; a triangle's corners may start at any of
// them). Fails with InvalidConnectivity naming what the records break.
Status RejoinSoup(std::span<const CornerTable> parts, const RejoinRecords& records, TriangleSoup& out);

}  // namespace tavrelon
