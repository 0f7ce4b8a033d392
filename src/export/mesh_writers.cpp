/*
 * Picks an output format from a path's extension and runs the matching writer. The format is
 * settled before the output file is opened, and the closing call is what puts the finished file
 * under its final name, so an exception on the way leaves the target as it was.
 */
#include "export/mesh_writers.h"

namespace tavrelon {

ExportFormat ExportFormatOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  std::string ext;
  // A dot counts only after the last slash: "a.b/mesh" has no extension and is refused.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (ext == "obj") return ExportFormat::Obj;
  if (ext == "ply") return ExportFormat::Ply;
  if (ext == "off") return ExportFormat::Off;
  if (ext == "stl") return ExportFormat::Stl;
  if (ext == "glb") return ExportFormat::Glb;
  if (ext == "png") return ExportFormat::Png;
  Fail(ErrorCode::InvalidArgument, "the file name must end in .obj, .ply, .off, .stl, .glb or .png");
}

std::string AttributeLeftOut(const ExportedMesh& mesh, size_t i, ExportFormat format) {
  const ExportedAttribute* a = &mesh.Attributes[i];
  switch (format) {
    case ExportFormat::Obj:
      if (a->Name == kGltfPrimitiveName) return "an OBJ is written with its faces in one group";
      // Compares addresses, not contents: both helpers return a pointer into mesh.Attributes, so
      // only the chosen attribute itself matches.
      return a == ObjTexcoords(mesh) || a == ObjNormals(mesh)
                 ? std::string()
                 : "an OBJ holds one set of float texture coordinates and float normals";
    case ExportFormat::Ply:
    case ExportFormat::Png: return {};
    case ExportFormat::Off: return "an OFF file is written with positions only";
    case ExportFormat::Stl: return "an STL file holds positions only";
    case ExportFormat::Glb: return GlbLeftOut(mesh, i);
  }
  return {};
}

void WriteExportedMesh(const ExportedMesh& mesh, const std::string& path, const RenderOptions& picture) {
  // Throws for an unsupported extension before anything is created.
  const ExportFormat format = ExportFormatOf(path);
  // The picture is drawn before the file is created, so a failure leaves nothing.
  Image image;
  if (format == ExportFormat::Png) image = RenderMesh(mesh, picture);
  OutputFile file(path);
  switch (format) {
    case ExportFormat::Obj: WriteObj(mesh, file); break;
    case ExportFormat::Ply: WritePly(mesh, file); break;
    case ExportFormat::Off: WriteOff(mesh, file); break;
    case ExportFormat::Stl: WriteStl(mesh, file); break;
    case ExportFormat::Glb: WriteGlb(mesh, file); break;
    case ExportFormat::Png: WritePng(image, file); break;
  }
  file.Close();
}

// Does not look at the extension of `path`; the output is a .glb whatever the name says.
void WriteCompressedGlb(const ExportedMesh& mesh, std::span<const uint8_t> tvr, const std::string& path) {
  OutputFile file(path);
  WriteGlb(mesh, tvr, file);
  file.Close();
}

}  // namespace tavrelon
