// What holes cost: a closed mesh coded as it is (MANIFOLD), then with k
// single-triangle holes cut into it (TMESH, as tavrelon-encode --binary
// writes a mesh with several holes). The holes are faces spread evenly over
// the file's face order, each skipped forward until it shares no vertex with
// an earlier hole, so that every hole is its own boundary loop of three. One
// line per mesh and k: the bytes of clers.txt, handles.txt and vertices.txt,
// connectivity (clers + handles) and total, each against k = 0, and whether
// the holed encoding decodes to exactly the holed mesh. `--layout ids`
// writes the holed mesh as TMESH files were first written (parts nested,
// the added vertices by id: minor version 1), to tell what each step gains.
//
//   tavrelon_holes [--k 0,10,50] [--layout ids] FILE...
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "binary/tmesh.h"
#include "encoder/import.h"
#include "encoder/parts.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {
namespace {

using Triangle = std::array<int32_t, 3>;

std::vector<Triangle> Multiset(const std::vector<int32_t>& corners) {
  std::vector<Triangle> triangles;
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    const int32_t* v = corners.data() + t;
    const size_t k = static_cast<size_t>(std::min_element(v, v + 3) - v);
    triangles.push_back({v[k], v[(k + 1) % 3], v[(k + 2) % 3]});
  }
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

// The soup without k faces that share no vertex with each other.
TriangleSoup CutHoles(const TriangleSoup& soup, int k) {
  const size_t triangles = soup.Corners.size() / 3;
  std::vector<uint8_t> touched(soup.Points.size(), 0), removed(triangles, 0);
  for (int i = 0; i < k; ++i) {
    for (size_t t = (static_cast<size_t>(i) * 2 + 1) * triangles / (2 * static_cast<size_t>(k)); t < triangles; ++t) {
      const int32_t* v = soup.Corners.data() + 3 * t;
      if (removed[t] || touched[static_cast<size_t>(v[0])] || touched[static_cast<size_t>(v[1])] ||
          touched[static_cast<size_t>(v[2])]) {
        continue;
      }
      removed[t] = 1;
      for (int j = 0; j < 3; ++j) touched[static_cast<size_t>(v[j])] = 1;
      break;
    }
  }
  TriangleSoup out;
  out.Points = soup.Points;
  for (size_t t = 0; t < triangles; ++t) {
    if (removed[t]) continue;
    out.Corners.insert(out.Corners.end(), soup.Corners.begin() + 3 * static_cast<ptrdiff_t>(t),
                       soup.Corners.begin() + 3 * static_cast<ptrdiff_t>(t) + 3);
  }
  return out;
}

struct Sizes {
  int64_t Clers = 0, Handles = 0, Vertices = 0;
  int64_t Connectivity() const { return Clers + Handles; }
  int64_t Total() const { return Clers + Handles + Vertices; }
};

Sizes SizesOf(const BinaryEncodingBytes& b) {
  return {static_cast<int64_t>(b.Clers.size()), static_cast<int64_t>(b.Handles.size()),
          static_cast<int64_t>(b.Vertices.size())};
}

std::string Against(int64_t value, int64_t base) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld (%+.1f%%)", static_cast<long long>(value),
                base > 0 ? 100.0 * static_cast<double>(value - base) / static_cast<double>(base) : 0.0);
  return text;
}

int Run(int argc, char** argv) {
  std::vector<int> ks = {0, 10, 50};
  AddedLayout layout = AddedLayout::Smallest;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "--k") == 0) {
      ks.clear();
      std::stringstream list(argv[first + 1]);
      for (std::string item; std::getline(list, item, ',');) ks.push_back(std::atoi(item.c_str()));
    } else if (std::strcmp(argv[first], "--layout") == 0 && std::strcmp(argv[first + 1], "ids") == 0) {
      layout = AddedLayout::Ids;
    } else {
      std::fprintf(stderr, "usage: tavrelon_holes [--k 0,10,50] [--layout ids] FILE...\n");
      return 2;
    }
    first += 2;
  }
  std::printf("%-22s %4s %7s %7s %8s %9s %18s %18s %s\n", "file", "k", "tris", "clersB", "handlesB", "verticesB",
              "connectivityB", "totalB", "exact");
  bool allExact = true;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    ImportedMesh file;
    ClosedMesh closed;
    Encoding encoded;
    BinaryEncodingBytes bytes;
    Status status = ImportMeshFile(path, file);
    if (status.Ok()) status = BuildClosedMesh(file.Soup, closed);
    if (status.Ok() && (closed.MeshType != MANIFOLD || closed.UnusedVertices != 0)) {
      status = Status::Of(ErrorCode::UnsupportedMesh);
      status.Reason = "not one closed surface using every vertex";
    }
    if (status.Ok()) status = EncodeMesh(closed, encoded);
    if (status.Ok()) status = EncodeBinary(encoded, bytes);
    if (!status.Ok()) {
      std::printf("%-22s skipped: %s\n", name.c_str(), Describe(status).c_str());
      continue;
    }
    const Sizes base = SizesOf(bytes);
    for (int k : ks) {
      Sizes s = base;
      bool exact = true;
      int64_t triangles = closed.TriangleCount();
      if (k > 0) {
        const TriangleSoup holed = CutHoles(file.Soup, k);
        triangles = static_cast<int64_t>(holed.Corners.size() / 3);
        BinaryEncodingBytes coded;
        CornerTable table;
        int32_t meshType = -1;
        status = EncodeSoupBinary(holed, coded, {}, true);
        if (status.Ok()) status = DecodeBinaryEncoding(coded, table, meshType);
        exact = status.Ok() && table.Positions.size() == holed.Points.size() &&
                std::memcmp(table.Positions.data(), holed.Points.data(), holed.Points.size() * sizeof(Point3)) == 0 &&
                Multiset(table.Vertices) == Multiset(holed.Corners);
        // The file's order is kept above to check the points; the sizes are
        // those of the default, the decode's order.
        if (status.Ok() && layout == AddedLayout::Smallest) status = EncodeSoupBinary(holed, coded, {}, false);
        if (status.Ok() && layout == AddedLayout::Ids) {
          // As CodeSoupParts codes a soup without loose points.
          SoupParts split;
          status = SplitSoup(holed, split);
          std::vector<EncodedMesh> parts;
          for (const SoupPart& part : split.Parts) parts.push_back(part.Encoded);
          DropPointOrder(split.Records, holed.Points.size(), false);
          if (status.Ok()) status = EncodeParts(parts, split.Records, coded, {}, layout);
        }
        if (!status.Ok()) {
          std::printf("%-22s %4d failed: %s\n", name.c_str(), k, Describe(status).c_str());
          allExact = false;
          continue;
        }
        s = SizesOf(coded);
      }
      allExact = allExact && exact;
      std::printf("%-22s %4d %7lld %7lld %8lld %9lld %18s %18s %s\n", name.c_str(), k,
                  static_cast<long long>(triangles), static_cast<long long>(s.Clers), static_cast<long long>(s.Handles),
                  static_cast<long long>(s.Vertices), Against(s.Connectivity(), base.Connectivity()).c_str(),
                  Against(s.Total(), base.Total()).c_str(), exact ? "yes" : "NO");
    }
  }
  return allExact ? 0 : 1;
}

}  // namespace
}  // namespace tavrelon

int main(int argc, char** argv) { return tavrelon::Run(argc, argv); }
