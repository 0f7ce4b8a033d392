// The native side of bench/wasm_speed: the WebAssembly decoder's entry point
// (js/src/decoder.cpp) built natively, timed on one .tvr file: decode into
// the renderer's arrays and free, RUNS times; prints the median and the
// fastest in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/files.h"

extern "C" {
struct Result;
Result* tavrelon_decode(const uint8_t* data, size_t size);
const char* tavrelon_error(const Result* r);
size_t tavrelon_index_count(const Result* r);
void tavrelon_free(Result* r);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavrelon_wasm_speed FILE.tvr [RUNS]\n");
    return 1;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!tavrelon::ReadWholeFile(argv[1], bytes, reason)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], reason.c_str());
    return 1;
  }
  std::vector<double> ms;
  size_t indices = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Result* result = tavrelon_decode(bytes.data(), bytes.size());
    if (tavrelon_error(result) != nullptr) {
      std::fprintf(stderr, "%s: %s\n", argv[1], tavrelon_error(result));
      return 1;
    }
    indices = tavrelon_index_count(result);
    tavrelon_free(result);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("native %zu triangles: median %.1f ms, fastest %.1f ms\n", indices / 3, ms[ms.size() / 2], ms[0]);
  return 0;
}
