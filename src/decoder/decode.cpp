/*
 * Runs a whole decode and returns thrown failures as a Status; Decode is the run without an
 * observer.
 */
#include "decoder/decode.h"

namespace tavrelon {

Status DecodeObserved(const EncodedMesh& mesh, CornerTable& table, DecodeObserver* observer) {
  DecodeContext context;
  context.Observer = observer;
  SymbolList symbols(mesh.Symbols);
  const Status status = Guarded([&] { DecodeWith(mesh, symbols, context, table); });
  // A failure can come midway, so half-filled tables are dropped.
  if (!status.Ok()) table = CornerTable{};
  return status;
}

Status Decode(const EncodedMesh& mesh, CornerTable& table) { return DecodeObserved(mesh, table, nullptr); }

}  // namespace tavrelon
