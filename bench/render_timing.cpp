// Times tavrelon-export's picture on a decoded mesh file, after reading:
// drawing alone, and drawing with PNG encoding and writing, as the program
// does them. bench/render runs it; it prints one line of medians.
//
//   tavrelon_render_timing DECODED OUT.png RUNS [WIDTH HEIGHT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/decoded_mesh.h"
#include "export/mesh_writers.h"
#include "export/render.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s DECODED OUT.png RUNS [WIDTH HEIGHT]\n", argv[0]);
    return 1;
  }
  tavrelon::RenderOptions options;
  if (argc == 6) {
    options.Width = std::atoi(argv[4]);
    options.Height = std::atoi(argv[5]);
  }
  const int runs = std::max(1, std::atoi(argv[3]));
  try {
    auto start = Clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const tavrelon::ExportedMesh mesh = tavrelon::ParseDecodedMesh(text.str());
    const double reading = Seconds(start);
    std::vector<double> drawing, whole;
    for (int run = 0; run < runs; ++run) {
      start = Clock::now();
      const tavrelon::Image image = tavrelon::RenderMesh(mesh, options);
      drawing.push_back(Seconds(start));
      start = Clock::now();
      tavrelon::WriteExportedMesh(mesh, argv[2], options);
      whole.push_back(Seconds(start));
    }
    std::printf("%zu triangles, %dx%d: reading %.3f s; median of %d: drawing %.3f s, drawing + PNG + writing %.3f s\n",
                mesh.Corners.size() / 3, options.Width, options.Height, reading, runs, Median(drawing), Median(whole));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
