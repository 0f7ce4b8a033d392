// WriteBinary: the symbols decoded as the reader will decode them, coded, the
// positions coded on the decoded tables (on two threads when asked), and
// the three bodies framed together.
#include <functional>
#include <span>
#include <vector>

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

// The plain symbols, each handed out with its gate kept: the coder then
// forms the decoder's contexts from the gates without a second decode.
class GateRecorder {
 public:
  GateRecorder(std::span<const char> symbols, std::vector<int32_t>& gates) : list_(symbols), gates_(gates) {}
  bool Next(char& symbol, int32_t gate, const int32_t* vertex, const int32_t* opposite) {
    if (!list_.Next(symbol, gate, vertex, opposite)) return false;
    gates_.push_back(gate);
    return true;
  }

 private:
  SymbolList list_;
  std::vector<int32_t>& gates_;
};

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
    // One decode finds where each S reaches, records the gate of each
    // symbol (the coder forms the reader's contexts from them) and gives the
    // table the positions are predicted on.
    DecodeCounts counts;
    counts.MeshType = input.MeshType;
    counts.FanSize = input.FanSize;
    counts.Symbols = static_cast<int64_t>(input.Symbols.size());
    counts.Splits = DecodeTriangles(input.FanSize, counts.Symbols);
    counts.Points = static_cast<int64_t>(input.Positions.size());
    counts.Handles = input.Handles;
    ConnectivityRun first;
    PrepareDecode(first.Context, first.Table, counts);
    std::vector<int32_t> gates;
    if (!input.FastDecode && !input.StaticSymbols) gates.reserve(input.Symbols.size());
    GateRecorder plain(input.Symbols, gates);
    RunDecode(first, plain);
    auto codeSymbols = [&] {
      if (input.FastDecode) {
        // Fixed tables need no contexts: every symbol is coded, in order.
        EncodeFastSymbols(input.Symbols, coded);
        consumed = input.Symbols.size();
        coding = SymbolCoding::Fixed;
      } else if (input.StaticSymbols) {
        consumed = EncodeStaticSymbols(input.Symbols, counts, first.Table.Vertices.data(), coded);
        coding = SymbolCoding::Static;
      } else {
        ClersEncoder encoder(input.Symbols.data(), input.Symbols.size(),
                             static_cast<int32_t>(FanPrefixLength(input.FanSize)), first.Context.Triangles,
                             first.Table.Vertices.data(), coded);
        char letter;
        for (const int32_t gate : gates) encoder.Next(letter, gate, nullptr, nullptr);
        encoder.Finish();
        consumed = encoder.Consumed();
      }
    };
    auto codePositions = [&](const std::function<void()>& alongside) {
      PutVarint(positions, input.Positions.size());
      EncodePositions(input.Positions.data(), static_cast<int64_t>(input.Positions.size()), first.Table.Vertices.data(),
                      first.Table.Opposites.data(), first.Context.Triangles, input.QuantizeBits, input.FastDecode,
                      positions, maxError, input.Unseen.empty() ? nullptr : input.Unseen.data(),
                      input.PositionsOnFixedTables, input.Grid, alongside);
    };
    // The symbols share the positions' second thread, which waits for it
    // (and rethrows its exception) before `first` goes.
    if (input.UseSecondThread) {
      codePositions(codeSymbols);
    } else {
      codeSymbols();
      codePositions({});
    }
  } catch (const Failure& failure) {
    return Refused(Describe(failure.What));
  }
  FrameFiles(ClersBody(input.MeshType, input.FanSize, input.Symbols, consumed, coded, coding),
             HandlesBody(input.Handles), VerticesBody(positions), files);
  return Status{};
}

}  // namespace tavrelon::binary
