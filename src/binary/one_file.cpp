// The one-file form (.tvr, docs/binary-format.md): the binary form's three
// files whole, one after the other, behind a 6-byte header. Each keeps its
// own header, checksum and set identifier, so the frame adds only sizes,
// and every byte of the file is checked: the header by its magic and
// version, a wrong size by the file it misplaces.
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "binary/binary.h"
#include "binary/container.h"
#include "io/files.h"

namespace tavrelon {

namespace {

constexpr uint8_t kMagic[4] = {'T', 'V', 'R', 'M'};
constexpr uint8_t kMajor = 1;
// Unpack refuses another major version, but a different minor one is accepted and shows up just in
// the message about the major.
constexpr uint8_t kMinor = 0;
constexpr size_t kHeaderSize = 6;

// The files in the frame's order, that of the set identifier.
constexpr const char* kFileNames[3] = {binary::kClersName, binary::kHandlesName, binary::kVerticesName};

// Where each file starts in the .tvr, for a failure found inside it.
struct Layout {
  size_t Starts[3] = {};
};

Status Broken(const std::string& path, size_t offset, std::string reason) {
  return StatusAt(ErrorCode::InvalidFile, path, static_cast<int64_t>(offset), std::move(reason));
}

// Splits the frame into its three files and records where they start, without looking inside them.
// On a failure, bytes keeps the files copied before it.
Status Unpack(std::span<const uint8_t> file, BinaryEncodingBytes& bytes, const std::string& path, Layout& layout) {
  bytes = BinaryEncodingBytes{};
  // The magic comes before the header's length, so three bytes of anything are called a bad magic,
  // while a right magic with one byte after it is a truncated header.
  if (file.size() < 4 || std::memcmp(file.data(), kMagic, 4) != 0) {
    return Broken(path, 0, "not a .tvr file (bad magic)");
  }
  if (file.size() < kHeaderSize) return Broken(path, file.size(), "truncated header");
  if (file[4] != kMajor) {
    return Broken(path, 4, "unsupported .tvr version " + std::to_string(file[4]) + "." + std::to_string(file[5]));
  }
  std::vector<uint8_t>* into[3] = {&bytes.Clers, &bytes.Handles, &bytes.Vertices};
  size_t p = kHeaderSize;
  for (int i = 0; i < 3; ++i) {
    const size_t at = p;
    uint64_t size = 0;
    if (!binary::GetVarint(file.data(), file.size(), p, size)) {
      return Broken(path, at, std::string("truncated size of the ") + kFileNames[i] + " section");
    }
    // Compared with what is left, because p + size could wrap for a huge size. Past this check the
    // casts to size_t lose nothing.
    if (size > file.size() - p) {
      return Broken(path, at,
                    std::string(kFileNames[i]) + " section size " + std::to_string(size) + " exceeds the " +
                        std::to_string(file.size() - p) + " bytes left");
    }
    // With one-byte sizes and files of 100, 20 and 50 bytes, the starts are 7, 108 and 129, and
    // the .tvr ends at 179.
    layout.Starts[i] = p;
    into[i]->assign(file.begin() + static_cast<std::ptrdiff_t>(p),
                    file.begin() + static_cast<std::ptrdiff_t>(p + static_cast<size_t>(size)));
    p += static_cast<size_t>(size);
  }
  if (p != file.size()) return Broken(path, p, std::to_string(file.size() - p) + " bytes after the last section");
  return Status{};
}

// A failure of one of the inner files, said of the .tvr: its path, the
// offset in it, and the inner file in the reason.
Status InTvr(Status status, const std::string& path, const Layout& layout) {
  // This failure is about the files not matching one another, so it gets no section name and its
  // offset is left as it is.
  if (status.Code == ErrorCode::DifferentEncodings) {
    status.Path = path;
    status.Reason = "the .tvr file's sections were not written together";
    return status;
  }
  if (status.Code != ErrorCode::InvalidFile) return status;
  for (int i = 0; i < 3; ++i) {
    if (FileNameOf(status) != kFileNames[i]) continue;
    // A negative offset means no position and must stay so. Offset 12 in a file that starts at 108
    // becomes 120.
    if (status.Offset >= 0) status.Offset += static_cast<int64_t>(layout.Starts[i]);
    status.Reason = std::string(kFileNames[i]) + " section: " + status.Reason;
    status.Path = path;
  }
  return status;
}

// The common path of the decoding functions below. The unpacked copies live inside the lambda, so
// they are freed before the status is looked at; meshType may be null.
Status DecodeTvr(std::span<const uint8_t> file, const std::string& path, CornerTable& table, SurfaceParts& parts,
                 int32_t* meshType) {
  table = CornerTable{};
  parts = SurfaceParts{};
  int32_t type = -1;
  Status status = Guarded([&] {
    BinaryEncodingBytes bytes;
    Layout layout;
    if (Status unpacked = Unpack(file, bytes, path, layout); !unpacked.Ok()) return unpacked;
    return InTvr(DecodeBinaryEncoding(bytes, table, type, parts), path, layout);
  });
  // Decoding may have filled part of the outputs before it failed, so they are emptied again and
  // callers see either a whole mesh or none.
  if (!status.Ok()) {
    table = CornerTable{};
    parts = SurfaceParts{};
  }
  if (meshType != nullptr) *meshType = type;
  return status;
}

}  // namespace

std::vector<uint8_t> PackEncoding(const BinaryEncodingBytes& bytes) {
  std::vector<uint8_t> file(kMagic, kMagic + 4);
  file.push_back(kMajor);
  file.push_back(kMinor);
  // This order must stay that of kFileNames and of the into array in Unpack: the frame holds no
  // names, so a swap would hand the files to the wrong readers.
  for (const std::vector<uint8_t>* part : {&bytes.Clers, &bytes.Handles, &bytes.Vertices}) {
    binary::PutVarint(file, part->size());
    file.insert(file.end(), part->begin(), part->end());
  }
  return file;
}

// Checks the frame alone; a damaged inner file is found later, when it is decoded. Failures carry
// an empty path.
Status UnpackEncoding(std::span<const uint8_t> file, BinaryEncodingBytes& bytes) {
  Layout layout;
  return Guarded([&] { return Unpack(file, bytes, {}, layout); });
}

Status WriteEncodingFile(const BinaryEncodingBytes& bytes, const std::string& path) {
  return Guarded([&] {
    const std::vector<uint8_t> file = PackEncoding(bytes);
    OutputSet set;
    std::string reason;
    const int fd = set.Create(path, reason);
    if (fd < 0) return StatusAt(ErrorCode::WriteFailed, path, -1, std::move(reason));
    const bool written = WriteAll(fd, file.data(), file.size());
    // Saved at once, since close may overwrite errno. The close comes first in the condition so
    // that the descriptor is released after a failed write too, and the write's error is the one
    // reported.
    const int error = errno;
    if (close(fd) != 0 || !written) {
      return StatusAt(ErrorCode::WriteFailed, path, -1, std::strerror(!written ? error : errno));
    }
    // Reached just when the write and the close have both succeeded; the earlier returns leave the
    // set uncommitted.
    return set.CommitOrFail();
  });
}

Status DecodeFile(const std::string& path, CornerTable& table, SurfaceParts& parts, int32_t* meshType) {
  std::vector<uint8_t> file;
  // Reset before the file is opened, so that a read failure, which returns without reaching
  // DecodeTvr, leaves empty outputs and a mesh type of -1.
  table = CornerTable{};
  parts = SurfaceParts{};
  if (meshType != nullptr) *meshType = -1;
  const Status read = Guarded([&] {
    uint64_t size = 0;
    std::string reason;
    const int fd = OpenInputFile(path, size, reason);
    if (fd < 0) return StatusAt(ErrorCode::CannotOpenInput, path, -1, std::move(reason));
    const bool ok = ReadOpenedFile(fd, size, file, reason);
    close(fd);
    return ok ? Status{} : StatusAt(ErrorCode::CannotOpenInput, path, -1, std::move(reason));
  });
  if (!read.Ok()) return read;
  return DecodeTvr(file, path, table, parts, meshType);
}

// The parts are still decoded in full, then dropped.
Status DecodeFile(const std::string& path, CornerTable& table, int32_t* meshType) {
  SurfaceParts parts;
  return DecodeFile(path, table, parts, meshType);
}

Status DecodeBuffer(std::span<const uint8_t> file, CornerTable& table, SurfaceParts& parts, int32_t* meshType) {
  return DecodeTvr(file, {}, table, parts, meshType);
}

Status DecodeBuffer(std::span<const uint8_t> file, CornerTable& table, int32_t* meshType) {
  SurfaceParts parts;
  return DecodeTvr(file, {}, table, parts, meshType);
}

// Looks at the first four bytes and no further, so true does not promise a supported version or a
// whole file. A file that can't be opened or is shorter gives false.
bool LooksEncodingFile(const std::string& path) {
  uint64_t size = 0;
  std::string reason;
  const int fd = OpenInputFile(path, size, reason);
  if (fd < 0) return false;
  uint8_t magic[4] = {};
  const bool tvr = read(fd, magic, 4) == 4 && std::memcmp(magic, kMagic, 4) == 0;
  close(fd);
  return tvr;
}

}  // namespace tavrelon
