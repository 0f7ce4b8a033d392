// Giving the decoded vertices their positions.
#pragma once

#include "decoder.h"

namespace tavrelon {

// The stored position of the vertex at corner c.
Point3 StoredVertexAt(const DecoderState& state, int32_t c);

// Places the seed triangle's three vertices and then runs PlaceVertices from
// the corner across the seed's edge opposite corner 2.
void PlaceSeedVertices(DecoderState& state);

// Copies positions into OutputVertices in the order in which a traversal from
// corner c first stands on each vertex. Throws "Not enough vertices" when a
// placement would pass the last entry.
void PlaceVertices(DecoderState& state, int32_t c);

}  // namespace tavrelon
