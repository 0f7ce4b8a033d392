#include "input.h"

#include <algorithm>
#include <new>
#include <stdexcept>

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

// Sizes a list once for the most entries its file could hold. Pages that are
// never written take no memory, so the unused tail costs nothing, while growth
// by doubling would copy the list and briefly hold it twice. Without that much
// address space the list grows as it would have.
template <typename T>
void ReserveAtMost(std::vector<T>& list, uint64_t entries) {
  try {
    if (entries < list.max_size()) list.reserve(static_cast<size_t>(entries));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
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
  // Values come in blocks; a point may straddle two. A value mostly takes at
  // least two bytes of the file, so a small file gets a small block (the
  // size changes only how often the loop turns).
  const size_t blockSize = static_cast<size_t>(
      std::clamp<uint64_t>(in.SizeHint() / 2 + 3, uint64_t{3} << 10, uint64_t{3} << 18));
  std::vector<float> block(blockSize);
  float point[3];
  size_t have = 0;
  for (;;) {
    const size_t stored = in.ReadFloats(block.data(), blockSize);
    for (size_t i = 0; i < stored; ++i) {
      point[have++] = block[i];
      if (have == 3) {
        state.InputVertices.push_back(Point3{point[0], point[1], point[2]});
        have = 0;
      }
    }
    // Fewer than asked: a read stored nothing, and reading ends there.
    if (stored < blockSize) break;
  }
  // Growth leaves up to half the list unused, for the whole run. (This list
  // grows rather than being sized from the file: a short-number file would
  // reserve several times what it needs, and where memory runs out is seen.)
  state.InputVertices.shrink_to_fit();
}

void ReadHandles(DecoderState& state) {
  if (state.FileFormat != ASKII) return;
  int32_t nTemp = 0;
  ReserveAtMost(state.HandleList, state.HandlesFile.SizeHint() / 2 + 1);
  while (state.HandlesFile.ReadInt(nTemp) == ReadResult::Stored) state.HandleList.push_back(nTemp);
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
  // One symbol per two characters, after the fan prefix.
  ReserveAtMost(clers, static_cast<uint64_t>(needed) + state.ClersFile.SizeHint() / 2 + 1);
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
}

}  // namespace tavrelon
