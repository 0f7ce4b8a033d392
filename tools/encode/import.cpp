/*
 * Loads a mesh file as an indexed triangle soup. The file name alone picks the format: the
 * lower-cased extension selects a reader, and the content is not inspected to confirm it. That
 * choice comes before the file is opened, so an unknown extension is reported even when the path
 * does not exist. The whole file is then held in memory while the reader parses it, and a result
 * without triangles is refused.
 */
#include "tavrelon/encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tavrelon {

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw EncodeError(std::string("cannot open the file: ") + std::strerror(errno));
  struct stat info;
  // Testing the open handle rather than the path means the size used below belongs to the very
  // file being read. Directories and pipes stop here.
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) throw EncodeError("not a regular file");
  std::string data(static_cast<size_t>(info.st_size), '\0');
  // One read of the whole size; a file that changed under us is read again
  // to its end.
  size_t got = std::fread(data.data(), 1, data.size(), file.get());
  // Drops the zero padding if the file turned out shorter than its reported size; the loop below
  // picks up whatever lies beyond it.
  data.resize(got);
  char more[1 << 16];
  while ((got = std::fread(more, 1, sizeof more, file.get())) > 0) data.append(more, got);
  if (std::ferror(file.get())) throw EncodeError(std::string("cannot read the file: ") + std::strerror(errno));
  return data;
}

}  // namespace

MeshReader ReaderFor(const std::string& path) {
  // Searching for either character keeps a dot in a directory name from counting: "v1.obj/mesh"
  // stops at the slash and has no extension.
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string ext = path.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "obj") return &ReadObj;
  if (ext == "off") return &ReadOff;
  if (ext == "ply") return &ReadPly;
  if (ext == "stl") return &ReadStl;
  return nullptr;
}

ImportedMesh ImportMeshFile(const std::string& path) {
  const MeshReader reader = ReaderFor(path);
  if (reader == nullptr) {
    throw EncodeError("unknown file type; tavrelon-encode reads .obj, .off, .ply and .stl files (named so, in any case)");
  }
  const std::string data = ReadWholeFile(path);
  ImportedMesh mesh = reader(data);
  if (mesh.Soup.Corners.empty()) {
    throw EncodeError("no faces, only " + std::to_string(mesh.Soup.Points.size()) +
                      " vertices (a point cloud?); the encoder needs a triangle mesh");
  }
  return mesh;
}

}  // namespace tavrelon
