// The binary writer alone (what BM_BinaryWrite measures, on any encoding):
// each directory's encoding read once, then coded into the three files'
// bytes (the default compact coding, lossless unless --quantize), best of N
// runs, in million triangles per second of the process's CPU time (every
// thread's; on a loaded machine wall time mostly measures the others' load)
// and of wall time. --one-thread keeps the writer on the calling thread
// (BinaryOptions::UseSecondThread off; tavrelon-encode turns it on). With
// several directories, a last line sums them (triangles over the sum of the
// best times).
//   write_speed [--runs N] [--one-thread] [--quantize BITS] DIR...
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binary/binary.h"

using namespace tavrelon;

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int bits = 0;
  bool secondThread = true;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--quantize") == 0 && i + 1 < argc) {
      bits = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--one-thread") == 0) {
      secondThread = false;
    } else {
      dirs.push_back(argv[i]);
    }
  }
  if (dirs.empty()) {
    std::fprintf(stderr, "usage: write_speed [--runs N] [--one-thread] [--quantize BITS] DIR...\n");
    return 2;
  }
  int64_t allTriangles = 0;
  double allCpu = 0, allWall = 0;
  for (const std::string& dir : dirs) {
    EncodedMesh mesh;
    const Status read = LooksBinary(dir) ? ReadBinaryEncodedMesh(dir, mesh) : ReadEncodedMesh(dir, mesh);
    if (!read.Ok()) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), Describe(read).c_str());
      return 1;
    }
    const binary::BinaryInput input = binary::InputOf(mesh, bits, secondThread);
    double bestCpu = 1e30, bestWall = 1e30;
    size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
      BinaryEncodingBytes files;
      const double cpu = CpuSeconds(), wall = WallSeconds();
      const Status status = binary::WriteBinary(input, files);
      bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
      bestWall = std::min(bestWall, WallSeconds() - wall);
      if (!status.Ok()) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), Describe(status).c_str());
        return 1;
      }
      bytes = files.Clers.size() + files.Vertices.size() + files.Handles.size();
    }
    const int64_t triangles = TriangleCountOf(mesh);
    std::printf("%-40s %9lld tri %9zu B  cpu %8.2f ms %6.2f M tri/s  wall %8.2f ms %6.2f M tri/s\n", dir.c_str(),
                static_cast<long long>(triangles), bytes, bestCpu * 1e3, triangles / bestCpu * 1e-6, bestWall * 1e3,
                triangles / bestWall * 1e-6);
    allTriangles += triangles;
    allCpu += bestCpu;
    allWall += bestWall;
  }
  if (dirs.size() > 1) {
    std::printf("%-40s %9lld tri             cpu %8.2f ms %6.2f M tri/s  wall %8.2f ms %6.2f M tri/s\n", "total",
                static_cast<long long>(allTriangles), allCpu * 1e3, allTriangles / allCpu * 1e-6, allWall * 1e3,
                allTriangles / allWall * 1e-6);
  }
  return 0;
}
