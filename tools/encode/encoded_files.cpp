/*
 * Writes an encoded mesh as three text files in one directory, then proves them by reading them
 * back. The writing half gathers short pieces of text in a buffer and hands them to the C library
 * in blocks; failures surface as EncodeError. The checking half decodes from disk, not from
 * memory, so the formatting and parsing of the numbers are tested too, and reports a mismatch as
 * text.
 */
#include "encoded_files.h"

#include <charconv>
#include <cstdio>


namespace tavrelon {

namespace {

// Collects text and writes it in large blocks.
class BlockWriter {
 public:
  explicit BlockWriter(const std::filesystem::path& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw EncodeError("cannot write " + path_.string());
    buffer_.reserve(kBlock + 128);
  }
  // Reached with the file still open only when Close was not called or its flush threw; text still
  // in the buffer is then dropped, so callers must end with Close.
  ~BlockWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Text(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBlock) Flush();
  }
  void Int(int32_t value) {
    char digits[16];
    Text(std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)));
  }
  // to_chars gives the shortest digits that read back to the same float, so 0.1f becomes "0.1" and
  // positions can be compared exactly after the round trip.
  void Float(float value) {
    char digits[32];
    Text(std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)));
  }
  void Close() {
    Flush();
    const bool failed = std::fclose(file_) != 0;
    // Cleared before the throw, or the destructor would close the file a second time.
    file_ = nullptr;
    if (failed) throw EncodeError("cannot write " + path_.string());
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      throw EncodeError("cannot write " + path_.string());
    }
    buffer_.clear();
  }
  std::filesystem::path path_;
  std::FILE* file_;
  std::string buffer_;
};

}  // namespace

void WriteEncodedFiles(const EncodedMesh& encoded, const std::filesystem::path& dir) {
  {
    BlockWriter out(dir / "clers.txt");
    out.Text(encoded.MeshType == TPATCH ? "TPATCH\n" : "MANIFOLD\n");
    out.Int(encoded.FanSize);
    out.Text("\n");
    for (char symbol : encoded.Symbols) {
      const char line[2] = {symbol, '\n'};
      out.Text(std::string_view(line, 2));
    }
    out.Close();
  }
  {
    BlockWriter out(dir / "vertices.txt");
    for (const Point3& p : encoded.Positions) {
      out.Float(p.x);
      out.Text(" ");
      out.Float(p.y);
      out.Text(" ");
      out.Float(p.z);
      out.Text("\n");
    }
    out.Close();
  }
  {
    BlockWriter out(dir / "handles.txt");
    // Testing i + 1 keeps the unsigned arithmetic from wrapping on an empty list, which leaves an
    // empty file.
    for (size_t i = 0; i + 1 < encoded.Handles.size(); i += 2) {
      out.Int(encoded.Handles[i]);
      out.Text(" ");
      out.Int(encoded.Handles[i + 1]);
      out.Text("\n");
    }
    out.Close();
  }
}

// An empty result means the files match; only then is `decoded`, which may be null, filled.
std::string CheckEncodedFiles(const ClosedMesh& mesh, int32_t seedCorner, const std::filesystem::path& dir,
                              DecodedArrays* decoded) {
  EncodedMesh encoded;
  CornerTable table;
  Status status = ReadEncodedMesh(dir.string(), encoded);
  if (status.Ok()) status = Decode(encoded, table);
  if (!status.Ok()) return "decoding the written files failed: " + Describe(status);
  if (encoded.MeshType != mesh.MeshType) return "mesh type differs";
  std::string mismatch = CompareDecoded(mesh, seedCorner, table, encoded.Positions);
  if (mismatch.empty() && decoded != nullptr) {
    decoded->MeshType = encoded.MeshType;
    decoded->Corners = std::move(table.Vertices);
    decoded->Positions = std::move(table.Positions);
  }
  return mismatch;
}

}  // namespace tavrelon
