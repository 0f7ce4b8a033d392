// Fuzz target: one whole run of the decoder, readers to writer, on three input
// files cut from one blob.
//
// Blob format (easy to write by hand):
//   clers.txt bytes
//   %%
//   vertices.txt bytes
//   %%
//   handles.txt bytes
//   %%
//   FileFormat argument
// Sections are separated by a line that is exactly "%%" (the three bytes
// "%%\n", at the start of the blob or right after a '\n'); the '\n' before a
// separator belongs to the section it ends. Missing sections are empty files,
// and a missing or empty argument section means "ASKII". The argument is
// taken whole, so a last section "BINARY\n" is the word "BINARY\n" and is
// refused; write "BINARY" without a line break to reach that path.
//
// A run must end either with the mesh written or with a failure status;
// anything else (a crash, an exception) is reported to libFuzzer. The mesh goes to /dev/null: the writer formats every
// line in memory, and nothing is left on disk between runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace {

std::vector<std::string_view> Sections(std::string_view blob) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  size_t pos = 0;
  while (parts.size() < 3) {
    const size_t hit = blob.find("%%\n", pos);
    if (hit == std::string_view::npos) break;
    if (hit != 0 && blob[hit - 1] != '\n') {
      pos = hit + 1;
      continue;
    }
    parts.push_back(blob.substr(start, hit - start));
    start = pos = hit + 3;
  }
  parts.push_back(blob.substr(start));
  while (parts.size() < 4) parts.emplace_back();
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = Sections(blob);
  // Nothing reads the binary form yet: only text runs get this far.
  if (!parts[3].empty() && parts[3] != "ASKII") return 0;

  tavrelon::EncodedMesh encoded;
  tavrelon::CornerTable table;
  tavrelon::Status status = tavrelon::ReadEncodedMeshTexts(parts[0], parts[1], parts[2], encoded);
  if (status.Ok()) status = tavrelon::Decode(encoded, table);
  if (status.Ok()) status = tavrelon::WriteMeshFile(table, "/dev/null");
  return 0;
}
