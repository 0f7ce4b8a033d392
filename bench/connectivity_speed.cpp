// The connectivity decode alone, on one core: the three files read and
// checked once, then the symbols decoded into the corner table (no
// positions), best of N runs, in million triangles per second of this
// thread's CPU time (on a loaded machine wall time mostly measures the
// others' load).
//   connectivity_speed [--runs N] DIR...
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "binary/binary.h"

using namespace tavrelon;

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One decode of the connectivity; false when it fails.
bool DecodeOnce(const binary::BinaryClers& clers, const binary::BinaryHandles& handles, int64_t points) {
  ConnectivityRun run;
  PrepareDecode(run.Context, run.Table, binary::CountsOf(clers, handles.Handles, points));
  if (clers.Fast) {
    std::vector<char> letters;
    if (!binary::DecodeFastClers(clers, letters).Ok()) return false;
    SymbolList source(letters);
    RunDecode(run, source);
    return true;
  }
  if (clers.Static) {
    binary::StaticClersDecoder source = binary::MakeStaticSource(clers, run.Context.Triangles);
    if (!source.Tables().Ok()) return false;
    RunDecode(run, source);
    return source.Finish().Ok();
  }
  binary::ClersDecoder source = binary::MakeClersSource(clers, run.Context.Triangles);
  RunDecode(run, source);
  return source.Finished();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      continue;
    }
    const std::string dir = argv[i];
    const auto clersBytes = Slurp(dir + "/clers.txt"), handlesBytes = Slurp(dir + "/handles.txt"),
               verticesBytes = Slurp(dir + "/vertices.txt");
    binary::BinaryClers clers;
    binary::BinaryHandles handles;
    binary::BinaryVertices vertices;
    if (!binary::ReadBinaryClers(clersBytes, clers).Ok() || !binary::ReadBinaryHandles(handlesBytes, handles).Ok() ||
        !binary::ReadBinaryVertices(verticesBytes, vertices).Ok()) {
      std::printf("%s: does not read\n", dir.c_str());
      continue;
    }
    double best = 1e30;
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
      const double start = CpuSeconds();
      ok = DecodeOnce(clers, handles, vertices.Count);
      best = std::min(best, CpuSeconds() - start);
    }
    const int64_t triangles = DecodeTriangles(clers.FanSize, binary::SymbolCount(clers));
    const char* coding = clers.Fast ? "fast" : clers.Static ? "static" : "compact";
    std::printf("%s\t%s\t%lld triangles\t%.2f ms\t%.1f M tri/s%s\n", dir.c_str(), coding,
                static_cast<long long>(triangles), best * 1e3, static_cast<double>(triangles) / best / 1e6,
                ok ? "" : "\tFAILED");
  }
  return 0;
}
