/*
 * Turns a mesh file into a triangle mesh, and on request into its binary encoding, choosing the
 * reader by the path's extension. LoadMeshFile and its helpers report trouble by throwing; the
 * functions that return a Status wrap them in Guarded. EncodeMeshFileBinary chains import,
 * closing, encoding and binary coding, each step using the result of the one before.
 */
#include "encoder/import.h"

#include "encoder/round_trip.h"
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

std::string ExtensionOf(const std::string& path) {
  // Searching for the dot and slash together keeps a dot in a directory name from counting:
  // "a.b/mesh" stops at the slash and gives an empty result, while "a/mesh.v2.OBJ" gives "obj".
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return {};
  std::string ext = path.substr(dot + 1);
  // The unsigned char parameter matters because tolower is undefined for negative values other
  // than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

MeshParser ParserFor(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  if (ext == "obj") return &ParseObj;
  if (ext == "off") return &ParseOff;
  if (ext == "ply") return &ParsePly;
  if (ext == "stl") return &ParseStl;
  return nullptr;
}

namespace {

bool IsGltf(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  return ext == "gltf" || ext == "glb";
}

#ifndef TAVRELON_HAVE_GLTF
[[noreturn]] void FailNoGltf() {
  Fail(ErrorCode::InvalidArgument,
       "this build of Tavrelon has no glTF reader (tinygltf was not found when it was built); install "
       "libtinygltf-dev and nlohmann-json3-dev and build again, or convert the file to .obj or .ply");
}
#endif

}  // namespace

ImportedMesh LoadMeshFile(const std::string& path) {
  if (IsGltf(path)) {
#ifdef TAVRELON_HAVE_GLTF
    const size_t slash = path.find_last_of('/');
    // "models/a.gltf" gives "models", "/a.gltf" gives "/" and a bare "a.gltf" gives ".".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ParseGltf(ReadMeshBytes(path), &directory);
#else
    FailNoGltf();
#endif
  }
  // The type is settled before the file is read, so an unknown extension fails without opening it.
  const MeshParser reader = ParserFor(path);
  if (reader == nullptr) {
    Fail(ErrorCode::InvalidArgument,
         "unknown file type; tavrelon-encode reads .obj, .off, .ply, .stl, .gltf and .glb files (named so, in any "
         "case)");
  }
  return reader(ReadMeshBytes(path));
}

#ifndef TAVRELON_HAVE_GLTF
Status ReadGltf(std::string_view, ImportedMesh&) {
  return Guarded([] { FailNoGltf(); });
}
#endif

Status ImportMeshFile(const std::string& path, ImportedMesh& mesh) {
  return Guarded([&] { mesh = LoadMeshFile(path); });
}

Status EncodeMeshFileBinary(const std::string& path, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                            const BuildOptions& build) {
  ImportedMesh file;
  ClosedMesh mesh;
  Encoding encoded;
  // Once a step fails, the later ones are skipped and its status is returned.
  Status status = ImportMeshFile(path, file);
  if (status.Ok()) status = BuildClosedMesh(file.Soup, mesh, build);
  if (status.Ok()) status = EncodeMesh(mesh, encoded);
  if (status.Ok()) status = EncodeBinary(encoded, bytes, options);
  // A file's normals, texture coordinates and colours go with its mesh.
  if (status.Ok() && !file.Attributes.empty()) {
    // Runs last because it works on the finished bytes, and needs the soup, closed mesh and
    // encoding together to relate file corners and vertices to encoded ones.
    status = CarryAttributes(file.Soup, file.Attributes, IdsOfSoupCorners(mesh, encoded, file.Soup.Corners.size()),
                             SourceOfIds(mesh, encoded.VertexOrder), bytes);
  }
  return status;
}

}  // namespace tavrelon
