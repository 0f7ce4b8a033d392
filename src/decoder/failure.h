// Failures inside the decoder: thrown where they are found, turned into the
// Status the library returns once, at each public function.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

struct DecodeFailure {
  ErrorCode Code;
  int64_t Needed = 0;
  int64_t Present = 0;
  // The file at fault, when the failure is one file's (InvalidFile).
  const char* File = nullptr;
};

[[noreturn]] void Fail(ErrorCode code);

// A DecodeFailure as the Status the library returns.
inline Status StatusOf(const DecodeFailure& failure) {
  Status status = Status::Of(failure.Code);
  status.Needed = failure.Needed;
  status.Present = failure.Present;
  if (failure.File != nullptr) status.Path = failure.File;
  return status;
}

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
  } catch (const DecodeFailure& failure) {
    return StatusOf(failure);
  } catch (const std::bad_alloc&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  } catch (const std::length_error&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  }
}

}  // namespace tavrelon
