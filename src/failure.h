// The one failure inside the library: thrown where it is found, carrying the
// Status a public function returns, and turned into that Status once, at the
// public function (Guarded). Checks that do not throw return a Status.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

struct Failure {
  Status What;
};

// Out of line, so that the hot loops that may fail carry only a call.
[[noreturn]] void Fail(ErrorCode code);
[[noreturn]] void Fail(Status status);
// `code` with the reason for people.
[[noreturn]] void Fail(ErrorCode code, std::string reason);
// InvalidMeshFile: a mesh file that breaks its format at a 1-based line or a
// byte offset (the other -1).
[[noreturn]] void FailInMeshFile(int64_t line, int64_t offset, std::string reason);
// NotEnoughVertices: `needed` positions so far, `present` held.
[[noreturn]] void FailNotEnoughVertices(int64_t needed, int64_t present);
// InvalidFile: the file `path` breaks its layout at byte `offset`.
[[noreturn]] void FailInFile(const char* path, int64_t offset, std::string reason);

// The Status of `code` naming `path`, optionally where and why.
Status StatusAt(ErrorCode code, std::string path, int64_t offset = -1, std::string reason = {});

// DecodedDiffers with what differs: the result of a comparison that found a
// difference.
Status Differs(std::string what);

// Runs `work` (returning nothing or a Status) and turns what it throws into
// the Status the library returns: its own failures and running out of memory.
template <typename Work>
Status Guarded(Work&& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      return Status{};
    } else {
      return work();
    }
  } catch (const Failure& failure) {
    return failure.What;
  } catch (const std::bad_alloc&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  } catch (const std::length_error&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  }
}

}  // namespace tavrelon
