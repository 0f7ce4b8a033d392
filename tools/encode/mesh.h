// Triangle meshes on their way into the encoder: the indexed triangles a file
// or a generator gives, and the closed, oriented corner table built from them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Every refusal of the encoder: the message names what is wrong and how much.
class EncodeError : public std::runtime_error {
 public:
  explicit EncodeError(const std::string& message) : std::runtime_error(message) {}
};

// Triangles over the vertices of their source: for a file, its own vertices
// (OBJ, OFF, PLY) or one point per facet corner (STL).
struct TriangleSoup {
  std::vector<Point3> Points;
  // Three entries per triangle, indices into Points, in the triangle's order.
  std::vector<int32_t> Corners;
};

// A closed, consistently oriented, connected 2-manifold as a corner table:
// triangle t owns corners 3t, 3t+1, 3t+2, and Opposites[c] is the corner
// across the edge facing c, with the shared edge running the other way.
struct ClosedMesh {
  int32_t MeshType = MANIFOLD;
  // TPATCH: the added vertex that closes the boundary; its fan is the
  // initial fan.
  int32_t PatchVertex = -1;
  std::vector<int32_t> Corners;
  std::vector<int32_t> Opposites;
  std::vector<Point3> Positions;
  // Per vertex, the source vertex (index into the soup's Points) it came
  // from: the smallest of those welding joined into it; -1 for the added
  // vertex of a TPATCH.
  std::vector<int32_t> SourceVertex;
  int64_t Genus = 0;
  // Source vertices that no triangle used.
  int64_t UnusedVertices = 0;

  int32_t TriangleCount() const { return static_cast<int32_t>(Corners.size() / 3); }
  int32_t VertexCount() const { return static_cast<int32_t>(Positions.size()); }
};

struct BuildOptions {
  // Join source vertices that share a position (files); otherwise the
  // source's indices are the vertices (generators).
  bool WeldByPosition = true;
};

// Checks the triangles and builds the closed mesh: a closed orientable
// manifold becomes MANIFOLD, a surface with exactly one boundary loop TPATCH
// with a vertex added at the centroid of the boundary's vertices. Vertices are
// the fans of corners joined across shared edges, so a vertex that welding
// made, and whose triangles form several fans, stays split per fan. Throws
// EncodeError listing every problem found (non-manifold edges or vertices,
// inconsistent orientation, triangles that repeat a vertex, several
// components, several boundary loops, non-finite coordinates, no triangles).
// Two edges that welding leaves between the same two vertices count as one
// non-manifold edge, and a vertex on only two triangles is refused: the
// encoder cannot find a stream for every such mesh.
ClosedMesh BuildClosedMesh(const TriangleSoup& soup, const BuildOptions& options = {});

// Flips triangles (a, b, c) to (a, c, b) so that the triangles of each
// connected surface run every shared edge in opposite directions; in each
// surface the orientation of most triangles wins (the first triangle's on a
// tie). Edges are found as BuildClosedMesh finds them. Returns the number
// flipped; throws EncodeError when a surface is not orientable.
int64_t OrientTriangles(TriangleSoup& soup, const BuildOptions& options = {});

// The connected parts of the soup, triangles joined by shared edges as
// BuildClosedMesh joins them, largest first (the earlier in the file on a
// tie). Each part keeps its triangles in file order and the points it uses
// in file order, renumbered from 0.
std::vector<TriangleSoup> SplitComponents(const TriangleSoup& soup, const BuildOptions& options = {});

}  // namespace tavrelon
