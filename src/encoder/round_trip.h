// The last check before an encoding is kept: the decoded mesh against the
// triangles and positions of the file it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavrelon/encoder.h"

namespace tavrelon {

// A decoded mesh as plain arrays.
struct DecodedArrays {
  int32_t MeshType = MANIFOLD;
  // The vertex id of each corner; triangle t owns corners 3t, 3t+1, 3t+2.
  std::vector<int32_t> Corners;
  // The position of each vertex id.
  std::vector<Point3> Positions;
};

// The source vertex (index into the soup's Points) of each vertex id, given
// the mesh vertex each id was made from; -1 for a TPATCH's added vertex.
std::vector<int32_t> SourceOfIds(const ClosedMesh& mesh, const std::vector<int32_t>& meshVertexOfId);

// The vertex map file's text: line k holds the source vertex of vertex id k.
std::string VertexMapText(const std::vector<int32_t>& sourceOfId);

// Compares the decoded mesh with its source: every vertex id maps to a
// distinct source vertex whose position it holds bit for bit; every source
// vertex that welding joined into another has that one's position (−0 equal
// to 0); and the decoded triangles, in source vertices, are the source's
// triangles (welded, oriented as given), each once, with the same corner
// order up to rotation. For a TPATCH the added vertex's triangles are left
// aside, and there must be one per remaining decoded triangle more than the
// source has. DecodedDiffers with what differs unless they agree. `mesh`
// gives the welding: the mesh vertex of each source corner.
Status CompareWithSource(const TriangleSoup& source, const ClosedMesh& mesh, const std::vector<int32_t>& sourceOfId,
                         const DecodedArrays& decoded);

// Whether a decoded position is the meant one on a grid of largest error
// `maxError`: each finite coordinate within it, the others bit for bit.
bool WithinError(const Point3& back, const Point3& meant, double maxError);

// The check of an encoding of any mesh: the decoded table's positions are
// the source's points bit for bit (within `maxError`, when quantized: 0 or
// more), position i being source point `sourceOf[i]` (the identity when
// `sourceOf` is empty), and its triangles, mapped so, are the source's with
// their winding, as a multiset. Borders are not compared: they follow from
// the triangles. DecodedDiffers with what differs unless they agree.
Status CompareWholeWithSource(const TriangleSoup& source, const CornerTable& decoded, std::span<const int32_t> sourceOf,
                              std::optional<double> maxError = std::nullopt);

// Points with the same bits joined into one, the first in file order
// keeping its index among the kept: the vertices of a file that repeats a
// point per facet corner (STL). `fileIndexOf`, when given, gets per kept
// point that first point's index in `soup`.
TriangleSoup JoinIdenticalPoints(const TriangleSoup& soup, std::vector<int32_t>* fileIndexOf = nullptr);

// JoinIdenticalPoints for a file whose vertices are split wherever an
// attribute differs (glTF): the per-point attributes become per corner, each
// corner keeping its own point's element, so nothing is lost. False, and
// nothing changed, when a point is on no triangle: a per-corner attribute
// could not keep its element.
bool JoinIdenticalPointsKeepingAttributes(TriangleSoup& soup, std::vector<Attribute>& attributes,
                                          std::vector<int32_t>* fileIndexOf = nullptr);

// The comparison of CheckRoundTrip on a decoded table: `seedCorner` is the
// mesh corner of decoder corner 0, `positions` the encoding's (vertex-id
// order).
Status CompareDecoded(const ClosedMesh& mesh, int32_t seedCorner, const CornerTable& table,
                      std::span<const Point3> positions);

}  // namespace tavrelon
