// Encoding a closed mesh into the decoder's three inputs, checked by decoding
// it again in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mesh.h"

namespace tavrelon {

// An encoding with how it was found.
struct Encoding : EncodedMesh {
  // Seeds tried before one decoded back to the mesh (1 when the first did).
  int32_t SeedsTried = 0;
  // The mesh corner that became corner 0 of the seed triangle.
  int32_t SeedCorner = 0;
  // The mesh vertex that became each vertex id.
  std::vector<int32_t> VertexOrder;
};

// Seeds tried at most before giving up on a mesh.
constexpr int32_t kMaxSeeds = 64;

// Encodes the mesh, trying seed corners about the first vertex (the patch
// vertex for TPATCH) and then about other vertices until a stream decodes back
// to the mesh. Throws EncodeError when none of kMaxSeeds seeds does.
// `progress`, when set, is told each seed tried.
Encoding EncodeMesh(const ClosedMesh& mesh, const std::function<void(int32_t seed)>& progress = {});

// The seed corners EncodeMesh tries, in order: the corners about the first
// vertex (the patch vertex for TPATCH), then one corner at each of vertices
// spread over the mesh; at most kMaxSeeds.
std::vector<int32_t> SeedCorners(const ClosedMesh& mesh);

// One try of EncodeMesh: true, with `out` filled, when the stream from this
// seed corner decodes back to the mesh.
bool EncodeFromSeed(const ClosedMesh& mesh, int32_t seedCorner, Encoding& out);

// Decodes `encoded` with the library and compares the result with `mesh`:
// the same oriented triangles, every opposite a corner and matching, and
// vertex k placed at output entry k with the position of vertex id k. Returns
// an empty string when they agree, otherwise what differs.
std::string CheckRoundTrip(const ClosedMesh& mesh, const Encoding& encoded);

// The comparison of CheckRoundTrip on a decoded table: `seedCorner` is the
// mesh corner of decoder corner 0, `positions` the encoding's (vertex-id
// order).
std::string CompareDecoded(const ClosedMesh& mesh, int32_t seedCorner, const CornerTable& table,
                           std::span<const Point3> positions);

}  // namespace tavrelon
