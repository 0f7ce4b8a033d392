/*
 * Writes an encoding's text files and checks written files, text or binary, by decoding them and
 * comparing the result with the source mesh. The text check reads and decodes by itself. Both
 * binary checks let CheckBinaryWritten do that first, then hand its verdict, table and read-back
 * mesh to one shared comparison. The decoded arrays are moved out of the table, so this happens
 * only after the comparison has used it.
 */
#include "encoder/encoded_files.h"

#include <cstring>

#include "encoder/convert.h"
#include "failure.h"

namespace tavrelon {

void WriteEncodedFiles(const EncodedMesh& encoded, const std::filesystem::path& dir) {
  if (Status status = WriteEncodedMesh(encoded, dir.string()); !status.Ok()) Fail(status);
}

Status CheckEncodedFiles(const ClosedMesh& mesh, int32_t seedCorner, const std::filesystem::path& dir,
                         DecodedArrays* decoded) {
  EncodedMesh encoded;
  CornerTable table;
  Status status = ReadEncodedMesh(dir.string(), encoded);
  // Decodes only what was read successfully; the test below then covers both steps with one
  // message.
  if (status.Ok()) status = Decode(encoded, table);
  if (!status.Ok()) return Differs("decoding the written files failed: " + Describe(status));
  if (encoded.MeshType != mesh.MeshType) return Differs("mesh type differs");
  Status mismatch = CompareDecoded(mesh, seedCorner, table, encoded.Positions);
  // The caller's arrays stay untouched unless the mesh matched.
  if (mismatch.Ok() && decoded != nullptr) {
    decoded->MeshType = encoded.MeshType;
    decoded->Corners = std::move(table.Vertices);
    decoded->Positions = std::move(table.Positions);
  }
  return mismatch;
}

namespace {

// CheckBinaryFiles after CheckBinaryWritten's `mismatch`.
Status CompareBinaryDecoded(Status mismatch, const ClosedMesh& mesh, const Encoding& encoded, bool quantized,
                            CornerTable& table, const EncodedMesh& back, DecodedArrays* decoded) {
  if (mismatch.Ok() && quantized) {
    // The encoder's vertex k is placed at entry k; within the bound there,
    // the exact positions take the grid's place for the comparisons.
    if (std::memcmp(table.Positions.data(), back.Positions.data(), back.Positions.size() * sizeof(Point3)) != 0 ||
        table.Positions.size() != back.Positions.size()) {
      mismatch = Differs("the decoded positions are not in vertex-id order");
    }
    // CompareDecoded wants equal bits, which grid positions cannot promise. The distance to the
    // exact ones was already checked by CheckBinaryWritten, so swapping them in leaves the
    // connectivity and the vertex numbering to be compared.
    table.Positions = encoded.Positions;
  }
  // After an earlier mismatch the table may be incomplete, so it is neither compared nor handed
  // out.
  if (!mismatch.Ok()) return mismatch;
  mismatch = CompareDecoded(mesh, encoded.SeedCorner, table, encoded.Positions);
  if (decoded != nullptr) {
    decoded->MeshType = back.MeshType;
    decoded->Corners = std::move(table.Vertices);
    decoded->Positions = std::move(table.Positions);
  }
  return mismatch;
}

}  // namespace

Status CheckBinaryFiles(const ClosedMesh& mesh, const Encoding& encoded, bool quantized, double maxError,
                        const std::filesystem::path& dir, DecodedArrays* decoded) {
  // The binary files decode to the table Decode gives their text form, so
  // the text form's comparison with the mesh applies.
  CornerTable table;
  EncodedMesh back;
  const Status mismatch = CheckBinaryWritten(dir.string(), encoded, quantized, maxError, table, back);
  return CompareBinaryDecoded(mismatch, mesh, encoded, quantized, table, back, decoded);
}

Status CheckBinaryFiles(const ClosedMesh& mesh, const Encoding& encoded, bool quantized, double maxError,
                        std::span<const uint8_t> tvr, DecodedArrays* decoded) {
  CornerTable table;
  EncodedMesh back;
  const Status mismatch = CheckBinaryWritten(tvr, encoded, quantized, maxError, table, back);
  return CompareBinaryDecoded(mismatch, mesh, encoded, quantized, table, back, decoded);
}

}  // namespace tavrelon
