// Tavrelon's encoder: mesh files and generated meshes into the encoding that
// tavrelon/tavrelon.h decodes.
//
//     ImportedMesh file;
//     Status status = ImportMeshFile("bunny.obj", file);   // exact: every float as the file holds it
//     ClosedMesh mesh;
//     if (status.Ok()) status = BuildClosedMesh(file.Soup, mesh);  // one closed surface or one-hole patch
//     Encoding encoded;
//     if (status.Ok()) status = EncodeMesh(mesh, encoded);  // an EncodedMesh, checked by decoding it
//     if (status.Ok()) status = WriteEncoding(encoded, "bunny");  // the three files
//
// or, for the binary form, EncodeMeshFileBinary("bunny.obj", bytes) and
// WriteBinaryEncoding.
//
// Every failure is a returned Status, as in tavrelon/tavrelon.h: refusals
// of a mesh are UnsupportedMesh and files that break their format
// InvalidMeshFile, with a Reason that says what is wrong and what to do
// (Describe gives the whole sentence). Nothing here throws, prints or ends
// the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Triangles over the vertices of their source: for a file, its own vertices
// (OBJ, OFF, PLY) or one point per facet corner (STL).
struct TriangleSoup {
  std::vector<Point3> Points;
  // Three entries per triangle, indices into Points, in the triangle's order.
  std::vector<int32_t> Corners;
  // Where they came from, for messages that name the file's own faces and
  // vertices (0-based, in file order): per triangle its face (a polygon gives
  // several triangles), per point its index in the file. Empty when triangle
  // t is face t and point i the file's point i.
  std::vector<int32_t> SourceFace;
  std::vector<int32_t> SourcePoint;
};

// A closed, consistently oriented, connected 2-manifold as a corner table:
// triangle t owns corners 3t, 3t+1, 3t+2, and Opposites[c] is the corner
// across the edge facing c, with the shared edge running the other way.
struct ClosedMesh {
  int32_t MeshType = MANIFOLD;
  // TPATCH: the added vertex that closes the boundary; its fan is the
  // initial fan.
  int32_t PatchVertex = -1;
  std::vector<int32_t> Corners;
  std::vector<int32_t> Opposites;
  std::vector<Point3> Positions;
  // Per vertex, the source vertex (index into the soup's Points) it came
  // from: the smallest of those welding joined into it; -1 for the added
  // vertex of a TPATCH.
  std::vector<int32_t> SourceVertex;
  int64_t Genus = 0;
  // Source vertices that no triangle used.
  int64_t UnusedVertices = 0;

  int32_t TriangleCount() const { return static_cast<int32_t>(Corners.size() / 3); }
  int32_t VertexCount() const { return static_cast<int32_t>(Positions.size()); }
};

struct BuildOptions {
  // Join source vertices that share a position (files); otherwise the
  // source's indices are the vertices (generators).
  bool WeldByPosition = true;
};

// Checks the triangles and builds the closed mesh: a closed orientable
// manifold becomes MANIFOLD, a surface with exactly one boundary loop TPATCH
// with a vertex added at the centroid of the boundary's vertices. Vertices are
// the fans of corners joined across shared edges, so a vertex that welding
// made, and whose triangles form several fans, stays split per fan. Fails
// with UnsupportedMesh listing every problem found (non-manifold edges or vertices,
// inconsistent orientation, triangles that repeat a vertex, several
// components, several boundary loops, non-finite coordinates, no triangles).
// Two edges that welding leaves between the same two vertices count as one
// non-manifold edge, and a vertex on only two triangles is refused: the
// encoder cannot find a stream for every such mesh.
Status BuildClosedMesh(const TriangleSoup& soup, ClosedMesh& mesh, const BuildOptions& options = {});

// Flips triangles (a, b, c) to (a, c, b) so that the triangles of each
// connected surface run every shared edge in opposite directions; in each
// surface the orientation of most triangles wins (the first triangle's on a
// tie). Edges are found as BuildClosedMesh finds them. `flipped`, when
// given, gets the number flipped; UnsupportedMesh when a surface is not
// orientable (the soup is then unchanged).
Status OrientTriangles(TriangleSoup& soup, int64_t* flipped = nullptr, const BuildOptions& options = {});

// After OrientTriangles: flips every triangle of each closed connected
// surface (every edge on two triangles) whose signed volume is negative, so
// that its faces point outward. `flipped`, when given, gets the number
// flipped.
Status TurnOutward(TriangleSoup& soup, int64_t* flipped = nullptr, const BuildOptions& options = {});

// The volume a closed mesh encloses, negative when its faces point inward;
// 0 for a TPATCH.
double SignedVolume(const ClosedMesh& mesh);

// The connected parts of the soup, triangles joined by shared edges as
// BuildClosedMesh joins them, largest first (the earlier in the file on a
// tie). Each part keeps its triangles in file order and the points it uses
// in file order, renumbered from 0.
Status SplitComponents(const TriangleSoup& soup, std::vector<TriangleSoup>& parts, const BuildOptions& options = {});

enum class MeshKind { Sphere, Torus, Genus3 };

// "sphere", "torus" or "genus3".
std::optional<MeshKind> ParseMeshKind(std::string_view name);

// A closed, consistently oriented mesh of about `triangles` triangles (at
// least a hundred or so for the smallest of each kind): a subdivided cube
// blown up to a sphere (genus 0), a grid torus (genus 1), or a slab with three
// square holes (genus 3).
TriangleSoup GenerateMesh(MeshKind kind, int64_t triangles);

// AttributeType and AttributeTypeSize are in tavrelon/tavrelon.h.

// Values a mesh file gives beside its positions (normals, texture
// coordinates, colours, other per-vertex properties), exactly as the file
// holds them: every bit, in the type it stores them in.
struct Attribute {
  // "normal", "texcoord", "color", or the file's own name for any other
  // property; a glTF's numbered sets are "texcoord0", "color1" ...
  std::string Name;
  // The file's own words for it, for messages: "vt", "vn", "nx ny nz",
  // "red green blue alpha", "COFF colours" ...
  std::string Origin;
  AttributeType Type = AttributeType::Float32;
  int Components = 1;
  // Integers that stand for fractions of their largest value (uchar colours).
  bool Normalized = false;
  // Components values per element, element after element, in this machine's
  // byte order.
  std::vector<uint8_t> Values;
  // False: element i belongs to point i of the soup. True: CornerIndex gives
  // per corner of the soup (Soup.Corners' order) the element it takes, -1
  // where the file's face gave none (an OBJ face without vt in a file whose
  // other faces have them).
  bool PerCorner = false;
  std::vector<int32_t> CornerIndex;

  int64_t Count() const {
    return static_cast<int64_t>(Values.size()) / (static_cast<int64_t>(Components) * AttributeTypeSize(Type));
  }
  // Component `k` of element `i`, as stored; T must be the stored type.
  template <typename T>
  T Get(int64_t i, int k) const {
    T value;
    std::memcpy(&value, Values.data() + (i * Components + k) * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return value;
  }
};

struct ImportedMesh {
  // Points in the file's own order: its vertices (OBJ, OFF, PLY), or one
  // point per facet corner, number 3 × facet + corner (STL). A polygon is
  // the fan (v0, vi, vi+1) of its corners in file order where each fan
  // triangle turns the polygon's way in the dominant plane of its Newell
  // normal (and together they cover it once), otherwise ear-clipped there
  // (TriangulatePolygon).
  TriangleSoup Soup;
  // Normals, texture coordinates, colours and other per-vertex values, in
  // the order the file gives them. They stand beside the soup, not in it:
  // the soup's steps (orienting, splitting, welding) do not carry them yet,
  // and CornerIndex follows Soup.Corners as the reader made them, a
  // polygon's triangles keeping the attribute of each of its corners.
  std::vector<Attribute> Attributes;
  // PLY `double` values whose nearest float differs from them.
  int64_t RoundedValues = 0;
  // The file splits a point wherever an attribute differs (glTF): a mesh
  // coded whole joins the points with the same bits, its attributes
  // following per corner.
  bool SplitAtSeams = false;
  // What the reader wants said on standard error (dropped elements).
  std::vector<std::string> Notes;
};

// One reader per format; each takes the whole file, and a file that breaks
// the format fails with InvalidMeshFile, Line (or Offset) and Reason saying
// where and what was expected there.
Status ReadObj(std::string_view data, ImportedMesh& mesh);
Status ReadOff(std::string_view data, ImportedMesh& mesh);
Status ReadPly(std::string_view data, ImportedMesh& mesh);
Status ReadStl(std::string_view data, ImportedMesh& mesh);
// glTF 2.0, a .glb's bytes or a .gltf's JSON (told by the first bytes), with
// its buffers in data URIs or the .glb's own chunk (ImportMeshFile reads
// .bin files beside a .gltf). Every triangle primitive of every mesh
// (strips and fans made triangles) goes into the one soup, each
// primitive's vertices after the last; NORMAL, TANGENT, TEXCOORD_n,
// COLOR_n, JOINTS_n, WEIGHTS_n and custom attributes become per-point
// Attributes ("normal", "tangent", "texcoord0", "color0", "joints0",
// "weights0", or the file's own name), zeros for the points of primitives
// without them. Files compressed by an extension (Draco, meshopt) are
// refused, naming it. InvalidArgument when this build has no glTF reader.
Status ReadGltf(std::string_view data, ImportedMesh& mesh);

// Reads the file with the reader its extension names (any case): the
// readers' failures, CannotOpenInput (Path and Reason) when it cannot be
// read, and InvalidArgument for another extension. A file without faces
// (a point cloud) is read too.
Status ImportMeshFile(const std::string& path, ImportedMesh& mesh);

// An encoding with how it was found.
struct Encoding : EncodedMesh {
  // Seeds tried before one decoded back to the mesh (1 when the first did).
  int32_t SeedsTried = 0;
  // The mesh corner that became corner 0 of the seed triangle.
  int32_t SeedCorner = 0;
  // The mesh vertex that became each vertex id.
  std::vector<int32_t> VertexOrder;
};

// Seeds tried at most before giving up on a mesh.
constexpr int32_t kMaxSeeds = 64;

// Encodes the mesh, trying seed corners about the first vertex (the patch
// vertex for TPATCH) and then about other vertices until a stream decodes back
// to the mesh. UnsupportedMesh when none of kMaxSeeds seeds does.
// `progress`, when set, is told each seed tried.
Status EncodeMesh(const ClosedMesh& mesh, Encoding& encoding, const std::function<void(int32_t seed)>& progress = {});

// The common path in one call: ImportMeshFile, BuildClosedMesh, EncodeMesh
// and EncodeBinary with `options` (lossless unless QuantizeBits is set), and
// CarryAttributes for the file's attributes, into the three files' bytes for
// WriteBinaryEncoding, with the failures of those. EncodeImportedBinary also
// takes the meshes BuildClosedMesh refuses.
Status EncodeMeshFileBinary(const std::string& path, BinaryEncodingBytes& bytes, const BinaryOptions& options = {},
                            const BuildOptions& build = {});

// Any triangle soup as one TMESH (the binary form): several parts, holes,
// non-manifold and inconsistently wound faces, degenerate and repeated faces,
// unused points. The soup is split into closed parts (each coded as
// EncodeBinary codes a MANIFOLD) plus the records that give it back; decoded,
// it is the soup's triangles with their own winding (as a multiset) and every
// point bit for bit: in the file's order with `keepSourceOrder` (a point
// order is then recorded unless the file's order is the decode's), else in
// the order decoded. With QuantizeBits the points instead go on one grid of
// that many bits per axis over all of them (as EncodeBinary's), a point's
// copies kept one float.
Status EncodeSoupBinary(const TriangleSoup& soup, BinaryEncodingBytes& bytes, const BinaryOptions& options = {},
                        bool keepSourceOrder = false);

// ---------------------------------------------------------------------------
// Attributes in the binary form

// The file's attributes on `table`, the table its binary encoding decodes
// to, in the form DecodeBinaryAttributes gives: `idOfSoupCorner` is the
// decoded vertex of each soup corner (IdsOfSoupCorners), `soupPointOfId` the
// soup point of each decoded vertex (-1: none), whose value a per-point
// attribute gives a vertex no corner uses. Soup triangles are found among
// the decoded ones by their vertices, in order (two with the same vertices
// in the same cyclic order are taken in the order of each side).
// DecodedDiffers when a soup triangle is not in the table.
Status PlaceAttributes(const TriangleSoup& soup, std::span<const Attribute> attributes,
                       std::span<const int32_t> idOfSoupCorner, std::span<const int32_t> soupPointOfId,
                       const CornerTable& table, std::vector<MeshAttribute>& out);

// Attributes on a grid instead of exact, by their names: bits per
// component, 0 exact. "normal": octahedral pairs (2 to 24 bits);
// "texcoord…" and "color…": a grid over each component's range (1 to 24).
// Only float32 values are quantized.
struct AttributeQuantization {
  int NormalBits = 0;
  int TexcoordBits = 0;
  int ColorBits = 0;
};

// What a quantization did to one attribute.
struct QuantizedAttribute {
  std::string Name;
  int Bits = 0;  // 0: kept exact, for the reason in KeptExact
  // The largest error over the values corners use: for normals the angle in
  // degrees between the file's direction and the decoded normal, otherwise
  // the largest absolute difference of a component.
  double MaxError = 0;
  bool Normal = false;
  std::string KeptExact;
};

// Decodes `bytes`, places the attributes on the table and adds them to the
// files (vertices.txt's attribute section); `placed`, when given, gets what
// DecodeBinaryAttributes must give back (quantized: the dequantized values,
// bit for bit). No attributes: `bytes` unchanged. `report` gets one entry per
// attribute the quantization names.
Status CarryAttributes(const TriangleSoup& soup, std::span<const Attribute> attributes,
                       std::span<const int32_t> idOfSoupCorner, std::span<const int32_t> soupPointOfId,
                       BinaryEncodingBytes& bytes, std::vector<MeshAttribute>* placed = nullptr,
                       const AttributeQuantization& quantization = {},
                       std::vector<QuantizedAttribute>* report = nullptr);

// The decoded vertex of each of the first `soupCorners` soup corners: of a
// closed mesh's encoding, and of a TMESH whose decoded point i is the soup's
// point sourceOfPoint[i] (empty: the same order).
std::vector<int32_t> IdsOfSoupCorners(const ClosedMesh& mesh, const Encoding& encoding, size_t soupCorners);
std::vector<int32_t> IdsOfSoupCorners(const TriangleSoup& soup, std::span<const int32_t> sourceOfPoint);

// A file read by ImportMeshFile into the binary form with its attributes: a
// MANIFOLD or TPATCH when BuildClosedMesh takes the soup and it has no unused
// points, else a TMESH (points in the decode's order), then CarryAttributes.
Status EncodeImportedBinary(const ImportedMesh& file, BinaryEncodingBytes& bytes, const BinaryOptions& options = {},
                            std::vector<MeshAttribute>* placed = nullptr,
                            const AttributeQuantization& quantization = {},
                            std::vector<QuantizedAttribute>* report = nullptr);

// Decodes `encoded` with the library and compares the result with `mesh`:
// the same oriented triangles, every opposite a corner and matching, and
// vertex k placed at output entry k with the position of vertex id k.
// DecodedDiffers, with what differs, when they do not agree.
Status CheckRoundTrip(const ClosedMesh& mesh, const Encoding& encoded);

}  // namespace tavrelon
