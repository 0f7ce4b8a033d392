// Micro-benchmarks of the hot parts of a run: number parsing, decoding, the
// vertex pass and line formatting. The whole-run figures come from bench/run.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode.h"
#include "mesh_file/format.h"
#include "tavrelon/encoder.h"
#include "text/text_stream.h"

namespace tavrelon {
namespace {

// Coordinates as an encoder writes them: shortest round-trip text.
std::string CoordinateText(size_t count) {
  // A fixed seed gives the same numbers on every run, so timings of different builds parse
  // identical text.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::string text;
  char number[32];
  for (size_t i = 0; i < count; ++i) {
    // Nine significant digits are enough to bring any float back exactly. Every third number ends
    // its line, so i = 0, 1, 2 gives "x y z\n", one point per line.
    std::snprintf(number, sizeof number, "%.9g%c", static_cast<double>(value(rng)), i % 3 == 2 ? '\n' : ' ');
    text += number;
  }
  return text;
}

// Parses the whole text once per iteration from a newly opened stream; the first result other than
// Stored, as at the end of the text, ends the inner loop.
void BM_ReadFloat(benchmark::State& state) {
  const std::string text = CoordinateText(300000);
  for (auto _ : state) {
    TextStream in;
    in.OpenMemory(text);
    float value = 0;
    while (in.ReadFloat(value) == ReadResult::Stored) benchmark::DoNotOptimize(value);
  }
  // The item count repeats the number passed to CoordinateText; change both together or the
  // reported rate is wrong.
  state.SetItemsProcessed(state.iterations() * 300000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadFloat);

void BM_ReadInt(benchmark::State& state) {
  std::string text;
  std::mt19937 rng(2);
  // Values run from 0 to 5999999, so the parser meets numbers of one to seven digits, one per
  // line.
  for (int i = 0; i < 300000; ++i) text += std::to_string(rng() % 6000000) + "\n";
  for (auto _ : state) {
    TextStream in;
    in.OpenMemory(text);
    int32_t value = 0;
    while (in.ReadInt(value) == ReadResult::Stored) benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * 300000);
}
BENCHMARK(BM_ReadInt);

// A corner line: vertex id and opposite corner, as in a mesh of 2M triangles.
void BM_FormatCornerLine(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<int32_t> values(1 << 16);
  // Two million triangles have 3 * 2000000 = 6000000 corners, hence the bound on the ids.
  for (int32_t& v : values) v = static_cast<int32_t>(rng() % 6000000);
  char line[32];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 65536 values. With i stepping by 2 the pairs are (0, 1),
    // (2, 3) up to (65534, 65535), then (0, 1) again.
    char* p = FormatInt(values[i & 0xFFFF], line);
    *p++ = ' ';
    p = FormatInt(values[(i + 1) & 0xFFFF], p);
    *p++ = '\n';
    benchmark::DoNotOptimize(p);
    i += 2;
  }
  // One item is a whole line, two numbers with their separators, not one number.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatCornerLine);

// Coordinates of a unit-sized mesh, the same for every formatter.
const std::vector<float>& Coordinates() {
  // Built on the first call and kept. The benchmarks take the reference before their timed loop,
  // so generating the values is not measured.
  static const std::vector<float> values = [] {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(1 << 16);
    for (float& x : v) x = value(rng);
    return v;
  }();
  return values;
}

void BM_FormatFixed6(benchmark::State& state) {
  const std::vector<float>& values = Coordinates();
  char text[kMaxFixed6Length];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatFixed6(values[i++ & 0xFFFF], text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed6);

// The general formatters on the same values, for comparison.
void BM_FormatFixed6ToChars(benchmark::State& state) {
  const std::vector<float>& values = Coordinates();
  char text[400];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::to_chars(text, text + sizeof text, static_cast<double>(values[i++ & 0xFFFF]), std::chars_format::fixed, 6)
            .ptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed6ToChars);

void BM_FormatFixed6Snprintf(benchmark::State& state) {
  const std::vector<float>& values = Coordinates();
  char text[400];
  size_t i = 0;
  for (auto _ : state) {
    // "%f" prints six decimals by default, which matches the precision of the other two
    // formatters. This one also pays for reading the format string and writing the terminating
    // null.
    benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%f", static_cast<double>(values[i++ & 0xFFFF])));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed6Snprintf);

// The decoder's input for a generated sphere, made once.
const EncodedMesh& Sphere() {
  static const EncodedMesh encoded = [] {
    ClosedMesh mesh;
    Encoding encoding;
    // A failure here aborts the program, since the decode benchmarks have no other input.
    if (!BuildClosedMesh(GenerateMesh(MeshKind::Sphere, 200000), mesh).Ok() || !EncodeMesh(mesh, encoding).Ok()) {
      std::abort();
    }
    return EncodedMesh(encoding);
  }();
  return encoded;
}

// The whole in-memory decode: tables, connectivity and the vertex pass.
void BM_DecodeWhole(benchmark::State& state) {
  const EncodedMesh& encoded = Sphere();
  CornerTable table;
  for (auto _ : state) {
    if (!Decode(encoded, table).Ok()) state.SkipWithError("decode failed");
  }
  // Items are counted from the encoded mesh, not from the 200000 asked of the generator, and the
  // decode benchmarks below count the same way, so their rates compare directly.
  state.SetItemsProcessed(state.iterations() * TriangleCountOf(encoded));
}
BENCHMARK(BM_DecodeWhole)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const EncodedMesh& encoded = Sphere();
  for (auto _ : state) {
    // Context, table and symbol source are made anew for each iteration with the clock stopped,
    // which leaves table setup out of the figure, unlike BM_DecodeWhole.
    state.PauseTiming();
    DecodeContext context;
    CornerTable table;
    StartDecode(encoded, context, table);
    SymbolList symbols(encoded.Symbols);
    state.ResumeTiming();
    DecodeClers(context, 2, symbols);
  }
  state.SetItemsProcessed(state.iterations() * TriangleCountOf(encoded));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// The sphere's connectivity decoded, its vertex pass still to run.
void DecodeConnectivity(const EncodedMesh& encoded, DecodeContext& context, CornerTable& table) {
  StartDecode(encoded, context, table);
  SymbolList symbols(encoded.Symbols);
  DecodeClers(context, 2, symbols);
}

void BM_VertexPass(benchmark::State& state) {
  const EncodedMesh& encoded = Sphere();
  DecodeContext context;
  CornerTable table;
  DecodeConnectivity(encoded, context, table);
  for (auto _ : state) {
    state.PauseTiming();
    // The connectivity is decoded once, before the loop. Clearing both flag arrays lets each pass
    // start with nothing marked; otherwise later iterations would find the marks of the one
    // before.
    std::fill(context.VertexPlaced.begin(), context.VertexPlaced.end(), 0);
    std::fill(context.TriangleVisited.begin(), context.TriangleVisited.end(), 0);
    state.ResumeTiming();
    PlaceSeedVertices(context, encoded.Positions, table.Positions.data());
  }
  state.SetItemsProcessed(state.iterations() * TriangleCountOf(encoded));
}
BENCHMARK(BM_VertexPass)->Unit(benchmark::kMillisecond);

// The program's pass, on byte flags, beside the writing: sizing it and the
// traversal.
void BM_DeferredVertexPass(benchmark::State& state) {
  const EncodedMesh& encoded = Sphere();
  for (auto _ : state) {
    state.PauseTiming();
    DecodeContext context;
    CornerTable table;
    DecodeConnectivity(encoded, context, table);
    DeferredVertexPass pass;
    // Hold takes the context by move, so every iteration has to decode a new one. The positions
    // are copied explicitly because the encoded sphere is shared with the other benchmarks.
    pass.Hold(std::move(context), std::vector<Point3>(encoded.Positions));
    state.ResumeTiming();
    pass.Run();
  }
  state.SetItemsProcessed(state.iterations() * TriangleCountOf(encoded));
}
BENCHMARK(BM_DeferredVertexPass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrelon

// Expands to main, so it stands outside the namespaces; it runs what the BENCHMARK lines
// registered, subject to the library's command-line flags.
BENCHMARK_MAIN();
