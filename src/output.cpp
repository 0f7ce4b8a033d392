#include "output.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "format.h"

namespace tavrelon {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
// Room for the longest line: three coordinates with their blanks.
constexpr size_t kLineRoom = 3 * (kMaxFixed6Length + 1) + 1;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Formats lines into one bounded buffer and hands it to the file when full.
class MeshWriter {
 public:
  explicit MeshWriter(std::FILE* file) : file_(file), buffer_(kBufferSize) {}

  char* Room() {
    if (kBufferSize - used_ < kLineRoom) Flush();
    return buffer_.data() + used_;
  }
  void Commit(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
  void Flush() {
    if (used_ == 0) return;
    if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
      throw DecodeError("Error writing to the file\n");
    }
    used_ = 0;
  }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace

void WriteMeshFile(const DecoderState& state, const std::string& path) {
  const int64_t triangles = static_cast<int64_t>(state.ClersList.size()) + 1;
  const int64_t vertices = static_cast<int64_t>(state.InputVertices.size());
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w+b"));
  if (!file) throw DecodeError("Can not open output file\n");
  // Our buffer is the only one, so every write reaches the system and its
  // result is the one checked.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  MeshWriter writer(file.get());

  char* p = writer.Room();
  p = FormatInt(static_cast<int32_t>(triangles), p);
  *p++ = '\n';
  writer.Commit(p);
  const int32_t* vertex = state.VertexTable.data();
  const int32_t* opposite = state.OppositeTable.data();
  for (int64_t c = 0; c < 3 * triangles; ++c) {
    p = writer.Room();
    p = FormatInt(vertex[c], p);
    *p++ = ' ';
    p = FormatInt(opposite[c], p);
    *p++ = '\n';
    writer.Commit(p);
  }
  p = writer.Room();
  p = FormatInt(static_cast<int32_t>(vertices), p);
  *p++ = '\n';
  writer.Commit(p);
  for (const Point3& v : state.OutputVertices) {
    p = writer.Room();
    p = FormatFixed6(v.x, p);
    *p++ = ' ';
    p = FormatFixed6(v.y, p);
    *p++ = ' ';
    p = FormatFixed6(v.z, p);
    *p++ = '\n';
    writer.Commit(p);
  }
  writer.Flush();
}

}  // namespace tavrelon
