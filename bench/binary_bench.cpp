// Google Benchmark of the binary form on generated meshes of about 1M and 4M
// triangles: decoding the three files into the corner table and positions in
// memory (the compact coding and the fast-decoding one), the connectivity
// alone, the fast coding's symbols and positions alone, the compact coding's
// positions on decoded tables (adaptive or on fixed tables, and the fixed
// tables' residuals alone, the share decoded beside the connectivity), and
// writing them from plain data (on one thread and on two).
//   build/binary_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>
#include <utility>

#include "binary/binary.h"
#include "binary/positions_fixed.h"
#include "tavrelon/encoder.h"

namespace tavrelon {
namespace {

struct Case {
  Encoding encoded;
  BinaryEncodingBytes files, fastFiles;  // the compact coding, the fast-decoding one
};

// Generated, encoded and written once per kind and size.
const Case& Get(MeshKind kind, int64_t triangles) {
  static std::map<std::pair<int, int64_t>, Case> cases;
  auto& c = cases[{static_cast<int>(kind), triangles}];
  if (c.files.Clers.empty()) {
    ClosedMesh mesh;
    if (!BuildClosedMesh(GenerateMesh(kind, triangles), mesh).Ok() || !EncodeMesh(mesh, c.encoded).Ok()) std::abort();
    if (!binary::WriteBinary(binary::InputOf(c.encoded), c.files).Ok()) std::abort();
    if (!binary::WriteBinary(binary::InputOf(c.encoded, 0, false, true), c.fastFiles).Ok()) std::abort();
  }
  return c;
}

int64_t Triangles(const Case& c) { return TriangleCountOf(c.encoded); }

// Headers, sections and checks of the three files; false, with the
// benchmark stopped, when they do not read.
struct Read {
  binary::BinaryVertices vertices;
  binary::BinaryHandles handles;
  binary::BinaryClers clers;
};
bool ReadFiles(benchmark::State& state, const BinaryEncodingBytes& files, Read& read) {
  if (binary::ReadBinaryVertices(files.Vertices, read.vertices).Ok() &&
      binary::ReadBinaryHandles(files.Handles, read.handles).Ok() &&
      binary::ReadBinaryClers(files.Clers, read.clers).Ok() &&
      binary::CheckSameEncoding(read.vertices, read.handles, read.clers).Ok()) {
    return true;
  }
  state.SkipWithError("read failed");
  return false;
}

// The files read and the corner tables prepared, as a decode starts.
bool ReadAndPrepare(benchmark::State& state, const BinaryEncodingBytes& files, Read& read, ConnectivityRun& table) {
  if (!ReadFiles(state, files, read)) return false;
  PrepareDecode(table.Context, table.Table, binary::CountsOf(read.clers, read.handles.Handles, read.vertices.Count));
  return true;
}

// The whole read: headers and checks, connectivity, positions.
void BM_BinaryDecode(benchmark::State& state) {
  const Case& c = Get(static_cast<MeshKind>(state.range(0)), state.range(1));
  for (auto _ : state) {
    Read read;
    ConnectivityRun table;
    if (!ReadAndPrepare(state, c.files, read, table)) break;
    const binary::BinaryVertices& vertices = read.vertices;
    const binary::BinaryClers& clers = read.clers;
    binary::ClersDecoder source = binary::MakeClersSource(clers, table.Context.Triangles);
    RunDecode(table, source);
    std::vector<Point3> positions(static_cast<size_t>(vertices.Count));
    if (!source.Finished() ||
        !binary::DecodeBinaryPositions(vertices, table.Table.Vertices.data(), table.Table.Opposites.data(),
                                       table.Context.Triangles, positions.data())
             .Ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(positions.data());
  }
  state.SetItemsProcessed(state.iterations() * Triangles(c));
}

// The same read of the fast-decoding coding, on one thread as the library
// decodes it: symbols, connectivity, positions.
void BM_BinaryDecodeFast(benchmark::State& state) {
  const Case& c = Get(static_cast<MeshKind>(state.range(0)), state.range(1));
  for (auto _ : state) {
    Read read;
    ConnectivityRun table;
    if (!ReadAndPrepare(state, c.fastFiles, read, table)) break;
    std::vector<char> letters;
    if (!binary::DecodeFastClers(read.clers, letters).Ok()) {
      state.SkipWithError("symbols failed");
      break;
    }
    SymbolList source(letters);
    RunDecode(table, source);
    std::vector<Point3> positions(static_cast<size_t>(read.vertices.Count));
    if (!binary::DecodeBinaryPositions(read.vertices, nullptr, nullptr, 0, positions.data()).Ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(positions.data());
  }
  state.SetItemsProcessed(state.iterations() * Triangles(c));
}

// The fast-decoding coding's positions alone (they decode without the
// connectivity), into a list allocated once.
void BM_BinaryDecodeStandAlonePositions(benchmark::State& state) {
  Read read;
  if (!ReadFiles(state, Get(static_cast<MeshKind>(state.range(0)), state.range(1)).fastFiles, read)) return;
  const binary::BinaryVertices& vertices = read.vertices;
  std::vector<Point3> positions(static_cast<size_t>(vertices.Count));
  for (auto _ : state) {
    if (!binary::DecodeBinaryPositions(vertices, nullptr, nullptr, 0, positions.data()).Ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(positions.data());
  }
  state.SetItemsProcessed(state.iterations() * vertices.Count);
}

// The fast-decoding coding's symbols alone.
void BM_BinaryDecodeFastSymbols(benchmark::State& state) {
  Read read;
  if (!ReadFiles(state, Get(static_cast<MeshKind>(state.range(0)), state.range(1)).fastFiles, read)) return;
  const binary::BinaryClers& clers = read.clers;
  std::vector<char> letters;
  for (auto _ : state) {
    if (!binary::DecodeFastClers(clers, letters).Ok()) {
      state.SkipWithError("symbols failed");
      break;
    }
    benchmark::DoNotOptimize(letters.data());
  }
  state.SetItemsProcessed(state.iterations() * binary::SymbolCount(clers));
}

// The compact coding with its positions coded one way, and its tables
// decoded once.
struct Coded {
  BinaryEncodingBytes files;
  binary::BinaryVertices vertices;
  ConnectivityRun table;
};
const Coded& GetCoded(MeshKind kind, int64_t triangles, binary::FixedTables tables) {
  static std::map<std::tuple<int, int64_t, int>, Coded> coded;
  Coded& k = coded[{static_cast<int>(kind), triangles, static_cast<int>(tables)}];
  if (k.files.Clers.empty()) {
    const Case& c = Get(kind, triangles);
    binary::BinaryInput input = binary::InputOf(c.encoded);
    input.PositionsOnFixedTables = tables;
    if (!binary::WriteBinary(input, k.files).Ok()) std::abort();
    binary::BinaryHandles handles;
    binary::BinaryClers clers;
    if (!binary::ReadBinaryVertices(k.files.Vertices, k.vertices).Ok() ||
        !binary::ReadBinaryHandles(k.files.Handles, handles).Ok() ||
        !binary::ReadBinaryClers(k.files.Clers, clers).Ok())
      std::abort();
    PrepareDecode(k.table.Context, k.table.Table, binary::CountsOf(clers, handles.Handles, k.vertices.Count));
    binary::ClersDecoder source = binary::MakeClersSource(clers, k.table.Context.Triangles);
    RunDecode(k.table, source);
  }
  return k;
}

void BM_BinaryDecodeTablePositions(benchmark::State& state, binary::FixedTables tables) {
  const Coded& k = GetCoded(static_cast<MeshKind>(state.range(0)), state.range(1), tables);
  std::vector<Point3> positions(static_cast<size_t>(k.vertices.Count));
  for (auto _ : state) {
    if (!binary::DecodeBinaryPositions(k.vertices, k.table.Table.Vertices.data(), k.table.Table.Opposites.data(),
                                       k.table.Context.Triangles, positions.data())
             .Ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(positions.data());
  }
  state.SetItemsProcessed(state.iterations() * k.vertices.Count);
}

void BM_BinaryDecodeFixedResiduals(benchmark::State& state) {
  const Coded& k = GetCoded(static_cast<MeshKind>(state.range(0)), state.range(1), binary::FixedTables::Always);
  for (auto _ : state) {
    binary::FixedResiduals residuals;
    if (!binary::DecodeBinaryResiduals(k.vertices, residuals).Ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(residuals.values.data());
  }
  state.SetItemsProcessed(state.iterations() * k.vertices.Count);
}

void BM_BinaryDecodeConnectivity(benchmark::State& state) {
  const Case& c = Get(static_cast<MeshKind>(state.range(0)), state.range(1));
  binary::BinaryClers clers;
  binary::ReadBinaryClers(c.files.Clers, clers);
  for (auto _ : state) {
    ConnectivityRun table;
    PrepareDecode(table.Context, table.Table,
                  binary::CountsOf(clers, c.encoded.Handles, static_cast<int64_t>(c.encoded.Positions.size())));
    binary::ClersDecoder source = binary::MakeClersSource(clers, table.Context.Triangles);
    RunDecode(table, source);
    benchmark::DoNotOptimize(table.Table.Opposites.data());
  }
  state.SetItemsProcessed(state.iterations() * Triangles(c));
}

// On one core, or with the positions coded on a second thread (as
// tavrelon-encode does).
void BM_BinaryWrite(benchmark::State& state, bool secondThread) {
  const Case& c = Get(static_cast<MeshKind>(state.range(0)), state.range(1));
  const binary::BinaryInput input = binary::InputOf(c.encoded, 0, secondThread);
  for (auto _ : state) {
    BinaryEncodingBytes files;
    (void)binary::WriteBinary(input, files);
    benchmark::DoNotOptimize(files.Vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * Triangles(c));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1, 2}) {
    for (int64_t triangles : {1000000, 4000000}) b->Args({kind, triangles});
  }
  b->ArgNames({"kind", "triangles"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_BinaryDecode)->Apply(Sizes);
BENCHMARK(BM_BinaryDecodeFast)->Apply(Sizes);
BENCHMARK(BM_BinaryDecodeStandAlonePositions)->Apply(Sizes);
BENCHMARK(BM_BinaryDecodeFastSymbols)->Apply(Sizes);
BENCHMARK(BM_BinaryDecodeConnectivity)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_BinaryDecodeTablePositions, adaptive, binary::FixedTables::Never)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_BinaryDecodeTablePositions, fixed, binary::FixedTables::Always)->Apply(Sizes);
BENCHMARK(BM_BinaryDecodeFixedResiduals)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_BinaryWrite, one_thread, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_BinaryWrite, two_threads, true)->Apply(Sizes);

}  // namespace
}  // namespace tavrelon

BENCHMARK_MAIN();
