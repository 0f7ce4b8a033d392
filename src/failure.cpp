#include "failure.h"

namespace tavrelon {

void Fail(ErrorCode code) { throw Failure{Status::Of(code)}; }

void Fail(Status status) { throw Failure{std::move(status)}; }

void FailNotEnoughVertices(int64_t needed, int64_t present) {
  Status status = Status::Of(ErrorCode::NotEnoughVertices);
  status.Needed = needed;
  status.Present = present;
  throw Failure{std::move(status)};
}

void FailInFile(const char* path, int64_t offset, std::string reason) {
  throw Failure{StatusAt(ErrorCode::InvalidFile, path, offset, std::move(reason))};
}

Status StatusAt(ErrorCode code, std::string path, int64_t offset, std::string reason) {
  Status status = Status::Of(code);
  status.Path = std::move(path);
  status.Offset = offset;
  status.Reason = std::move(reason);
  return status;
}

}  // namespace tavrelon
