/*
 * Builds the library's failures: each starts from Status::Of with its code, gains the details
 * known at that point, and is either thrown inside a Failure for Guarded to catch or, from
 * StatusAt and Differs, returned to the caller.
 */
#include "failure.h"

namespace tavrelon {

void Fail(ErrorCode code) { throw Failure{Status::Of(code)}; }

void Fail(Status status) { throw Failure{std::move(status)}; }

void Fail(ErrorCode code, std::string reason) {
  Status status = Status::Of(code);
  status.Reason = std::move(reason);
  throw Failure{std::move(status)};
}

void FailInMeshFile(int64_t line, int64_t offset, std::string reason) {
  Status status = Status::Of(ErrorCode::InvalidMeshFile);
  status.Line = line;
  status.Offset = offset;
  status.Reason = std::move(reason);
  throw Failure{std::move(status)};
}

void FailNotEnoughVertices(int64_t needed, int64_t present) {
  Status status = Status::Of(ErrorCode::NotEnoughVertices);
  status.Needed = needed;
  status.Present = present;
  throw Failure{std::move(status)};
}

// The path is copied into the Status before the throw, so the caller's buffer may go away during
// unwinding; it must not be null, since a std::string is built from it.
void FailInFile(const char* path, int64_t offset, std::string reason) {
  throw Failure{StatusAt(ErrorCode::InvalidFile, path, offset, std::move(reason))};
}

Status Differs(std::string what) {
  Status status = Status::Of(ErrorCode::DecodedDiffers);
  status.Reason = std::move(what);
  return status;
}

Status StatusAt(ErrorCode code, std::string path, int64_t offset, std::string reason) {
  Status status = Status::Of(code);
  status.Path = std::move(path);
  status.Offset = offset;
  status.Reason = std::move(reason);
  return status;
}

}  // namespace tavrelon
