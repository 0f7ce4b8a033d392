// Measures the binary form on text encodings, one row per directory:
//   binary_stats [--tsv] [--positions adaptive|fixed] DIR...
// or writes a seed for fuzz/binary_fuzz.cpp from one text encoding, in the
// fast-decoding form with --fast-decode, with fixed-table positions with
// --fixed:
//   binary_stats --seed OUT DIR [QUANTIZE_BITS] [--fast-decode] [--fixed]
// --positions keeps the writer to one positions coding (default: its
// choice).
// triangles, connectivity bits per triangle (clers and handles files),
// xz -9e of the raw symbols for comparison, position bits per vertex lossless
// and at 12 bits, the largest 12-bit error, write and decode speed, and
// whether the round trip gave back every symbol, handle and float bit.
#include <lzma.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binary/binary.h"

using namespace tavrelon;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Compresses in one call and returns the bytes written, container headers included; a failed
// encode leaves used at 0.
size_t XzSize(const std::vector<char>& bytes) {
  std::vector<uint8_t> out(lzma_stream_buffer_bound(bytes.size()));
  size_t used = 0;
  lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_NONE, nullptr,
                          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data(), &used, out.size());
  return used;
}

// Decodes the three files into tables and positions, as a decoder run will.
void DecodeOnce(const BinaryEncodingBytes& files, ConnectivityRun& state, std::vector<Point3>& positions) {
  binary::BinaryVertices vertices;
  binary::BinaryHandles handles;
  binary::BinaryClers clers;
  binary::ReadBinaryVertices(files.Vertices, vertices);
  binary::ReadBinaryHandles(files.Handles, handles);
  binary::ReadBinaryClers(files.Clers, clers);
  binary::CheckSameEncoding(vertices, handles, clers);
  // The counts come from all three files, so the reads above have to come first. The symbol source
  // below takes Context.Triangles, so it is built after this call.
  PrepareDecode(state.Context, state.Table, binary::CountsOf(clers, handles.Handles, vertices.Count));
  binary::ClersDecoder source = binary::MakeClersSource(clers, state.Context.Triangles);
  RunDecode(state, source);
  // The position decoder writes through a bare pointer, so the list gets its full length first. It
  // also takes the corner table's arrays, which is why it follows RunDecode.
  positions.resize(static_cast<size_t>(vertices.Count));
  binary::DecodeBinaryPositions(vertices, state.Table.Vertices.data(), state.Table.Opposites.data(),
                                state.Context.Triangles, positions.data());
}

}  // namespace

// The text encoding in `dir` as the writer's input; false (with a message)
// when it cannot be read.
bool ReadText(const char* dir, EncodedMesh& text) {
  const Status status = ReadEncodedMesh(dir, text);
  if (!status.Ok()) {
    std::fprintf(stderr, "%s: %s\n", dir, Describe(status).c_str());
    return false;
  }
  return true;
}

// Writes a flag byte, the sizes of the vertices and handles files as 4 bytes each, lowest first,
// then the vertices, handles and clers bytes. The clers size is not stored: that part is what
// remains after the 9-byte header and the two sized parts. Returns the process's exit status, 0 or
// 1.
int WriteSeed(const char* out, const char* dir, int quantizeBits, bool fast, bool fixed) {
  EncodedMesh text;
  if (!ReadText(dir, text)) return 1;
  binary::BinaryInput input = binary::InputOf(text, quantizeBits, false, fast);
  if (fixed) input.PositionsOnFixedTables = binary::FixedTables::Always;
  BinaryEncodingBytes files;
  // The output is opened after this succeeds, so a refused encoding leaves an existing file there
  // untouched.
  if (const Status status = binary::WriteBinary(input, files); !status.Ok()) {
    std::fprintf(stderr, "%s: %s\n", dir, Describe(status).c_str());
    return 1;
  }
  std::FILE* f = std::fopen(out, "wb");
  if (f == nullptr) return 1;
  const uint8_t flag = 0;
  const uint32_t sizes[2] = {static_cast<uint32_t>(files.Vertices.size()), static_cast<uint32_t>(files.Handles.size())};
  std::fwrite(&flag, 1, 1, f);
  for (uint32_t size : sizes) {
    // Shifting fixes the byte order whatever the machine's own: a size of 300 is stored as 44, 1,
    // 0, 0.
    const uint8_t bytes[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    std::fwrite(bytes, 1, 4, f);
  }
  std::fwrite(files.Vertices.data(), 1, files.Vertices.size(), f);
  std::fwrite(files.Handles.data(), 1, files.Handles.size(), f);
  std::fwrite(files.Clers.data(), 1, files.Clers.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--seed") == 0) {
    int quantizeBits = 0;
    bool fast = false, fixed = false;
    // Options may follow DIR in any order. Any other word goes through atoi as the bit count: the
    // last one wins, and 0, which is also the default, means no quantizing.
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], "--fast-decode") == 0)
        fast = true;
      else if (std::strcmp(argv[i], "--fixed") == 0)
        fixed = true;
      else
        quantizeBits = std::atoi(argv[i]);
    }
    return WriteSeed(argv[2], argv[3], quantizeBits, fast, fixed);
  }
  bool tsv = false;
  double sumTriangles = 0, sumVertices = 0, sumConnectivity = 0, sumPositions = 0, sumXz = 0;
  int first = 1;
  // The options are taken in this order, --tsv before --positions, and first moves past them to
  // the first directory. With --tsv --positions fixed A it goes from 1 to 2 to 4, and argv[4] is
  // A.
  if (argc > first && std::strcmp(argv[first], "--tsv") == 0) tsv = true, ++first;
  binary::FixedTables positionsCoding = binary::FixedTables::Within;
  if (argc > first + 1 && std::strcmp(argv[first], "--positions") == 0) {
    // A value other than fixed selects the adaptive coding. Without the option Within stays, which
    // leaves the choice to the writer.
    positionsCoding =
        std::strcmp(argv[first + 1], "fixed") == 0 ? binary::FixedTables::Always : binary::FixedTables::Never;
    first += 2;
  }
  if (tsv)
    std::printf(
        "dir\ttriangles\tvertices\tclers_bytes\thandles_bytes\tvertices_bytes\tvertices_q12_bytes\tq12_error\txz_"
        "symbols_bytes\twrite_mtps\tdecode_mtps\tconnectivity_mtps\tok\tsymbols_bytes\tfast_clers_bytes\tfast_handles_"
        "bytes\tfast_vertices_bytes\n");
  for (int i = first; i < argc; ++i) {
    EncodedMesh text;
    // A directory that fails to read, or to write below, is skipped before it reaches the sums, so
    // the totals cover the printed rows.
    if (!ReadText(argv[i], text)) continue;
    const std::vector<char>& symbols = text.Symbols;
    binary::BinaryInput input = binary::InputOf(text);
    input.PositionsOnFixedTables = positionsCoding;
    BinaryEncodingBytes files, quantized;
    auto start = Clock::now();
    if (const Status status = binary::WriteBinary(input, files); !status.Ok()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], Describe(status).c_str());
      continue;
    }
    const double writeSeconds = Seconds(start);
    input.QuantizeBits = 12;
    double q12Error = 0;
    binary::WriteBinary(input, quantized, &q12Error);

    // Whether the files read back to exactly the text form's data.
    auto readsBack = [&](const BinaryEncodingBytes& written) {
      binary::DecodedBinary back;
      const Status status = binary::ReadBinary(written.Vertices, written.Handles, written.Clers, back);
      // Sizes are compared before memcmp so that it stays within both lists. Comparing bytes
      // rather than floats tells -0.0 from 0.0 and lets a NaN match itself.
      return status.Ok() && back.Symbols == symbols && back.Handles == text.Handles &&
             back.Positions.size() == text.Positions.size() &&
             std::memcmp(back.Positions.data(), text.Positions.data(), back.Positions.size() * sizeof(Point3)) == 0;
    };
    // The fast-decoding coding of the same data.
    BinaryEncodingBytes fast;
    // Back from 12 to 0: the comparison is of exact float bits, which rounded positions could
    // fail.
    input.QuantizeBits = 0;
    input.FastDecode = true;
    const bool fastSame = binary::WriteBinary(input, fast).Ok() && readsBack(fast);
    const bool same = readsBack(files) && fastSame;

    // Best of a few runs; the whole read and decode of the three files.
    double best = 1e9, bestConnectivity = 1e9;
    // Other load on the machine adds time, so the smallest result is the closest to the real cost.
    // Tables and positions are new in each run, so none profits from lists already grown.
    for (int run = 0; run < 5; ++run) {
      ConnectivityRun state;
      std::vector<Point3> positions;
      start = Clock::now();
      DecodeOnce(files, state, positions);
      best = std::min(best, Seconds(start));
      ConnectivityRun again;
      binary::BinaryClers clers;
      // Read before the clock restarts, so the connectivity time leaves out parsing the file,
      // which the full decode time includes. The counts use the text's handles and position count,
      // so the other two files are not needed here.
      binary::ReadBinaryClers(files.Clers, clers);
      start = Clock::now();
      PrepareDecode(again.Context, again.Table,
                    binary::CountsOf(clers, text.Handles, static_cast<int64_t>(text.Positions.size())));
      binary::ClersDecoder source = binary::MakeClersSource(clers, again.Context.Triangles);
      RunDecode(again, source);
      bestConnectivity = std::min(bestConnectivity, Seconds(start));
    }
    const double triangles = static_cast<double>(TriangleCountOf(text));
    const double vertices = static_cast<double>(text.Positions.size());
    const size_t xz = XzSize(symbols);
    sumTriangles += triangles;
    sumVertices += vertices;
    // Bits are summed here and divided by the total at the end, which weights meshes by size: 100
    // triangles at 2 bits and 900 at 1 give 1100 / 1000 = 1.1, not the rows' mean of 1.5.
    sumConnectivity += 8.0 * static_cast<double>(files.Clers.size() + files.Handles.size());
    sumPositions += 8.0 * static_cast<double>(files.Vertices.size());
    sumXz += 8.0 * static_cast<double>(xz);
    if (tsv) {
      // Read again for the length of Coded, the symbols_bytes column; clers_bytes is the whole
      // file. The values printed below must keep the order of the header's 17 names.
      binary::BinaryClers clers;
      binary::ReadBinaryClers(files.Clers, clers);
      std::printf("%s\t%.0f\t%.0f\t%zu\t%zu\t%zu\t%zu\t%.3g\t%zu\t%.2f\t%.2f\t%.2f\t%d\t%zu\t%zu\t%zu\t%zu\n", argv[i],
                  triangles, vertices, files.Clers.size(), files.Handles.size(), files.Vertices.size(),
                  quantized.Vertices.size(), q12Error, xz, triangles / writeSeconds / 1e6, triangles / best / 1e6,
                  triangles / bestConnectivity / 1e6, same ? 1 : 0, clers.Coded.size(), fast.Clers.size(),
                  fast.Handles.size(), fast.Vertices.size());
    } else {
      std::printf("%-40s %9.0f tri %6.3f conn bpt (xz %6.3f) %6.2f pos bpv %6.2f q12 bpv  %6.1f Mt/s %s\n", argv[i],
                  triangles, 8.0 * static_cast<double>(files.Clers.size() + files.Handles.size()) / triangles,
                  8.0 * static_cast<double>(xz) / triangles,
                  8.0 * static_cast<double>(files.Vertices.size()) / vertices,
                  8.0 * static_cast<double>(quantized.Vertices.size()) / vertices, triangles / best / 1e6,
                  same ? "" : "ROUND TRIP DIFFERS");
    }
  }
  // Left out of the TSV output so that its lines after the header are all directory rows.
  if (!tsv) {
    std::printf(
        "TOTAL %.0f triangles: connectivity %.4f bits/triangle (xz of symbols %.4f), positions %.2f bits/vertex\n",
        sumTriangles, sumConnectivity / sumTriangles, sumXz / sumTriangles, sumPositions / sumVertices);
  }
}
