// Reading a mesh file written by tavrelon and checking it, into the mesh
// every writer takes (mesh_writers.h). The reader takes any bytes: it
// reports what is wrong instead of trusting the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "tavrelon/tavrelon.h"

namespace tavrelon {

// The exporter's functions throw the library's Failure (failure.h); this is
// what the program says for one.
std::string ExportMessage(const Status& status);

// An attribute of the kept triangles: its elements, the one each entry of
// Corners takes (-1: none), and per position the one a vertex without such a
// corner holds (-1: none).
struct ExportedAttribute {
  std::string Name;
  AttributeType Type = AttributeType::Float32;
  int32_t Components = 1;
  bool Normalized = false;
  std::vector<uint8_t> Values;
  std::vector<int32_t> CornerElement;
  std::vector<int32_t> VertexElement;

  size_t ElementSize() const { return static_cast<size_t>(Components) * AttributeTypeSize(Type); }
  const uint8_t* Element(int32_t e) const { return Values.data() + static_cast<size_t>(e) * ElementSize(); }
};

struct ExportedMesh {
  std::vector<Point3> Positions;
  std::vector<int32_t> Corners;  // three vertex indices per kept triangle
  int64_t DroppedTriangles = 0;  // unreached triangles left out
  // Carried by an encoding in the binary form.
  std::vector<ExportedAttribute> Attributes;
};

// The mesh with one vertex per distinct (position, elements) pair that its
// corners use, in vertex order, each vertex's pairs in the order its corners
// first use them (vertices no corner uses kept with their own): every
// attribute then has one element per vertex (VertexElement; -1: none, written
// as zeros) and CornerElement is empty. A mesh without attributes is
// returned as it is.
ExportedMesh SplitAtSeams(const ExportedMesh& mesh);

struct ExportOptions {
  // Drop vertex 0 and its triangles: the vertex that closes a TPATCH boundary.
  bool Patch = false;
  // The table comes from an encoding directory, not from a mesh file (for
  // the wording of a refusal).
  bool FromEncoding = false;
};

// Parses the whole text of a decoded mesh file and checks it; throws
// a Failure naming what is wrong and where (line number or corner).
// Allocates at most a small multiple of text.size(). With Patch, vertex 0
// must close exactly one boundary loop, its ring.
ExportedMesh ParseDecodedMesh(std::string_view text, const ExportOptions& options = {});

// The triangles and positions of a checked table: unreached triangles left
// out, vertex 0 and its fan too with Patch. Throws a Failure when the table
// breaks its rules or a written position is not finite.
ExportedMesh ExportableMesh(CornerTable table, const ExportOptions& options = {});

// Decodes the encoding in `dir` in-process, text or binary form (its
// clers.txt tells), or the .tvr file `dir` names when it is no directory:
// the positions exactly as the encoding holds them. A TPATCH's added vertex
// 0 and its fan are left out unless `keepPatchVertex`. Throws a Failure with
// the decoder's reason.
ExportedMesh DecodeForExport(const std::string& dir, bool keepPatchVertex);

// The .tvr file of the encoding `input` (a directory in either form, or a
// .tvr file), for a compressed .glb: a .tvr's own bytes, a binary
// directory's three files packed, a text directory coded losslessly first.
// Throws a Failure with the reader's reason.
std::vector<uint8_t> EncodingFileOf(const std::string& input);

}  // namespace tavrelon
