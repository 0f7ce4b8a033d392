// A whole decode: the tables, the CLERS decoder, the vertex pass.
#pragma once

#include "decoder/decode_clers.h"
#include "decoder/tables.h"
#include "decoder/vertex_pass.h"

namespace tavrelon {

// The whole decode of `mesh` with its symbols from `source`: tables, the
// CLERS decoder, the vertex pass. Throws Failure.
template <typename Source>
void DecodeWith(const EncodedMesh& mesh, Source& source, DecodeContext& context, CornerTable& table) {
  StartDecode(mesh, context, table);
  DecodeClers(context, 2, source);
  PlaceSeedVertices(context, mesh.Positions, table.Positions.data());
}

// Decode, with the handle pairs asked of `observer` (when set) instead of
// read from mesh.Handles: the encoder's seam.
Status DecodeObserved(const EncodedMesh& mesh, CornerTable& table, DecodeObserver* observer);

}  // namespace tavrelon
