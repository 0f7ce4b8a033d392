// Shared helpers: states built from file texts, and runs of the real program.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/decode.h"

namespace tavrelon::testing {

// The encoding the readers make of the three texts; the read must succeed.
inline EncodedMesh ReadTexts(std::string_view clers, std::string_view vertices, std::string_view handles = "") {
  EncodedMesh mesh;
  const Status status = ReadEncodedMeshTexts(clers, vertices, handles, mesh);
  if (!status.Ok()) throw Failure{status};
  return mesh;
}

// One decode run step by step: the encoding, the context and the tables.
struct Decoding {
  EncodedMesh mesh;
  DecodeContext context;
  CornerTable table;

  // Sizes the tables for `mesh` and runs DecodeClers from corner 2.
  void Connectivity(DecodeObserver* observer = nullptr) {
    context.Observer = observer;
    StartDecode(mesh, context, table);
    SymbolList symbols(mesh.Symbols);
    DecodeClers(context, 2, symbols);
  }
  // Then the vertex pass.
  void Place() { PlaceSeedVertices(context, mesh.Positions, table.Positions.data()); }
};

// n distinct points, enough for any stream of the tests.
inline std::string Points(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + " " + std::to_string(i % 7) + " 0.5\n";
  return text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh directory under the system's temporary directory.
inline std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrelon-XXXXXX").string();
  return mkdtemp(pattern.data());
}

struct RunResult {
  std::string out;
  int status = -1;
};

// Runs a program with the arguments, capturing standard output, or standard
// error with the output discarded when `captured` is 2; a nonzero `limit`
// caps the child's `resource` (by default its memory, in bytes).
inline RunResult Run(const std::string& program, const std::vector<std::string>& args, rlim_t limit = 0,
                     int captured = 1, int resource = RLIMIT_AS) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (limit != 0) {
      const rlimit cap{limit, limit};
      setrlimit(resource, &cap);
    }
    if (captured != 1) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      close(null);
    }
    dup2(pipefd[1], captured);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  RunResult result;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipefd[0], chunk, sizeof chunk)) > 0) result.out.append(chunk, static_cast<size_t>(got));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tavrelon::testing
