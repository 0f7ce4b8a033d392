// The binary form's three files on disk and in memory, behind the public
// header: reading them into an EncodedMesh or straight into a CornerTable,
// and writing them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <sys/stat.h>

#include "binary/binary.h"
#include "binary/connectivity.h"

namespace tavrelon {

namespace {

// The position in this array is a shared index: OpenAll, ReadBytes and WriteBinaryEncoding line up
// their own arrays with it, clers first, then vertices, then handles. Reordering it means
// reordering all of them.
constexpr const char* kNames[] = {"clers.txt", "vertices.txt", "handles.txt"};

// unique_ptr calls this for non-null handles only, so a failed fopen needs no special case. The
// result of fclose is dropped here; WriteBinaryEncoding needs that result and closes by hand.
struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::string JoinPath(const std::string& dir, const char* name) { return dir + "/" + name; }

// Takes the reason from errno, so it must run before another call can change it. Callers set errno
// to 0 first; a failure that leaves it at 0 is then reported as EIO and not with the text of an
// older error.
Status SystemFailure(ErrorCode code, std::string path) {
  Status status = Status::Of(code);
  status.Reason = std::strerror(errno != 0 ? errno : EIO);
  status.Path = std::move(path);
  return status;
}

// Opens the three files in the order the text form opens them.
Status OpenAll(const std::string& dir, File (&files)[3]) {
  constexpr ErrorCode kOpenFailures[] = {ErrorCode::CannotOpenClers, ErrorCode::CannotOpenVertices,
                                         ErrorCode::CannotOpenHandles};
  for (int i = 0; i < 3; ++i) {
    const std::string path = JoinPath(dir, kNames[i]);
    errno = 0;
    files[i].reset(std::fopen(path.c_str(), "rb"));
    if (!files[i]) return SystemFailure(kOpenFailures[i], path);
  }
  return Status{};
}

// The whole file, read in 1 MiB steps into one buffer sized from the file.
bool ReadAll(std::FILE* file, std::vector<uint8_t>& bytes) {
  struct stat info;
  size_t size = 0;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    size = static_cast<size_t>(info.st_size);
  }
  // The spare byte lets the end show without growing the buffer: for a 100-byte file, 101 bytes
  // are set aside, the first fread returns 100, the next asks for one byte and gets 0. With no
  // known size the buffer starts at one byte and doubles, which a start at zero could not do.
  bytes.resize(size + 1);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(2 * bytes.size());
    const size_t want = std::min<size_t>(bytes.size() - used, size_t{1} << 20);
    const size_t got = std::fread(bytes.data() + used, 1, want, file);
    used += got;
    if (got == 0) break;
  }
  bytes.resize(used);
  // fread returns 0 both at the end and on an error; ferror tells them apart.
  return std::ferror(file) == 0;
}

// Turns a framing or decoding failure into a Status. The clers file is the starting choice, so
// InvalidClers needs no case and UnknownMeshType changes only the code. DifferentEncodings blames
// no single file, so its empty name leaves Path and Offset unset. An empty dir, as for in-memory
// bytes, gives the bare file name.
Status Invalid(const binary::BinaryFailure& failure, const std::string& dir) {
  ErrorCode code = ErrorCode::InvalidClersFile;
  const char* name = "clers.txt";
  switch (failure.status) {
    case binary::BinaryStatus::InvalidVertices: code = ErrorCode::InvalidVerticesFile; name = "vertices.txt"; break;
    case binary::BinaryStatus::InvalidHandles: code = ErrorCode::InvalidHandlesFile; name = "handles.txt"; break;
    case binary::BinaryStatus::DifferentEncodings: code = ErrorCode::DifferentEncodings; name = ""; break;
    case binary::BinaryStatus::UnknownMeshType: code = ErrorCode::UnsupportedMeshType; break;
    default: break;
  }
  Status status = Status::Of(code);
  if (*name != '\0') {
    status.Path = dir.empty() ? std::string(name) : JoinPath(dir, name);
    status.Offset = static_cast<int64_t>(failure.offset);
  }
  status.Reason = failure.reason;
  return status;
}

// Reads and checks the three files' framing (in the text form's order:
// vertices, handles, clers) and that they belong together.
struct Parsed {
  binary::BinaryVertices Vertices;
  binary::BinaryHandles Handles;
  binary::BinaryClers Clers;
};

Status Parse(const BinaryEncodingBytes& bytes, Parsed& parsed, int32_t& meshType, const std::string& dir) {
  // Stays -1 until the clers framing has been accepted. It is set before the set check, so a
  // caller learns the mesh type even when the files do not belong together.
  meshType = -1;
  if (auto f = binary::ReadBinaryVertices(bytes.Vertices, parsed.Vertices)) return Invalid(f, dir);
  if (auto f = binary::ReadBinaryHandles(bytes.Handles, parsed.Handles)) return Invalid(f, dir);
  if (auto f = binary::ReadBinaryClers(bytes.Clers, parsed.Clers)) return Invalid(f, dir);
  meshType = parsed.Clers.MeshType;
  if (auto f = binary::CheckSameEncoding(parsed.Vertices, parsed.Handles, parsed.Clers)) return Invalid(f, dir);
  return Status{};
}

// Runs connectivity first, then positions, then placement; each stage uses what the one before
// left in run. Exceptions pass through uncaught, so both callers run it inside Guarded. table is
// assigned only at the end, so after a failure it stays the empty one the callers put there.
Status DecodeParsed(const Parsed& parsed, CornerTable& table, const std::string& dir,
                    DeferredVertexPass* deferred = nullptr) {
  binary::ConnectivityRun run;
  const binary::BinaryClers& clers = parsed.Clers;
  binary::PrepareDecode(run, clers.MeshType, clers.FanSize, binary::SymbolCount(clers), parsed.Handles.Handles,
                        parsed.Vertices.Count);
  {
    // The coder's border model goes before the positions come.
    binary::ClersDecoder source = binary::MakeClersSource(clers, binary::TableTriangles(run));
    binary::RunDecode(run, source);
    if (!source.Finished()) {
      return Invalid(binary::BinaryFailure{binary::BinaryStatus::InvalidClers, clers.CodedOffset,
                                           "the coded symbols do not decode to their stated count"},
                     dir);
    }
  }
  // Positions are predicted from the decoded connectivity, then placed as
  // the text form's are.
  std::vector<Point3> positions(static_cast<size_t>(parsed.Vertices.Count));
  if (auto f = binary::DecodeBinaryPositions(parsed.Vertices, run.Table.Vertices.data(), run.Table.Opposites.data(),
                                             binary::TableTriangles(run), positions.data())) {
    return Invalid(f, dir);
  }
  if (deferred != nullptr && run.Context.MeshType == MANIFOLD) {
    // A closed mesh's pass places each vertex id once: only memory could
    // fail it, and that is taken now.
    run.Context.HandleList = {};
    deferred->Hold(std::move(run.Context), std::move(positions));
  } else {
    // The allocation comes first because PlaceSeedVertices writes through the Positions pointer
    // taken from the table. A mesh that is not MANIFOLD is placed here even when deferred was
    // given.
    AllocateVertexTables(run.Context, run.Table, parsed.Vertices.Count);
    PlaceSeedVertices(run.Context, positions, run.Table.Positions.data());
  }
  table = std::move(run.Table);
  return Status{};
}

Status ReadBytes(const std::string& dir, BinaryEncodingBytes& bytes) {
  File files[3];
  if (Status status = OpenAll(dir, files); !status.Ok()) return status;
  std::vector<uint8_t>* into[] = {&bytes.Clers, &bytes.Vertices, &bytes.Handles};
  constexpr ErrorCode kInvalid[] = {ErrorCode::InvalidClersFile, ErrorCode::InvalidVerticesFile,
                                    ErrorCode::InvalidHandlesFile};
  // Read in the order the files are decoded.
  for (int i : {1, 2, 0}) {
    errno = 0;
    if (!ReadAll(files[i].get(), *into[i])) return SystemFailure(kInvalid[i], JoinPath(dir, kNames[i]));
  }
  return Status{};
}

}  // namespace

Status DecodeBinaryEncoding(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType) {
  table = CornerTable{};
  return Guarded([&] {
    Parsed parsed;
    if (Status status = Parse(bytes, parsed, meshType, ""); !status.Ok()) return status;
    return DecodeParsed(parsed, table, "");
  });
}

namespace {

Status DecodeDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, DeferredVertexPass* deferred) {
  table = CornerTable{};
  // Needed here as well as in Parse, since ReadBytes can fail before Parse is reached.
  meshType = -1;
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = ReadBytes(dir, bytes); !status.Ok()) return status;
    Parsed parsed;
    if (Status status = Parse(bytes, parsed, meshType, dir); !status.Ok()) return status;
    return DecodeParsed(parsed, table, dir, deferred);
  });
}

}  // namespace

Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType) {
  return DecodeDirectory(dir, table, meshType, nullptr);
}

Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType,
                             DeferredVertexPass& deferred) {
  const Status status = DecodeDirectory(dir, table, meshType, &deferred);
  // A failed decode leaves no half-filled pass behind. On success deferred is filled only for a
  // MANIFOLD mesh; otherwise it stays as the caller passed it.
  if (!status.Ok()) deferred = DeferredVertexPass{};
  return status;
}

Status ReadBinaryEncodedMesh(const std::string& dir, EncodedMesh& mesh) {
  mesh = EncodedMesh{};
  return Guarded([&] {
    BinaryEncodingBytes bytes;
    if (Status status = ReadBytes(dir, bytes); !status.Ok()) return status;
    if (auto f = binary::ReadBinary(bytes.Vertices, bytes.Handles, bytes.Clers, mesh)) {
      // ReadBinary fills the mesh as it goes, so a failure can leave parts of it set.
      mesh = EncodedMesh{};
      if (f.status != binary::BinaryStatus::NotDecodable) return Invalid(f, dir);
      // A set that is well formed but does not decode: the decode says why.
      Status status = Status::Of(ErrorCode::InvalidConnectivity);
      status.Reason = f.reason;
      return status;
    }
    return Status{};
  });
}

Status EncodeBinary(const EncodedMesh& mesh, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                    double* maxError) {
  return Guarded([&] {
    const binary::BinaryInput input = binary::InputOf(mesh, options.QuantizeBits, options.UseSecondThread);
    binary::BinaryFiles files;
    std::string error;
    if (!binary::WriteBinary(input, files, error, maxError)) {
      Status status = Status::Of(ErrorCode::InvalidConnectivity);
      status.Reason = error;
      return status;
    }
    // The result is built in a local set and moved out only on success, so an encode that
    // WriteBinary refuses leaves the caller's bytes as they were.
    bytes.Clers = std::move(files.Clers);
    bytes.Handles = std::move(files.Handles);
    bytes.Vertices = std::move(files.Vertices);
    return Status{};
  });
}

Status WriteBinaryEncoding(const BinaryEncodingBytes& bytes, const std::string& dir) {
  const std::vector<uint8_t>* from[] = {&bytes.Clers, &bytes.Vertices, &bytes.Handles};
  // Each file is written whole under a temporary name first, so a failure
  // leaves the directory's earlier set untouched.
  Status status;
  for (int i = 0; i < 3 && status.Ok(); ++i) {
    const std::string path = JoinPath(dir, ".tmp-") + kNames[i];
    errno = 0;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
      status = SystemFailure(ErrorCode::WriteFailed, path);
      break;
    }
    const auto& data = *from[i];
    for (size_t done = 0; done < data.size() && status.Ok();) {
      const size_t step = std::min<size_t>(data.size() - done, size_t{1} << 20);
      if (std::fwrite(data.data() + done, 1, step, file.get()) != step) status = SystemFailure(ErrorCode::WriteFailed, path);
      done += step;
    }
    errno = 0;
    // Closing can still write buffered data, so a full disk may show only here. release() gives up
    // the handle so that Closer does not close it a second time. An earlier write failure is kept
    // as the status.
    if (std::fclose(file.release()) != 0 && status.Ok()) status = SystemFailure(ErrorCode::WriteFailed, path);
  }
  // Runs after failures too. Renames happen only while the status is Ok; the remove clears
  // whatever temporary is left and, after a successful rename, finds nothing, so its result is
  // ignored.
  for (int i = 0; i < 3; ++i) {
    const std::string temporary = JoinPath(dir, ".tmp-") + kNames[i];
    if (status.Ok()) {
      errno = 0;
      if (std::rename(temporary.c_str(), JoinPath(dir, kNames[i]).c_str()) != 0) {
        status = SystemFailure(ErrorCode::WriteFailed, JoinPath(dir, kNames[i]));
      }
    }
    std::remove(temporary.c_str());
  }
  return status;
}

// Looks at the first three bytes of clers.txt only; kind, version and checksum are left to the
// readers. A file that is missing or shorter than three bytes gives false.
bool LooksBinary(const std::string& dir) {
  File file(std::fopen(JoinPath(dir, "clers.txt").c_str(), "rb"));
  char magic[3] = {};
  return file && std::fread(magic, 1, 3, file.get()) == 3 && std::memcmp(magic, "TVR", 3) == 0;
}

}  // namespace tavrelon
