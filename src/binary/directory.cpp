// The binary form's three files on disk and in memory, behind the public
// header: reading them into an EncodedMesh or straight into a CornerTable,
// and writing them.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "binary/attributes_coder.h"
#include "binary/binary.h"
#include "binary/positions_fixed.h"
#include "binary/tmesh.h"
#include "decoder/overlapped.h"
#include "decoder/tables.h"
#include "io/files.h"

namespace tavrelon {

namespace {

constexpr const char* kNames[] = {binary::kClersName, binary::kVerticesName, binary::kHandlesName};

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

// Opens the three files in the order the text form opens them.
Status OpenAll(const std::string& dir, Inputs& in) {
  for (int i = 0; i < 3; ++i) {
    const std::string path = JoinPath(dir, kNames[i]);
    std::string reason;
    in.Fds[i] = OpenInputFile(path, in.Sizes[i], reason);
    if (in.Fds[i] < 0) return StatusAt(ErrorCode::CannotOpenInput, path, -1, std::move(reason));
  }
  return Status{};
}

// Reads and checks the three files' framing (in the text form's order:
// vertices, handles, clers) and that they belong together.
struct Parsed {
  binary::BinaryVertices Vertices;
  binary::BinaryHandles Handles;
  binary::BinaryClers Clers;
};

Status Parse(const BinaryEncodingBytes& bytes, Parsed& parsed, int32_t& meshType, std::string_view dir) {
  using namespace binary;
  meshType = -1;
  if (Status status = ReadBinaryVertices(bytes.Vertices, parsed.Vertices, PathIn(dir, kVerticesName)); !status.Ok()) {
    return status;
  }
  if (Status status = ReadBinaryHandles(bytes.Handles, parsed.Handles, PathIn(dir, kHandlesName)); !status.Ok()) {
    return status;
  }
  if (Status status = ReadBinaryClers(bytes.Clers, parsed.Clers, PathIn(dir, kClersName)); !status.Ok()) {
    return status;
  }
  meshType = parsed.Clers.MeshType;
  return CheckSameEncoding(parsed.Vertices, parsed.Handles, parsed.Clers);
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
  explicit SharedOpposites(int64_t triangles) : triangles_(triangles) {}

  void FillIfUntaken(std::vector<int32_t>& table) {
    if (!Take()) return;
    uint32_t outcome = kFailed;
    try {
      FillOpposites(table, triangles_);
      outcome = kFilled;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    state_.store(outcome, std::memory_order_release);
    state_.notify_one();
  }

  // For PrepareDecode: takes the fill of `table`, or waits for the other
  // thread's.
  OppositesFill Fill(std::vector<int32_t>& table) {
    table_ = &table;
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
      FillOpposites(*table_, triangles_);
      return;
    }
    uint32_t state;
    while ((state = state_.load(std::memory_order_acquire)) == kTaken) state_.wait(kTaken, std::memory_order_acquire);
    // Failed on the other thread: failing again here reports it.
    if (state == kFailed) FillOpposites(*table_, triangles_);
  }

  std::vector<int32_t>* table_ = nullptr;
  const int64_t triangles_;
  std::atomic<uint32_t> state_{kUntaken};
};

// The overlapped decode's connectivity side. With `beside` (tavrelon's run,
// which may use a second thread), the symbols of the fast-decoding form are
// decoded there, handed over as they come, and that thread fills the
// opposite table first while this one fills the vertex table, unless this
// one gets to it first.
class BinarySymbols {
 public:
  BinarySymbols(const Parsed& parsed, bool beside)
      : clers_(parsed.Clers),
        counts_(binary::CountsOf(parsed.Clers, parsed.Handles.Handles, parsed.Vertices.Count)),
        beside_(kSecondThread && beside && parsed.Clers.Fast),
        opposites_(DecodeTriangles(counts_.FanSize, counts_.Symbols)) {
    // The counts fail first, before the letters' memory and their decode.
    CheckDecodeCounts(counts_);
    if (beside_) {
      stream_.letters.resize(static_cast<size_t>(counts_.Symbols));
      binary::PutTailLetters(clers_, stream_.letters.data());
    }
  }

  bool Overlaps() const { return kSecondThread && beside_; }

  void Beside(ConnectivityRun& run) {
    if (!kSecondThread || !beside_) return;
    try {
      opposites_.FillIfUntaken(run.Table.Opposites);
      binary::FastSymbolDecoder decoder(clers_.Coded);
      constexpr int64_t kStep = int64_t{1} << 16;
      for (int64_t done = 0; done < clers_.CodedCount;) {
        const int64_t step = std::min(kStep, clers_.CodedCount - done);
        decoder.Decode(stream_.letters.data() + done, step);
        done += step;
        if (done < clers_.CodedCount) stream_.Publish(done);
      }
      checked_ = binary::FastClersFinish(clers_, decoder);
      stream_.Publish(static_cast<int64_t>(stream_.letters.size()));
    } catch (...) {
      stream_.Publish(static_cast<int64_t>(stream_.letters.size()));
      throw;
    }
  }

  bool Decode(ConnectivityRun& run, Status& failure) {
    PrepareDecode(run.Context, run.Table, counts_,
                  kSecondThread && beside_ ? opposites_.Fill(run.Table.Opposites) : OppositesFill{});
    if (kSecondThread && beside_) {
      StreamedSource source(stream_);
      RunDecode(run, source);
    } else if (clers_.Fast) {
      std::vector<char> letters;
      if (failure = binary::DecodeFastClers(clers_, letters); !failure.Ok()) return false;
      SymbolList source(letters);
      RunDecode(run, source);
    } else if (clers_.Static) {
      binary::StaticClersDecoder source = binary::MakeStaticSource(clers_, run.Context.Triangles);
      if (failure = source.Tables(); !failure.Ok()) return false;
      RunDecode(run, source);
      if (failure = source.Finish(); !failure.Ok()) return false;
    } else {
      // The coder's border model goes before the positions come.
      binary::ClersDecoder source = binary::MakeClersSource(clers_, run.Context.Triangles);
      RunDecode(run, source);
      if (!source.Finished()) {
        failure = StatusAt(ErrorCode::InvalidFile, clers_.Path, static_cast<int64_t>(clers_.CodedOffset),
                           "the coded symbols do not decode to their stated count");
        return false;
      }
    }
    return true;
  }

  const Status& Checked() const { return checked_; }
  void Spent() {}

 private:
  const binary::BinaryClers& clers_;
  const DecodeCounts counts_;
  const bool beside_;
  SharedOpposites opposites_;
  StreamedLetters stream_;
  Status checked_;
};

// The overlapped decode's positions: stand-alone ones decoded on the second
// thread with `beside`, and the residuals of fixed-table ones, which are
// then predicted from the decoded connectivity once it is done, as the
// others are whole. (The vertex pass of those stays beside the writing: run
// beside this decode it would hold its order while the decode's grids are at
// their largest.)
class BinaryPositions {
 public:
  BinaryPositions(const binary::BinaryVertices& vertices, bool beside)
      : vertices_(vertices),
        standAlone_(binary::PositionsStandAlone(vertices)),
        residualsFirst_(binary::PositionsResidualsFirst(vertices)),
        beside_(kSecondThread && beside && (standAlone_ || residualsFirst_)) {}

  bool Overlaps() const { return kSecondThread && beside_; }
  void Beside() {
    if (!beside_) return;
    if (standAlone_) {
      Make(nullptr);
    } else {
      status_ = binary::DecodeBinaryResiduals(vertices_, residuals_);
    }
  }
  bool Pending(const Overlap& overlap) const { return beside_ && !overlap.Done().load(std::memory_order_relaxed); }

  std::vector<Point3>* Settle(ConnectivityRun& run, bool, CornerTable&, Status& status) {
    if (!beside_) {
      Make(standAlone_ ? nullptr : &run);
    } else if (residualsFirst_ && status_.Ok()) {
      positions_.resize(static_cast<size_t>(vertices_.Count));
      status_ = binary::FinishBinaryPositions(vertices_, residuals_, run.Table.Vertices.data(),
                                              run.Table.Opposites.data(), run.Context.Triangles, positions_.data());
    }
    if (!status_.Ok()) {
      status = status_;
      return nullptr;
    }
    return &positions_;
  }

 private:
  void Make(const ConnectivityRun* run) {
    positions_.resize(static_cast<size_t>(vertices_.Count));
    status_ = run == nullptr
                  ? binary::DecodeBinaryPositions(vertices_, nullptr, nullptr, 0, positions_.data())
                  : binary::DecodeBinaryPositions(vertices_, run->Table.Vertices.data(), run->Table.Opposites.data(),
                                                  run->Context.Triangles, positions_.data());
  }

  const binary::BinaryVertices& vertices_;
  const bool standAlone_;
  const bool residualsFirst_;
  const bool beside_;
  binary::FixedResiduals residuals_;
  std::vector<Point3> positions_;
  Status status_;
};

// The decoder run behind both directory decodes; `deferred` as
// DecodeOverlapped takes it.
Status DecodeParsed(const Parsed& parsed, CornerTable& table, DeferredVertexPass* deferred = nullptr) {
  BinarySymbols symbols(parsed, deferred != nullptr);
  BinaryPositions positions(parsed.Vertices, deferred != nullptr);
  return DecodeOverlapped(symbols, positions, table, deferred);
}

Status ReadBytes(const std::string& dir, BinaryEncodingBytes& bytes) {
  Inputs in;
  if (Status status = OpenAll(dir, in); !status.Ok()) return status;
  std::vector<uint8_t>* into[] = {&bytes.Clers, &bytes.Vertices, &bytes.Handles};
  // Read in the order the files are decoded.
  for (int i : {1, 2, 0}) {
    std::string reason;
    if (!ReadOpenedFile(in.Fds[i], in.Sizes[i], *into[i], reason)) {
      return StatusAt(ErrorCode::InvalidFile, JoinPath(dir, kNames[i]), -1, std::move(reason));
    }
  }
  return Status{};
}

}  // namespace

Status DecodeBinaryEncoding(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType) {
  table = CornerTable{};
  return Guarded([&] {
    if (binary::IsTmesh(bytes.Clers)) return binary::DecodeTmesh(bytes, table, meshType, "", nullptr), Status{};
    Parsed parsed;
    if (Status status = Parse(bytes, parsed, meshType, {}); !status.Ok()) return status;
    return DecodeParsed(parsed, table);
  });
}

namespace {

Status DecodeDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, DeferredVertexPass* deferred) {
  table = CornerTable{};
  meshType = -1;
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = ReadBytes(dir, bytes); !status.Ok()) return status;
    if (binary::IsTmesh(bytes.Clers)) return binary::DecodeTmesh(bytes, table, meshType, dir, nullptr), Status{};
    Parsed parsed;
    if (Status status = Parse(bytes, parsed, meshType, dir); !status.Ok()) return status;
    return DecodeParsed(parsed, table, deferred);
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

Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, SurfaceParts& parts,
                             std::vector<MeshAttribute>& attributes) {
  table = CornerTable{};
  meshType = -1;
  parts = SurfaceParts{};
  attributes.clear();
  Status status = Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status read = ReadBytes(dir, bytes); !read.Ok()) return read;
    if (binary::IsTmesh(bytes.Clers)) {
      binary::DecodeTmesh(bytes, table, meshType, dir, &parts);
    } else {
      Parsed parsed;
      if (Status parsedStatus = Parse(bytes, parsed, meshType, dir); !parsedStatus.Ok()) return parsedStatus;
      if (Status decoded = DecodeParsed(parsed, table); !decoded.Ok()) return decoded;
      parts.PartEnds = {table.TriangleCount()};
    }
    return binary::DecodeAttributesOf(bytes.Vertices, table, attributes, binary::PathIn(dir, binary::kVerticesName));
  });
  if (!status.Ok()) {
    table = CornerTable{};
    parts = SurfaceParts{};
    attributes.clear();
  }
  return status;
}

Status ReadBinaryEncodedMesh(const std::string& dir, EncodedMesh& mesh) {
  mesh = EncodedMesh{};
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = ReadBytes(dir, bytes); !status.Ok()) return status;
    Status status = binary::ReadBinary(bytes.Vertices, bytes.Handles, bytes.Clers, mesh, dir);
    if (!status.Ok()) mesh = EncodedMesh{};
    return status;
  });
}

Status EncodeBinary(const EncodedMesh& mesh, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                    double* maxError) {
  return Guarded([&] {
    const binary::BinaryInput input =
        binary::InputOf(mesh, options.QuantizeBits, options.UseSecondThread, options.FastDecode, options.StaticSymbols);
    return binary::WriteBinary(input, bytes, maxError);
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
      if (fd < 0) return StatusAt(ErrorCode::WriteFailed, path, -1, std::move(reason));
      const bool written = WriteAll(fd, from[i]->data(), from[i]->size());
      const int error = errno;
      if (close(fd) != 0 || !written) {
        return StatusAt(ErrorCode::WriteFailed, path, -1, std::strerror(!written ? error : errno));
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
