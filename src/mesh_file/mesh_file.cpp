// The decoded mesh file: its writer, formatting on up to two threads, and its
// checked reader.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "decoder/vertex_pass.h"
#include "failure.h"
#include "io/files.h"
#include "mesh_file/format.h"
#include "mesh_file/mesh_file.h"

namespace tavrelon {

namespace {

// The file is formatted in chunks of whole lines, each into its own buffer of
// a small ring: one core formats the next chunks while the other writes the
// finished ones in order (and formats too when nothing is ready to write).
constexpr int64_t kCornersPerChunk = 16384;
constexpr int64_t kVerticesPerChunk = 4096;
constexpr size_t kCornerLineRoom = 2 * 11 + 2;
constexpr size_t kVertexLineRoom = 3 * (kMaxFixed6Length + 1);
constexpr int64_t kSlots = 4;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// 2^-10 as a float's bits without the sign.
constexpr uint32_t kNearZeroBits = 0x3A800000u;

uint32_t MightLoseSixDecimals(const Point3& v) {
  const uint32_t largest =
      std::max({std::bit_cast<uint32_t>(v.x) & 0x7FFFFFFFu, std::bit_cast<uint32_t>(v.y) & 0x7FFFFFFFu,
                std::bit_cast<uint32_t>(v.z) & 0x7FFFFFFFu});
  return largest - 1u < kNearZeroBits - 1u;
}

// Which lines each chunk holds, and their text.
class MeshText {
 public:
  // The positions are the table's, or the pass's when it is given.
  MeshText(const CornerTable& table, const DeferredVertexPass* pass)
      : table_(table),
        pass_(pass),
        triangles_(table.TriangleCount()),
        points_(pass != nullptr ? pass->Count() : static_cast<int64_t>(table.Positions.size())),
        // One chunk at least: a mesh without triangles (a point cloud) still
        // starts with its triangle count, 0.
        cornerChunks_(std::max<int64_t>(1, (3 * triangles_ + kCornersPerChunk - 1) / kCornersPerChunk)),
        vertexChunks_(std::max<int64_t>(1, (points_ + kVerticesPerChunk - 1) / kVerticesPerChunk)) {}

  int64_t Chunks() const { return cornerChunks_ + vertexChunks_; }
  // Whether a formatted position may have lost more than 1e-3 of its size.
  bool NearZeroSeen() const { return nearZero_.load(std::memory_order_relaxed); }
  int64_t CornerChunks() const { return cornerChunks_; }

  // Room for the largest chunk of this mesh: a small mesh needs far less
  // than a full chunk, and zeroing megabytes would dominate its run. The 12
  // bytes are for the triangle or vertex count line a chunk may start with,
  // kIntRoom for FormatInt's last store.
  size_t ChunkRoom() const {
    const int64_t corners = std::min(kCornersPerChunk, 3 * triangles_);
    const int64_t vertices = std::min(kVerticesPerChunk, points_);
    return std::max(static_cast<size_t>(corners) * kCornerLineRoom, static_cast<size_t>(vertices) * kVertexLineRoom) +
           12 + kIntRoom;
  }

  // Formats chunk k into out (ChunkRoom() bytes); returns its length.
  size_t Format(int64_t k, char* out) const {
    char* p = out;
    if (k < cornerChunks_) {
      if (k == 0) {
        p = FormatInt(static_cast<int32_t>(triangles_), p);
        *p++ = '\n';
      }
      const int32_t* vertex = table_.Vertices.data();
      const int32_t* opposite = table_.Opposites.data();
      const int64_t end = std::min((k + 1) * kCornersPerChunk, 3 * triangles_);
      for (int64_t c = k * kCornersPerChunk; c < end; ++c) p = FormatCornerLine(vertex[c], opposite[c], p);
    } else {
      k -= cornerChunks_;
      if (k == 0) {
        p = FormatInt(static_cast<int32_t>(points_), p);
        *p++ = '\n';
      }
      const int64_t begin = k * kVerticesPerChunk;
      const int64_t end = std::min((k + 1) * kVerticesPerChunk, points_);
      uint32_t nearZero = 0;
      if (pass_ != nullptr) {
        for (int64_t i = begin; i < end; ++i) p = FormatPositionLine(pass_->At(i), p, nearZero);
      } else {
        const Point3* v = table_.Positions.data();
        for (int64_t i = begin; i < end; ++i) p = FormatPositionLine(v[i], p, nearZero);
      }
      if (nearZero != 0) nearZero_.store(true, std::memory_order_relaxed);
    }
    return static_cast<size_t>(p - out);
  }

 private:
  // `nearZero` gains a bit when the position may lose more than 1e-3 of its
  // size: six decimals err by at most 5e-7 per coordinate, so only a nonzero
  // position whose largest coordinate is below 2^-10 can. The test is a few
  // integer operations on the bits (NaN compares above everything).
  static char* FormatPositionLine(const Point3& v, char* p, uint32_t& nearZero) {
    nearZero |= MightLoseSixDecimals(v);
    p = FormatFixed6(v.x, p);
    *p++ = ' ';
    p = FormatFixed6(v.y, p);
    *p++ = ' ';
    p = FormatFixed6(v.z, p);
    *p++ = '\n';
    return p;
  }

  const CornerTable& table_;
  const DeferredVertexPass* pass_;
  mutable std::atomic<bool> nearZero_{false};
  const int64_t triangles_;
  const int64_t points_;
  const int64_t cornerChunks_;
  const int64_t vertexChunks_;
};

// Chunk k lives in slot k % kSlots from its claim until it is written.
class ChunkRing {
 public:
  // `pass`, when given, is run before any position line.
  ChunkRing(const MeshText& text, DeferredVertexPass* pass)
      : text_(text),
        total_(text.Chunks()),
        firstVertexChunk_(text.CornerChunks()),
        room_(text.ChunkRoom()),
        pass_(pass),
        positionsPlaced_(pass == nullptr || !pass->Due()) {
    // Left unfilled and each below a huge page: only the bytes the lines
    // take are ever touched, as the ring is held beside the vertex pass.
    for (auto& slot : slots_) slot.reset(new char[room_]);
    std::fill(ready_, ready_ + kSlots, -1);
  }

  // Places the positions if that is still due, outside the lock.
  void PlacePositions() {
    {
      std::lock_guard lock(mutex_);
      if (positionsPlaced_ || placing_) return;
      placing_ = true;
    }
    pass_->Run();
    std::lock_guard lock(mutex_);
    positionsPlaced_ = true;
    changed_.notify_all();
  }

  // The helper core: places the positions, then formats chunks until none is
  // left or the run stops.
  void FormatLoop() {
    PlacePositions();
    std::unique_lock lock(mutex_);
    for (;;) {
      int64_t k;
      if (stop_ || next_ >= total_) return;
      if (Claim(k)) {
        FormatClaimed(k, lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

  // The writing core: writes every chunk in order, formatting when the next
  // one to write is not ready. False, with errno set, when a write fails.
  bool WriteAll(std::FILE* file) {
    std::unique_lock lock(mutex_);
    while (written_ < total_) {
      const int64_t slot = written_ % kSlots;
      int64_t k;
      if (ready_[slot] == written_) {
        lock.unlock();
        const bool ok = std::fwrite(Slot(slot), 1, length_[slot], file) == length_[slot];
        lock.lock();
        if (!ok) return false;
        ready_[slot] = -1;
        ++written_;
        changed_.notify_all();
      } else if (Claim(k)) {
        FormatClaimed(k, lock);
      } else {
        changed_.wait(lock);
      }
    }
    return true;
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  char* Slot(int64_t slot) { return slots_[slot].get(); }

  bool Claim(int64_t& k) {
    if (next_ >= total_ || next_ >= written_ + kSlots) return false;
    if (next_ >= firstVertexChunk_ && !positionsPlaced_) return false;
    k = next_++;
    return true;
  }

  void FormatClaimed(int64_t k, std::unique_lock<std::mutex>& lock) {
    const int64_t slot = k % kSlots;
    lock.unlock();
    const size_t length = text_.Format(k, Slot(slot));
    lock.lock();
    length_[slot] = length;
    ready_[slot] = k;
    changed_.notify_all();
  }

  const MeshText& text_;
  const int64_t total_;
  const int64_t firstVertexChunk_;
  const size_t room_;
  DeferredVertexPass* pass_;
  bool placing_ = false;
  bool positionsPlaced_;
  std::unique_ptr<char[]> slots_[kSlots];
  size_t length_[kSlots] = {};
  int64_t ready_[kSlots];
  int64_t next_ = 0;
  int64_t written_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Stops and joins the helper however the writing ends.
class Helper {
 public:
  explicit Helper(ChunkRing& ring) : ring_(ring) {
    try {
      thread_ = std::thread([&ring] { ring.FormatLoop(); });
    } catch (const std::system_error&) {
      // No second thread: the writing core formats everything itself.
    }
  }
  bool Started() const { return thread_.joinable(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    ring_.Stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  ChunkRing& ring_;
  std::thread thread_;
};

}  // namespace

namespace {

Status WriteMeshFileWith(const CornerTable& table, const std::string& path, const RunOptions& options,
                         DeferredVertexPass* pass, bool* nearZero) {
  const auto failed = [&path](ErrorCode code, int error) {
    Status status = Status::Of(code);
    status.Path = path;
    status.Reason = std::strerror(error != 0 ? error : EIO);
    return status;
  };
  try {
    // Everything the writing needs is taken before the file is created.
    const MeshText text(table, pass);
    ChunkRing ring(text, pass);
    OutputSet output;
    std::string reason;
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(output.CreateStream(path, reason));
    if (!file) {
      Status status = Status::Of(ErrorCode::CannotOpenOutput);
      status.Path = path;
      status.Reason = reason;
      return status;
    }
    std::optional<Helper> helper;
    if (options.UseSecondThread) helper.emplace(ring);
    if (!helper || !helper->Started()) ring.PlacePositions();
    if (!ring.WriteAll(file.get())) return failed(ErrorCode::WriteFailed, errno);
    helper.reset();
    // A failure the system reports only at close loses the file all the same.
    errno = 0;
    if (std::fclose(file.release()) != 0) return failed(ErrorCode::WriteFailed, errno);
    if (Status status = output.CommitOrFail(); !status.Ok()) return status;
    if (nearZero != nullptr) *nearZero = text.NearZeroSeen();
  } catch (const std::bad_alloc&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  } catch (const std::length_error&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  }
  return Status{};
}

}  // namespace

Status WriteMeshFile(const CornerTable& table, const std::string& path, const RunOptions& options) {
  return WriteMeshFileWith(table, path, options, nullptr, nullptr);
}

Status WriteMeshFile(const CornerTable& table, const std::string& path, const RunOptions& options,
                     DeferredVertexPass& pass, bool* nearZero) {
  return WriteMeshFileWith(table, path, options, pass.Holds() ? &pass : nullptr, nearZero);
}

SixDecimalLoss MeasureSixDecimalLoss(const CornerTable& table, const DeferredVertexPass& pass) {
  SixDecimalLoss loss;
  const bool fromPass = pass.Holds();
  const int64_t count = fromPass ? pass.Count() : static_cast<int64_t>(table.Positions.size());
  for (int64_t k = 0; k < count; ++k) {
    const Point3 v = fromPass ? pass.At(k) : table.Positions[static_cast<size_t>(k)];
    if (!MightLoseSixDecimals(v)) continue;
    // The written value exactly as a reader gets it back.
    double error = 0;
    for (const float x : {v.x, v.y, v.z}) {
      char text[kMaxFixed6Length + 1];
      char* end = FormatFixed6(x, text);
      double written = 0;
      std::from_chars(text, end, written);
      error = std::max(error, std::fabs(written - static_cast<double>(x)));
    }
    const double size = std::max({std::fabs(double{v.x}), std::fabs(double{v.y}), std::fabs(double{v.z})});
    if (!(error > 1e-3 * size)) continue;
    ++loss.Positions;
    loss.LargestRelative = std::max(loss.LargestRelative, error / size);
    loss.LargestAbsolute = std::max(loss.LargestAbsolute, error);
  }
  loss.Of = count;
  return loss;
}

namespace {

// Shortest line each record can take, line break included: "0 0" and
// "0 0 0". A count is refused when its lines could not fit in what is left,
// so no table is sized beyond what the text can fill.
constexpr int64_t kMinCornerLine = 4;
constexpr int64_t kMinVertexLine = 6;

constexpr bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// Splits the text into lines; a CR before the LF (or at the very end)
// belongs to the line break.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const size_t end = text_.find('\n', pos_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++line_;
    return true;
  }
  int64_t Line() const { return line_; }
  int64_t Remaining() const { return static_cast<int64_t>(text_.size() - pos_); }
  std::string_view Rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int64_t line_ = 0;
};

// Splits a line at blanks into at most `room` tokens; returns how many the
// line holds, counting one past `room` when there are more.
int SplitBlanks(std::string_view line, std::string_view* tokens, int room) {
  int count = 0;
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return count;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (count == room) return count + 1;
    tokens[count++] = line.substr(start, i - start);
  }
}

// A token shown in a message: short, and printable whatever the file holds.
std::string Quote(std::string_view token) {
  constexpr size_t kShown = 24;
  std::string out = "'";
  for (size_t i = 0; i < token.size() && i < kShown; ++i) {
    const unsigned char ch = static_cast<unsigned char>(token[i]);
    out += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
  }
  if (token.size() > kShown) out += "...";
  return out + "'";
}

[[noreturn]] void FailAt(int64_t line, std::string what) { FailInMeshFile(line, -1, std::move(what)); }

template <typename Int>
Int ParseInteger(std::string_view token, int64_t line) {
  Int value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) FailAt(line, Quote(token) + " does not fit a 32-bit integer");
  if (ec != std::errc() || end != token.data() + token.size()) FailAt(line, Quote(token) + " is not an integer");
  return value;
}

float ParseCoordinate(std::string_view token, int64_t line) {
  float value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) FailAt(line, Quote(token) + " does not fit a 32-bit float");
  if (ec != std::errc() || end != token.data() + token.size()) FailAt(line, Quote(token) + " is not a number");
  return value;
}

// A count line: one non-negative integer no larger than `limit`.
int64_t ParseCount(LineReader& reader, const char* name, int64_t limit, const char* why) {
  std::string_view line;
  if (!reader.Next(line))
    FailAt(reader.Line() + 1, std::string("expected the ") + name + ", found the end of the file");
  std::string_view token;
  if (SplitBlanks(line, &token, 1) != 1)
    FailAt(reader.Line(), std::string("expected the ") + name + " alone on its line");
  // Wider than 32 bits so that a large count is named as too large, not as
  // unreadable.
  const int64_t count = ParseInteger<int64_t>(token, reader.Line());
  if (count < 0) FailAt(reader.Line(), std::string("the ") + name + " " + std::to_string(count) + " is negative");
  if (count > limit) {
    FailAt(reader.Line(), std::string("the ") + name + " " + std::to_string(count) + " exceeds " +
                              std::to_string(limit) + " (" + why + ")");
  }
  return count;
}

void ParseMeshFile(std::string_view text, CornerTable& table) {
  LineReader reader(text);
  const int64_t triangles = ParseCount(reader, "triangle count", kMaxTriangles, "32-bit corner numbers");
  const int64_t corners = 3 * triangles;
  if (corners > reader.Remaining() / kMinCornerLine) {
    FailAt(1, std::to_string(triangles) + " triangles need " + std::to_string(corners) +
                  " corner lines, more than the rest of the file holds");
  }
  table.Vertices.resize(static_cast<size_t>(corners));
  table.Opposites.resize(static_cast<size_t>(corners));
  std::string_view line;
  std::string_view tokens[3];
  for (int64_t c = 0; c < corners; ++c) {
    if (!reader.Next(line))
      FailAt(reader.Line() + 1, "expected corner " + std::to_string(c) + ", found the end of the file");
    if (SplitBlanks(line, tokens, 2) != 2) {
      FailAt(reader.Line(), "expected two integers, vertex and opposite, for corner " + std::to_string(c));
    }
    table.Vertices[static_cast<size_t>(c)] = ParseInteger<int32_t>(tokens[0], reader.Line());
    table.Opposites[static_cast<size_t>(c)] = ParseInteger<int32_t>(tokens[1], reader.Line());
  }

  const int64_t countLine = reader.Line() + 1;
  const int64_t vertexCount = ParseCount(reader, "vertex count", INT32_MAX, "32-bit vertex numbers");
  if (vertexCount > (reader.Remaining() + 1) / kMinVertexLine) {
    FailAt(countLine,
           std::to_string(vertexCount) + " vertices need as many lines, more than the rest of the file holds");
  }
  table.Positions.resize(static_cast<size_t>(vertexCount));
  for (Point3& p : table.Positions) {
    if (!reader.Next(line)) FailAt(reader.Line() + 1, "expected a vertex, found the end of the file");
    if (SplitBlanks(line, tokens, 3) != 3) FailAt(reader.Line(), "expected three numbers, x y z");
    p.x = ParseCoordinate(tokens[0], reader.Line());
    p.y = ParseCoordinate(tokens[1], reader.Line());
    p.z = ParseCoordinate(tokens[2], reader.Line());
  }
  const std::string_view rest = reader.Rest();
  for (size_t i = 0; i < rest.size(); ++i) {
    const char ch = rest[i];
    if (IsBlank(ch) || ch == '\r' || ch == '\n') continue;
    int64_t at = reader.Line() + 1;
    for (size_t j = 0; j < i; ++j) at += rest[j] == '\n' ? 1 : 0;
    FailAt(at, "unexpected text after the last vertex");
  }
}

}  // namespace

Status ReadMeshFile(std::string_view text, CornerTable& table) {
  table = CornerTable{};
  const Status status = Guarded([&] { ParseMeshFile(text, table); });
  if (!status.Ok()) table = CornerTable{};
  return status;
}

}  // namespace tavrelon
