// The connectivity decode alone, on one core: the three files read and
// checked once, then the symbols decoded into the corner table (no
// positions), best of N runs, in million triangles per second of this
// thread's CPU time (on a loaded machine wall time mostly measures the
// others' load).
// With --encode, the symbols' coding instead (static tables, and the
// adaptive coder), from the symbols the files hold, after the decode that
// finds each S's reach (not timed). With --whole, the library's whole decode
// of the files' bytes into a CornerTable on this thread instead: the
// connectivity, the positions and the vertex pass. With several directories, a last line
// sums them per coding (triangles over the sum of the best times).
// connectivity_speed allocates as the library does; connectivity_speed_huge
// is the same program allocating as tavrelon does (big blocks on huge
// pages), whose tables' page faults cost this machine more than the decode.
//   connectivity_speed [--runs N] [--encode | --whole] DIR...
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

// Codes the symbols `runs` times in each coding; prints the best of each.
void TimeEncode(const std::string& dir, const BinaryEncodingBytes& files, int runs) {
  binary::DecodedBinary plain;
  if (!binary::ReadBinary(files.Vertices, files.Handles, files.Clers, plain).Ok()) return;
  DecodeCounts counts;
  counts.MeshType = plain.MeshType;
  counts.FanSize = plain.FanSize;
  counts.Symbols = static_cast<int64_t>(plain.Symbols.size());
  counts.Splits = DecodeTriangles(plain.FanSize, counts.Symbols);
  counts.Points = static_cast<int64_t>(plain.Positions.size());
  counts.Handles = plain.Handles;
  ConnectivityRun first;
  PrepareDecode(first.Context, first.Table, counts);
  SymbolList letters(plain.Symbols);
  RunDecode(first, letters);
  double bestStatic = 1e30, bestAdaptive = 1e30;
  size_t staticSize = 0, adaptiveSize = 0;
  for (int r = 0; r < runs; ++r) {
    std::vector<uint8_t> out;
    double start = CpuSeconds();
    binary::EncodeStaticSymbols(plain.Symbols, counts, first.Table.Vertices.data(), out);
    bestStatic = std::min(bestStatic, CpuSeconds() - start);
    staticSize = out.size();
    out.clear();
    start = CpuSeconds();
    ConnectivityRun state;
    PrepareDecode(state.Context, state.Table, counts);
    binary::ClersEncoder encoder(plain.Symbols.data(), plain.Symbols.size(),
                                 static_cast<int32_t>(FanPrefixLength(plain.FanSize)), state.Context.Triangles,
                                 first.Table.Vertices.data(), out);
    RunDecode(state, encoder);
    encoder.Finish();
    bestAdaptive = std::min(bestAdaptive, CpuSeconds() - start);
    adaptiveSize = out.size();
  }
  const double triangles = static_cast<double>(first.Context.Triangles);
  std::printf("%s\tencode static %.1f M tri/s (%zu B)\tadaptive %.1f M tri/s (%zu B)\n", dir.c_str(),
              triangles / bestStatic / 1e6, staticSize, triangles / bestAdaptive / 1e6, adaptiveSize);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  bool encode = false, whole = false;
  // Per coding: directories, triangles and the sum of their best times.
  struct Total {
    int meshes = 0;
    int64_t triangles = 0;
    double seconds = 0;
  };
  Total totals[3];
  const char* const codings[3] = {"compact", "static", "fast"};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--encode") == 0) {
      encode = true;
      continue;
    }
    if (std::strcmp(argv[i], "--whole") == 0) {
      whole = true;
      continue;
    }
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
    if (encode) {
      TimeEncode(dir, BinaryEncodingBytes{clersBytes, verticesBytes, handlesBytes}, runs);
      continue;
    }
    const BinaryEncodingBytes bytes{clersBytes, verticesBytes, handlesBytes};
    double best = 1e30;
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
      const double start = CpuSeconds();
      if (whole) {
        CornerTable table;
        int32_t meshType = 0;
        ok = DecodeBinaryEncoding(bytes, table, meshType).Ok();
      } else {
        ok = DecodeOnce(clers, handles, vertices.Count);
      }
      best = std::min(best, CpuSeconds() - start);
    }
    const int64_t triangles = DecodeTriangles(clers.FanSize, binary::SymbolCount(clers));
    const int kind = clers.Fast ? 2 : clers.Static ? 1 : 0;
    std::printf("%s\t%s\t%lld triangles\t%.2f ms\t%.1f M tri/s%s\n", dir.c_str(), codings[kind],
                static_cast<long long>(triangles), best * 1e3, static_cast<double>(triangles) / best / 1e6,
                ok ? "" : "\tFAILED");
    if (ok) {
      totals[kind].meshes += 1;
      totals[kind].triangles += triangles;
      totals[kind].seconds += best;
    }
  }
  for (int kind = 0; kind < 3; ++kind) {
    const Total& t = totals[kind];
    if (t.meshes < 2) continue;
    std::printf("total\t%s\t%d meshes\t%lld triangles\t%.2f ms\t%.2f M tri/s\n", codings[kind], t.meshes,
                static_cast<long long>(t.triangles), t.seconds * 1e3,
                static_cast<double>(t.triangles) / t.seconds / 1e6);
  }
  return 0;
}
