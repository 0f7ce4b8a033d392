// The three files checked together, and ReadBinary: decoded back to the
// plain data the text form holds.
#include "binary/binary.h"
#include "binary/connectivity.h"
#include "binary/container.h"

namespace tavrelon::binary {

BinaryFailure CheckSameEncoding(const BinaryVertices& vertices, const BinaryHandles& handles,
                                const BinaryClers& clers) {
  if (!SameSet(clers.Header, handles.Header, vertices.Header)) {
    return Fail(BinaryStatus::DifferentEncodings, kSetIdOffset, "set identifiers differ");
  }
  return {};
}

namespace {

// Hands the decoder's symbols on and keeps them.
struct KeepingSource {
  ClersDecoder& decoder;
  std::vector<char>& kept;
  bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite) {
    if (!decoder.Next(symbol, gate, vertex, opposite)) return false;
    kept.push_back(symbol);
    return true;
  }
};

}  // namespace

BinaryFailure ReadBinary(std::span<const uint8_t> verticesFile, std::span<const uint8_t> handlesFile,
                         std::span<const uint8_t> clersFile, DecodedBinary& out) {
  BinaryVertices vertices;
  BinaryHandles handles;
  BinaryClers clers;
  if (auto f = ReadBinaryVertices(verticesFile, vertices)) return f;
  if (auto f = ReadBinaryHandles(handlesFile, handles)) return f;
  if (auto f = ReadBinaryClers(clersFile, clers)) return f;
  if (auto f = CheckSameEncoding(vertices, handles, clers)) return f;
  out.MeshType = clers.MeshType;
  out.FanSize = clers.FanSize;
  out.Symbols.clear();
  ConnectivityRun state;
  int64_t tailUsed = 0;
  try {
    PrepareDecode(state, clers.MeshType, clers.FanSize, SymbolCount(clers), handles.Handles, vertices.Count);
    if (clers.Fast) {
      if (auto f = DecodeFastClers(clers, out.Symbols)) return f;
      tailUsed = clers.TailCount;
      // Only whether it decodes: the symbols are known already.
      LetterSource source{out.Symbols};
      RunDecode(state, source);
    } else {
      ClersDecoder decoder = MakeClersSource(clers, TableTriangles(state));
      KeepingSource source{decoder, out.Symbols};
      RunDecode(state, source);
      if (!decoder.Finished()) {
        return Fail(BinaryStatus::InvalidClers, clers.CodedOffset, "coded symbols do not decode to their stated count");
      }
      tailUsed = decoder.TailUsed();
    }
  } catch (const Failure& failure) {
    if (failure.What.Code == ErrorCode::InvalidFile) {
      return Fail(BinaryStatus::InvalidClers, clers.CodedOffset, "coded symbols run past the end");
    }
    return Fail(BinaryStatus::NotDecodable, 0, Describe(failure.What));
  }
  for (int64_t i = tailUsed; i < clers.TailCount; ++i) {
    out.Symbols.push_back(kSymbolLetters[clers.Tail[static_cast<size_t>(i)]]);
  }
  out.Handles = std::move(handles.Handles);
  out.Positions.assign(static_cast<size_t>(vertices.Count), Point3{0, 0, 0});
  return DecodeBinaryPositions(vertices, state.Table.Vertices.data(), state.Table.Opposites.data(),
                               TableTriangles(state), out.Positions.data());
}

}  // namespace tavrelon::binary
