// OBJ, binary PLY and OFF. Text formats carry each coordinate in the
// shortest form that reads back to the same float.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "decoded_mesh.h"

namespace tavrelon {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
// Room for the longest record: a letter and three shortest floats.
constexpr size_t kRecordRoom = 128;

std::string SystemReason() { return errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string(); }

// Collects records in one bounded buffer and hands it to the file when full;
// every write and the close are checked, and a file that failed is removed.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path), buffer_(kBufferSize) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw ExportError("cannot create the file" + SystemReason());
    // Our buffer is the only one, so every write reaches the system and its
    // result is the one checked.
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~OutputFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
      RemoveHalfWritten();
    }
  }

  char* Room() {
    if (kBufferSize - used_ < kRecordRoom) Flush();
    return buffer_.data() + used_;
  }
  void Commit(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
  void Append(std::string_view text) {
    for (size_t done = 0; done < text.size();) {
      const size_t room = kBufferSize - used_;
      if (room == 0) Flush();
      const size_t n = std::min(text.size() - done, kBufferSize - used_);
      std::memcpy(buffer_.data() + used_, text.data() + done, n);
      used_ += n;
      done += n;
    }
  }
  void Close() {
    Flush();
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) {
      const std::string reason = SystemReason();
      RemoveHalfWritten();
      throw ExportError("error writing the file" + reason);
    }
  }

 private:
  // Only a regular file: the path may name a device such as /dev/full.
  void RemoveHalfWritten() {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path_, ec)) std::filesystem::remove(path_, ec);
  }
  void Flush() {
    if (used_ == 0) return;
    errno = 0;
    if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) throw ExportError("error writing the file" + SystemReason());
    used_ = 0;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

char* Float(float value, char* out) { return std::to_chars(out, out + 32, value).ptr; }
char* Int(int64_t value, char* out) { return std::to_chars(out, out + 24, value).ptr; }

char* Point(const Point3& p, char* out) {
  out = Float(p.x, out);
  *out++ = ' ';
  out = Float(p.y, out);
  *out++ = ' ';
  return Float(p.z, out);
}

// Face lines: `prefix`, then the three vertex numbers plus `base`.
void WriteFaces(const ExportedMesh& mesh, OutputFile& file, std::string_view prefix, int64_t base) {
  for (size_t i = 0; i + 2 < mesh.Corners.size(); i += 3) {
    char* p = file.Room();
    std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    p = Int(mesh.Corners[i] + base, p);
    *p++ = ' ';
    p = Int(mesh.Corners[i + 1] + base, p);
    *p++ = ' ';
    p = Int(mesh.Corners[i + 2] + base, p);
    *p++ = '\n';
    file.Commit(p);
  }
}

void WriteObj(const ExportedMesh& mesh, OutputFile& file) {
  for (const Point3& v : mesh.Positions) {
    char* p = file.Room();
    *p++ = 'v';
    *p++ = ' ';
    p = Point(v, p);
    *p++ = '\n';
    file.Commit(p);
  }
  WriteFaces(mesh, file, "f ", 1);
}

void WriteOff(const ExportedMesh& mesh, OutputFile& file) {
  file.Append("OFF\n" + std::to_string(mesh.Positions.size()) + " " + std::to_string(mesh.Corners.size() / 3) + " 0\n");
  for (const Point3& v : mesh.Positions) {
    char* p = Point(v, file.Room());
    *p++ = '\n';
    file.Commit(p);
  }
  WriteFaces(mesh, file, "3 ", 0);
}

// Little endian whatever the machine's order.
char* Bytes32(uint32_t value, char* out) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

void WritePly(const ExportedMesh& mesh, OutputFile& file) {
  file.Append("ply\nformat binary_little_endian 1.0\ncomment written by tavrelon-export\nelement vertex " +
              std::to_string(mesh.Positions.size()) +
              "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
              std::to_string(mesh.Corners.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n");
  for (const Point3& v : mesh.Positions) {
    char* p = file.Room();
    for (float f : {v.x, v.y, v.z}) p = Bytes32(std::bit_cast<uint32_t>(f), p);
    file.Commit(p);
  }
  for (size_t i = 0; i + 2 < mesh.Corners.size(); i += 3) {
    char* p = file.Room();
    *p++ = 3;
    for (size_t k = 0; k < 3; ++k) p = Bytes32(static_cast<uint32_t>(mesh.Corners[i + k]), p);
    file.Commit(p);
  }
}

}  // namespace

ExportFormat ExportFormatOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  std::string ext;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (ext == "obj") return ExportFormat::Obj;
  if (ext == "ply") return ExportFormat::Ply;
  if (ext == "off") return ExportFormat::Off;
  throw ExportError("the file name must end in .obj, .ply or .off");
}

void WriteExportedMesh(const ExportedMesh& mesh, const std::string& path) {
  const ExportFormat format = ExportFormatOf(path);
  OutputFile file(path);
  switch (format) {
    case ExportFormat::Obj: WriteObj(mesh, file); break;
    case ExportFormat::Ply: WritePly(mesh, file); break;
    case ExportFormat::Off: WriteOff(mesh, file); break;
  }
  file.Close();
}

}  // namespace tavrelon
