#include "driver.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "input.h"
#include "output.h"
#include "vertices.h"

namespace tavrelon {

namespace {

constexpr const char* kUsage =
    "Wrong number of agruments.\n\nTavrelon InputFileDir OutFileName FileFormat\n\n";

template <typename T>
void Free(std::vector<T>& table) {
  std::vector<T>().swap(table);
}

}  // namespace

bool ParseArguments(DecoderState& state, int argc, const char* const* argv) {
  if (argc != 4) {
    std::fputs(kUsage, stdout);
    return false;
  }
  state.InputFileDir = argv[1];
  state.OutFileName = argv[2];
  const std::string sFileFormat = argv[3];
  if (sFileFormat == "BINARY") {
    state.FileFormat = BINARY;
    if (state.Messages != nullptr) std::fputs("FileFormat - BINARY\n", state.Messages);
  } else if (sFileFormat == "ASKII") {
    state.FileFormat = ASKII;
    if (state.Messages != nullptr) std::fputs("FileFormat - ASKII\n", state.Messages);
  } else {
    throw DecodeError("Not supported file format\n");
  }
  return true;
}

void DecodeMesh(DecoderState& state) {
  state.LastTriangle = 0;
  state.LastVertex = 2;
  state.HandleCursor = 0;
  ReadVertices(state);
  ReadHandles(state);
  ReadMeshType(state);
  ReadFanSize(state);
  ReadClers(state);
  // Nothing reads the binary format; stop before building tables from
  // lists that were never filled.
  if (state.FileFormat != ASKII) throw DecodeError("Reading the BINARY format is not supported\n");
  AllocateTables(state);
  DecodeClers(state, 2);
  PlaceSeedVertices(state);
}

namespace {

// What the writer no longer needs: the input streams and the working storage
// of the decode.
void ReleaseInputsAndWorkStorage(DecoderState& state) {
  state.ClersFile.Close();
  state.VerticesFile.Close();
  state.HandlesFile.Close();
  Free(state.TriangleVisited);
  Free(state.VertexPlaced);
  Free(state.WorkStack);
  Free(state.HandleList);
}

}  // namespace

void ReleaseResources(DecoderState& state) {
  ReleaseInputsAndWorkStorage(state);
  Free(state.OppositeTable);
  Free(state.VertexTable);
  Free(state.OutputVertices);
}

void FailAndExit(DecoderState& state, const char* message) {
  std::fwrite(message, 1, std::strlen(message), stdout);
  ReleaseResources(state);
  std::fflush(stdout);
  std::exit(1);
}

int RunTavrelon(int argc, const char* const* argv) {
  DecoderState state;
  try {
    if (!ParseArguments(state, argc, argv)) return 1;
    OpenInputFiles(state);
    DecodeMesh(state);
    // Nothing reads the inputs again: their buffers go before the output's
    // come, and so does the working storage of the decode.
    ReleaseInputsAndWorkStorage(state);
    WriteMeshFile(state, state.OutFileName);
  } catch (const DecodeError& error) {
    FailAndExit(state, error.what());
  } catch (const std::bad_alloc&) {
    FailAndExit(state, "Not enough memory\n");
  } catch (const std::length_error&) {
    FailAndExit(state, "Not enough memory\n");
  }
  ReleaseResources(state);
  return 0;
}

}  // namespace tavrelon
