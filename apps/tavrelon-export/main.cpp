// tavrelon-export: turns a mesh file written by tavrelon, or an encoding
// directory decoded in-process, into OBJ, binary PLY, OFF, binary STL or
// binary glTF for mesh viewers, or into a picture.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "command_line.h"
#include "export/decoded_mesh.h"
#include "export/mesh_writers.h"
#include "export/render.h"
#include "io/files.h"
#include "memory_limit.h"

namespace {

using namespace tavrelon;

// Converts one mesh input into one output file or picture, in a fixed order: parse the command
// line, reject option combinations that do not fit, load the input into an ExportedMesh, report
// what will be dropped or renamed, write, then print a summary. The input's kind picks the loader,
// and the output's extension decides the format and which options apply. The helpers here report
// failure through their return values, and main turns each failure into an exit status at once.
// Diagnostics go to standard error, so standard output carries just the closing summary line.
int Fail(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "tavrelon-export: %s: %s\n", what.c_str(), message.c_str());
  return 1;
}

// The whole file; false with `error` set when it cannot be read.
bool ReadInput(const std::string& path, std::string& text, std::string& error) {
  std::string reason;
  if (ReadWholeFile(path, text, reason)) return true;
  error = "cannot open the file (" + reason + ")";
  return false;
}

// A .tvr file: by its name (any case), or by its magic under another name.
bool NamesEncodingFile(const std::string& path) {
  // A path shorter than four characters gives an empty tail, which keeps the subtraction from
  // wrapping around; such a path can still match by its content.
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  // std::tolower is undefined for negative values other than EOF, so a non-ASCII byte in the path
  // has to pass through unsigned char first.
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".tvr" || LooksEncodingFile(path);
}

// "WxH" with both sides in the allowed range.
bool ParseSize(const std::string& text, RenderOptions& options) {
  // For "800x600" the first parse stores 800 and stops at the 'x', and the second starts just
  // after it, stores 600 and must end exactly at the end of the text. "800", "800x", "800X600" and
  // "800x600px" all fail. The sides are written into options as they are parsed, so after a false
  // return they may hold rejected values.
  const char* end = text.data() + text.size();
  const auto [x, widthError] = std::from_chars(text.data(), end, options.Width);
  if (widthError != std::errc() || x == end || *x != 'x') return false;
  const auto [rest, heightError] = std::from_chars(x + 1, end, options.Height);
  if (heightError != std::errc() || rest != end) return false;
  // from_chars accepts a minus sign, so "-5x600" gets this far and is refused by the range test. A
  // number too large for int has already failed above with an error code.
  for (const int side : {options.Width, options.Height}) {
    if (side < kMinImageSide || side > kMaxImageSide) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tavrelon::OneArenaUnderAddressLimit();
  CLI::App app{
      "Writes a mesh as OBJ, binary PLY, OFF, binary STL or binary glTF (.glb), chosen by the extension of\n"
      "MESH, for mesh viewers, or draws it as a PNG picture. INPUT is a mesh file decoded by tavrelon, or an\n"
      "encoding directory (clers.txt, vertices.txt, handles.txt, text or binary form) or .tvr file, decoded here\n"
      "with every "
      "coordinate exactly as it holds it. The input is checked first; a broken one is refused. Triangles the\n"
      "decoding never reached (all three opposites unset) are dropped with a warning.\n\n"
      "  tavrelon-export INPUT MESH\n"
      "  tavrelon-export [--size WxH] [--view VIEW] [--wireframe] INPUT PICTURE.png\n",
      "tavrelon-export"};
  std::string decodedPath;
  std::string meshPath;
  ExportOptions options;
  app.add_option("INPUT", decodedPath, "a mesh file written by tavrelon, an encoding directory or a .tvr file")
      ->required();
  app.add_option("MESH", meshPath, "the file to write: .obj, .ply, .off, .stl, .glb or .png (any case)")->required();
  auto* patchOption = app.add_flag(
      "--patch", options.Patch,
      "mesh file: drop vertex 0 and its triangles, the vertex that closes a TPATCH boundary (refused unless "
      "that leaves exactly one boundary loop)");
  bool keepPatchVertex = false;
  auto* keepOption = app.add_flag("--keep-patch-vertex", keepPatchVertex,
                                  "encoding directory: keep a TPATCH's added vertex 0 and its fan");
  bool compress = false;
  auto* compressOption = app.add_flag(
      "--compress", compress,
      ".glb from an encoding directory or .tvr file: the geometry stored as its Tavrelon encoding (glTF extension "
      "TAVRELON_mesh_compression, docs/gltf-extension.md) instead of plain arrays");
  RenderOptions picture;
  std::string size = "800x600";
  std::string view = "iso";
  auto* sizeOption =
      app.add_option("--size", size, "picture: width and height in pixels, 16 to 8192 each (default 800x600)");
  auto* viewOption =
      app.add_option("--view", view, "picture: front, back, left, right, top, bottom or iso (default iso)")
          ->check(CLI::IsMember({"front", "back", "left", "right", "top", "bottom", "iso"}));
  auto* wireframeOption = app.add_flag("--wireframe", picture.Wireframe,
                                       "picture: draw the edges too (meshes of at most 200000 triangles)");
  // A returned status ends the run here, so the option variables below are read after a completed
  // parse.
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;
  InstallOutputCleanup();

  // A wrong command line is reported before a large file is read.
  ExportFormat format;
  // The lambda hands its result out through the captured variable, while Guarded returns the
  // outcome as a Status. format is therefore used only once that Status is Ok.
  if (const Status status = Guarded([&] { format = ExportFormatOf(meshPath); }); !status.Ok()) {
    return Fail(meshPath, ExportMessage(status));
  }
  // count() tells whether the user gave the option. The values cannot tell that, because size and
  // view hold defaults even when nothing was typed.
  for (const CLI::Option* option : {sizeOption, viewOption, wireframeOption}) {
    if (option->count() > 0 && format != ExportFormat::Png) {
      return ReportUsageError(app, option->get_name() + " applies to a .png picture only");
    }
  }
  if (!ParseSize(size, picture)) {
    return ReportUsageError(app, "--size: expected WxH with sides from 16 to 8192, got '" + size + "'");
  }
  // The dereference relies on the IsMember check on --view and on the default "iso" being in the
  // same list. A view name added to that list must also be known to ViewNamed.
  picture.Direction = *ViewNamed(view);
  // An encoding directory or .tvr file says itself whether it is a patch.
  const bool fromEncoding = std::filesystem::is_directory(decodedPath) || NamesEncodingFile(decodedPath);
  if (fromEncoding && patchOption->count() > 0) {
    return ReportUsageError(app,
                            "--patch applies to a mesh file; an encoding directory knows its own type "
                            "(a TPATCH's added vertex is dropped unless --keep-patch-vertex)");
  }
  if (!fromEncoding && keepOption->count() > 0) {
    return ReportUsageError(app, "--keep-patch-vertex applies to an encoding directory");
  }
  if (compressOption->count() > 0) {
    if (format != ExportFormat::Glb) return ReportUsageError(app, "--compress applies to a .glb output");
    if (!fromEncoding) return ReportUsageError(app, "--compress takes an encoding directory or .tvr file as INPUT");
    // The extension's decoders leave a TPATCH's added vertex out.
    if (keepPatchVertex) return ReportUsageError(app, "--compress and --keep-patch-vertex do not go together");
  }
  ExportedMesh mesh;
  std::string text;
  std::string error;
  // text is filled for a mesh file only; DecodeForExport takes the path and does its own reading.
  if (!fromEncoding && !ReadInput(decodedPath, text, error)) return Fail(decodedPath, error);
  const Status read = Guarded(
      [&] { mesh = fromEncoding ? DecodeForExport(decodedPath, keepPatchVertex) : ParseDecodedMesh(text, options); });
  if (!read.Ok()) return Fail(decodedPath, ExportMessage(read));
  if (mesh.DroppedTriangles > 0) {
    std::fprintf(stderr, "tavrelon-export: %s: warning: %lld unreached %s dropped\n", decodedPath.c_str(),
                 static_cast<long long>(mesh.DroppedTriangles), mesh.DroppedTriangles == 1 ? "triangle" : "triangles");
  }
  // Nothing left out unsaid.
  for (size_t i = 0; i < mesh.Attributes.size(); ++i) {
    // With --compress the same reason applies to every attribute, so each one gets a note.
    // Otherwise the answer depends on the format, and an empty reason means there is nothing to
    // report.
    const std::string reason = compress ? "the TAVRELON_mesh_compression extension carries positions and triangles only"
                                        : AttributeLeftOut(mesh, i, format);
    if (!reason.empty()) {
      std::fprintf(stderr, "tavrelon-export: %s: note: attribute '%s' not written: %s\n", meshPath.c_str(),
                   mesh.Attributes[i].Name.c_str(), reason.c_str());
    }
    const std::string renamed = !compress && format == ExportFormat::Glb ? GlbRenamed(mesh, i) : std::string();
    if (!renamed.empty()) {
      std::fprintf(stderr, "tavrelon-export: %s: note: attribute '%s' %s\n", meshPath.c_str(),
                   mesh.Attributes[i].Name.c_str(), renamed.c_str());
    }
  }
  // A file already there is said once the new one replaced it; a device or
  // pipe is written, not replaced.
  std::error_code ec;
  // This has to be asked before writing, since afterwards the path would name the new file. The
  // error_code overload gives false for a path that does not exist instead of throwing.
  const bool replacing = std::filesystem::is_regular_file(meshPath, ec);
  std::vector<uint8_t> tvr;
  if (compress) {
    // Fetched in its own step so that a failure here is reported under the input's path; failures
    // of the write below are reported under the output's.
    if (const Status status = Guarded([&] { tvr = EncodingFileOf(decodedPath); }); !status.Ok()) {
      return Fail(decodedPath, ExportMessage(status));
    }
  }
  if (const Status status = Guarded([&] {
        if (compress) {
          WriteCompressedGlb(mesh, tvr, meshPath);
        } else {
          WriteExportedMesh(mesh, meshPath, picture);
        }
      });
      !status.Ok()) {
    return Fail(meshPath, ExportMessage(status));
  }
  if (replacing) std::fprintf(stderr, "tavrelon-export: %s: replaced the file there\n", meshPath.c_str());
  if (format == ExportFormat::Png) {
    // Corners holds three entries per triangle, so 36 corners are printed as 12 triangles.
    std::printf("%s: %zu triangles drawn, %dx%d, %s view\n", meshPath.c_str(), mesh.Corners.size() / 3, picture.Width,
                picture.Height, view.c_str());
  } else {
    // PLY and glTF keep one value per vertex, so a vertex on an attribute
    // seam is written once per value: say how many were written.
    size_t written = mesh.Positions.size();
    // A non-empty CornerElement marks an attribute whose values are assigned per corner, so that
    // one position can carry several of them.
    const bool seams = std::any_of(mesh.Attributes.begin(), mesh.Attributes.end(),
                                   [](const ExportedAttribute& a) { return !a.CornerElement.empty(); });
    // The split is done here just to count its vertices; mesh itself stays unsplit. A cube with a
    // separate normal for each face has 8 positions but 24 position and normal pairs, so the
    // summary reads 24 vertices (8 positions split at attribute seams). Compressed output carries
    // no attributes, so its count stays at the number of positions.
    if (seams && !compress && (format == ExportFormat::Ply || format == ExportFormat::Glb))
      written = SplitAtSeams(mesh).Positions.size();
    if (written != mesh.Positions.size()) {
      std::printf("%s: %zu triangles, %zu vertices (%zu positions split at attribute seams)\n", meshPath.c_str(),
                  mesh.Corners.size() / 3, written, mesh.Positions.size());
    } else {
      std::printf("%s: %zu triangles, %zu vertices\n", meshPath.c_str(), mesh.Corners.size() / 3, written);
    }
  }
  return 0;
}
