// WriteBinary: the symbols decoded as the reader will decode them, coded, the
// positions coded on the decoded tables (on a second thread when asked),
// and the three bodies framed together.
#include <future>

#include "binary/binary.h"
#include "binary/clers_file.h"
#include "binary/container.h"
#include "binary/handles_file.h"
#include "binary/positions_coder.h"
#include "binary/vertices_file.h"

namespace tavrelon::binary {

namespace {

Status Refused(std::string reason) {
  Status status = Status::Of(ErrorCode::InvalidConnectivity);
  status.Reason = std::move(reason);
  return status;
}

}  // namespace

Status WriteBinary(const BinaryInput& input, BinaryEncodingBytes& files, double* maxError) {
  if (input.MeshType != MANIFOLD && input.MeshType != TPATCH) {
    return Refused("unknown mesh type");
  }
  if (input.Handles.size() % 2 != 0) {
    return Refused("odd number of handle integers");
  }
  if (!input.Unseen.empty() && input.Unseen.size() != input.Positions.size()) {
    return Refused("unseen marks not one per vertex");
  }
  if (input.QuantizeBits != 0 && (input.QuantizeBits < 8 || input.QuantizeBits > 24)) {
    return Refused("quantization bits outside 8 to 24");
  }
  for (size_t i = 0; i < input.Symbols.size(); ++i) {
    if (SymbolCode(input.Symbols[i]) < 0) {
      return Refused("symbol " + std::to_string(i) + " is not C, L, E, R or S");
    }
  }
  std::vector<uint8_t> coded;
  // The positions' payload: the vertex count, then what EncodePositions writes.
  std::vector<uint8_t> positions;
  size_t consumed = 0;
  SymbolCoding coding = SymbolCoding::Adaptive;
  try {
    // A first decode finds where each S reaches and gives the table the
    // positions are predicted on; the second codes the symbols with the
    // contexts the reader will have.
    DecodeCounts counts;
    counts.MeshType = input.MeshType;
    counts.FanSize = input.FanSize;
    counts.Symbols = static_cast<int64_t>(input.Symbols.size());
    counts.Splits = DecodeTriangles(input.FanSize, counts.Symbols);
    counts.Points = static_cast<int64_t>(input.Positions.size());
    counts.Handles = input.Handles;
    ConnectivityRun first;
    PrepareDecode(first.Context, first.Table, counts);
    SymbolList plain(input.Symbols);
    RunDecode(first, plain);
    auto codePositions = [&] {
      PutVarint(positions, input.Positions.size());
      EncodePositions(input.Positions.data(), static_cast<int64_t>(input.Positions.size()), first.Table.Vertices.data(),
                      first.Table.Opposites.data(), first.Context.Triangles, input.QuantizeBits, input.FastDecode,
                      positions, maxError, input.Unseen.empty() ? nullptr : input.Unseen.data(),
                      input.PositionsOnFixedTables, input.Grid);
    };
    // Waited for (and its exception rethrown) before `first` goes.
    std::future<void> beside;
    if (input.UseSecondThread) beside = std::async(std::launch::async, codePositions);
    if (input.FastDecode) {
      // Fixed tables need no second decode: every symbol is coded, in order.
      EncodeFastSymbols(input.Symbols, coded);
      consumed = input.Symbols.size();
      coding = SymbolCoding::Fixed;
    } else if (input.StaticSymbols) {
      consumed = EncodeStaticSymbols(input.Symbols, counts, first.Table.Vertices.data(), coded);
      coding = SymbolCoding::Static;
    } else {
      ConnectivityRun state;
      PrepareDecode(state.Context, state.Table, counts);
      ClersEncoder encoder(input.Symbols.data(), input.Symbols.size(),
                           static_cast<int32_t>(FanPrefixLength(input.FanSize)), state.Context.Triangles,
                           first.Table.Vertices.data(), coded);
      RunDecode(state, encoder);
      encoder.Finish();
      consumed = encoder.Consumed();
    }
    if (beside.valid())
      beside.get();
    else
      codePositions();
  } catch (const Failure& failure) {
    return Refused(Describe(failure.What));
  }
  FrameFiles(ClersBody(input.MeshType, input.FanSize, input.Symbols, consumed, coded, coding),
             HandlesBody(input.Handles), VerticesBody(positions), files);
  return Status{};
}

}  // namespace tavrelon::binary
