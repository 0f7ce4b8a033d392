// An encoding directory in either form, behind one set of calls: the form is
// told by the clers file's first bytes.
#include "tavrelon/tavrelon.h"

namespace tavrelon {

Status ReadEncoding(const std::string& dir, EncodedMesh& mesh) {
  return LooksBinary(dir) ? ReadBinaryEncodedMesh(dir, mesh) : ReadEncodedMesh(dir, mesh);
}

Status DecodeDirectory(const std::string& dir, CornerTable& table, int32_t* meshType) {
  int32_t type = -1;
  Status status;
  if (LooksBinary(dir)) {
    status = DecodeBinaryDirectory(dir, table, type);
  } else {
    EncodedMesh mesh;
    status = ReadEncodedMesh(dir, mesh);
    type = mesh.MeshType;
    if (status.Ok()) status = Decode(mesh, table);
  }
  if (!status.Ok()) table = CornerTable{};
  if (meshType != nullptr) *meshType = type;
  return status;
}

Status WriteEncoding(const EncodedMesh& mesh, const std::string& dir, const WriteOptions& options, double* maxError) {
  if (maxError != nullptr) *maxError = 0;
  if (options.Form == EncodingForm::Text) return WriteEncodedMesh(mesh, dir);
  BinaryEncodingBytes bytes;
  const Status status = EncodeBinary(mesh, bytes, options.Binary, maxError);
  return status.Ok() ? WriteBinaryEncoding(bytes, dir) : status;
}

}  // namespace tavrelon
