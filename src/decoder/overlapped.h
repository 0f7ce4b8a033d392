// The overlapped decode both forms run for `tavrelon`: the positions are
// made on a second thread (parsed, or decoded) while this one decodes the
// connectivity, which needs only their count; then the vertex pass places
// them, now or left to a DeferredVertexPass that runs beside the writing.
// The forms supply the two sides and nothing else of the orchestration.
#pragma once

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "decoder/context.h"
#include "decoder/vertex_pass.h"
#include "failure.h"

// A build without threads (the WebAssembly decoder's) runs each task where it
// is started, which is what a failed thread start comes to, without linking
// std::thread and its system_error texts.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define TAVRELON_NO_THREADS 1
#endif

namespace tavrelon {

// Whether an overlapped decode can have a second thread: the sides' work for
// it is left out of a build without threads.
#ifdef TAVRELON_NO_THREADS
inline constexpr bool kSecondThread = false;
#else
inline constexpr bool kSecondThread = true;
#endif

// The second thread of an overlapped decode. Its task's exception is
// rethrown by Join; Done is set when the task has ended, however it ended,
// and holds from the start when nothing was started.
class Overlap {
 public:
  Overlap() = default;
  Overlap(const Overlap&) = delete;
  Overlap& operator=(const Overlap&) = delete;
  // Joined before anything its task uses goes, whatever the decode throws.
  ~Overlap() {
#ifndef TAVRELON_NO_THREADS
    if (thread_.joinable()) thread_.join();
#endif
  }

  // Without a thread to be had, the task runs here and now: what comes of it
  // is the same, only later.
  template <typename Task>
  void Start(Task task) {
    done_.store(false, std::memory_order_relaxed);
    auto run = [this, task]() mutable {
      try {
        task();
      } catch (...) {
        error_ = std::current_exception();
      }
      done_.store(true, std::memory_order_relaxed);
    };
#ifdef TAVRELON_NO_THREADS
    run();
#else
    try {
      thread_ = std::thread(run);
    } catch (const std::system_error&) {
      run();
    }
#endif
  }
  const std::atomic<bool>& Done() const { return done_; }
  void Join();

 private:
#ifndef TAVRELON_NO_THREADS
  std::thread thread_;
#endif
  std::exception_ptr error_;
  std::atomic<bool> done_{true};
};

// Runs the vertex pass of a decoded MANIFOLD run on `deferred` while the
// positions are still being made (paused once `done` is set). False, with
// `deferred` emptied, when it could not run (for want of memory): the pass
// is then left whole for later.
bool PlaceEarly(ConnectivityRun& run, DeferredVertexPass& deferred, const std::atomic<bool>& done);

// The last step of an overlapped decode: `positions` (vertex-id order)
// moved to an early pass, or to `deferred` for a MANIFOLD run, or placed
// now into the run's table; the run's table then becomes `table`. A closed
// mesh's pass places each vertex id once and the decode named no more ids
// than there are points, so only memory can fail it, and that is taken now.
Status PlacePositions(ConnectivityRun& run, std::vector<Point3>& positions, DeferredVertexPass* deferred,
                      bool placedEarly, CornerTable& table);

// The overlapped decode of one encoding into `table`, with the vertex pass
// of a MANIFOLD mesh left to `deferred` when given.
//
// Symbols, the connectivity's side:
//   bool Overlaps() const  whether it has work for the second thread;
//   void Beside(ConnectivityRun& run)  that work, done first: it may fill
//       parts of `run` that Decode then waits for;
//   bool Decode(ConnectivityRun& run, Status& failure)  prepares `run` and
//       decodes the connectivity on this thread while the positions are
//       made; false when it could not be decided before they are (Settle
//       then decides), or with `failure` set when the decode ends with it
//       at once. Throws Failure;
//   Status Checked()  once the second thread is done: a failure of its
//       share, which comes before any failure the decode threw;
//   void Spent()  the symbols are read whole: what held them may go.
// Positions, the task:
//   bool Overlaps() const  whether they are made on the second thread;
//   void Beside()  made there, after the symbols' share;
//   bool Pending(const Overlap&)  still being made there, so that a closed
//       mesh's vertex pass may run meanwhile;
//   std::vector<Point3>* Settle(ConnectivityRun& run, bool decoded,
//       CornerTable& table, Status& status)  once the second thread is
//       done: the positions to place (vertex-id order; moved from only when
//       `deferred` takes them), or null with `status` (a failure, or a
//       decode made again into `table`).
template <typename Symbols, typename Positions>
Status DecodeOverlapped(Symbols& symbols, Positions& positions, CornerTable& table, DeferredVertexPass* deferred) {
  table = CornerTable{};
  ConnectivityRun run;
  Overlap overlap;
  if (symbols.Overlaps() || positions.Overlaps()) {
    overlap.Start([&] {
      symbols.Beside(run);
      positions.Beside();
    });
  }
  // A failed decode leaves no table and nothing deferred.
  const auto failed = [deferred](Status status) {
    if (deferred != nullptr) *deferred = DeferredVertexPass{};
    return status;
  };
  Status failure;
  bool decoded = false;
  try {
    decoded = symbols.Decode(run, failure);
  } catch (const Failure&) {
    // Symbols that were not a valid stream are the failure, not what their
    // decode made of them.
    overlap.Join();
    if (Status status = symbols.Checked(); !status.Ok()) return failed(std::move(status));
    throw;
  }
  if (!failure.Ok()) return failed(std::move(failure));
  // While the positions are still being made, a closed mesh's vertex pass
  // runs here: it needs only the connectivity. What is left of it when they
  // are done goes on beside the writing.
  bool placedEarly = false;
  if (deferred != nullptr && decoded && run.Context.MeshType == MANIFOLD && positions.Pending(overlap)) {
    symbols.Spent();
    placedEarly = PlaceEarly(run, *deferred, overlap.Done());
  }
  overlap.Join();
  if (Status status = symbols.Checked(); !status.Ok()) return failed(std::move(status));
  Status status;
  std::vector<Point3>* points = positions.Settle(run, decoded, table, status);
  if (points == nullptr) return failed(std::move(status));
  return PlacePositions(run, *points, deferred, placedEarly, table);
}

}  // namespace tavrelon
