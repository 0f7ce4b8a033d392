// The text form of an encoding: clers.txt, vertices.txt and handles.txt.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "decoder/decode_clers.h"
#include "decoder/overlapped.h"
#include "decoder/tables.h"
#include "decoder/vertex_pass.h"
#include "failure.h"
#include "io/files.h"
#include "text/text_form.h"
#include "text/text_stream.h"

namespace tavrelon {

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The three inputs, in the order they are opened.
struct Inputs {
  TextStream Clers;
  TextStream Vertices;
  TextStream Handles;
};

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

static_assert(sizeof(Point3) == 3 * sizeof(float), "points are copied as runs of three floats");

void ReadVertices(TextStream& in, std::vector<Point3>& positions) {
  // Values come in blocks; a point may straddle two. A value mostly takes at
  // least two bytes of the file, so a small file gets a small block (the
  // size changes only how often the loop turns). Only a block that two
  // threads share needs to be long.
  const uint64_t longest = in.SecondThreadAllowed() ? uint64_t{3} << 18 : uint64_t{3} << 13;
  const size_t blockSize = static_cast<size_t>(std::clamp<uint64_t>(in.SizeHint() / 2 + 3, uint64_t{3} << 10, longest));
  std::vector<float> block(blockSize);
  float point[3];
  size_t have = 0;
  for (;;) {
    const size_t stored = in.ReadFloats(block.data(), blockSize);
    size_t i = 0;
    // A point begun in the last block, then whole points at once.
    while (have > 0 && i < stored) {
      point[have++] = block[i++];
      if (have == 3) {
        positions.push_back(Point3{point[0], point[1], point[2]});
        have = 0;
      }
    }
    if (const size_t whole = (stored - i) / 3; whole > 0) {
      const size_t first = positions.size();
      positions.resize(first + whole);
      std::memcpy(positions.data() + first, block.data() + i, whole * sizeof(Point3));
      i += 3 * whole;
    }
    while (i < stored) point[have++] = block[i++];
    // Fewer than asked: a read stored nothing, and reading ends there.
    if (stored < blockSize) break;
  }
  // This list grows rather than being sized from the file: a short-number
  // file would reserve several times what it needs, and where memory runs
  // out is seen. The unused tail of the last growth is never touched, so it
  // takes address space but no memory; shrinking it would copy the list and
  // briefly hold it twice.
}

void ReadHandles(TextStream& in, std::vector<int32_t>& handles) {
  int32_t value = 0;
  ReserveAtMost(handles, in.SizeHint() / 2 + 1);
  while (in.ReadInt(value) == ReadResult::Stored) handles.push_back(value);
}

// The type word; -1 for any other word.
int32_t ReadMeshType(TextStream& in) {
  std::string word;
  in.ReadWord(word);
  if (word == "MANIFOLD") return MANIFOLD;
  if (word == "TPATCH") return TPATCH;
  return -1;
}

// From the last digit of the fan size on, every other character is a symbol;
// the ones between are line breaks, dropped unseen.
void ReadSymbols(TextStream& in, EncodedMesh& mesh) {
  // Prefix and symbols together fill all triangles but the seed.
  const int64_t room = kMaxTriangles - 1 - FanPrefixLength(mesh.FanSize);
  if (room < 0) Fail(ErrorCode::TooManyTriangles);
  auto& symbols = mesh.Symbols;
  // One symbol per two characters.
  ReserveAtMost(symbols, std::min<uint64_t>(in.SizeHint() / 2 + 1, static_cast<uint64_t>(room)));

  char ch = 0;
  in.ReadChar(ch);
  if (in.ReadChar(ch) != ReadResult::Stored) return;
  for (;;) {
    if (static_cast<int64_t>(symbols.size()) >= room) Fail(ErrorCode::TooManyTriangles);
    symbols.push_back(ch);
    // Whole loaded stretches of line break and symbol at once; a CR, the end
    // of what is loaded and the end of the room go one read at a time.
    in.ReadSecondOfPairs(symbols, static_cast<size_t>(room - static_cast<int64_t>(symbols.size())));
    if (in.ReadChar(ch) != ReadResult::Stored || in.ReadChar(ch) != ReadResult::Stored) break;
  }
}

void ReadClers(TextStream& in, EncodedMesh& mesh) {
  CheckSeedAndFanPoints(mesh.FanSize, static_cast<int64_t>(mesh.Positions.size()));
  ReadSymbols(in, mesh);
}

// Collects text and writes it in large blocks to one output of `set`;
// remembers the first failure.
class BlockWriter {
 public:
  BlockWriter(OutputSet& set, const std::string& path) : path_(path) {
    std::string reason;
    file_.reset(set.CreateStream(path, reason));
    if (!file_) Failed(reason);
    buffer_.reserve(kBlock + 64);
  }
  void Text(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBlock) Flush();
  }
  template <typename Number>
  void Put(Number value) {
    char digits[32];
    Text(std::string_view(digits,
                          static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)));
  }
  Status Close() {
    Flush();
    if (file_) {
      errno = 0;
      if (std::fclose(file_.release()) != 0) Failed(std::strerror(errno != 0 ? errno : EIO));
    }
    return status_;
  }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  static constexpr size_t kBlock = size_t{1} << 20;
  void Flush() {
    errno = 0;
    if (file_ && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
      Failed(std::strerror(errno != 0 ? errno : EIO));
    }
    buffer_.clear();
  }
  void Failed(const std::string& reason) {
    if (status_.Ok()) {
      status_ = Status::Of(ErrorCode::WriteFailed);
      status_.Path = path_;
      status_.Reason = reason;
    }
    file_.reset();
  }
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::string buffer_;
  Status status_;
};

Status WriteClers(const EncodedMesh& mesh, OutputSet& set, const std::string& path) {
  BlockWriter out(set, path);
  out.Text(mesh.MeshType == TPATCH ? "TPATCH\n" : "MANIFOLD\n");
  out.Put(mesh.FanSize);
  out.Text("\n");
  for (char symbol : mesh.Symbols) {
    const char line[2] = {symbol, '\n'};
    out.Text(std::string_view(line, 2));
  }
  return out.Close();
}

Status WriteVertices(const EncodedMesh& mesh, OutputSet& set, const std::string& path) {
  BlockWriter out(set, path);
  for (const Point3& p : mesh.Positions) {
    out.Put(p.x);
    out.Text(" ");
    out.Put(p.y);
    out.Text(" ");
    out.Put(p.z);
    out.Text("\n");
  }
  return out.Close();
}

Status WriteHandles(const EncodedMesh& mesh, OutputSet& set, const std::string& path) {
  BlockWriter out(set, path);
  for (size_t i = 0; i + 1 < mesh.Handles.size(); i += 2) {
    out.Put(mesh.Handles[i]);
    out.Text(" ");
    out.Put(mesh.Handles[i + 1]);
    out.Text("\n");
  }
  return out.Close();
}

Status ReadOpened(Inputs& in, EncodedMesh& mesh, const RunOptions& options) {
  mesh = EncodedMesh{};
  mesh.MeshType = -1;
  in.Vertices.AllowSecondThread(options.UseSecondThread);
  return Guarded([&] {
    ReadVertices(in.Vertices, mesh.Positions);
    ReadHandles(in.Handles, mesh.Handles);
    mesh.MeshType = ReadMeshType(in.Clers);
    if (mesh.MeshType < 0) return Status::Of(ErrorCode::UnsupportedMeshType);
    in.Clers.ReadInt(mesh.FanSize);
    ReadClers(in.Clers, mesh);
    return Status{};
  });
}

Status OpenInputs(const std::string& dir, Inputs& in) {
  const struct {
    TextStream& stream;
    const char* name;
  } files[] = {{in.Clers, "clers.txt"}, {in.Vertices, "vertices.txt"}, {in.Handles, "handles.txt"}};
  for (const auto& file : files) {
    std::string path = dir;
    path += kPathSeparator;
    path += file.name;
    std::string reason;
    if (!file.stream.Open(path, reason)) {
      Status status = Status::Of(ErrorCode::CannotOpenInput);
      status.Reason = std::move(reason);
      status.Path = std::move(path);
      return status;
    }
  }
  return Status{};
}

}  // namespace

Status ReadEncodedMesh(const std::string& dir, EncodedMesh& mesh, const RunOptions& options) {
  mesh = EncodedMesh{};
  mesh.MeshType = -1;
  Inputs in;
  if (Status status = OpenInputs(dir, in); !status.Ok()) return status;
  return ReadOpened(in, mesh, options);
}

namespace {

// The overlapped decode's connectivity side: handles.txt and clers.txt, read
// on this thread while vertices.txt is parsed on the second. The decode
// needs the points' count only to refuse a stream whose C symbols name more
// vertices than there are: it assumes as many as vertices.txt could hold,
// or the count itself if the parse has ended. Once the count is known, a
// decode that named more, or failed, is done again in the usual order
// (TextPositions::Settle), so every input meets the same failure first and
// gets the same table. Bounded by the file's size, the work done ahead never
// exceeds what the input's size allows: a fan or stream far beyond the
// points is not decoded ahead.
class TextSymbols {
 public:
  TextSymbols(Inputs& in, EncodedMesh& mesh, const std::atomic<int64_t>& parsedPoints)
      : in_(in), mesh_(mesh), parsedPoints_(parsedPoints) {
    // Three numbers and their separators take at least six bytes a point; an
    // input of unknown size is not decoded ahead.
    pointsBound_ = in.Vertices.SizeHint() > 0 ? static_cast<int64_t>((in.Vertices.SizeHint() + 1) / 6) : -1;
  }

  bool Overlaps() const { return false; }
  void Beside(ConnectivityRun&) {}

  bool Decode(ConnectivityRun& run, Status&) {
    headStatus_ = Guarded([&] {
      ReadHandles(in_.Handles, mesh_.Handles);
      meshType_ = ReadMeshType(in_.Clers);
      if (meshType_ >= 0) in_.Clers.ReadInt(mesh_.FanSize);
    });
    const int64_t known = parsedPoints_.load(std::memory_order_acquire);
    const int64_t assumedPoints = known >= 0 ? known : pointsBound_;
    // A fan that needs more points than there can be fails before its
    // symbols are read.
    if (!headStatus_.Ok() || meshType_ < 0 || SeedAndFanPoints(mesh_.FanSize) > assumedPoints) return false;
    mesh_.MeshType = meshType_;
    symbolStatus_ = Guarded([&] { ReadSymbols(in_.Clers, mesh_); });
    symbolsRead_ = true;
    if (!symbolStatus_.Ok()) return false;
    const bool decoded = Guarded([&] {
                           DecodeCounts counts;
                           counts.MeshType = mesh_.MeshType;
                           counts.FanSize = mesh_.FanSize;
                           counts.Symbols = static_cast<int64_t>(mesh_.Symbols.size());
                           counts.Splits = CountSplits(mesh_.Symbols);
                           counts.Points = assumedPoints;
                           counts.Handles = mesh_.Handles;
                           PrepareDecode(run.Context, run.Table, counts);
                           SymbolList symbols(mesh_.Symbols);
                           RunDecode(run, symbols);
                         }).Ok();
    // A C symbol fails when the vertex it adds has no position; the last one
    // added is the largest. (An early vertex pass changes LastVertex.)
    named_ = int64_t{run.Context.LastVertex} + 1;
    return decoded;
  }

  Status Checked() const { return Status{}; }

  // Its symbols were read whole: the clers and handles buffers are spent.
  void Spent() {
    in_.Clers.Close();
    in_.Handles.Close();
  }

 private:
  friend class TextPositions;
  Inputs& in_;
  EncodedMesh& mesh_;
  const std::atomic<int64_t>& parsedPoints_;
  int64_t pointsBound_ = -1;
  Status headStatus_, symbolStatus_;
  int32_t meshType_ = -1;
  bool symbolsRead_ = false;
  int64_t named_ = 0;
};

// The overlapped decode's positions: vertices.txt parsed on the second
// thread, then the failures in the order the readers meet them one after
// the other.
class TextPositions {
 public:
  // `parsedPoints`: the count once the parse has ended well, -1 until then.
  TextPositions(Inputs& in, EncodedMesh& mesh, TextSymbols& symbols, std::atomic<int64_t>& parsedPoints)
      : in_(in), mesh_(mesh), symbols_(symbols), parsedPoints_(parsedPoints) {}

  bool Overlaps() const { return true; }
  void Beside() {
    status_ = Guarded([&] { ReadVertices(in_.Vertices, positions_); });
    if (status_.Ok()) parsedPoints_.store(static_cast<int64_t>(positions_.size()), std::memory_order_release);
  }

  bool Pending(const Overlap&) const { return parsedPoints_.load(std::memory_order_acquire) < 0; }

  std::vector<Point3>* Settle(ConnectivityRun& run, bool decoded, CornerTable& table, Status& status) {
    // The read buffers go before the tables of the vertex pass come.
    in_.Vertices.Close();
    in_.Handles.Close();
    mesh_.MeshType = -1;
    mesh_.Positions = std::move(positions_);
    // A failed read leaves no table.
    if (!status_.Ok()) return Failed(status_, status);
    if (!symbols_.headStatus_.Ok()) return Failed(symbols_.headStatus_, status);
    if (symbols_.meshType_ < 0) return Failed(Status::Of(ErrorCode::UnsupportedMeshType), status);
    mesh_.MeshType = symbols_.meshType_;
    const int64_t points = static_cast<int64_t>(mesh_.Positions.size());
    if (Status seed = Guarded([&] { CheckSeedAndFanPoints(mesh_.FanSize, points); }); !seed.Ok()) {
      return Failed(seed, status);
    }
    // A file that grew while it was read may hold more points than its size
    // promised at first: its symbols are read now.
    if (!symbols_.symbolsRead_) symbols_.symbolStatus_ = Guarded([&] { ReadSymbols(in_.Clers, mesh_); });
    in_.Clers.Close();
    if (!symbols_.symbolStatus_.Ok()) return Failed(symbols_.symbolStatus_, status);
    if (!decoded || symbols_.named_ > points) {
      run = ConnectivityRun{};
      return Failed(Decode(mesh_, table), status);
    }
    // Decoded: the symbols and handle pairs are spent.
    std::vector<char>().swap(mesh_.Symbols);
    std::vector<int32_t>().swap(mesh_.Handles);
    return &mesh_.Positions;
  }

 private:
  static std::vector<Point3>* Failed(const Status& failure, Status& status) {
    status = failure;
    return nullptr;
  }

  Inputs& in_;
  EncodedMesh& mesh_;
  TextSymbols& symbols_;
  std::vector<Point3> positions_;
  Status status_;
  std::atomic<int64_t>& parsedPoints_;
};

Status ReadAndDecodeOpened(Inputs& in, EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                           DeferredVertexPass* deferred) {
  table = CornerTable{};
  if (!options.UseSecondThread) {
    Status status = ReadOpened(in, mesh, options);
    return status.Ok() ? Decode(mesh, table) : status;
  }
  mesh = EncodedMesh{};
  mesh.MeshType = -1;
  std::atomic<int64_t> parsedPoints{-1};
  TextSymbols symbols(in, mesh, parsedPoints);
  TextPositions positions(in, mesh, symbols, parsedPoints);
  return DecodeOverlapped(symbols, positions, table, deferred);
}

}  // namespace

Status ReadAndDecode(const std::string& dir, EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                     DeferredVertexPass* deferred) {
  table = CornerTable{};
  mesh = EncodedMesh{};
  mesh.MeshType = -1;
  Inputs in;
  if (Status status = OpenInputs(dir, in); !status.Ok()) return status;
  return ReadAndDecodeOpened(in, mesh, table, options, deferred);
}

Status ReadAndDecodeTexts(std::string_view clers, std::string_view vertices, std::string_view handles,
                          EncodedMesh& mesh, CornerTable& table, const RunOptions& options,
                          DeferredVertexPass* deferred) {
  Inputs in;
  in.Clers.OpenMemory(clers);
  in.Vertices.OpenMemory(vertices);
  in.Handles.OpenMemory(handles);
  return ReadAndDecodeOpened(in, mesh, table, options, deferred);
}

Status ReadEncodedMeshTexts(std::string_view clers, std::string_view vertices, std::string_view handles,
                            EncodedMesh& mesh, const RunOptions& options) {
  Inputs in;
  in.Clers.OpenMemory(clers);
  in.Vertices.OpenMemory(vertices);
  in.Handles.OpenMemory(handles);
  return ReadOpened(in, mesh, options);
}

Status WriteEncodedMesh(const EncodedMesh& mesh, const std::string& dir) {
  const struct {
    const char* name;
    Status (*write)(const EncodedMesh&, OutputSet&, const std::string&);
  } files[] = {{"clers.txt", WriteClers}, {"vertices.txt", WriteVertices}, {"handles.txt", WriteHandles}};
  return Guarded([&] {
    // The three are replaced together or not at all.
    OutputSet set;
    for (const auto& file : files) {
      if (Status status = file.write(mesh, set, JoinPath(dir, file.name)); !status.Ok()) return status;
    }
    return set.CommitOrFail();
  });
}

}  // namespace tavrelon
