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
// line in memory, and nothing is left on disk between runs. The program's
// own way, decoding while the positions are parsed on a second thread, must
// then end with the same status, type and tables, or the target aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavrelon/tavrelon.h"
#include "text/text_form.h"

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
  const tavrelon::Status expected = status;
  if (status.Ok()) status = tavrelon::WriteMeshFile(table, "/dev/null");

  // The program decodes while the positions are still being parsed, and
  // again in order where that assumption fails: it must end exactly as the
  // run above did.
  tavrelon::EncodedMesh overlapped;
  tavrelon::CornerTable overlappedTable;
  tavrelon::RunOptions twoThreads;
  twoThreads.UseSecondThread = true;
  const tavrelon::Status got =
      tavrelon::ReadAndDecodeTexts(parts[0], parts[1], parts[2], overlapped, overlappedTable, twoThreads);
  if (got.Code != expected.Code || got.Needed != expected.Needed || got.Present != expected.Present ||
      overlapped.MeshType != encoded.MeshType || overlappedTable.Vertices != table.Vertices ||
      overlappedTable.Opposites != table.Opposites || overlappedTable.Positions.size() != table.Positions.size() ||
      (!overlappedTable.Positions.empty() &&
       std::memcmp(overlappedTable.Positions.data(), table.Positions.data(),
                   overlappedTable.Positions.size() * sizeof(tavrelon::Point3)) != 0)) {
    std::abort();
  }
  return 0;
}
