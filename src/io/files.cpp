#include "io/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavrelon {

namespace {

constexpr size_t kStep = size_t{1} << 20;

std::string Reason(int error) { return std::strerror(error != 0 ? error : EIO); }

// Why a path that opened is still not read.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

// The temporaries of this process, for the signal handler: slots the
// handler can read without locks or allocation. An entry is published whole
// through its pointer.
struct Entry {
  bool Directory;
  char Path[1];
};
constexpr int kSlots = 1024;
std::atomic<Entry*> gSlots[kSlots];
std::atomic<int> gCommitting{0};
volatile std::sig_atomic_t gPendingSignal = 0;

// Registers `path` before the file exists, so that no moment passes where a
// file of ours is unknown to the handler; a template is then filled in place
// (mkstemp), where the handler at worst reads a name that does not exist.
// Returns the slot (-1: none free) and the registered copy of the path.
int Register(const std::string& path, bool directory, char*& registered) {
  void* memory = std::malloc(sizeof(Entry) + path.size());
  if (memory == nullptr) throw std::bad_alloc();
  Entry* entry = static_cast<Entry*>(memory);
  entry->Directory = directory;
  std::memcpy(entry->Path, path.c_str(), path.size() + 1);
  registered = entry->Path;
  for (int i = 0; i < kSlots; ++i) {
    Entry* expected = nullptr;
    if (gSlots[i].compare_exchange_strong(expected, entry)) return i;
  }
  // More than a thousand at once: the caller uses its own copy, and the
  // file is still removed on failure, only not on a signal.
  std::free(entry);
  registered = nullptr;
  return -1;
}

int Register(const std::string& path, bool directory) {
  char* registered = nullptr;
  return Register(path, directory, registered);
}

void Unregister(int& slot) {
  if (slot < 0) return;
  std::free(gSlots[slot].exchange(nullptr));
  slot = -1;
}

// Async-signal-safe: unlink and rmdir only. Files first, so that a staging
// directory is empty when its turn comes.
void RemoveRegistered() {
  for (auto& slot : gSlots) {
    const Entry* entry = slot.load();
    if (entry != nullptr && !entry->Directory) unlink(entry->Path);
  }
  for (auto& slot : gSlots) {
    const Entry* entry = slot.load();
    if (entry != nullptr && entry->Directory) rmdir(entry->Path);
  }
}

// The thread that writes the outputs: a signal is handled there, so that no
// output is created while the handler removes them.
pid_t gWritingThread = 0;

// The calling thread's id; 0 where threads have none (the WebAssembly build,
// one thread and no signals).
pid_t CurrentThread() {
#ifdef SYS_gettid
  return static_cast<pid_t>(syscall(SYS_gettid));
#else
  return 0;
#endif
}

extern "C" void OnTerminatingSignal(int signal) {
#ifdef SYS_tgkill
  if (gWritingThread != 0 && CurrentThread() != gWritingThread) {
    syscall(SYS_tgkill, getpid(), gWritingThread, signal);
    return;
  }
#endif
  if (gCommitting.load() > 0) {
    gPendingSignal = signal;
    return;
  }
  const int saved = errno;
  RemoveRegistered();
  std::signal(signal, SIG_DFL);
  raise(signal);
  errno = saved;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link is written where it points, so the link stays, as it
// would for a file opened through it (a dangling link included).
std::string Resolved(const std::string& target) {
  std::string path = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) return path;
    link.resize(static_cast<size_t>(length));
    path = link.front() == '/' ? link : JoinPath(DirectoryOf(path), link);
  }
  return path;
}

// ".NAME.SUFFIX-XXXXXX" beside `target`, the name shortened so that the
// whole stays a valid file name whatever the target's length.
std::string TemplateBeside(const std::string& target, const char* suffix) {
  std::string base = BaseOf(target).substr(0, 128);
  return JoinPath(DirectoryOf(target), "." + base + "." + suffix + "-XXXXXX");
}

mode_t CreationMode() {
  // The mode fopen would give a new file: the process's umask, read once.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

// Holds an exclusive lock on each directory whose entries a commit replaces,
// so that two runs replacing the same set take turns. Best effort: a file
// system without locks still gets each file whole.
class DirectoryLocks {
 public:
  explicit DirectoryLocks(std::vector<std::string> dirs) {
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (const std::string& dir : dirs) {
      const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      fds_.push_back(fd);
    }
  }
  ~DirectoryLocks() {
    for (int fd : fds_) close(fd);
  }
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

 private:
  std::vector<int> fds_;
};

// A signal that arrives while a set is renamed waits for the last rename.
class CommitWindow {
 public:
  CommitWindow() { gCommitting.fetch_add(1); }
  ~CommitWindow() {
    if (gCommitting.fetch_sub(1) == 1 && gPendingSignal != 0) raise(gPendingSignal);
  }
  CommitWindow(const CommitWindow&) = delete;
  CommitWindow& operator=(const CommitWindow&) = delete;
};

// A second name for an existing target, so that a failed commit can put it
// back; "" when the file system cannot link.
std::string KeepOld(const std::string& target) {
  std::string name = TemplateBeside(target, "old");
  const int fd = mkstemp(name.data());
  if (fd < 0) return "";
  close(fd);
  unlink(name.c_str());
  return link(target.c_str(), name.c_str()) == 0 ? name : "";
}

template <typename Bytes>
bool ReadOpened(int fd, uint64_t size, Bytes& bytes, std::string& reason) {
  if (size > static_cast<uint64_t>(SIZE_MAX / 2)) throw std::bad_alloc();
  bytes.resize(static_cast<size_t>(size));
  size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + used, std::min(bytes.size() - used, kStep));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = "read failed: " + Reason(errno);
      return false;
    }
    if (got == 0) break;  // shorter than it was: what is there
    used += static_cast<size_t>(got);
  }
  bytes.resize(used);
  return true;
}

template <typename Bytes>
bool ReadWhole(const std::string& path, Bytes& bytes, std::string& reason) {
  uint64_t size = 0;
  const int fd = OpenInputFile(path, size, reason);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  return ReadOpened(fd, size, bytes, reason);
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  path.push_back('/');
  path.append(name);
  return path;
}

int OpenInputFile(const std::string& path, uint64_t& size, std::string& reason) {
  // Non-blocking, so that a FIFO without a writer is refused instead of
  // waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = Reason(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    reason = Reason(errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = std::string(KindOf(info.st_mode)) + ", not a regular file";
    close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

std::FILE* OpenInputStream(const std::string& path, uint64_t& size, std::string& reason) {
  const int fd = OpenInputFile(path, size, reason);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    reason = Reason(errno);
    close(fd);
  }
  return file;
}

bool ReadOpenedFile(int fd, uint64_t size, std::vector<uint8_t>& bytes, std::string& reason) {
  return ReadOpened(fd, size, bytes, reason);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  return ReadWhole(path, bytes, reason);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
  return ReadWhole(path, bytes, reason);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, bytes, std::min(size, kStep));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

OutputSet::~OutputSet() { Discard(); }

int OutputSet::Create(const std::string& requested, std::string& reason) {
  struct stat info;
  const bool exists = stat(requested.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    reason = Reason(EISDIR);
    return -1;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    const int fd = open(requested.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      reason = Reason(errno);
      return -1;
    }
    outputs_.push_back(Output{"", requested, -1, true});
    return fd;
  }
  const std::string target = Resolved(requested);
  std::string temporary = TemplateBeside(target, "tmp");
  char* name = nullptr;
  int slot = Register(temporary, false, name);
  const int fd = mkostemp(name != nullptr ? name : temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = Reason(errno);
    Unregister(slot);
    return -1;
  }
  if (name != nullptr) temporary = name;
  // The mode and owner the target has, or the mode a new file gets.
  if (exists) {
    if (fchown(fd, info.st_uid, info.st_gid) != 0) {
      // Not ours to give away: the file stays the writer's.
    }
    fchmod(fd, info.st_mode & 07777);
  } else {
    fchmod(fd, CreationMode());
  }
  try {
    outputs_.push_back(Output{temporary, target, slot, false});
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    Unregister(slot);
    throw;
  }
  return fd;
}

std::FILE* OutputSet::CreateStream(const std::string& target, std::string& reason) {
  const int fd = Create(target, reason);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    reason = Reason(errno);
    close(fd);
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

std::string OutputSet::CreateStaging(const std::string& targetDir, const std::vector<std::string>& names,
                                     std::string& reason) {
  std::string dir = JoinPath(Resolved(targetDir), ".tavrelon-XXXXXX");
  char* registered = nullptr;
  int slot = Register(dir, true, registered);
  if (mkdtemp(registered != nullptr ? registered : dir.data()) == nullptr) {
    reason = Reason(errno);
    Unregister(slot);
    return "";
  }
  if (registered != nullptr) dir = registered;
  stagings_.push_back(Staging{dir, slot});
  for (const std::string& name : names) {
    const std::string temporary = JoinPath(dir, name);
    outputs_.push_back(Output{temporary, JoinPath(Resolved(targetDir), name), Register(temporary, false), false});
  }
  return dir;
}

bool OutputSet::Commit(std::string& failedPath, std::string& reason) {
  CommitWindow window;
  std::vector<std::string> dirs;
  for (const Output& output : outputs_) {
    if (!output.Direct) dirs.push_back(DirectoryOf(output.Target));
  }
  DirectoryLocks locks(std::move(dirs));
  // What each target was: absent, or present and kept under a second name
  // (empty when the file system cannot link) to be put back on failure.
  std::vector<bool> existed(outputs_.size(), false);
  std::vector<std::string> kept(outputs_.size());
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].Direct || access(outputs_[i].Target.c_str(), F_OK) != 0) continue;
    existed[i] = true;
    kept[i] = KeepOld(outputs_[i].Target);
  }
  size_t done = 0;
  for (; done < outputs_.size(); ++done) {
    const Output& output = outputs_[done];
    if (output.Direct) continue;
    if (rename(output.Temporary.c_str(), output.Target.c_str()) != 0) break;
  }
  const bool ok = done == outputs_.size();
  if (!ok) {
    failedPath = outputs_[done].Target;
    reason = Reason(errno);
    // Back as it was: a replaced target gets its old file, a new one goes. A
    // kept file that cannot be put back stays under its second name.
    for (size_t i = 0; i < done; ++i) {
      if (outputs_[i].Direct) continue;
      if (!kept[i].empty()) {
        if (rename(kept[i].c_str(), outputs_[i].Target.c_str()) == 0) kept[i].clear();
      } else if (!existed[i]) {
        unlink(outputs_[i].Target.c_str());
      }
    }
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    // Renamed into place (and then back, or not): no temporary left to remove.
    if (i < done) {
      Unregister(outputs_[i].Slot);
      outputs_[i].Temporary.clear();
    }
    if (!kept[i].empty() && (ok || i >= done)) unlink(kept[i].c_str());
  }
  Discard();
  return ok;
}

Status OutputSet::CommitOrFail() {
  std::string failedPath;
  std::string reason;
  if (Commit(failedPath, reason)) return Status{};
  Status status = Status::Of(ErrorCode::WriteFailed);
  status.Path = std::move(failedPath);
  status.Reason = std::move(reason);
  return status;
}

void OutputSet::Discard() {
  for (Output& output : outputs_) {
    if (!output.Temporary.empty()) unlink(output.Temporary.c_str());
    Unregister(output.Slot);
  }
  outputs_.clear();
  for (Staging& staging : stagings_) {
    rmdir(staging.Dir.c_str());
    Unregister(staging.Slot);
  }
  stagings_.clear();
}

void InstallOutputCleanup() {
  gWritingThread = CurrentThread();
  struct sigaction action = {};
  action.sa_handler = OnTerminatingSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tavrelon
