// Loose points against a mesh's positions: for each mesh file, the bits per
// point of its vertices coded as the mesh's positions (the vertices.txt of
// the closed mesh in the binary form, when it is one), and of the same
// points stripped of their faces as a TMESH's loose points, coded the way
// each predicted from the one before (the smaller of the file order and the
// Morton order: the coding before point sets) and the way the writer now
// chooses (EncodeSoupBinary's loose-points section). Then the decode time of
// the whole stripped TMESH (best of 10), the same for its coding in the
// file's order (--source-order, each point predicted from the one before),
// and whether both came back exactly (the points as a multiset of bit
// patterns).
//
//   tavrelon_point_sets FILE...
//   tavrelon_point_sets --seeds DIR    (the point-set seeds of fuzz/binary_fuzz.cpp)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binary/container.h"
#include "binary/positions_coder.h"
#include "binary/positions_set.h"
#include "binary/tmesh.h"
#include "encoder/import.h"
#include "encoder/parts.h"
#include "failure.h"
#include "io/files.h"

namespace tavrelon {
namespace {

// The loose points' section payload (its count, then the positions) in the
// coding before point sets.
size_t PredictedBytes(const std::vector<Point3>& points, LooseOrder order) {
  RejoinRecords records;
  records.LoosePoints = points;
  DropPointOrder(records, points.size(), order);
  std::vector<uint8_t> out;
  binary::PutVarint(out, points.size());
  const int32_t noTable = 0;
  binary::EncodePositions(records.LoosePoints.data(), static_cast<int64_t>(points.size()), &noTable, &noTable, 0, 0,
                          false, out, nullptr);
  return out.size();
}

// The payload of section `id` of one file.
size_t SectionBytes(const std::vector<uint8_t>& file, uint64_t id) {
  size_t p = binary::kFileHeaderSize;
  while (p < file.size()) {
    uint64_t section = 0, size = 0;
    if (!binary::GetVarint(file.data(), file.size(), p, section) ||
        !binary::GetVarint(file.data(), file.size(), p, size)) {
      break;
    }
    if (section == id) return static_cast<size_t>(size);
    p += static_cast<size_t>(size);
  }
  return 0;
}

std::vector<std::array<uint32_t, 3>> BitsOf(const std::vector<Point3>& points) {
  std::vector<std::array<uint32_t, 3>> bits(points.size());
  for (size_t i = 0; i < points.size(); ++i) std::memcpy(bits[i].data(), &points[i], sizeof(Point3));
  std::sort(bits.begin(), bits.end());
  return bits;
}

// One blob of fuzz/binary_fuzz.cpp: the flag (1: checksums recomputed, so
// that mutations reach the decode), the vertices' and handles' sizes, then
// the three files.
bool WriteSeed(const std::string& path, const TriangleSoup& soup) {
  BinaryEncodingBytes bytes;
  if (!EncodeSoupBinary(soup, bytes).Ok()) return false;
  std::vector<uint8_t> blob = {1};
  for (const size_t size : {bytes.Vertices.size(), bytes.Handles.size()}) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(size >> (8 * i)));
  }
  for (const auto* file : {&bytes.Vertices, &bytes.Handles, &bytes.Clers})
    blob.insert(blob.end(), file->begin(), file->end());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(blob.data(), 1, blob.size(), f) == blob.size();
  return std::fclose(f) == 0 && written;
}

// Small clouds the writer codes as point sets: short decimals (counts above
// and below 32 in a cell, copies of one point), and float bits a few steps
// apart with loose triangles among them.
int WriteSeeds(const std::string& dir) {
  std::vector<Point3> decimals, floats;
  for (int i = 0; i < 120; ++i) {
    const float x = static_cast<float>((i * 37) % 101) / 100, y = static_cast<float>((i * 53) % 89) / 100;
    decimals.push_back({x, y, i % 3 == 0 ? 0.5f : static_cast<float>(i % 7) / 10});
  }
  decimals.insert(decimals.end(), 5, decimals.front());
  // Floats a few steps apart.
  for (int i = 0; i < 150; ++i) {
    floats.push_back({1 + static_cast<float>((i * 29) % 64) / (1 << 20), static_cast<float>(i % 5) * 0.375f,
                      -2 - static_cast<float>((i * 13) % 32) / (1 << 18)});
  }
  floats.push_back({1, 0.1875f, -2});
  const std::vector<int32_t> triangles = {0, 1, 2, 3, 4, 5};
  const bool ok = WriteSeed(dir + "/tmesh-point-set", {decimals, {}}) &&
                  WriteSeed(dir + "/tmesh-point-set-floats", {floats, triangles});
  return ok ? 0 : 1;
}

int Run(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--seeds") == 0) return WriteSeeds(argv[2]);
  std::printf("%-22s %8s %10s %12s %10s %12s %10s %14s %6s\n", "file", "points", "mesh b/pt", "before b/pt", "set b/pt",
              "after b/pt", "decode ms", "file-order ms", "exact");
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    ImportedMesh file;
    std::string data, reason;
    const MeshParser reader = ParserFor(path);
    if (reader == nullptr || !ReadWholeFile(path, data, reason) || !Guarded([&] { file = reader(data); }).Ok()) {
      std::printf("%-22s not read\n", name.c_str());
      continue;
    }
    const std::vector<Point3>& points = file.Soup.Points;
    const double n = static_cast<double>(points.size());
    char mesh[32] = "-";
    ClosedMesh closed;
    Encoding encoded;
    BinaryEncodingBytes meshBytes;
    if (!file.Soup.Corners.empty() && BuildClosedMesh(file.Soup, closed).Ok() && EncodeMesh(closed, encoded).Ok() &&
        EncodeBinary(encoded, meshBytes).Ok()) {
      std::snprintf(mesh, sizeof mesh, "%.2f", 8.0 * static_cast<double>(meshBytes.Vertices.size()) / n);
    }
    const size_t before = std::min(PredictedBytes(points, LooseOrder::File), PredictedBytes(points, LooseOrder::Space));
    std::vector<uint8_t> set;
    std::vector<int32_t> order;
    binary::PutVarint(set, points.size());
    binary::EncodePointSet(points.data(), static_cast<int64_t>(points.size()), set, order);
    TriangleSoup cloud{points, {}};
    BinaryEncodingBytes bytes;
    if (!EncodeSoupBinary(cloud, bytes).Ok()) {
      std::printf("%-22s not encoded\n", name.c_str());
      continue;
    }
    const size_t after = SectionBytes(bytes.Vertices, binary::kSectionLoosePoints);
    // The decode time of the writer's choice, and of the coding from the
    // point before in the file's order (--source-order).
    BinaryEncodingBytes fileOrder;
    if (!EncodeSoupBinary(cloud, fileOrder, {}, true).Ok()) {
      std::printf("%-22s not encoded\n", name.c_str());
      continue;
    }
    double best = 1e9, bestFileOrder = 1e9;
    bool exact = true;
    for (int run = 0; run < 10; ++run) {
      for (const bool chosen : {true, false}) {
        CornerTable table;
        int32_t meshType = -1;
        const auto start = std::chrono::steady_clock::now();
        const Status status = DecodeBinaryEncoding(chosen ? bytes : fileOrder, table, meshType);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        (chosen ? best : bestFileOrder) = std::min(chosen ? best : bestFileOrder, ms);
        exact = exact && status.Ok() && BitsOf(table.Positions) == BitsOf(points);
      }
    }
    std::printf("%-22s %8zu %10s %12.2f %10.2f %12.2f %10.2f %14.2f %6s\n", name.c_str(), points.size(), mesh,
                8.0 * static_cast<double>(before) / n, 8.0 * static_cast<double>(set.size()) / n,
                8.0 * static_cast<double>(after) / n, best, bestFileOrder, exact ? "yes" : "NO");
  }
  return 0;
}

}  // namespace
}  // namespace tavrelon

int main(int argc, char** argv) { return tavrelon::Run(argc, argv); }
