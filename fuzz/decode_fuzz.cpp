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
// A run must end either with the mesh written or with a DecodeError (or the
// out-of-memory exceptions that the driver reports as "Not enough memory");
// anything else escapes the target and libFuzzer reports it. The mesh goes to
// /dev/null: the writer formats every line in memory, and nothing is left on
// disk between runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"
#include "driver.h"
#include "output.h"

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
  const std::string format = parts[3].empty() ? std::string("ASKII") : std::string(parts[3]);
  const char* argv[] = {"tavrelon", "in", "/dev/null", format.c_str()};

  tavrelon::DecoderState state;
  state.Messages = nullptr;
  try {
    if (!tavrelon::ParseArguments(state, 4, argv)) std::abort();
    state.ClersFile.OpenMemory(parts[0]);
    state.VerticesFile.OpenMemory(parts[1]);
    state.HandlesFile.OpenMemory(parts[2]);
    tavrelon::DecodeMesh(state);
    tavrelon::WriteMeshFile(state, state.OutFileName);
  } catch (const tavrelon::DecodeError& error) {
    // Every refusal is one line ending in a line break.
    const std::string_view message = error.what();
    if (message.empty() || message.back() != '\n' || message.find('\n') != message.size() - 1) std::abort();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  tavrelon::ReleaseResources(state);
  return 0;
}
