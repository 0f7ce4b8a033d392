// Gluing during a decode: a border edge to its handle partner, and border
// edges to each other about a vertex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/context.h"

namespace tavrelon {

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

// The zip partner of the border edge facing `corner`: turning about the
// vertex at NextCorner(corner) across glued edges, the first corner whose
// opposite is not a corner, or the corner that leads back to `corner`.
// Returns that corner, or -1 when the walk takes more than `limit` steps.
int32_t ZipPartner(const int32_t* opposite, int32_t corner, int64_t limit);

}  // namespace tavrelon
