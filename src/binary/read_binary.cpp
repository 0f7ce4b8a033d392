// The three files checked together, and ReadBinary: decoded back to the
// plain data the text form holds.
#include "binary/binary.h"
#include "binary/container.h"
#include "binary/tmesh.h"
#include "io/files.h"

namespace tavrelon::binary {

// With an empty `dir` the bare file name is the path, so errors still name the file when the bytes
// came without a directory.
std::string PathIn(std::string_view dir, const char* name) {
  return dir.empty() ? std::string(name) : JoinPath(dir, name);
}

// A mismatch belongs to no single file, so the status carries an empty path and position -1. It
// needs all three headers parsed first.
Status CheckSameEncoding(const BinaryVertices& vertices, const BinaryHandles& handles, const BinaryClers& clers) {
  if (!SameSet(clers.Header, handles.Header, vertices.Header)) {
    return StatusAt(ErrorCode::DifferentEncodings, {}, -1, "set identifiers differ");
  }
  return Status{};
}

// The decode's inputs come from all three files: the fan size and symbols from one, the handles
// and the point count from the others. Splits follows from the fan size and the symbol count.
DecodeCounts CountsOf(const BinaryClers& clers, std::span<const int32_t> handles, int64_t points) {
  DecodeCounts counts;
  counts.MeshType = clers.MeshType;
  counts.FanSize = clers.FanSize;
  counts.Symbols = SymbolCount(clers);
  counts.Splits = DecodeTriangles(clers.FanSize, counts.Symbols);
  counts.Points = points;
  counts.Handles = handles;
  return counts;
}

namespace {

// Hands the decoder's symbols on and keeps them.
template <class Decoder>
struct KeepingSource {
  // Both members are references, so the decoder and the list must outlive the run.
  Decoder& decoder;
  std::vector<char>& kept;
  // A symbol is kept only once the decoder has delivered it, so `kept` stays in decode order.
  bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite) {
    if (!decoder.Next(symbol, gate, vertex, opposite)) return false;
    kept.push_back(symbol);
    return true;
  }
};

}  // namespace

// The headers and set identifiers are checked before any decoding, then connectivity is decoded,
// then positions, which need its tables. On an error `out` may already be partly filled, so
// callers should use it only when the status is Ok.
Status ReadBinary(std::span<const uint8_t> verticesFile, std::span<const uint8_t> handlesFile,
                  std::span<const uint8_t> clersFile, DecodedBinary& out, std::string_view dir) {
  BinaryVertices vertices;
  BinaryHandles handles;
  BinaryClers clers;
  // A TMESH of minor version 2 may hold what these readers refuse before its
  // type (section 13, a flat part's sections): its type says why at once.
  if (clersFile.size() > 5 && clersFile[5] >= kTmeshByDegreeMinor && IsTmesh(clersFile)) {
    return StatusAt(ErrorCode::UnsupportedMeshType, PathIn(dir, kClersName), -1, "mesh type code 2");
  }
  if (Status status = ReadBinaryVertices(verticesFile, vertices, PathIn(dir, kVerticesName)); !status.Ok()) {
    return status;
  }
  if (Status status = ReadBinaryHandles(handlesFile, handles, PathIn(dir, kHandlesName)); !status.Ok()) return status;
  if (Status status = ReadBinaryClers(clersFile, clers, PathIn(dir, kClersName)); !status.Ok()) return status;
  if (Status status = CheckSameEncoding(vertices, handles, clers); !status.Ok()) return status;
  out.MeshType = clers.MeshType;
  out.FanSize = clers.FanSize;
  out.Symbols.clear();
  ConnectivityRun state;
  // How many tail symbols the chosen decoder has already put in out.Symbols; the loop after the
  // decode appends the others.
  int64_t tailUsed = 0;
  try {
    PrepareDecode(state.Context, state.Table, CountsOf(clers, handles.Handles, vertices.Count));
    if (clers.Fast) {
      if (Status status = DecodeFastClers(clers, out.Symbols); !status.Ok()) return status;
      tailUsed = clers.TailCount;
      // Only whether it decodes: the symbols are known already.
      SymbolList source(out.Symbols);
      RunDecode(state, source);
    } else if (clers.Static) {
      StaticClersDecoder decoder = MakeStaticSource(clers, state.Context.Triangles);
      // The constructor reports bad tables by status, not by throwing, and returns before its
      // stream is set up, so this comes before the run.
      if (!decoder.Tables().Ok()) return decoder.Tables();
      KeepingSource<StaticClersDecoder> source{decoder, out.Symbols};
      RunDecode(state, source);
      // Only after the run can the decoder tell whether the count, the bytes and the final state
      // agree.
      if (Status status = decoder.Finish(); !status.Ok()) return status;
      tailUsed = decoder.TailUsed();
    } else {
      ClersDecoder decoder = MakeClersSource(clers, state.Context.Triangles);
      KeepingSource<ClersDecoder> source{decoder, out.Symbols};
      RunDecode(state, source);
      if (!decoder.Finished()) {
        return StatusAt(ErrorCode::InvalidFile, clers.Path, static_cast<int64_t>(clers.CodedOffset),
                        "coded symbols do not decode to their stated count");
      }
      tailUsed = decoder.TailUsed();
    }
  } catch (const Failure& failure) {
    // StaticClersDecoder::Fail already names the path and place, so its status passes unchanged;
    // the next branch gives the start of the coded data instead.
    if (failure.What.Code == ErrorCode::InvalidFile && clers.Static) return failure.What;
    if (failure.What.Code == ErrorCode::InvalidFile) {
      return StatusAt(ErrorCode::InvalidFile, clers.Path, static_cast<int64_t>(clers.CodedOffset),
                      "coded symbols run past the end");
    }
    // A set that is well formed but does not decode: the decode says why.
    return StatusAt(ErrorCode::InvalidConnectivity, {}, -1, Describe(failure.What));
  }
  for (int64_t i = tailUsed; i < clers.TailCount; ++i) {
    out.Symbols.push_back(kSymbolLetters[clers.Tail[static_cast<size_t>(i)]]);
  }
  // CountsOf was handed this vector for the decode, so it is moved out only afterwards.
  out.Handles = std::move(handles.Handles);
  out.Positions.assign(static_cast<size_t>(vertices.Count), Point3{0, 0, 0});
  return DecodeBinaryPositions(vertices, state.Table.Vertices.data(), state.Table.Opposites.data(),
                               state.Context.Triangles, out.Positions.data());
}

}  // namespace tavrelon::binary
