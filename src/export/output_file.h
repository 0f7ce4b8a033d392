// What every writer shares: one output file written through a bounded buffer,
// and the few ways a record's values are spelled.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/files.h"
#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Collects records in one bounded buffer and hands it to the file when full;
// every write and the close are checked (a Failure). The file is written
// under a temporary name and replaces the target only at Close, whole: on
// any failure the target stays as it was.
class OutputFile {
 public:
  // Room for the longest record Room() hands out.
  static constexpr size_t kRecordRoom = 128;

  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // At least kRecordRoom bytes to fill, then Commit the end of what was filled.
  char* Room() {
    if (buffer_.size() - used_ < kRecordRoom) Flush();
    return buffer_.data() + used_;
  }
  void Commit(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
  void Append(std::string_view bytes);
  void Close();

 private:
  void Flush();

  std::string path_;
  OutputSet set_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

// The shortest text that reads back to the same float.
inline char* FormatFloat(float value, char* out) { return std::to_chars(out, out + 32, value).ptr; }
inline char* FormatInt(int64_t value, char* out) { return std::to_chars(out, out + 24, value).ptr; }

inline char* FormatPoint(const Point3& p, char* out) {
  out = FormatFloat(p.x, out);
  *out++ = ' ';
  out = FormatFloat(p.y, out);
  *out++ = ' ';
  return FormatFloat(p.z, out);
}

// Little endian whatever the machine's order.
inline char* PutLittle32(uint32_t value, char* out) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}
inline char* PutFloat32(float value, char* out) { return PutLittle32(std::bit_cast<uint32_t>(value), out); }

}  // namespace tavrelon
