// Reads mesh files with the importers and prints, per file, what it holds
// beside positions (or why it was refused), then how many files carry each
// kind of attribute.
//
//   tavrelon_attribute_survey FILE...
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "tavrelon/encoder.h"

int main(int argc, char** argv) {
  int read = 0, refused = 0;
  std::map<std::string, int> carrying;
  for (int i = 1; i < argc; ++i) {
    tavrelon::ImportedMesh mesh;
    const tavrelon::Status status = tavrelon::ImportMeshFile(argv[i], mesh);
    if (!status.Ok()) {
      ++refused;
      std::printf("REFUSED %s: %s\n", argv[i], tavrelon::Describe(status).c_str());
      continue;
    }
    ++read;
    std::string line;
    std::set<std::string> kinds;
    for (const tavrelon::Attribute& a : mesh.Attributes) {
      const bool known = a.Name == "normal" || a.Name.rfind("texcoord", 0) == 0 || a.Name.rfind("color", 0) == 0;
      kinds.insert(known ? a.Name : "other");
      line += " " + a.Name + "(" + a.Origin + ")x" + std::to_string(a.Count()) + (a.PerCorner ? "/corner" : "/point");
    }
    for (const std::string& k : kinds) ++carrying[k];
    std::printf("read %s: %zu points, %zu triangles;%s\n", argv[i], mesh.Soup.Points.size(),
                mesh.Soup.Corners.size() / 3, line.empty() ? " positions only" : line.c_str());
  }
  std::printf("files read: %d, refused: %d\n", read, refused);
  for (const auto& [kind, files] : carrying) std::printf("with %s: %d files\n", kind.c_str(), files);
  return 0;
}
