// Files in and out, the one way every part of the library and every program
// opens them: inputs only when they are regular files, read no further than
// the size they had; outputs under unique temporary names beside their
// targets, renamed into place whole, and removed on any failure or signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// `dir` and `name` joined by '/'.
std::string JoinPath(std::string_view dir, std::string_view name);

// Opens `path` for reading when it is a regular file; a FIFO, socket, device
// or directory is refused without blocking on it. Returns the descriptor (the
// caller closes it) and its size, or -1 with `reason` set.
int OpenInputFile(const std::string& path, uint64_t& size, std::string& reason);

// OpenInputFile as a stream; nullptr with `reason` set.
std::FILE* OpenInputStream(const std::string& path, uint64_t& size, std::string& reason);

// The whole of a regular file, read in 1 MiB steps up to the size it had
// when opened; false with `reason` set. std::bad_alloc when it cannot be held.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason);

// The `size` bytes of a file OpenInputFile opened (fewer if it shrank).
bool ReadOpenedFile(int fd, uint64_t size, std::vector<uint8_t>& bytes, std::string& reason);

// Every byte of `data` to `fd`; false with errno set.
bool WriteAll(int fd, const void* data, size_t size);

// The outputs of one run. Each is written under a unique temporary name in
// its target's own directory; Commit renames them all over their targets as
// one step (a rename that fails puts back the targets already replaced).
// Until then no target is touched, and whatever was not committed is removed
// when the set goes, or when the process ends by SIGINT, SIGTERM or SIGHUP
// once InstallOutputCleanup ran. A target that exists and is not a regular
// file (a device such as /dev/null, a pipe) is written directly: there is
// nothing in it to keep.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A new empty file for `target`, open for writing; the caller closes the
  // descriptor before Commit. -1 with `reason` set.
  int Create(const std::string& target, std::string& reason);
  // Create as a stream, unbuffered: the caller's buffers are the only ones,
  // so each write's result is the one checked.
  std::FILE* CreateStream(const std::string& target, std::string& reason);

  // A new directory inside `targetDir`, where the files `names` are
  // prepared by any writer; at Commit each becomes targetDir/NAME. "" with
  // `reason` set.
  std::string CreateStaging(const std::string& targetDir, const std::vector<std::string>& names, std::string& reason);

  // Renames every output over its target. False with the target that could
  // not be replaced and why; then every target is as it was.
  bool Commit(std::string& failedPath, std::string& reason);

  // Commit, failing as the library's writers report it: WriteFailed with
  // the target that could not be replaced and why.
  Status CommitOrFail();

  // Removes every output not committed.
  void Discard();

 private:
  struct Output {
    std::string Temporary;
    std::string Target;
    int Slot = -1;
    bool Direct = false;
  };
  struct Staging {
    std::string Dir;
    int Slot = -1;
  };
  std::vector<Output> outputs_;
  std::vector<Staging> stagings_;
};

// For programs: SIGINT, SIGTERM and SIGHUP remove this process's uncommitted
// outputs before the process ends by the signal (one that comes during a
// commit waits for its end), and SIGXFSZ is ignored, so that a file-size
// limit ends as a failed write with its message instead of a killed process.
void InstallOutputCleanup();

}  // namespace tavrelon
