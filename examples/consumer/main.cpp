// consumer DIR: decodes the encoding in DIR, text or binary, through the
// installed library and says how big the mesh is.
#include <cstdio>

#include <tavrelon/tavrelon.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 1;
  }
  tavrelon::CornerTable table;
  const tavrelon::Status status = tavrelon::DecodeDirectory(argv[1], table);
  if (!status.Ok()) {
    std::printf("%s\n", tavrelon::Describe(status).c_str());
    return 1;
  }
  std::printf("%lld triangles, %zu vertices\n", static_cast<long long>(table.TriangleCount()), table.Positions.size());
  return 0;
}
