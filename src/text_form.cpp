// The text form of an encoding: clers.txt, vertices.txt and handles.txt.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "decoder.h"
#include "text_stream.h"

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

void ReadVertices(TextStream& in, std::vector<Point3>& positions) {
  // Values come in blocks; a point may straddle two. A value mostly takes at
  // least two bytes of the file, so a small file gets a small block (the
  // size changes only how often the loop turns).
  const size_t blockSize = static_cast<size_t>(
      std::clamp<uint64_t>(in.SizeHint() / 2 + 3, uint64_t{3} << 10, uint64_t{3} << 18));
  std::vector<float> block(blockSize);
  float point[3];
  size_t have = 0;
  for (;;) {
    const size_t stored = in.ReadFloats(block.data(), blockSize);
    for (size_t i = 0; i < stored; ++i) {
      point[have++] = block[i];
      if (have == 3) {
        positions.push_back(Point3{point[0], point[1], point[2]});
        have = 0;
      }
    }
    // Fewer than asked: a read stored nothing, and reading ends there.
    if (stored < blockSize) break;
  }
  // Growth leaves up to half the list unused, for the whole run. (This list
  // grows rather than being sized from the file: a short-number file would
  // reserve several times what it needs, and where memory runs out is seen.)
  positions.shrink_to_fit();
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
void ReadClers(TextStream& in, EncodedMesh& mesh) {
  // The seed triangle and the prefix name vertex ids 0 to max(FanSize, 2).
  const int64_t needed = std::max<int64_t>(mesh.FanSize, 2) + 1;
  const int64_t points = static_cast<int64_t>(mesh.Positions.size());
  if (needed > points) throw DecodeFailure{ErrorCode::NotEnoughVertices, needed, points};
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
    if (in.ReadChar(ch) != ReadResult::Stored || in.ReadChar(ch) != ReadResult::Stored) break;
  }
}

Status ReadOpened(Inputs& in, EncodedMesh& mesh, const RunOptions& options) {
  mesh = EncodedMesh{};
  mesh.MeshType = -1;
  in.Vertices.AllowSecondThread(options.UseSecondThread);
  try {
    ReadVertices(in.Vertices, mesh.Positions);
    ReadHandles(in.Handles, mesh.Handles);
    mesh.MeshType = ReadMeshType(in.Clers);
    if (mesh.MeshType < 0) return Status::Of(ErrorCode::UnsupportedMeshType);
    in.Clers.ReadInt(mesh.FanSize);
    ReadClers(in.Clers, mesh);
  } catch (const DecodeFailure& failure) {
    return StatusOf(failure);
  } catch (const std::bad_alloc&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  } catch (const std::length_error&) {
    return Status::Of(ErrorCode::NotEnoughMemory);
  }
  return Status{};
}

}  // namespace

Status ReadEncodedMesh(const std::string& dir, EncodedMesh& mesh, const RunOptions& options) {
  mesh = EncodedMesh{};
  mesh.MeshType = -1;
  Inputs in;
  const struct {
    TextStream& stream;
    const char* name;
    ErrorCode failure;
  } files[] = {{in.Clers, "clers.txt", ErrorCode::CannotOpenClers},
               {in.Vertices, "vertices.txt", ErrorCode::CannotOpenVertices},
               {in.Handles, "handles.txt", ErrorCode::CannotOpenHandles}};
  for (const auto& file : files) {
    std::string path = dir;
    path += kPathSeparator;
    path += file.name;
    errno = 0;
    if (!file.stream.Open(path)) {
      Status status = Status::Of(file.failure);
      status.Reason = std::strerror(errno != 0 ? errno : ENOENT);
      status.Path = std::move(path);
      return status;
    }
  }
  return ReadOpened(in, mesh, options);
}

Status ReadEncodedMeshTexts(std::string_view clers, std::string_view vertices, std::string_view handles,
                            EncodedMesh& mesh, const RunOptions& options) {
  Inputs in;
  in.Clers.OpenMemory(clers);
  in.Vertices.OpenMemory(vertices);
  in.Handles.OpenMemory(handles);
  return ReadOpened(in, mesh, options);
}

}  // namespace tavrelon
