#include "encoder/encoded_files.h"

namespace tavrelon {

void WriteEncodedFiles(const EncodedMesh& encoded, const std::filesystem::path& dir) {
  const Status status = WriteEncodedMesh(encoded, dir.string());
  if (!status.Ok()) throw EncodeError(Describe(status));
}

std::string CheckEncodedFiles(const ClosedMesh& mesh, int32_t seedCorner, const std::filesystem::path& dir,
                              DecodedArrays* decoded) {
  EncodedMesh encoded;
  CornerTable table;
  Status status = ReadEncodedMesh(dir.string(), encoded);
  if (status.Ok()) status = Decode(encoded, table);
  if (!status.Ok()) return "decoding the written files failed: " + Describe(status);
  if (encoded.MeshType != mesh.MeshType) return "mesh type differs";
  std::string mismatch = CompareDecoded(mesh, seedCorner, table, encoded.Positions);
  if (mismatch.empty() && decoded != nullptr) {
    decoded->MeshType = encoded.MeshType;
    decoded->Corners = std::move(table.Vertices);
    decoded->Positions = std::move(table.Positions);
  }
  return mismatch;
}

}  // namespace tavrelon
