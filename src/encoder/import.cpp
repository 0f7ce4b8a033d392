#include "encoder/import.h"

#include "failure.h"
#include "io/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tavrelon {

namespace {

std::string ReadMeshBytes(const std::string& path) {
  std::string data;
  std::string reason;
  if (!ReadWholeFile(path, data, reason)) Fail(StatusAt(ErrorCode::CannotOpenInput, path, -1, reason));
  return data;
}

}  // namespace

MeshParser ParserFor(const std::string& path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "obj") return &ParseObj;
  if (ext == "off") return &ParseOff;
  if (ext == "ply") return &ParsePly;
  if (ext == "stl") return &ParseStl;
  return nullptr;
}

ImportedMesh LoadMeshFile(const std::string& path) {
  const MeshParser reader = ParserFor(path);
  if (reader == nullptr) {
    Fail(ErrorCode::InvalidArgument,
         "unknown file type; tavrelon-encode reads .obj, .off, .ply and .stl files (named so, in any case)");
  }
  return reader(ReadMeshBytes(path));
}

Status ImportMeshFile(const std::string& path, ImportedMesh& mesh) {
  return Guarded([&] { mesh = LoadMeshFile(path); });
}

Status EncodeMeshFileBinary(const std::string& path, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                            const BuildOptions& build) {
  ImportedMesh file;
  ClosedMesh mesh;
  Encoding encoded;
  Status status = ImportMeshFile(path, file);
  if (status.Ok()) status = BuildClosedMesh(file.Soup, mesh, build);
  if (status.Ok()) status = EncodeMesh(mesh, encoded);
  if (status.Ok()) status = EncodeBinary(encoded, bytes, options);
  return status;
}

}  // namespace tavrelon
