// The seeds EncodeMesh tries and one try of it: the encoder's steps, apart
// for the tests that hold each seed to the round trip.
#pragma once

#include <cstdint>
#include <vector>

#include "tavrelon/encoder.h"

namespace tavrelon {

// The seed corners EncodeMesh tries, in order: the corners about the first
// vertex (the patch vertex for TPATCH), then one corner at each of vertices
// spread over the mesh; at most kMaxSeeds.
std::vector<int32_t> SeedCorners(const ClosedMesh& mesh);

// One try of EncodeMesh: true, with `out` filled, when the stream from this
// seed corner decodes back to the mesh.
bool EncodeFromSeed(const ClosedMesh& mesh, int32_t seedCorner, Encoding& out);

}  // namespace tavrelon
