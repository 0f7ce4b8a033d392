// Encoding a closed mesh into the decoder's three inputs, checked by decoding
// it again in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh.h"

namespace tavrelon {

// What clers.txt, vertices.txt and handles.txt hold.
struct EncodedMesh {
  int32_t MeshType = MANIFOLD;
  int32_t FanSize = 0;
  // The symbols after the fan prefix that the decoder adds itself.
  std::vector<char> Symbols;
  // Positions in vertex-id order.
  std::vector<Point3> Vertices;
  // The mesh vertex that became each vertex id.
  std::vector<int32_t> VertexOrder;
  // Pairs (partner corner, offered corner), in the order they are offered.
  std::vector<int32_t> Handles;
  // Seeds tried before one decoded back to the mesh (1 when the first did).
  int32_t SeedsTried = 0;
  // The mesh corner that became corner 0 of the seed triangle.
  int32_t SeedCorner = 0;
};

// Seeds tried at most before giving up on a mesh.
constexpr int32_t kMaxSeeds = 64;

// Encodes the mesh, trying seed corners about the first vertex (the patch
// vertex for TPATCH) and then about other vertices until a stream decodes back
// to the mesh. Throws EncodeError when none of kMaxSeeds seeds does.
// `progress`, when set, is told each seed tried.
EncodedMesh EncodeMesh(const ClosedMesh& mesh, const std::function<void(int32_t seed)>& progress = {});

// The seed corners EncodeMesh tries, in order: the corners about the first
// vertex (the patch vertex for TPATCH), then one corner at each of vertices
// spread over the mesh; at most kMaxSeeds.
std::vector<int32_t> SeedCorners(const ClosedMesh& mesh);

// One try of EncodeMesh: true, with `out` filled, when the stream from this
// seed corner decodes back to the mesh.
bool EncodeFromSeed(const ClosedMesh& mesh, int32_t seedCorner, EncodedMesh& out);

// Decodes `encoded` with the library and compares the result with `mesh`:
// the same oriented triangles, every opposite a corner and matching, and
// vertex k placed at output entry k with the position of vertex id k. Returns
// an empty string when they agree, otherwise what differs.
std::string CheckRoundTrip(const ClosedMesh& mesh, const EncodedMesh& encoded);

// The comparison of CheckRoundTrip, on a state that has run DecodeClers and
// PlaceSeedVertices; `seedCorner` is the mesh corner of decoder corner 0.
std::string CompareDecoded(const ClosedMesh& mesh, int32_t seedCorner, const DecoderState& state);

}  // namespace tavrelon
