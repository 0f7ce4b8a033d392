#include "input.h"

#include <algorithm>

namespace tavrelon {

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

void OpenOne(DecoderState& state, TextStream& stream, const char* name, const char* message) {
  std::string sTempStr = state.InputFileDir;
  sTempStr += kPathSeparator;
  sTempStr += name;
  if (!stream.Open(sTempStr)) throw DecodeError(message);
}

void Announce(const DecoderState& state, const char* line) {
  if (state.Messages != nullptr) std::fputs(line, state.Messages);
}

}  // namespace

void OpenInputFiles(DecoderState& state) {
  OpenOne(state, state.ClersFile, "clers.txt", "Can not open clers file\n");
  OpenOne(state, state.VerticesFile, "vertices.txt", "Can not open vertices file\n");
  OpenOne(state, state.HandlesFile, "handles.txt", "Can not open handles file\n");
}

void ReadVertices(DecoderState& state) {
  if (state.FileFormat != ASKII) return;
  TextStream& in = state.VerticesFile;
  Point3 vTemp;
  while (in.ReadFloat(vTemp.x) == ReadResult::Stored && in.ReadFloat(vTemp.y) == ReadResult::Stored &&
         in.ReadFloat(vTemp.z) == ReadResult::Stored) {
    state.InputVertices.push_back(vTemp);
  }
  // Growth leaves up to half the list unused, for the whole run.
  state.InputVertices.shrink_to_fit();
}

void ReadHandles(DecoderState& state) {
  if (state.FileFormat != ASKII) return;
  int32_t nTemp = 0;
  while (state.HandlesFile.ReadInt(nTemp) == ReadResult::Stored) state.HandleList.push_back(nTemp);
  state.HandleList.shrink_to_fit();
}

void ReadMeshType(DecoderState& state) {
  if (state.FileFormat != ASKII) return;
  std::string sMeshType;
  state.ClersFile.ReadWord(sMeshType);
  if (sMeshType == "MANIFOLD") {
    state.MeshType = MANIFOLD;
    Announce(state, "MeshType - MANIFOLD\n");
  } else if (sMeshType == "TPATCH") {
    state.MeshType = TPATCH;
    Announce(state, "MeshType - TPATCH\n");
  } else {
    throw DecodeError("Not supported mesh type\n");
  }
}

void ReadFanSize(DecoderState& state) {
  if (state.FileFormat != ASKII) return;
  state.ClersFile.ReadInt(state.FanSize);
}

void ReadClers(DecoderState& state) {
  if (state.FileFormat != ASKII) return;
  // The seed triangle and the prefix name vertex ids 0 to max(FanSize, 2).
  const int64_t needed = std::max<int64_t>(state.FanSize, 2) + 1;
  if (needed > static_cast<int64_t>(state.InputVertices.size())) {
    throw DecodeError("Not enough vertices\n");
  }
  auto& clers = state.ClersList;
  const size_t maxSymbols = static_cast<size_t>(kMaxTriangles - 1);
  if (needed - 2 > static_cast<int64_t>(maxSymbols)) throw DecodeError("Too many triangles\n");
  if (state.FanSize > 2) clers.assign(static_cast<size_t>(state.FanSize - 2), 'C');
  clers.push_back('R');

  // From here on every other character is a symbol; the ones between are
  // line breaks, dropped unseen.
  TextStream& in = state.ClersFile;
  char cTemp = 0;
  in.ReadChar(cTemp);
  if (in.ReadChar(cTemp) != ReadResult::Stored) return;
  for (;;) {
    if (clers.size() >= maxSymbols) throw DecodeError("Too many triangles\n");
    clers.push_back(cTemp);
    if (in.ReadChar(cTemp) != ReadResult::Stored || in.ReadChar(cTemp) != ReadResult::Stored) break;
  }
  clers.shrink_to_fit();
}

}  // namespace tavrelon
