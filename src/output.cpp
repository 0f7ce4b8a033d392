#include "output.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "format.h"

namespace tavrelon {

namespace {

// The file is formatted in chunks of whole lines, each into its own buffer of
// a small ring: one core formats the next chunks while the other writes the
// finished ones in order (and formats too when nothing is ready to write).
constexpr int64_t kCornersPerChunk = 32768;
constexpr int64_t kVerticesPerChunk = 8192;
constexpr size_t kCornerLineRoom = 2 * 11 + 2;
constexpr size_t kVertexLineRoom = 3 * (kMaxFixed6Length + 1);
constexpr int64_t kSlots = 4;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Which lines each chunk holds, and their text.
class MeshText {
 public:
  explicit MeshText(const DecoderState& state)
      : state_(state),
        triangles_(static_cast<int64_t>(state.ClersList.size()) + 1),
        cornerChunks_((3 * triangles_ + kCornersPerChunk - 1) / kCornersPerChunk),
        vertexChunks_(std::max<int64_t>(
            1, (static_cast<int64_t>(state.OutputVertices.size()) + kVerticesPerChunk - 1) / kVerticesPerChunk)) {}

  int64_t Chunks() const { return cornerChunks_ + vertexChunks_; }

  // Room for the largest chunk of this mesh: a small mesh needs far less
  // than a full chunk, and zeroing megabytes would dominate its run. The 12
  // bytes are for the triangle or vertex count line a chunk may start with.
  size_t ChunkRoom() const {
    const int64_t corners = std::min(kCornersPerChunk, 3 * triangles_);
    const int64_t vertices = std::min(kVerticesPerChunk, static_cast<int64_t>(state_.OutputVertices.size()));
    return std::max(static_cast<size_t>(corners) * kCornerLineRoom, static_cast<size_t>(vertices) * kVertexLineRoom) +
           12;
  }

  // Formats chunk k into out (ChunkRoom() bytes); returns its length.
  size_t Format(int64_t k, char* out) const {
    char* p = out;
    if (k < cornerChunks_) {
      if (k == 0) {
        p = FormatInt(static_cast<int32_t>(triangles_), p);
        *p++ = '\n';
      }
      const int32_t* vertex = state_.VertexTable.data();
      const int32_t* opposite = state_.OppositeTable.data();
      const int64_t end = std::min((k + 1) * kCornersPerChunk, 3 * triangles_);
      for (int64_t c = k * kCornersPerChunk; c < end; ++c) {
        p = FormatInt(vertex[c], p);
        *p++ = ' ';
        p = FormatInt(opposite[c], p);
        *p++ = '\n';
      }
    } else {
      k -= cornerChunks_;
      if (k == 0) {
        p = FormatInt(static_cast<int32_t>(state_.InputVertices.size()), p);
        *p++ = '\n';
      }
      const Point3* v = state_.OutputVertices.data();
      const int64_t end = std::min((k + 1) * kVerticesPerChunk, static_cast<int64_t>(state_.OutputVertices.size()));
      for (int64_t i = k * kVerticesPerChunk; i < end; ++i) {
        p = FormatFixed6(v[i].x, p);
        *p++ = ' ';
        p = FormatFixed6(v[i].y, p);
        *p++ = ' ';
        p = FormatFixed6(v[i].z, p);
        *p++ = '\n';
      }
    }
    return static_cast<size_t>(p - out);
  }

 private:
  const DecoderState& state_;
  const int64_t triangles_;
  const int64_t cornerChunks_;
  const int64_t vertexChunks_;
};

// Chunk k lives in slot k % kSlots from its claim until it is written.
class ChunkRing {
 public:
  explicit ChunkRing(const MeshText& text) : text_(text), total_(text.Chunks()), room_(text.ChunkRoom()) {
    // One block for the ring: on a big mesh big enough for huge pages, so
    // few faults.
    ring_.resize(kSlots * room_);
    std::fill(ready_, ready_ + kSlots, -1);
  }

  // The helper core: formats chunks until none is left or the run stops.
  void FormatLoop() {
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
  // one to write is not ready. Throws when a write fails.
  void WriteAll(std::FILE* file) {
    std::unique_lock lock(mutex_);
    while (written_ < total_) {
      const int64_t slot = written_ % kSlots;
      int64_t k;
      if (ready_[slot] == written_) {
        lock.unlock();
        const bool ok = std::fwrite(Slot(slot), 1, length_[slot], file) == length_[slot];
        lock.lock();
        if (!ok) throw DecodeError("Error writing to the file\n");
        ready_[slot] = -1;
        ++written_;
        changed_.notify_all();
      } else if (Claim(k)) {
        FormatClaimed(k, lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  char* Slot(int64_t slot) { return ring_.data() + static_cast<size_t>(slot) * room_; }

  bool Claim(int64_t& k) {
    if (next_ >= total_ || next_ >= written_ + kSlots) return false;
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
  const size_t room_;
  std::vector<char> ring_;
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

void WriteMeshFile(const DecoderState& state, const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w+b"));
  if (!file) throw DecodeError("Can not open output file\n");
  // Our buffers are the only ones, so every write reaches the system and its
  // result is the one checked.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const MeshText text(state);
  ChunkRing ring(text);
  Helper helper(ring);
  ring.WriteAll(file.get());
}

}  // namespace tavrelon
