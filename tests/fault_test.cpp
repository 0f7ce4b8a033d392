// The three programs under faults a user or an operator meets: full disks,
// file-size and memory limits, special files as inputs, an output that is one
// of the inputs, signals during the write, two runs writing the same place.
// Whatever happens, a failed run ends with one message and exit status 1,
// leaves every existing file as it was and leaves no file of its own behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

// Start hands these strings to execv, which does not search PATH, so each must be a path that
// works from the directory the test runs in. The fault cases also compare against kDecoder to pick
// which stream and which message rule apply.
const std::string kDecoder = TAVRELON_EXE;
const std::string kEncoder = TAVRELON_ENCODE_EXE;
const std::string kExporter = TAVRELON_EXPORT_EXE;
const fs::path kTorus = fs::path(TAVRELON_SOURCE_DIR) / "examples" / "torus";

// An empty `{}` leaves Bytes at 0, and Start then skips setrlimit altogether, so Resource matters
// only together with a nonzero Bytes.
struct Limit {
  int Resource = RLIMIT_FSIZE;
  rlim_t Bytes = 0;  // 0: none
};

struct Outcome {
  // The exit status, or 128 plus the signal number when a signal ended the program: SIGTERM, 15,
  // gives 143. The two ranges stay apart for the statuses expected here, so a crash cannot pass
  // for an orderly failure with status 1.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Starts a program with its output and error in files, so that the caller can
// watch the file system while it runs; it is killed if it runs for a minute.
pid_t Start(const std::string& program, const std::vector<std::string>& args, const Limit& limit,
            const fs::path& logs) {
  // The limit, the alarm and the redirection are set in the child between fork and execv, so they
  // bind the program under test and leave the test process alone.
  const pid_t pid = fork();
  if (pid == 0) {
    if (limit.Bytes != 0) {
      // Soft and hard limit are set alike, so that an ordinary process cannot raise the cap again.
      // Resource limits survive execv.
      const rlimit cap{limit.Bytes, limit.Bytes};
      setrlimit(limit.Resource, &cap);
    }
    // A pending alarm also survives execv. A program stuck opening a FIFO dies of SIGALRM, 14, and
    // Finish reports 142 instead of the test hanging.
    alarm(60);
    // O_TRUNC drops what the previous run wrote, so one log directory can serve many runs in turn.
    // Runs that overlap need a directory each.
    const int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // execv takes pointers to non-const char, hence the casts. The strings belong to the caller's
    // objects, copied into the child by fork, and stay valid until the program image is replaced.
    // The program's path doubles as argv[0], and a null pointer has to end the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be flushed a second time; 127 differs from the 0, 1
    // and 128 + signal that the tests expect.
    _exit(127);
  }
  return pid;
}

Outcome Finish(pid_t pid, const fs::path& logs) {
  int status = 0;
  // Waiting comes before reading the logs: only after the program has ended are both files
  // complete. The wait also reaps the child.
  waitpid(pid, &status, 0);
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), testing::ReadFile(logs / "out"),
                 testing::ReadFile(logs / "err")};
}

Outcome RunIn(const fs::path& logs, const std::string& program, const std::vector<std::string>& args,
              Limit limit = {}) {
  // For runs that need no watching: it blocks until the program ends. Tests that signal a run or
  // overlap two call Start and Finish themselves.
  return Finish(Start(program, args, limit, logs), logs);
}

// Every file under `dir` with its content; directories as "/".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Names are relative to `dir`, so snapshots of two different directories compare equal when
    // they hold the same files. The concurrency test relies on this.
    const std::string name = fs::relative(entry.path(), dir).string();
    // Symlinks are tested first because is_regular_file looks through a link to its target. A link
    // is recorded by its target and not read, as reading /dev/zero would not end.
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = testing::ReadFile(entry.path());
    } else {
      // Directories are recorded too, so an empty one left behind shows up as a change. A FIFO
      // becomes "special" without being opened, since opening one with no writer would block.
      files[name] = entry.is_directory() ? "/" : "special";
    }
  }
  return files;
}

// Names of the files that differ between two snapshots, for the message.
std::string Changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  // Added names get "+", changed ones "~", missing ones "-". If out.txt was "keep\n" and is now
  // empty, and x.tmp has appeared, the result is " ~out.txt +x.tmp". An empty string means that
  // names and contents are all the same, which is what the tests compare with.
  std::string changed;
  for (const auto& [name, content] : after) {
    const auto it = before.find(name);
    if (it == before.end())
      changed += " +" + name;
    else if (it->second != content)
      changed += " ~" + name;
  }
  for (const auto& [name, content] : before) {
    if (after.find(name) == after.end()) changed += " -" + name;
  }
  return changed;
}

void CopyEncoding(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // copy_file without options throws when the target exists, so `to` must not hold any of these
  // three files yet.
  for (const char* name : {"clers.txt", "vertices.txt", "handles.txt"}) fs::copy_file(from / name, to / name);
}

bool Mounted(const fs::path& at, const char* size) {
  // The mount point has to exist before mount is called. Mounting normally needs privileges, and a
  // refusal comes back as false so that the caller can skip the case.
  fs::create_directories(at);
  return mount("tavrelon-test", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

class Faults : public ::testing::Test {
 protected:
  // Large enough that writing its outputs takes a while: a generated torus
  // of a million triangles, as text.
  static void SetUpTestSuite() {
    // Made once for the whole suite, because generating the mesh is slow. The tests use it only as
    // input, and the fault cases check after each run that it is unchanged.
    shared_ = testing::MakeTempDir();
    big_ = shared_ / "torus-1m";
    // The logs go to shared_, beside big_ and not inside it, so snapshots of big_ hold nothing but
    // the encoding.
    const auto made = RunIn(shared_, kEncoder, {"--generate", "torus", "--triangles", "1000000", big_.string()});
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  static void TearDownTestSuite() { fs::remove_all(shared_); }

  void SetUp() override {
    dir_ = testing::MakeTempDir();
    logs_ = testing::MakeTempDir();
  }
  void TearDown() override {
    umount2((dir_ / "full").c_str(), MNT_DETACH);
    fs::remove_all(dir_);
    fs::remove_all(logs_);
  }

  static fs::path shared_;
  static fs::path big_;
  fs::path dir_;
  fs::path logs_;
};

fs::path Faults::shared_;
fs::path Faults::big_;

struct Case {
  // Shown by SCOPED_TRACE with each failed check, as all the cases run inside one test.
  const char* Name;
  // Prepares `dir` (the inputs and whatever is already there); returns the
  // run. An empty program means the case cannot run here (message in Skip).
  std::function<void(const fs::path& dir, const fs::path& big)> Prepare;
  std::string Program;
  // A function and not a list, because the paths depend on the temporary directory that the loop
  // makes for each case.
  std::function<std::vector<std::string>(const fs::path& dir, const fs::path& big)> Args;
  Limit Cap;
  std::string Message;  // on standard output (tavrelon) or standard error (the tools)
  bool NeedsMount = false;
  // AddressSanitizer reserves a huge range of address space, far above the 48 and 64 MiB caps on
  // RLIMIT_AS used below. For tavrelon this flag also loosens the message check to a matching
  // start and end.
  bool NeedsNoSanitizer = false;
};

// Stands for output from an earlier run. A program that truncates or replaces it before failing
// shows up as "~" in Changes.
void Keep(const fs::path& file) { testing::WriteFile(file, "keep\n"); }

TEST_F(Faults, AFailedRunChangesNothingAndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  // What tavrelon prints before its error tells how far it got: only the format line when an input
  // cannot be opened, the mesh type as well when the write is what fails.
  const std::string ascii = "FileFormat - ASKII\n";
  const std::string manifold = ascii + "MeshType - MANIFOLD\n";
  // Builds a Prepare step that swaps one file of a good encoding for whatever `make` creates. The
  // old file is removed first because mkfifo, create_symlink and copy_file all fail on an existing
  // name. The returned function outlives this call, so it captures by value.
  const auto torusWith = [](const char* name, std::function<void(const fs::path&)> make) {
    return [name, make](const fs::path& dir, const fs::path&) {
      CopyEncoding(kTorus, dir / "in");
      fs::remove(dir / "in" / name);
      make(dir / "in" / name);
      Keep(dir / "out.txt");
    };
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and here none does, so the
  // program has to refuse it without waiting.
  const auto fifo = [](const fs::path& p) { mkfifo(p.c_str(), 0644); };
  // /dev/zero has no end: a program that read it as a text file would go on until memory or the
  // alarm stopped it.
  const auto device = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  // On Linux a directory can be opened for reading and only the read fails, so a successful open
  // alone does not prove a usable input.
  const auto directory = [](const fs::path& p) { fs::create_directory(p); };
  const auto decode = [](const char* form) {
    return [form](const fs::path& dir, const fs::path&) {
      return std::vector<std::string>{(dir / "in").string(), (dir / "out.txt").string(), form};
    };
  };
  const Case cases[] = {
      {"tavrelon: a FIFO with no writer",
       torusWith("clers.txt", fifo),
       kDecoder,
       decode("ASKII"),
       {},
       ascii + "Can not open clers file\n"},
      {"tavrelon: a device",
       torusWith("vertices.txt", device),
       kDecoder,
       decode("ASKII"),
       {},
       ascii + "Can not open vertices file\n"},
      {"tavrelon: a directory",
       torusWith("handles.txt", directory),
       kDecoder,
       decode("ASKII"),
       {},
       ascii + "Can not open handles file\n"},
      {"tavrelon BINARY: a FIFO",
       torusWith("handles.txt", fifo),
       kDecoder,
       decode("BINARY"),
       {},
       "FileFormat - BINARY\nCan not open handles file\n"},
      {"tavrelon: a file-size limit",
       torusWith("handles.txt", [](const fs::path& p) { fs::copy_file(kTorus / "handles.txt", p); }),
       kDecoder,
       decode("ASKII"),
       {RLIMIT_FSIZE, 2000},
       manifold + "Error writing to the file\n"},
      {"tavrelon: the output is its own input, and the write fails",
       [](const fs::path& dir, const fs::path&) { CopyEncoding(kTorus, dir / "in"); },
       kDecoder,
       [](const fs::path& dir, const fs::path&) {
         // The output path is the input's own vertices.txt. The 2000-byte cap breaks the write,
         // and the snapshot then shows whether the input survived.
         return std::vector<std::string>{(dir / "in").string(), (dir / "in" / "vertices.txt").string(), "ASKII"};
       },
       {RLIMIT_FSIZE, 2000},
       manifold + "Error writing to the file\n"},
      {"tavrelon: a memory limit",
       [](const fs::path& dir, const fs::path&) { Keep(dir / "out.txt"); },
       kDecoder,
       [](const fs::path& dir, const fs::path& big) {
         // The cap is 48 << 20 = 50,331,648 bytes of address space, too little for the
         // million-triangle mesh. The two flags after the message are NeedsMount, false, and
         // NeedsNoSanitizer, true.
         return std::vector<std::string>{big.string(), (dir / "out.txt").string(), "ASKII"};
       },
       // Where memory runs out depends on the machine: the mesh type may come first.
       {RLIMIT_AS, rlim_t{48} << 20},
       "Not enough memory\n",
       false,
       true},
      {"tavrelon: a full disk",
       [](const fs::path& dir, const fs::path&) { Keep(dir / "full" / "out.txt"); },
       kDecoder,
       [](const fs::path& dir, const fs::path& big) {
         // The output lies on the 1 MiB tmpfs, which the text of a million triangles overflows.
         // The input is on another file system, so only writing is affected.
         return std::vector<std::string>{big.string(), (dir / "full" / "out.txt").string(), "ASKII"};
       },
       {},
       manifold + "Error writing to the file\n",
       true},

      {"tavrelon-encode: a FIFO as the mesh file",
       [](const fs::path& dir, const fs::path&) { mkfifo((dir / "mesh.obj").c_str(), 0644); },
       kEncoder,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{(dir / "mesh.obj").string(), (dir / "out").string()};
       },
       {},
       "a FIFO, not a regular file"},
      {"tavrelon-encode: a device as the mesh file",
       [](const fs::path& dir, const fs::path&) { fs::create_symlink("/dev/zero", dir / "mesh.off"); },
       kEncoder,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{(dir / "mesh.off").string(), (dir / "out").string()};
       },
       {},
       "a device, not a regular file"},
      {"tavrelon-encode: a FIFO in the directory converted",
       [](const fs::path& dir, const fs::path&) {
         CopyEncoding(kTorus, dir / "in");
         // mkfifo fails with EEXIST on an existing name, so the regular file has to go first.
         fs::remove(dir / "in" / "vertices.txt");
         mkfifo((dir / "in" / "vertices.txt").c_str(), 0644);
       },
       kEncoder,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{"--binary", (dir / "in").string(), (dir / "out").string()};
       },
       {},
       "a FIFO, not a regular file"},
      {"tavrelon-encode: a file-size limit over an earlier encoding",
       [](const fs::path& dir, const fs::path&) { CopyEncoding(kTorus, dir / "out"); },
       kEncoder,
       [](const fs::path& dir, const fs::path&) {
         // RLIMIT_FSIZE caps each file by itself, not their total. One file of the set may fit
         // while another fails, and even then the earlier three must remain together, with no mix
         // of old and new.
         return std::vector<std::string>{"--generate", "sphere", "--triangles", "20000", (dir / "out").string()};
       },
       {RLIMIT_FSIZE, 20000},
       "File too large"},
      {"tavrelon-encode --binary: a file-size limit over an earlier encoding",
       [](const fs::path& dir, const fs::path&) { CopyEncoding(kTorus, dir / "out"); },
       kEncoder,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{"--binary",    "--generate", "sphere",
                                         "--triangles", "200000",     (dir / "out").string()};
       },
       {RLIMIT_FSIZE, 20000},
       "File too large"},
      {"tavrelon-encode: a memory limit over an earlier encoding",
       [](const fs::path& dir, const fs::path&) { CopyEncoding(kTorus, dir / "out"); },
       kEncoder,
       [](const fs::path& dir, const fs::path& big) {
         // The cap is 64 << 20 = 67,108,864 bytes of address space, again with the large mesh as
         // input.
         return std::vector<std::string>{"--binary", big.string(), (dir / "out").string()};
       },
       {RLIMIT_AS, rlim_t{64} << 20},
       "not enough memory",
       false,
       true},
      {"tavrelon-encode: a full disk over an earlier encoding",
       [](const fs::path& dir, const fs::path&) { CopyEncoding(kTorus, dir / "full" / "out"); },
       kEncoder,
       [](const fs::path& dir, const fs::path&) {
         // The earlier encoding sits on the same 1 MiB tmpfs, so it takes up part of the room
         // while the new one is being written.
         return std::vector<std::string>{"--generate", "sphere", "--triangles", "200000",
                                         (dir / "full" / "out").string()};
       },
       {},
       "No space left on device",
       true},

      {"tavrelon-export: a device as input",
       [](const fs::path& dir, const fs::path&) { Keep(dir / "out.obj"); },
       kExporter,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{"/dev/zero", (dir / "out.obj").string()};
       },
       {},
       "a device, not a regular file"},
      {"tavrelon-export: a FIFO as input",
       [](const fs::path& dir, const fs::path&) {
         mkfifo((dir / "mesh.txt").c_str(), 0644);
         Keep(dir / "out.obj");
       },
       kExporter,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{(dir / "mesh.txt").string(), (dir / "out.obj").string()};
       },
       {},
       "a FIFO, not a regular file"},
      {"tavrelon-export: a file-size limit",
       [](const fs::path& dir, const fs::path&) { Keep(dir / "out.obj"); },
       kExporter,
       [](const fs::path& dir, const fs::path&) {
         return std::vector<std::string>{kTorus.string(), (dir / "out.obj").string()};
       },
       {RLIMIT_FSIZE, 2000},
       "File too large"},
      {"tavrelon-export: the output is its own input, and the write fails",
       [](const fs::path& dir, const fs::path&) {
         // A decoded mesh file that happens to be named as the output.
         ASSERT_EQ(testing::Run(TAVRELON_EXE, {kTorus.string(), (dir / "mesh.off").string(), "ASKII"}).status, 0);
       },
       kExporter,
       [](const fs::path& dir, const fs::path&) {
         // Prepare decodes the torus without a cap, so mesh.off is whole when the snapshot is
         // taken. Here it is both input and output, and the capped write must not cost the user
         // the only copy.
         return std::vector<std::string>{(dir / "mesh.off").string(), (dir / "mesh.off").string()};
       },
       {RLIMIT_FSIZE, 2000},
       "File too large"},
      {"tavrelon-export: a full disk",
       [](const fs::path& dir, const fs::path&) { Keep(dir / "full" / "out.obj"); },
       kExporter,
       [](const fs::path& dir, const fs::path& big) {
         return std::vector<std::string>{big.string(), (dir / "full" / "out.obj").string()};
       },
       {},
       "No space left on device",
       true},
  };
  bool skippedMount = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new directory for each case, so nothing left by one can show up in the snapshot of the
    // next.
    const fs::path dir = testing::MakeTempDir();
    if (c.NeedsNoSanitizer && kSanitized) continue;  // the sanitizer's own memory defeats the limit
    // The mount must come before Prepare: mounting over the directory afterwards would hide the
    // files Prepare had put there.
    if (c.NeedsMount && !Mounted(dir / "full", "1m")) {
      skippedMount = true;
      fs::remove_all(dir);
      continue;
    }
    c.Prepare(dir, big_);
    // Taken after Prepare and before the run, so a difference found later comes from the program
    // and not from the setup.
    const auto before = Snapshot(dir);
    const auto bigBefore = Snapshot(big_);
    const Outcome outcome = RunIn(logs_, c.Program, c.Args(dir, big_), c.Cap);
    // Exactly 1 also rules out a failed execv, 127, the alarm, 142, and a program killed by
    // SIGXFSZ, 153, for writing past its file-size limit.
    EXPECT_EQ(outcome.Status, 1) << outcome.Err;
    const std::string& said = c.Program == kDecoder ? outcome.Out : outcome.Err;
    if (c.Program == kDecoder && c.NeedsNoSanitizer) {
      // The mesh type line may or may not stand between these two parts, so only the start and the
      // end are fixed.
      EXPECT_TRUE(said.starts_with(ascii) && said.ends_with(c.Message)) << said;
    } else if (c.Program == kDecoder) {
      EXPECT_EQ(said, c.Message);
    } else {
      EXPECT_NE(said.find(c.Message), std::string::npos) << said;
      // One newline in all means the tool printed a single message, with no second error from
      // cleaning up after the first.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(Changes(before, Snapshot(dir)), "");
    EXPECT_EQ(Changes(bigBefore, Snapshot(big_)), "");
    // Unmounting has to precede remove_all, which cannot remove a directory that is still a mount
    // point. In cases without a mount the call just fails, and its result is ignored.
    umount2((dir / "full").c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
  if (skippedMount) std::printf("note: the full-disk cases were skipped: a tmpfs cannot be mounted here\n");
}

// Waits until a file whose name holds `marker` appears under `dir`, stops the
// program there, and ends it by `signal`. False when it ended first.
bool SignalWhileWriting(pid_t pid, const fs::path& dir, const std::string& marker, int signal) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
      if (entry.path().filename().string().find(marker) == std::string::npos) continue;
      // SIGSTOP cannot be caught or ignored. It holds the program in the middle of its write, so
      // that it cannot commit its output between the sighting and the signal.
      kill(pid, SIGSTOP);
      // The program may have renamed or removed the file before it stopped. The moment has then
      // passed, so it is resumed and the search goes on.
      if (!fs::exists(entry.path())) {
        kill(pid, SIGCONT);
        continue;
      }
      // A signal sent to a stopped process stays pending, and SIGCONT then lets it be delivered.
      // Without the SIGCONT the program would stay stopped and Finish would wait for it.
      kill(pid, signal);
      kill(pid, SIGCONT);
      return true;
    }
    int status;
    // WNOHANG makes waitpid return 0 at once while the program still runs, and its pid once it has
    // ended.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    // A short pause, because the temporary file exists only during the write and a slower poll
    // could miss it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST_F(Faults, ASignalDuringTheWriteLeavesTheOldOutput) {
  struct Program {
    const char* Name;
    std::string Path;
    std::function<std::vector<std::string>(const fs::path& dir)> Args;
    std::function<void(const fs::path& dir)> Prepare;
    // Must match the program's temporary names and nothing that Prepare creates, or the signal
    // would be sent before the write has begun.
    const char* Marker;  // in the name of what the run writes before it commits
  };
  const Program programs[] = {
      {"tavrelon", kDecoder,
       [](const fs::path& d) {
         return std::vector<std::string>{big_.string(), (d / "out.txt").string(), "ASKII"};
       },
       [](const fs::path& d) { Keep(d / "out.txt"); }, ".tmp-"},
      {"tavrelon-encode", kEncoder,
       [](const fs::path& d) {
         return std::vector<std::string>{"--binary", big_.string(), (d / "out").string()};
       },
       [](const fs::path& d) { CopyEncoding(kTorus, d / "out"); }, ".tavrelon-"},
      {"tavrelon-export", kExporter,
       [](const fs::path& d) {
         return std::vector<std::string>{big_.string(), (d / "out.obj").string()};
       },
       [](const fs::path& d) { Keep(d / "out.obj"); }, ".tmp-"},
  };
  for (const Program& program : programs) {
    // All three end a process by default and can be caught, so a program has the chance to remove
    // its temporary files first.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(program.Name) + " " + strsignal(signal));
      const fs::path dir = testing::MakeTempDir();
      program.Prepare(dir);
      const auto before = Snapshot(dir);
      const pid_t pid = Start(program.Path, program.Args(dir), {}, logs_);
      const bool caught = SignalWhileWriting(pid, dir, program.Marker, signal);
      const Outcome outcome = Finish(pid, logs_);
      if (caught) {
        // SIGHUP gives 129, SIGINT 130 and SIGTERM 143, whether the program dies of the signal or
        // exits with that status itself.
        EXPECT_EQ(outcome.Status, 128 + signal) << outcome.Err;
        // Equal snapshots prove two things: the old output is untouched, and the file that held
        // the marker is gone.
        EXPECT_EQ(Changes(before, Snapshot(dir)), "");
      } else {
        // It finished before its write could be caught: then whole.
        EXPECT_EQ(outcome.Status, 0) << outcome.Err;
        std::printf("note: %s ended before the signal\n", program.Name);
      }
      fs::remove_all(dir);
    }
  }
}

TEST_F(Faults, TwoRunsWritingTheSamePlaceLeaveOneWholeResult) {
  // Two different meshes into one output: the result is exactly one of them.
  const fs::path small = testing::MakeTempDir();
  // Decodes a mesh with no other run competing, to get the exact bytes that a whole result must
  // have.
  const auto reference = [&](const fs::path& in, const char* name) {
    const fs::path out = small / name;
    EXPECT_EQ(testing::Run(kDecoder, {in.string(), out.string(), "ASKII"}).status, 0);
    return testing::ReadFile(out);
  };
  const std::string one = reference(big_, "big.txt");
  const std::string two = reference(fs::path(TAVRELON_SOURCE_DIR) / "examples" / "sphere", "sphere.txt");
  // Both programs run at once, and with shared logs each would truncate and overwrite the other's
  // messages.
  const fs::path logsTwo = testing::MakeTempDir();
  // `out` is not removed between rounds, so the first round creates the file and the later ones
  // replace an existing one.
  for (int round = 0; round < 3; ++round) {
    const fs::path out = small / "same.txt";
    // Both programs are started before either is waited for, so their writes can overlap.
    const pid_t a = Start(kDecoder, {big_.string(), out.string(), "ASKII"}, {}, logs_);
    const pid_t b =
        Start(kDecoder, {(fs::path(TAVRELON_SOURCE_DIR) / "examples" / "sphere").string(), out.string(), "ASKII"}, {},
              logsTwo);
    EXPECT_EQ(Finish(a, logs_).Status, 0);
    EXPECT_EQ(Finish(b, logsTwo).Status, 0);
    const std::string got = testing::ReadFile(out);
    // A blend or a cut-off file matches neither reference. Either winner is accepted, since the
    // order in which the runs finish is not fixed.
    EXPECT_TRUE(got == one || got == two) << "round " << round << ": neither mesh, " << got.size() << " bytes";
  }
  // Two encoders into one directory: the set is one run's whole encoding.
  const auto encoded = [&](const char* kind) {
    const fs::path out = small / kind;
    EXPECT_EQ(RunIn(logs_, kEncoder, {"--generate", kind, "--triangles", "100000", out.string()}).Status, 0);
    return Snapshot(out);
  };
  const auto sphere = encoded("sphere");
  const auto torus = encoded("torus");
  for (int round = 0; round < 3; ++round) {
    const fs::path out = small / "encoding";
    const pid_t a = Start(kEncoder, {"--generate", "sphere", "--triangles", "100000", out.string()}, {}, logs_);
    const pid_t b = Start(kEncoder, {"--generate", "torus", "--triangles", "100000", out.string()}, {}, logsTwo);
    EXPECT_EQ(Finish(a, logs_).Status, 0);
    EXPECT_EQ(Finish(b, logsTwo).Status, 0);
    const auto got = Snapshot(out);
    // Whole snapshots are compared, so files taken from both runs, or a temporary file left inside
    // the directory, match neither reference.
    EXPECT_TRUE(got == sphere || got == torus)
        << "round " << round << ": a mixed set, or files left:" << Changes(sphere, got);
  }
  fs::remove_all(small);
  fs::remove_all(logsTwo);
}

}  // namespace
}  // namespace tavrelon
