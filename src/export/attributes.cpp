// Attributes on the exported mesh: from the decoded table's corners to the
// kept triangles', and split at seams for the formats that hold one value
// per vertex (PLY, glTF).
#include <algorithm>
#include <cstring>

#include "export/decoded_mesh.h"

namespace tavrelon {

ExportedMesh SplitAtSeams(const ExportedMesh& mesh) {
  if (mesh.Attributes.empty()) return mesh;
  const size_t vertices = mesh.Positions.size();
  const size_t corners = mesh.Corners.size();
  const size_t count = mesh.Attributes.size();
  // Per vertex its corners, ascending.
  std::vector<int32_t> start(vertices + 1, 0), ring(corners);
  for (int32_t v : mesh.Corners) ++start[static_cast<size_t>(v) + 1];
  for (size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (size_t c = 0; c < corners; ++c)
    ring[static_cast<size_t>(fill[static_cast<size_t>(mesh.Corners[c])]++)] = static_cast<int32_t>(c);

  ExportedMesh out;
  out.DroppedTriangles = mesh.DroppedTriangles;
  out.Corners.resize(corners);
  for (const ExportedAttribute& a : mesh.Attributes) {
    ExportedAttribute& b = out.Attributes.emplace_back();
    b.Name = a.Name;
    b.Type = a.Type;
    b.Components = a.Components;
    b.Normalized = a.Normalized;
    b.Values = a.Values;
  }
  // Elements compared by their bytes: two indices of one value are one.
  auto same = [&](int32_t c, int32_t d) {
    for (size_t i = 0; i < count; ++i) {
      const ExportedAttribute& a = mesh.Attributes[i];
      const int32_t e = a.CornerElement[static_cast<size_t>(c)], f = a.CornerElement[static_cast<size_t>(d)];
      if (e == f) continue;
      if (e < 0 || f < 0 || std::memcmp(a.Element(e), a.Element(f), a.ElementSize()) != 0) return false;
    }
    return true;
  };
  std::vector<int32_t> firsts;  // per new vertex of the current vertex, its first corner
  for (size_t v = 0; v < vertices; ++v) {
    if (start[v] == start[v + 1]) {
      out.Positions.push_back(mesh.Positions[v]);
      for (size_t i = 0; i < count; ++i) out.Attributes[i].VertexElement.push_back(mesh.Attributes[i].VertexElement[v]);
      continue;
    }
    firsts.clear();
    const int32_t base = static_cast<int32_t>(out.Positions.size());
    for (int32_t k = start[v]; k < start[v + 1]; ++k) {
      const int32_t c = ring[static_cast<size_t>(k)];
      size_t j = 0;
      while (j < firsts.size() && !same(firsts[j], c)) ++j;
      if (j == firsts.size()) {
        firsts.push_back(c);
        out.Positions.push_back(mesh.Positions[v]);
        for (size_t i = 0; i < count; ++i)
          out.Attributes[i].VertexElement.push_back(mesh.Attributes[i].CornerElement[static_cast<size_t>(c)]);
      }
      out.Corners[static_cast<size_t>(c)] = base + static_cast<int32_t>(j);
    }
  }
  return out;
}

}  // namespace tavrelon
