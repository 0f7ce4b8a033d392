// Writing an ExportedMesh for viewers, one writer per format, chosen by the
// output file's extension.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "export/decoded_mesh.h"
#include "export/output_file.h"
#include "export/render.h"

namespace tavrelon {

enum class ExportFormat { Obj, Ply, Off, Stl, Glb, Png };

// The format named by the extension of `path` (case-insensitive); throws
// a Failure for any other extension.
ExportFormat ExportFormatOf(const std::string& path);

// Writes the mesh in the format named by the extension of `path`, a .png as
// the picture `picture` describes; throws a Failure (InvalidArgument) for another extension,
// a mesh the format cannot hold or a failed open, write or close, and then
// removes what it wrote.
void WriteExportedMesh(const ExportedMesh& mesh, const std::string& path, const RenderOptions& picture = {});
// A .glb compressed with `tvr` (WriteGlb), opened, written and closed as
// WriteExportedMesh does.
void WriteCompressedGlb(const ExportedMesh& mesh, std::span<const uint8_t> tvr, const std::string& path);

// The writers behind it, each on a file opened for it.
void WriteObj(const ExportedMesh& mesh, OutputFile& file);
void WritePly(const ExportedMesh& mesh, OutputFile& file);
void WriteOff(const ExportedMesh& mesh, OutputFile& file);
void WriteStl(const ExportedMesh& mesh, OutputFile& file);
void WriteGlb(const ExportedMesh& mesh, OutputFile& file);
// The .glb whose geometry is `tvr`, a .tvr file that decodes to `mesh`
// (extension TAVRELON_mesh_compression, docs/gltf-extension.md).
void WriteGlb(const ExportedMesh& mesh, std::span<const uint8_t> tvr, OutputFile& file);
void WritePng(const Image& image, OutputFile& file);

// The attributes an OBJ holds (the first texture coordinates, the normals);
// null when the mesh has none that fit.
const ExportedAttribute* ObjTexcoords(const ExportedMesh& mesh);
const ExportedAttribute* ObjNormals(const ExportedMesh& mesh);

// Why a format leaves an attribute out, empty when it writes it.
std::string AttributeLeftOut(const ExportedMesh& mesh, size_t i, ExportFormat format);
std::string GlbLeftOut(const ExportedMesh& mesh, size_t i);
// Why attribute i goes into a .glb under another name than its kind's, or
// empty (a normal that is not a unit vector cannot be NORMAL).
std::string GlbRenamed(const ExportedMesh& mesh, size_t i);

}  // namespace tavrelon
