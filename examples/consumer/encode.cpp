// consumer_encode MESH DIR: encodes a mesh file through the installed encoder
// library and decodes the written files again.
#include <cstdio>

#include <tavrelon/encoder.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer_encode MESH DIR\n");
    return 1;
  }
  try {
    const tavrelon::Encoding encoded = tavrelon::EncodeMesh(tavrelon::BuildClosedMesh(tavrelon::ImportMeshFile(argv[1]).Soup));
    tavrelon::Status status = tavrelon::WriteEncodedMesh(encoded, argv[2]);
    tavrelon::EncodedMesh again;
    tavrelon::CornerTable table;
    if (status.Ok()) status = tavrelon::ReadEncodedMesh(argv[2], again);
    if (status.Ok()) status = tavrelon::Decode(again, table);
    if (!status.Ok()) {
      std::printf("%s\n", tavrelon::Describe(status).c_str());
      return 1;
    }
    std::printf("%lld triangles, %zu vertices\n", static_cast<long long>(table.TriangleCount()), table.Positions.size());
  } catch (const tavrelon::EncodeError& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
  return 0;
}
