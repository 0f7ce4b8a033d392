// tavrelon-export: turns a mesh file written by tavrelon into OBJ, binary
// PLY or OFF for mesh viewers.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "command_line.h"
#include "decoded_mesh.h"

namespace {

using namespace tavrelon;

int Fail(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "tavrelon-export: %s: %s\n", what.c_str(), message.c_str());
  return 1;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file; false with `error` set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::string("cannot open the file (") + std::strerror(errno) + ")";
    return false;
  }
  // Read straight into the text: sized once from the file's size, grown in
  // steps for a file whose size is not known up front (a pipe).
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  size_t used = 0;
  text.resize(ec ? size_t{1} << 16 : static_cast<size_t>(size) + 1);
  size_t got;
  while ((got = std::fread(text.data() + used, 1, text.size() - used, file.get())) > 0) {
    used += got;
    if (used == text.size()) text.resize(2 * text.size());
  }
  text.resize(used);
  if (std::ferror(file.get())) {
    error = std::string("cannot read the file (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Writes a mesh file decoded by tavrelon as OBJ, binary PLY or OFF, chosen by the extension of MESH,\n"
      "for mesh viewers. The file is checked first; a broken one is refused. Triangles the decoding never\n"
      "reached (all three opposites unset) are dropped with a warning.\n\n"
      "  tavrelon-export DECODED MESH\n",
      "tavrelon-export"};
  std::string decodedPath;
  std::string meshPath;
  ExportOptions options;
  app.add_option("DECODED", decodedPath, "the mesh file written by tavrelon")->required();
  app.add_option("MESH", meshPath, "the file to write: .obj, .ply or .off (any case)")->required();
  app.add_flag("--patch", options.Patch, "drop vertex 0 and its triangles (the vertex that closes a TPATCH boundary)");
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;

  // A wrong extension is reported before a large file is read.
  try {
    ExportFormatOf(meshPath);
  } catch (const ExportError& error) {
    return Fail(meshPath, error.what());
  }
  ExportedMesh mesh;
  try {
    std::string text;
    std::string error;
    if (!ReadWholeFile(decodedPath, text, error)) return Fail(decodedPath, error);
    mesh = ParseDecodedMesh(text, options);
  } catch (const ExportError& error) {
    return Fail(decodedPath, error.what());
  } catch (const std::bad_alloc&) {
    return Fail(decodedPath, "not enough memory");
  }
  if (mesh.DroppedTriangles > 0) {
    std::fprintf(stderr, "tavrelon-export: %s: warning: %lld unreached %s dropped\n", decodedPath.c_str(),
                 static_cast<long long>(mesh.DroppedTriangles), mesh.DroppedTriangles == 1 ? "triangle" : "triangles");
  }
  try {
    WriteExportedMesh(mesh, meshPath);
  } catch (const ExportError& error) {
    return Fail(meshPath, error.what());
  } catch (const std::bad_alloc&) {
    return Fail(meshPath, "not enough memory");
  }
  std::printf("%s: %zu triangles, %zu vertices\n", meshPath.c_str(), mesh.Corners.size() / 3, mesh.Positions.size());
  return 0;
}
