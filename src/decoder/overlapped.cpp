/*
 * Finishes an overlapped decode: the second thread's exception is collected, then the positions go
 * to the deferred vertex pass or are placed on the spot. What either placing step throws is caught
 * through Guarded, and a failure also empties the deferred pass.
 */
#include "decoder/overlapped.h"

#include "decoder/tables.h"

namespace tavrelon {

void Overlap::Join() {
#ifndef TAVRELON_NO_THREADS
  if (thread_.joinable()) thread_.join();
#endif
  // The exchange clears the stored exception, so a second Join does not throw it again.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

bool PlaceEarly(ConnectivityRun& run, DeferredVertexPass& deferred, const std::atomic<bool>& done) {
  const bool placed = Guarded([&] { deferred.PlaceNow(run.Context, int64_t{run.Context.LastVertex} + 1, done); }).Ok();
  if (!placed) deferred = DeferredVertexPass{};
  return placed;
}

Status PlacePositions(ConnectivityRun& run, std::vector<Point3>& positions, DeferredVertexPass* deferred,
                      bool placedEarly, CornerTable& table) {
  Status status = Guarded([&] {
    if (placedEarly) {
      deferred->Attach(std::move(positions));
    } else if (deferred != nullptr && run.Context.MeshType == MANIFOLD) {
      run.Context.Points = static_cast<int64_t>(positions.size());
      run.Context.HandleList = {};
      deferred->Hold(std::move(run.Context), std::move(positions));
    } else {
      AllocateVertexTables(run.Context, run.Table, static_cast<int64_t>(positions.size()));
      PlaceSeedVertices(run.Context, positions, run.Table.Positions.data());
    }
  });
  if (!status.Ok()) {
    if (deferred != nullptr) *deferred = DeferredVertexPass{};
    return status;
  }
  // Reached only on success, so a failure leaves the caller's table as it was.
  table = std::move(run.Table);
  return status;
}

}  // namespace tavrelon
