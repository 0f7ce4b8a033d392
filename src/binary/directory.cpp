// The binary form's three files on disk and in memory, behind the public
// header: reading them into an EncodedMesh or straight into a CornerTable,
// and writing them.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "binary/binary.h"
#include "binary/connectivity.h"
#include "decoder/tables.h"
#include "io/files.h"

namespace tavrelon {

namespace {

constexpr const char* kNames[] = {"clers.txt", "vertices.txt", "handles.txt"};

// The three inputs, open, with their sizes.
struct Inputs {
  int Fds[3] = {-1, -1, -1};
  uint64_t Sizes[3] = {};
  Inputs() = default;
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;
  ~Inputs() {
    for (int fd : Fds) {
      if (fd >= 0) close(fd);
    }
  }
};

Status SystemFailure(ErrorCode code, std::string path, std::string reason) {
  Status status = Status::Of(code);
  status.Reason = std::move(reason);
  status.Path = std::move(path);
  return status;
}

// Opens the three files in the order the text form opens them.
Status OpenAll(const std::string& dir, Inputs& in) {
  for (int i = 0; i < 3; ++i) {
    const std::string path = JoinPath(dir, kNames[i]);
    std::string reason;
    in.Fds[i] = OpenInputFile(path, in.Sizes[i], reason);
    if (in.Fds[i] < 0) return SystemFailure(ErrorCode::CannotOpenInput, path, std::move(reason));
  }
  return Status{};
}

Status Invalid(const binary::BinaryFailure& failure, const std::string& dir) {
  ErrorCode code = ErrorCode::InvalidFile;
  const char* name = "clers.txt";
  switch (failure.status) {
    case binary::BinaryStatus::InvalidVertices: name = "vertices.txt"; break;
    case binary::BinaryStatus::InvalidHandles: name = "handles.txt"; break;
    case binary::BinaryStatus::DifferentEncodings:
      code = ErrorCode::DifferentEncodings;
      name = "";
      break;
    case binary::BinaryStatus::UnknownMeshType: code = ErrorCode::UnsupportedMeshType; break;
    default: break;
  }
  Status status = Status::Of(code);
  if (*name != '\0') {
    status.Path = dir.empty() ? std::string(name) : JoinPath(dir, name);
    status.Offset = static_cast<int64_t>(failure.offset);
  }
  status.Reason = failure.reason;
  return status;
}

// Reads and checks the three files' framing (in the text form's order:
// vertices, handles, clers) and that they belong together.
struct Parsed {
  binary::BinaryVertices Vertices;
  binary::BinaryHandles Handles;
  binary::BinaryClers Clers;
};

Status Parse(const BinaryEncodingBytes& bytes, Parsed& parsed, int32_t& meshType, const std::string& dir) {
  meshType = -1;
  if (auto f = binary::ReadBinaryVertices(bytes.Vertices, parsed.Vertices)) return Invalid(f, dir);
  if (auto f = binary::ReadBinaryHandles(bytes.Handles, parsed.Handles)) return Invalid(f, dir);
  if (auto f = binary::ReadBinaryClers(bytes.Clers, parsed.Clers)) return Invalid(f, dir);
  meshType = parsed.Clers.MeshType;
  if (auto f = binary::CheckSameEncoding(parsed.Vertices, parsed.Handles, parsed.Clers)) return Invalid(f, dir);
  return Status{};
}

// Letters decoded on another thread, handed to DecodeClers as they come:
// `ready` counts the letters written so far.
struct StreamedLetters {
  std::vector<char> letters;
  std::atomic<int64_t> ready{0};

  void Publish(int64_t count) {
    ready.store(count, std::memory_order_release);
    ready.notify_one();
  }
};

class StreamedSource {
 public:
  explicit StreamedSource(StreamedLetters& stream) : stream_(stream) {}
  bool Next(char& symbol, int32_t, const int32_t*, const int32_t*) {
    if (next_ == available_ && !Wait()) return false;
    symbol = stream_.letters[static_cast<size_t>(next_++)];
    return true;
  }

 private:
  bool Wait() {
    const int64_t total = static_cast<int64_t>(stream_.letters.size());
    if (next_ >= total) return false;
    int64_t ready;
    while ((ready = stream_.ready.load(std::memory_order_acquire)) <= next_) {
      stream_.ready.wait(ready, std::memory_order_acquire);
    }
    available_ = ready;
    return true;
  }
  StreamedLetters& stream_;
  int64_t next_ = 0, available_ = 0;
};

// The opposite table filled by whichever thread takes it first; the other
// waits for it, and fills it again if the first failed (for want of memory).
class SharedOpposites {
 public:
  SharedOpposites(std::vector<int32_t>& table, int64_t triangles) : table_(table), triangles_(triangles) {}

  void FillIfUntaken() {
    if (!Take()) return;
    uint32_t outcome = kFailed;
    try {
      FillOpposites(table_, triangles_);
      outcome = kFilled;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    state_.store(outcome, std::memory_order_release);
    state_.notify_one();
  }

  // For AllocateConnectivity: takes the fill, or waits for the other thread's.
  OppositesFill Fill() {
    return OppositesFill{[](void* self) { static_cast<SharedOpposites*>(self)->Await(); }, this};
  }

 private:
  static constexpr uint32_t kUntaken = 0, kTaken = 1, kFilled = 2, kFailed = 3;

  bool Take() {
    uint32_t expected = kUntaken;
    return state_.compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel);
  }
  void Await() {
    if (Take()) {
      FillOpposites(table_, triangles_);
      return;
    }
    uint32_t state;
    while ((state = state_.load(std::memory_order_acquire)) == kTaken) state_.wait(kTaken, std::memory_order_acquire);
    // Failed on the other thread: failing again here reports it.
    if (state == kFailed) FillOpposites(table_, triangles_);
  }

  std::vector<int32_t>& table_;
  const int64_t triangles_;
  std::atomic<uint32_t> state_{kUntaken};
};

// The decoder run behind both directory decodes. With `deferred` (tavrelon's
// run, which may use a second thread), what decodes without the
// connectivity is decoded on a second thread beside it: the symbols of the
// fast-decoding form (handed over as they come) and stand-alone positions.
Status DecodeParsed(const Parsed& parsed, CornerTable& table, const std::string& dir,
                    DeferredVertexPass* deferred = nullptr) {
  binary::ConnectivityRun run;
  const binary::BinaryClers& clers = parsed.Clers;
  const bool standAlone = binary::PositionsStandAlone(parsed.Vertices);
  const bool beside = deferred != nullptr && (clers.Fast || standAlone);
  std::vector<Point3> positions;
  binary::BinaryFailure positionsFailure, symbolsFailure;
  auto decodePositions = [&] {
    positions.resize(static_cast<size_t>(parsed.Vertices.Count));
    positionsFailure = binary::DecodeBinaryPositions(parsed.Vertices, nullptr, nullptr, 0, positions.data());
  };
  StreamedLetters stream;
  std::exception_ptr besideError;
  std::atomic<bool> besideDone{false};
  // With the fast symbols, the second thread fills the opposite table first
  // while this one fills the vertex table, unless this one gets to it first.
  SharedOpposites opposites(run.Table.Opposites, binary::DecodeTriangles(clers.FanSize, binary::SymbolCount(clers)));
  auto besideWork = [&] {
    try {
      if (clers.Fast) {
        opposites.FillIfUntaken();
        binary::FastSymbolDecoder decoder(clers.Coded);
        constexpr int64_t kStep = int64_t{1} << 16;
        for (int64_t done = 0; done < clers.CodedCount;) {
          const int64_t step = std::min(kStep, clers.CodedCount - done);
          decoder.Decode(stream.letters.data() + done, step);
          done += step;
          if (done < clers.CodedCount) stream.Publish(done);
        }
        symbolsFailure = binary::FastClersFinish(clers, decoder);
        stream.Publish(static_cast<int64_t>(stream.letters.size()));
      }
      if (standAlone) decodePositions();
    } catch (...) {
      besideError = std::current_exception();
      stream.Publish(static_cast<int64_t>(stream.letters.size()));
    }
    besideDone.store(true, std::memory_order_relaxed);
  };
  // The counts fail first, before the letters' memory and their decode.
  binary::CheckDecodeCounts(clers.FanSize, binary::SymbolCount(clers), parsed.Vertices.Count);
  if (beside && clers.Fast) {
    stream.letters.resize(static_cast<size_t>(binary::SymbolCount(clers)));
    binary::PutTailLetters(clers, stream.letters.data());
  }
  // Joined before anything it uses goes, whatever the connectivity throws.
  std::jthread worker;
  if (beside) worker = std::jthread(besideWork);
  auto joined = [&]() -> Status {
    if (worker.joinable()) worker.join();
    if (besideError) std::rethrow_exception(besideError);
    if (symbolsFailure) return Invalid(symbolsFailure, dir);
    return Status{};
  };
  binary::PrepareDecode(run, clers.MeshType, clers.FanSize, binary::SymbolCount(clers), parsed.Handles.Handles,
                        parsed.Vertices.Count, beside && clers.Fast ? opposites.Fill() : OppositesFill{});
  try {
    if (beside && clers.Fast) {
      StreamedSource source(stream);
      binary::RunDecode(run, source);
    } else if (clers.Fast) {
      std::vector<char> letters;
      if (auto f = binary::DecodeFastClers(clers, letters)) return Invalid(f, dir);
      binary::LetterSource source{letters};
      binary::RunDecode(run, source);
    } else {
      // The coder's border model goes before the positions come.
      binary::ClersDecoder source = binary::MakeClersSource(clers, binary::TableTriangles(run));
      binary::RunDecode(run, source);
      if (!source.Finished()) {
        return Invalid(binary::BinaryFailure{binary::BinaryStatus::InvalidClers, clers.CodedOffset,
                                             "the coded symbols do not decode to their stated count"},
                       dir);
      }
    }
  } catch (const Failure&) {
    // Symbols that were not a valid stream are the failure, not what their
    // decode made of them.
    if (Status status = joined(); !status.Ok()) return status;
    throw;
  }
  // While the positions are still being decoded beside, a closed mesh's
  // vertex pass runs here: it needs only the connectivity. What is left of
  // it when they are done goes on beside the writing.
  bool placedEarly = false;
  if (beside && standAlone && run.Context.MeshType == MANIFOLD && !besideDone.load(std::memory_order_relaxed)) {
    placedEarly =
        Guarded([&] { deferred->PlaceNow(run.Context, int64_t{run.Context.LastVertex} + 1, besideDone); }).Ok();
    if (!placedEarly) *deferred = DeferredVertexPass{};
  }
  if (Status status = joined(); !status.Ok()) return status;
  if (!beside && standAlone) {
    decodePositions();
  } else if (!standAlone) {
    // Positions are predicted from the decoded connectivity. (The vertex
    // pass stays beside the writing: run beside this decode it would hold
    // its order while the decode's grids are at their largest.)
    positions.resize(static_cast<size_t>(parsed.Vertices.Count));
    positionsFailure =
        binary::DecodeBinaryPositions(parsed.Vertices, run.Table.Vertices.data(), run.Table.Opposites.data(),
                                      binary::TableTriangles(run), positions.data());
  }
  if (positionsFailure) return Invalid(positionsFailure, dir);
  // Then placed as the text form's are (a paused early pass holds the
  // context now).
  if (placedEarly) {
    deferred->Attach(std::move(positions));
  } else if (deferred != nullptr && run.Context.MeshType == MANIFOLD) {
    // A closed mesh's pass places each vertex id once: only memory could
    // fail it, and that is taken now.
    run.Context.HandleList = {};
    deferred->Hold(std::move(run.Context), std::move(positions));
  } else {
    AllocateVertexTables(run.Context, run.Table, parsed.Vertices.Count);
    PlaceSeedVertices(run.Context, positions, run.Table.Positions.data());
  }
  table = std::move(run.Table);
  return Status{};
}

Status ReadBytes(const std::string& dir, BinaryEncodingBytes& bytes) {
  Inputs in;
  if (Status status = OpenAll(dir, in); !status.Ok()) return status;
  std::vector<uint8_t>* into[] = {&bytes.Clers, &bytes.Vertices, &bytes.Handles};
  // Read in the order the files are decoded.
  for (int i : {1, 2, 0}) {
    std::string reason;
    if (!ReadOpenedFile(in.Fds[i], in.Sizes[i], *into[i], reason)) {
      return SystemFailure(ErrorCode::InvalidFile, JoinPath(dir, kNames[i]), std::move(reason));
    }
  }
  return Status{};
}

}  // namespace

Status DecodeBinaryEncoding(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType) {
  table = CornerTable{};
  return Guarded([&] {
    Parsed parsed;
    if (Status status = Parse(bytes, parsed, meshType, ""); !status.Ok()) return status;
    return DecodeParsed(parsed, table, "");
  });
}

namespace {

Status DecodeDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, DeferredVertexPass* deferred) {
  table = CornerTable{};
  meshType = -1;
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = ReadBytes(dir, bytes); !status.Ok()) return status;
    Parsed parsed;
    if (Status status = Parse(bytes, parsed, meshType, dir); !status.Ok()) return status;
    return DecodeParsed(parsed, table, dir, deferred);
  });
}

}  // namespace

Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType) {
  return DecodeDirectory(dir, table, meshType, nullptr);
}

Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType,
                             DeferredVertexPass& deferred) {
  const Status status = DecodeDirectory(dir, table, meshType, &deferred);
  if (!status.Ok()) deferred = DeferredVertexPass{};
  return status;
}

Status ReadBinaryEncodedMesh(const std::string& dir, EncodedMesh& mesh) {
  mesh = EncodedMesh{};
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = ReadBytes(dir, bytes); !status.Ok()) return status;
    if (auto f = binary::ReadBinary(bytes.Vertices, bytes.Handles, bytes.Clers, mesh)) {
      mesh = EncodedMesh{};
      if (f.status != binary::BinaryStatus::NotDecodable) return Invalid(f, dir);
      // A set that is well formed but does not decode: the decode says why.
      Status status = Status::Of(ErrorCode::InvalidConnectivity);
      status.Reason = f.reason;
      return status;
    }
    return Status{};
  });
}

Status EncodeBinary(const EncodedMesh& mesh, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                    double* maxError) {
  return Guarded([&] {
    const binary::BinaryInput input =
        binary::InputOf(mesh, options.QuantizeBits, options.UseSecondThread, options.FastDecode);
    std::string error;
    if (!binary::WriteBinary(input, bytes, error, maxError)) {
      Status status = Status::Of(ErrorCode::InvalidConnectivity);
      status.Reason = error;
      return status;
    }
    return Status{};
  });
}

Status WriteBinaryEncoding(const BinaryEncodingBytes& bytes, const std::string& dir) {
  const std::vector<uint8_t>* from[] = {&bytes.Clers, &bytes.Vertices, &bytes.Handles};
  return Guarded([&] {
    // The three are replaced together or not at all.
    OutputSet set;
    for (int i = 0; i < 3; ++i) {
      const std::string path = JoinPath(dir, kNames[i]);
      std::string reason;
      const int fd = set.Create(path, reason);
      if (fd < 0) return SystemFailure(ErrorCode::WriteFailed, path, std::move(reason));
      const bool written = WriteAll(fd, from[i]->data(), from[i]->size());
      const int error = errno;
      if (close(fd) != 0 || !written) {
        return SystemFailure(ErrorCode::WriteFailed, path, std::strerror(!written ? error : errno));
      }
    }
    return set.CommitOrFail();
  });
}

bool LooksBinary(const std::string& dir) {
  uint64_t size = 0;
  std::string reason;
  const int fd = OpenInputFile(JoinPath(dir, "clers.txt"), size, reason);
  if (fd < 0) return false;
  char magic[3] = {};
  const bool binary = read(fd, magic, 3) == 3 && std::memcmp(magic, "TVR", 3) == 0;
  close(fd);
  return binary;
}

}  // namespace tavrelon
