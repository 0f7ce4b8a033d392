// consumer_encode MESH DIR: encodes a mesh file into the binary form through
// the installed encoder library and decodes the written files again.
#include <cstdio>

#include <tavrelon/encoder.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer_encode MESH DIR\n");
    return 1;
  }
  tavrelon::BinaryEncodingBytes bytes;
  tavrelon::Status status = tavrelon::EncodeMeshFileBinary(argv[1], bytes);
  if (status.Ok()) status = tavrelon::WriteBinaryEncoding(bytes, argv[2]);
  tavrelon::CornerTable table;
  int32_t meshType = -1;
  if (status.Ok()) status = tavrelon::DecodeBinaryDirectory(argv[2], table, meshType);
  // A patch's added vertex and its fan are not the file's.
  if (status.Ok() && meshType == tavrelon::TPATCH) status = tavrelon::DropPatchVertex(table);
  if (!status.Ok()) {
    std::printf("%s\n", tavrelon::Describe(status).c_str());
    return 1;
  }
  std::printf("%lld triangles, %zu vertices\n", static_cast<long long>(table.TriangleCount()), table.Positions.size());
  return 0;
}
