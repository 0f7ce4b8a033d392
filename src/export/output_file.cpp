/*
 * Collects output in a fixed buffer, passes it to a stream from an OutputSet when full, and
 * commits the set once the stream has closed without error.
 */
#include "export/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export/decoded_mesh.h"

namespace tavrelon {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;

// Callers zero errno first, so a stale value is not reported as the reason.
std::string SystemReason() { return errno != 0 ? std::string(std::strerror(errno)) : std::string(); }

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), buffer_(kBufferSize) {
  std::string reason;
  file_ = set_.CreateStream(path, reason);
  if (file_ == nullptr) Fail(StatusAt(ErrorCode::CannotOpenOutput, path, -1, reason));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

// Input may exceed the buffer: from empty, 2.5 MiB is copied as 1, 1 and 0.5 MiB with two flushes
// between.
void OutputFile::Append(std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    if (used_ == buffer_.size()) Flush();
    const size_t n = std::min(bytes.size() - done, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data() + done, n);
    used_ += n;
    done += n;
  }
}

void OutputFile::Close() {
  Flush();
  std::FILE* file = file_;
  // Cleared before fclose, which ends the stream even when it fails; otherwise the destructor
  // would close it twice.
  file_ = nullptr;
  errno = 0;
  if (std::fclose(file) != 0) Fail(StatusAt(ErrorCode::WriteFailed, path_, -1, SystemReason()));
  std::string failedPath;
  std::string reason;
  if (!set_.Commit(failedPath, reason)) Fail(StatusAt(ErrorCode::WriteFailed, failedPath, -1, reason));
}

void OutputFile::Flush() {
  if (used_ == 0) return;
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, used_, file_) != used_)
    Fail(StatusAt(ErrorCode::WriteFailed, path_, -1, SystemReason()));
  used_ = 0;
}

}  // namespace tavrelon
