#include "encoder/import.h"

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
  if (!ReadWholeFile(path, data, reason)) throw EncodeError("cannot open the file: " + reason);
  return data;
}

}  // namespace

MeshReader ReaderFor(const std::string& path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "obj") return &ReadObj;
  if (ext == "off") return &ReadOff;
  if (ext == "ply") return &ReadPly;
  if (ext == "stl") return &ReadStl;
  return nullptr;
}

ImportedMesh ImportMeshFile(const std::string& path) {
  const MeshReader reader = ReaderFor(path);
  if (reader == nullptr) {
    throw EncodeError(
        "unknown file type; tavrelon-encode reads .obj, .off, .ply and .stl files (named so, in any case)");
  }
  const std::string data = ReadMeshBytes(path);
  ImportedMesh mesh = reader(data);
  if (mesh.Soup.Corners.empty()) {
    throw EncodeError("no faces, only " + std::to_string(mesh.Soup.Points.size()) +
                      " vertices (a point cloud?); the encoder needs a triangle mesh");
  }
  return mesh;
}

BinaryEncodingBytes EncodeMeshFileBinary(const std::string& path, const BinaryOptions& options,
                                         const BuildOptions& build) {
  const Encoding encoded = EncodeMesh(BuildClosedMesh(ImportMeshFile(path).Soup, build));
  BinaryEncodingBytes bytes;
  const Status status = EncodeBinary(encoded, bytes, options);
  if (status.Code == ErrorCode::NotEnoughMemory) throw std::bad_alloc();
  if (!status.Ok()) throw EncodeError("the binary form's coder refuses the encoding: " + Describe(status));
  return bytes;
}

}  // namespace tavrelon
