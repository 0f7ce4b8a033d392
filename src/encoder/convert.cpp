/*
 * Measures encodings, reads them back, checks what was written and words the figures reported
 * about it. Reading a directory throws on failure, while the checks return a Status naming the
 * first difference. Both binary checks share one routine that takes a reader and a decoder, so a
 * directory and a byte buffer pass through the same steps. Those steps compare connectivity before
 * positions, because the position loop relies on equal counts, and decode only what has already
 * matched.
 */
#include "encoder/convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "binary/binary.h"
#include "encoder/round_trip.h"
#include "encoder/strict_text.h"
#include "failure.h"
#include "io/files.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

namespace fs = std::filesystem;

// Without a precision, to_chars writes the shortest digits that read back to the same value, so
// -12 counts 3 and 0.5 counts 3. The buffer holds any 32-bit integer or float in that form.
template <typename Number>
uint64_t FormattedLength(Number value) {
  char digits[32];
  return static_cast<uint64_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

std::string ReadWhole(const fs::path& dir, const char* name) {
  std::string text;
  std::string reason;
  if (!ReadWholeFile((dir / name).string(), text, reason)) {
    // Named relative to the directory, as the conversion's messages name it.
    Fail(StatusAt(ErrorCode::CannotOpenInput, name, -1, reason));
  }
  return text;
}

// Comparing bytes tells -0 from 0 and lets a NaN equal itself, which == would not. The test for
// empty keeps possibly null pointers away from memcmp.
bool SameBits(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0);
}

// Everything but the positions.
Status CompareConnectivity(const EncodedMesh& back, const EncodedMesh& meant) {
  if (back.MeshType != meant.MeshType) return Differs("the mesh type differs");
  if (back.FanSize != meant.FanSize) return Differs("the fan size differs");
  if (back.Symbols != meant.Symbols) return Differs("the symbols differ");
  if (back.Handles != meant.Handles) return Differs("the handle pairs differ");
  // ComparePositions indexes both lists with one counter, so the counts have to be settled here.
  if (back.Positions.size() != meant.Positions.size()) return Differs("the number of positions differs");
  return Status{};
}

// Identical bits pass at once in either mode. Only quantized positions get the tolerance, tested
// point by point. Both lists must have the same length.
Status ComparePositions(const std::vector<Point3>& back, const std::vector<Point3>& meant, bool quantized,
                        double maxError) {
  if (SameBits(back, meant)) return Status{};
  if (!quantized) return Differs("a position differs");
  for (size_t i = 0; i < back.size(); ++i) {
    if (!WithinError(back[i], meant[i], maxError))
      return Differs("position " + std::to_string(i) + " lies beyond the reported error");
  }
  return Status{};
}

Status CompareTables(const CornerTable& a, const CornerTable& b) {
  if (a.Vertices != b.Vertices) return Differs("the vertex table differs");
  if (a.Opposites != b.Opposites) return Differs("the opposite table differs");
  if (!SameBits(a.Positions, b.Positions)) return Differs("the placed positions differ");
  return Status{};
}

}  // namespace

// Adds up digits and separators instead of building the text. A TPATCH with fan size 6 and 10
// symbols gives 7 + 1 + 1 + 20 = 29 bytes for Clers, each symbol taking two bytes.
FileSizes TextFormSizes(const EncodedMesh& mesh) {
  FileSizes sizes;
  sizes.Clers = (mesh.MeshType == TPATCH ? 7 : 9) + FormattedLength(mesh.FanSize) + 1 + 2 * mesh.Symbols.size();
  // Handles go in pairs with one extra byte after each number: 12 and 7 take 2 + 1 + 2 = 5 bytes.
  // A last number without a partner is not counted.
  for (size_t i = 0; i + 1 < mesh.Handles.size(); i += 2) {
    sizes.Handles += FormattedLength(mesh.Handles[i]) + FormattedLength(mesh.Handles[i + 1]) + 2;
  }
  for (const Point3& p : mesh.Positions) {
    sizes.Vertices += FormattedLength(p.x) + FormattedLength(p.y) + FormattedLength(p.z) + 3;
  }
  return sizes;
}

FileSizes SizesOnDisk(const std::string& dir) {
  std::error_code ec;
  FileSizes sizes;
  sizes.Clers = fs::file_size(fs::path(dir) / "clers.txt", ec);
  sizes.Handles = fs::file_size(fs::path(dir) / "handles.txt", ec);
  sizes.Vertices = fs::file_size(fs::path(dir) / "vertices.txt", ec);
  return sizes;
}

// `binary` is set before anything is read, so it tells the form even when reading throws.
EncodedMesh ReadEncodingDirectory(const std::string& dir, bool& binary) {
  EncodedMesh mesh;
  binary = LooksBinary(dir);
  if (binary) {
    const Status status = ReadBinaryEncodedMesh(dir, mesh);
    if (!status.Ok()) Fail(status);
    return mesh;
  }
  // Opened in the decoder's order, so a missing file is named as it names it.
  const std::string clers = ReadWhole(dir, "clers.txt");
  const std::string vertices = ReadWhole(dir, "vertices.txt");
  const std::string handles = ReadWhole(dir, "handles.txt");
  if (Status fault = ReadTextStrictly(clers, vertices, handles, mesh); !fault.Ok()) Fail(fault);
  return mesh;
}

// A check that runs out of memory fails as a check.
template <typename Check>
Status CheckGuarded(Check&& check) {
  // Only std::bad_alloc is turned into a result; other exceptions pass through to the caller.
  try {
    return check();
  } catch (const std::bad_alloc&) {
    return Differs("not enough memory to check the written files");
  }
}

namespace {

// CheckBinaryWritten on the files `read` reads back into an EncodedMesh and
// `decode` decodes straight into a table.
template <typename Read, typename DecodeStraight>
Status CheckBinaryBack(Read&& read, DecodeStraight&& decode, const EncodedMesh& meant, bool quantized, double maxError,
                       CornerTable& table, EncodedMesh& back) {
  return CheckGuarded([&]() -> Status {
    Status status = read(back);
    // A failed read is reported as a difference too, so callers see one kind of result for each
    // way the files can be wrong.
    if (!status.Ok()) return Differs("reading the written files failed: " + Describe(status));
    Status mismatch = CompareConnectivity(back, meant);
    if (mismatch.Ok()) mismatch = ComparePositions(back.Positions, meant.Positions, quantized, maxError);
    if (!mismatch.Ok()) return Differs("the written files hold another encoding: " + mismatch.Reason);
    int32_t meshType = -1;
    // The straight decode fills the caller's table. Decoding `back` afterwards gives a second
    // table by another route, and the two must agree.
    status = decode(table, meshType);
    if (!status.Ok()) return Differs("decoding the written files failed: " + Describe(status));
    CornerTable fromText;
    status = Decode(back, fromText);
    if (!status.Ok()) return Differs("decoding what the written files hold failed: " + Describe(status));
    if (meshType != back.MeshType) return Differs("the decoded mesh type differs");
    // Bit for bit even when quantized: both tables come from the same stored positions, so no
    // tolerance applies between them.
    mismatch = CompareTables(table, fromText);
    if (!mismatch.Ok())
      return Differs("the written files decode to another table than their text form: " + mismatch.Reason);
    return Status{};
  });
}

}  // namespace

Status CheckBinaryWritten(const std::string& dir, const EncodedMesh& meant, bool quantized, double maxError,
                          CornerTable& table, EncodedMesh& back) {
  return CheckBinaryBack(
      [&](EncodedMesh& mesh) { return ReadBinaryEncodedMesh(dir, mesh); },
      [&](CornerTable& decoded, int32_t& meshType) { return DecodeBinaryDirectory(dir, decoded, meshType); }, meant,
      quantized, maxError, table, back);
}

Status CheckBinaryWritten(std::span<const uint8_t> tvr, const EncodedMesh& meant, bool quantized, double maxError,
                          CornerTable& table, EncodedMesh& back) {
  return CheckBinaryBack(
      [&](EncodedMesh& mesh) {
        // Unpacking happens inside the reader, so bytes that do not unpack are reported as a
        // failed read like a bad directory.
        return Guarded([&] {
          BinaryEncodingBytes files;
          if (Status status = UnpackEncoding(tvr, files); !status.Ok()) return status;
          return binary::ReadBinary(files.Vertices, files.Handles, files.Clers, mesh);
        });
      },
      [&](CornerTable& decoded, int32_t& meshType) { return DecodeBuffer(tvr, decoded, &meshType); }, meant, quantized,
      maxError, table, back);
}

// Takes no tolerance, as the text form has to give back the very same floats. `table` is decoded
// only after the contents have matched.
Status CheckTextWritten(const std::string& dir, const EncodedMesh& meant, CornerTable& table) {
  return CheckGuarded([&]() -> Status {
    EncodedMesh back;
    Status status = ReadEncodedMesh(dir, back);
    if (!status.Ok()) return Differs("reading the written files failed: " + Describe(status));
    Status mismatch = CompareConnectivity(back, meant);
    if (mismatch.Ok() && !SameBits(back.Positions, meant.Positions)) {
      mismatch = Differs("a position differs (the text form holds no NaN payloads)");
    }
    if (!mismatch.Ok()) return Differs("the written files hold another encoding: " + mismatch.Reason);
    status = Decode(back, table);
    if (!status.Ok()) return Differs("decoding the written files failed: " + Describe(status));
    return Status{};
  });
}

// Counts the triangles and the distinct vertices they use. A tetrahedron has V = 4 and F = 4, so
// twice the genus is 2 - (4 - 2) = 0; a torus of 7 vertices and 14 triangles gives 2 - (7 - 7) =
// 2, genus 1.
int64_t GenusOf(const CornerTable& table) {
  if (!ValidateCornerTable(table).Ok()) return -1;
  std::vector<uint8_t> used(table.Positions.size(), 0);
  int64_t faces = 0;
  int64_t vertices = 0;
  for (int64_t t = 0; t < table.TriangleCount(); ++t) {
    if (IsUnreached(table, t)) continue;
    ++faces;
    for (int k = 0; k < 3; ++k) {
      uint8_t& seen = used[static_cast<size_t>(table.Vertices[static_cast<size_t>(3 * t + k)])];
      // Adds one only the first time a vertex is met, so positions no reached triangle uses do not
      // count.
      vertices += seen == 0;
      seen = 1;
    }
  }
  // A closed surface: every edge on two triangles, so V − E + F = V − F/2.
  const int64_t twiceGenus = 2 - (vertices - faces / 2);
  // The formula holds for one connected surface. Two separate tetrahedra have V = 8 and F = 8,
  // which gives 2 - (8 - 4) = -2 and so -1.
  if (faces % 2 != 0 || twiceGenus < 0 || twiceGenus % 2 != 0) return -1;
  return twiceGenus / 2;
}

// Connectivity is measured per triangle and positions per vertex. 120 bytes over 600 triangles are
// 960 / 600 = 1.60 bits; a count of zero prints 0.00 instead of dividing.
std::string FileFigures(const FileSizes& sizes, int64_t triangles, int64_t vertices) {
  auto bits = [](uint64_t bytes, int64_t per) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  per > 0 ? 8.0 * static_cast<double>(bytes) / static_cast<double>(per) : 0.0);
    return std::string(text);
  };
  return "clers.txt " + std::to_string(sizes.Clers) + " B (" + bits(sizes.Clers, triangles) +
         " bits/triangle), handles.txt " + std::to_string(sizes.Handles) + " B (" + bits(sizes.Handles, triangles) +
         " bits/triangle), vertices.txt " + std::to_string(sizes.Vertices) + " B (" + bits(sizes.Vertices, vertices) +
         " bits/vertex), " + std::to_string(sizes.Total()) + " B in all";
}

// The text sizes matter only for the binary form: 300 bytes against 1200 read as 25.0%. An empty
// text form gives 0.0%.
std::string SummaryFigures(const FileSizes& written, bool binary, const FileSizes& text, int quantizeBits,
                           double maxError, int64_t triangles, int64_t vertices) {
  std::string figures =
      std::string(binary ? "binary form: " : "text form: ") + FileFigures(written, triangles, vertices);
  if (binary) {
    char share[96];
    std::snprintf(
        share, sizeof share, ", %.1f%% of the text form's %llu B",
        text.Total() > 0 ? 100.0 * static_cast<double>(written.Total()) / static_cast<double>(text.Total()) : 0.0,
        static_cast<unsigned long long>(text.Total()));
    figures += share;
  }
  if (quantizeBits > 0) figures += GridFigures(quantizeBits, maxError);
  return figures;
}

std::string GridFigures(int bits, double maxError) {
  char text[96];
  std::snprintf(text, sizeof text, ", positions on a grid of %d bits per axis, largest error %.3g", bits, maxError);
  return text;
}

}  // namespace tavrelon
