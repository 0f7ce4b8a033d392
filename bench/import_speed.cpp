// Times ImportMeshFile on mesh files against the floor of reading the same
// bytes (1 MiB reads into one buffer, in the same process), and prints one
// line per file: median seconds of each, megabytes per second of import,
// points and triangles read.
//
//   tavrelon_import_speed [--runs N] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavrelon/encoder.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor: the file's bytes into memory, nothing parsed.
size_t ReadOnly(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  std::vector<char> chunk(1 << 20);
  std::string all;
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) all.append(chunk.data(), got);
  std::fclose(file);
  return all.size();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::printf("%-28s %10s %10s %10s %9s %11s %11s\n", "file", "MB", "import s", "floor s", "MB/s", "points",
              "triangles");
  for (int i = first; i < argc; ++i) {
    std::vector<double> import, floor;
    size_t bytes = 0, points = 0, triangles = 0;
    for (int r = 0; r < runs; ++r) {
      auto start = std::chrono::steady_clock::now();
      bytes = ReadOnly(argv[i]);
      floor.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      tavrelon::ImportedMesh mesh;
      if (const tavrelon::Status status = tavrelon::ImportMeshFile(argv[i], mesh); !status.Ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[i], tavrelon::Describe(status).c_str());
        break;
      }
      import.push_back(Seconds(start));
      points = mesh.Soup.Points.size();
      triangles = mesh.Soup.Corners.size() / 3;
    }
    if (import.empty()) continue;
    const char* name = std::strrchr(argv[i], '/');
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-28s %10.1f %10.3f %10.3f %9.0f %11zu %11zu\n", name ? name + 1 : argv[i], mb, Median(import),
                Median(floor), mb / Median(import), points, triangles);
  }
  return 0;
}
