// Tavrelon: rebuilds a triangle mesh from its CLERS encoding.
//
// An encoding is one symbol per triangle (C, L, E, R or S), the vertex
// positions and the handle pairs; on disk it is the three files clers.txt,
// vertices.txt and handles.txt of one directory. Decoding turns it into a
// corner table: for every corner of every triangle its vertex and the corner
// across the opposite edge.
//
//     EncodedMesh encoded;
//     Status status = ReadEncodedMesh("dir", encoded);
//     CornerTable table;
//     if (status.Ok()) status = Decode(encoded, table);
//     if (status.Ok()) status = WriteMeshFile(table, "mesh.txt");
//
// Nothing here prints, ends the process or keeps global state; every failure
// is a returned Status, and everything is owned by the values you hold.
//
// Untrusted input: any EncodedMesh, however made, yields either a failure
// Status or exactly the table the `tavrelon` program writes for it (markers
// and unreached triangles included). Decoding never crashes, never loops
// without end (every walk is bounded) and allocates only the tables: about
// 25 bytes per triangle plus 12 per position, on top of the input, with the
// triangle count bounded by kMaxTriangles. The readers take any bytes and
// size nothing beyond what the file can hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelon {

// This library's version; its major and minor change with the header's
// contract.
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 6;
constexpr int kVersionPatch = 0;
constexpr const char* kVersion = "0.6.0";

// ---------------------------------------------------------------------------
// Values

// MeshType: a closed mesh, or a patch whose one boundary loop is closed by
// the added vertex 0 and its fan; TMESH, the binary form only: any mesh, as
// closed parts and what gives the file back from them (several parts, holes,
// non-manifold and inconsistently wound faces, loose triangles and points).
constexpr int32_t MANIFOLD = 0;
constexpr int32_t TPATCH = 1;
constexpr int32_t TMESH = 2;

// Markers an opposite entry may hold instead of a corner: a border edge still
// free, a border edge waiting to be zipped, and an entry never written.
constexpr int32_t BORDER_FREE = -1;
constexpr int32_t BORDER_TO_ZIP = -2;
constexpr int32_t CORNER_UNSET = -3;

// Corner numbers are 32-bit: a table holds at most this many triangles.
constexpr int64_t kMaxTriangles = INT32_MAX / 3;

struct Point3 {
  float x, y, z;
};

// Corner operators: triangle t owns corners 3t, 3t+1 and 3t+2. Division
// truncates toward zero, so TriangleOf(-1) is 0 and TriangleOf(-3) is -1.
constexpr int32_t TriangleOf(int32_t c) { return c / 3; }
constexpr int32_t NextCorner(int32_t c) { return 3 * (c / 3) + (c + 1) % 3; }
constexpr int32_t PrevCorner(int32_t c) { return NextCorner(NextCorner(c)); }

// What the three files of an encoding hold.
struct EncodedMesh {
  int32_t MeshType = MANIFOLD;
  // The size of the initial fan about vertex 0. The decoder starts the
  // symbols with FanPrefixLength(FanSize) symbols of its own (C ... C R).
  int32_t FanSize = 0;
  // The symbols after that prefix, one byte each; bytes other than the five
  // letters attach their triangle and do nothing else.
  std::vector<char> Symbols;
  // Handle pairs, flat: (partner corner, offered corner), in the order the
  // decoder offers them.
  std::vector<int32_t> Handles;
  // Positions in vertex-id order.
  std::vector<Point3> Positions;
};

// How many symbols the decoder puts ahead of EncodedMesh::Symbols: FanSize
// − 2 letters C (none when FanSize is 2 or less), then one R.
constexpr int64_t FanPrefixLength(int32_t fanSize) { return (fanSize > 2 ? int64_t{fanSize} - 2 : 0) + 1; }

// The triangles a decode of `mesh` allocates: the seed, the prefix and the
// symbols.
inline int64_t TriangleCountOf(const EncodedMesh& mesh) {
  return 1 + FanPrefixLength(mesh.FanSize) + static_cast<int64_t>(mesh.Symbols.size());
}

// A decoded mesh: Vertices[c] is the vertex id at corner c, Opposites[c] the
// corner across the edge facing c or a marker. Triangles the decoding never
// reached keep vertex 0 and CORNER_UNSET at all three corners. Positions hold
// one entry per input position, in the order the vertex pass placed them;
// entries it never reached are zero.
struct CornerTable {
  std::vector<int32_t> Vertices;
  std::vector<int32_t> Opposites;
  std::vector<Point3> Positions;

  int64_t TriangleCount() const { return static_cast<int64_t>(Vertices.size() / 3); }
};

// ---------------------------------------------------------------------------
// Failures

enum class ErrorCode : int32_t {
  None = 0,
  // An input that cannot be opened or read, or is not a regular file: Path
  // names it (FileNameOf says which of the three) and Reason says why.
  CannotOpenInput,
  CannotOpenOutput,
  WriteFailed,
  UnsupportedMeshType,
  NotEnoughVertices,
  NotEnoughClers,
  TooManyTriangles,
  InvalidHandleCorner,
  InvalidConnectivity,
  NotEnoughMemory,
  // A mesh file that breaks its format: a decoded mesh file (ReadMeshFile)
  // or a file being imported (OBJ, OFF, PLY, STL). Line or Offset says
  // where, Reason what was expected there.
  InvalidMeshFile,
  // The binary form: a file that breaks its format (Path names it, Offset
  // and Reason say where and why), and three files that were not written
  // together.
  InvalidFile,
  DifferentEncodings,
  // The encoder: a mesh it cannot code (Reason says why and what to do),
  // a request outside what a function takes, and an encoding that decodes to
  // something else than its mesh (Reason says what differs).
  UnsupportedMesh,
  InvalidArgument,
  DecodedDiffers,
  // A text-form file read strictly (for conversion) that holds what the
  // decoder would drop or misread: Path names it, Line (when known) and
  // Reason say where and what.
  InvalidText,
};

// The outcome of a call. Besides the code it carries what a person needs to
// understand a failure: the file and the system's reason for one that could
// not be opened or written, the counts for NotEnoughVertices, and a line
// number or byte offset with a reason for a malformed file.
struct Status {
  ErrorCode Code = ErrorCode::None;
  std::string Path;
  std::string Reason;
  // NotEnoughVertices: the positions needed so far and the positions held.
  int64_t Needed = 0;
  int64_t Present = 0;
  // Where in the file a malformed-file failure was found: a 1-based line,
  // or a byte offset; -1 when not known.
  int64_t Line = -1;
  int64_t Offset = -1;

  bool Ok() const { return Code == ErrorCode::None; }
  static Status Of(ErrorCode code) {
    Status status;
    status.Code = code;
    return status;
  }
};

// The file a status names: the last part of its Path ("clers.txt"), or
// empty.
std::string_view FileNameOf(const Status& status);

// A short description for people ("not enough vertices: 4 held, 6 needed").
std::string Describe(const Status& status);

// ---------------------------------------------------------------------------
// Reading the three files

// Process-wide choices are the caller's: by default nothing starts a thread.
struct RunOptions {
  // Parse long runs of numbers and format the mesh file on two threads.
  bool UseSecondThread = false;
};

// Reads clers.txt, vertices.txt and handles.txt of `dir` (joined with '/'),
// opened in that order and read vertices first, then handles, then clers,
// as the text form defines them: reading stops silently where a file's text
// stops fitting its form. A clers file whose fan needs more positions than
// vertices.txt holds stops with NotEnoughVertices before its symbols are
// read; one whose type word is not MANIFOLD or TPATCH with
// UnsupportedMeshType. After a failure mesh.MeshType is the type word's value
// when it was read, -1 when it was not.
Status ReadEncodedMesh(const std::string& dir, EncodedMesh& mesh, const RunOptions& options = {});

// The same readers on texts in memory.
Status ReadEncodedMeshTexts(std::string_view clers, std::string_view vertices, std::string_view handles,
                            EncodedMesh& mesh, const RunOptions& options = {});

// Writes the three text files of `mesh` into `dir`, which must exist:
// coordinates in the shortest form that reads back to the same float, one
// symbol per line. Each file is written under a unique temporary name in
// `dir` and the three replace what `dir` held together, only when all were
// written: on failure `dir` is as it was.
Status WriteEncodedMesh(const EncodedMesh& mesh, const std::string& dir);

// ---------------------------------------------------------------------------
// The binary form: the same three file names, a compact coded layout
// (docs/binary-format.md). Positions are lossless unless quantized.

// The three files' bytes.
struct BinaryEncodingBytes {
  std::vector<uint8_t> Clers;
  std::vector<uint8_t> Vertices;
  std::vector<uint8_t> Handles;
};

struct BinaryOptions {
  // 0: positions bit for bit. 8 to 24: positions on a uniform grid of that
  // many bits per axis over the bounding box (an axis of zero extent stays
  // exact).
  int QuantizeBits = 0;
  // Codes the positions on a second thread while the symbols are coded.
  bool UseSecondThread = false;
  // Symbols and positions on fixed tables, each vertex predicted from the one
  // before: larger files (positions about a fifth to twice larger; the
  // symbols about 1.2 bits a triangle) that decode several times faster, the
  // positions beside the connectivity.
  bool FastDecode = false;
  // The symbols on static tables measured on the mesh itself (clers.txt
  // section 9): about 6% larger than the adaptive coding on real meshes,
  // several times faster to decode. Ignored with FastDecode.
  bool StaticSymbols = false;
};

// Codes `mesh` into the three files. The symbols are decoded as they will be
// read, so a mesh that does not decode, a symbol other than C, L, E, R or S,
// or an odd number of handle integers is refused (InvalidConnectivity with
// the reason). `maxError`, when given, gets the largest coordinate error.
Status EncodeBinary(const EncodedMesh& mesh, BinaryEncodingBytes& bytes, const BinaryOptions& options = {},
                    double* maxError = nullptr);

// Writes the three files into `dir`, which must exist, as WriteEncodedMesh
// does: all three replace what `dir` held, or none.
Status WriteBinaryEncoding(const BinaryEncodingBytes& bytes, const std::string& dir);

// Reads the binary files of `dir` and decodes them back into what the text
// form holds (for conversion).
Status ReadBinaryEncodedMesh(const std::string& dir, EncodedMesh& mesh);

// Decodes the binary files straight into a table: exactly the table Decode
// gives for the same encoding read from its text form. Files are opened in
// the order clers, vertices, handles and read vertices, handles, clers; a
// file that breaks the layout fails with InvalidFile naming it (Offset and
// Reason say where and why), an unknown type code with UnsupportedMeshType,
// and files of two encodings with DifferentEncodings. `meshType` is the clers file's type once
// that file was read and checked, -1 before.
Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType);
Status DecodeBinaryEncoding(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType);

// ---------------------------------------------------------------------------
// Attributes: values beside the positions (normals, texture coordinates,
// colours, any per-vertex property), carried exactly by the binary form.

// How an attribute's values are stored: the file's own type, kept.
enum class AttributeType : uint8_t { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

// Bytes of one value of `type`.
constexpr int AttributeTypeSize(AttributeType type) {
  switch (type) {
    case AttributeType::Int8:
    case AttributeType::Uint8: return 1;
    case AttributeType::Int16:
    case AttributeType::Uint16: return 2;
    case AttributeType::Float64: return 8;
    default: return 4;
  }
}

// An attribute of a decoded table, every value exact. Without seams it is
// per vertex: element v belongs to vertex v (Positions[v]) and CornerIndex is
// empty. With seams (a vertex whose corners take several values, or some
// corners none) CornerIndex gives per corner of the table the element it
// takes, -1 where it has none; each vertex's elements are then stored
// together, vertex after vertex, in the order its corners (ascending) first
// use them. A renderer makes one vertex buffer entry per (vertex, element)
// pair it meets in one pass over the corners. A vertex no corner uses holds
// one element (per vertex or per corner alike), and in the per-vertex form a
// vertex without a value (the added vertex of a TPATCH) holds zeros.
// The attribute that keeps, per point, the glTF primitive (in reading
// order) a point came from when a glTF file held several: an unsigned
// integer, one component. A .glb is written back with one primitive per value.
inline constexpr char kGltfPrimitiveName[] = "glTF primitive";

struct MeshAttribute {
  // "normal", "texcoord", "color", or the file's own name ("texcoord0" ...).
  std::string Name;
  AttributeType Type = AttributeType::Float32;
  int32_t Components = 1;
  // Integers that stand for fractions of their largest value (uchar colours).
  bool Normalized = false;
  // Components values per element, element after element, in this machine's
  // byte order.
  std::vector<uint8_t> Values;
  std::vector<int32_t> CornerIndex;

  bool PerCorner() const { return !CornerIndex.empty(); }
  int64_t ElementSize() const { return int64_t{Components} * AttributeTypeSize(Type); }
  int64_t Count() const { return ElementSize() > 0 ? static_cast<int64_t>(Values.size()) / ElementSize() : 0; }
};

// The attributes of a binary encoding, on the table DecodeBinaryEncoding
// gave for the same bytes (the values follow its corners and vertex ids):
// empty when the encoding carries none. A malformed attribute section fails
// with InvalidFile naming vertices.txt, as does, mostly, a table of other
// counts than the encoding's.
Status DecodeBinaryAttributes(const BinaryEncodingBytes& bytes, const CornerTable& table,
                              std::vector<MeshAttribute>& attributes);
// The same; with options.UseSecondThread the largest attribute's stream is
// decoded on a second thread beside the others (when the streams are large
// enough to pay for it), with the same result and the same first failure.
Status DecodeBinaryAttributes(const BinaryEncodingBytes& bytes, const CornerTable& table,
                              std::vector<MeshAttribute>& attributes, const RunOptions& options);

// Where each part of a decoded mesh ends: PartEnds[i] is the triangle index
// after part i's last triangle. A TMESH has one entry per coded part and its
// loose triangles come after the last; a MANIFOLD or TPATCH is one part.
struct SurfaceParts {
  std::vector<int64_t> PartEnds;
};

// A TMESH decodes into one table of the file's triangles only (nothing added
// for coding): part by part, then the loose triangles; Positions hold every
// point (in the file's order when the encoding kept it, else in the order
// decoded); two corners are opposite when exactly two triangles use their
// edge, in opposite directions, and every other edge is BORDER_FREE. These
// overloads also say where the parts end. ReadBinaryEncodedMesh refuses a
// TMESH with UnsupportedMeshType: the text form cannot hold it.
Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, SurfaceParts& parts);
Status DecodeBinaryEncoding(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType,
                            SurfaceParts& parts);

// Decodes the binary files of `dir` into the table, where the parts end and
// the attributes (DecodeBinaryAttributes), reading each file once. The
// table, parts and attributes are empty after a failure.
Status DecodeBinaryDirectory(const std::string& dir, CornerTable& table, int32_t& meshType, SurfaceParts& parts,
                             std::vector<MeshAttribute>& attributes);

// Whether `dir`'s clers.txt starts with the binary form's magic.
bool LooksBinary(const std::string& dir);

// ---------------------------------------------------------------------------
// An encoding directory in either form

// Reads the encoding in `dir` whichever form it holds (the binary form's
// clers.txt starts with its magic; anything else is read as the text form),
// as ReadEncodedMesh or ReadBinaryEncodedMesh do.
Status ReadEncoding(const std::string& dir, EncodedMesh& mesh);

// Decodes the encoding in `dir`, either form, into `table`: the table Decode
// gives for it, with the failures of ReadEncodedMesh and Decode, or of
// DecodeBinaryDirectory. `meshType`, when given, gets the mesh type once it
// was read (-1 before). The table is empty after a failure.
Status DecodeDirectory(const std::string& dir, CornerTable& table, int32_t* meshType = nullptr);
// The same, saying where the parts end (see SurfaceParts).
Status DecodeDirectory(const std::string& dir, CornerTable& table, SurfaceParts& parts, int32_t* meshType = nullptr);

// ---------------------------------------------------------------------------
// The one-file form (.tvr): the binary form's three files in one file, for
// delivery as one download (docs/binary-format.md). It decodes to exactly
// the table DecodeBinaryEncoding gives for its three files.

// The .tvr bytes of the three files.
std::vector<uint8_t> PackEncoding(const BinaryEncodingBytes& bytes);

// The three files held in .tvr bytes: InvalidFile (empty Path, Offset and
// Reason) when the frame is broken. The files themselves are checked when
// decoded.
Status UnpackEncoding(std::span<const uint8_t> file, BinaryEncodingBytes& bytes);

// Writes the .tvr file `path` under a unique temporary name beside it,
// renamed over it only when complete: on failure `path` is as it was.
Status WriteEncodingFile(const BinaryEncodingBytes& bytes, const std::string& path);

// DecodeDirectory's siblings for a .tvr file and for its bytes in memory. A
// broken file fails with InvalidFile naming the .tvr (empty Path in memory),
// Offset the byte in it and Reason starting with the section ("clers.txt
// section: ...") when the fault is inside one; an unreadable file with
// CannotOpenInput. The table is empty after a failure.
Status DecodeFile(const std::string& path, CornerTable& table, int32_t* meshType = nullptr);
Status DecodeFile(const std::string& path, CornerTable& table, SurfaceParts& parts, int32_t* meshType = nullptr);
Status DecodeBuffer(std::span<const uint8_t> file, CornerTable& table, int32_t* meshType = nullptr);
Status DecodeBuffer(std::span<const uint8_t> file, CornerTable& table, SurfaceParts& parts,
                    int32_t* meshType = nullptr);

// Whether `path` is a readable regular file starting with the .tvr magic.
bool LooksEncodingFile(const std::string& path);

enum class EncodingForm : int32_t { Text = 0, Binary = 1 };

struct WriteOptions {
  EncodingForm Form = EncodingForm::Text;
  // How the binary form codes the mesh.
  BinaryOptions Binary;
};

// Writes `mesh` into `dir` (which must exist) in the form the options name:
// WriteEncodedMesh, or EncodeBinary then WriteBinaryEncoding. `maxError`,
// when given, gets the binary form's largest coordinate error (0 for the
// text form). All three files replace what `dir` held, or none.
Status WriteEncoding(const EncodedMesh& mesh, const std::string& dir, const WriteOptions& options = {},
                     double* maxError = nullptr);

// ---------------------------------------------------------------------------
// Decoding

// Decodes `mesh` into `table` (replacing what it held). On failure the table
// is left empty.
Status Decode(const EncodedMesh& mesh, CornerTable& table);

// ---------------------------------------------------------------------------
// Checking a table

struct ValidationOptions {
  // Tolerate triangles with all three opposites CORNER_UNSET (a decode
  // that ended before its symbols did) as long as nothing reached leans on
  // them.
  bool AllowUnreached = true;
  // Tolerate border markers (an open or not fully zipped mesh).
  bool AllowBorders = false;
};

// Whether the table is a consistent mesh: every vertex id names a position,
// every opposite is a corner of another triangle that points back and runs
// along the shared edge the other way. Returns the first rule broken, with
// the corner in Reason and Line set to the corner's line in a mesh file.
Status ValidateCornerTable(const CornerTable& table, const ValidationOptions& options = {});

// Whether triangle t was never reached: its three opposites are CORNER_UNSET.
bool IsUnreached(const CornerTable& table, int64_t t);

// A decoded TPATCH without the vertex that closes its boundary. The caller
// provides the table Decode gave for a TPATCH; on success it holds the
// patch itself: the triangles that neither use vertex 0 nor were unreached,
// in their order, every vertex id one lower and Positions without entry 0,
// and BORDER_FREE where a kept triangle faced a dropped one (the boundary
// loop). Fails with the table unchanged when ValidateCornerTable refuses it,
// or with InvalidConnectivity (and the reason) when removing vertex 0 would
// not leave exactly one boundary loop, its ring.
Status DropPatchVertex(CornerTable& table);

// ---------------------------------------------------------------------------
// The decoded mesh file

// Writes the triangle count, one "vertex opposite" line per corner, the
// position count and one "x y z" line per position with six decimals, as
// printf("%f") writes them. The file is written under a unique temporary
// name beside `path` and renamed over it only when complete: on failure
// `path` is as it was (a device or pipe is written directly).
Status WriteMeshFile(const CornerTable& table, const std::string& path, const RunOptions& options = {});

// Reads the text of a mesh file back, checking its form (counts, numbers,
// nothing after the last position); InvalidMeshFile names the line. Sizes
// nothing beyond what the text can hold. The table is not validated.
Status ReadMeshFile(std::string_view text, CornerTable& table);

}  // namespace tavrelon
