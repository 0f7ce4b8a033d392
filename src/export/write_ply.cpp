// Binary little-endian PLY: float coordinates, int vertex indices; the
// attributes as vertex properties in their own types, the vertices split
// where a vertex's corners take different values.
#include <bit>
#include <string>

#include "export/mesh_writers.h"

namespace tavrelon {

namespace {

const char* PlyType(AttributeType type) {
  switch (type) {
    case AttributeType::Int8: return "char";
    case AttributeType::Uint8: return "uchar";
    case AttributeType::Int16: return "short";
    case AttributeType::Uint16: return "ushort";
    case AttributeType::Int32: return "int";
    case AttributeType::Uint32: return "uint";
    case AttributeType::Float32: return "float";
    case AttributeType::Float64: return "double";
  }
  return "float";
}

// The property names of each attribute: the first normal, texture
// coordinates and colour by the names PLY readers know, the others by their
// own name (with the component's number when they have several).
std::vector<std::vector<std::string>> PropertyNames(const ExportedMesh& mesh) {
  std::vector<std::vector<std::string>> names;
  bool normal = false, uv = false, colour = false;
  for (const ExportedAttribute& a : mesh.Attributes) {
    std::vector<std::string>& n = names.emplace_back();
    if (!normal && a.Name == "normal" && a.Components == 3) {
      normal = true;
      n = {"nx", "ny", "nz"};
    } else if (!uv && a.Name.rfind("texcoord", 0) == 0 && a.Components == 2) {
      uv = true;
      n = {"s", "t"};
    } else if (!colour && a.Name.rfind("color", 0) == 0 && (a.Components == 3 || a.Components == 4)) {
      colour = true;
      n = {"red", "green", "blue", "alpha"};
      n.resize(static_cast<size_t>(a.Components));
    } else {
      std::string base;
      for (char ch : a.Name) base += (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ? '_' : ch;
      if (base.empty()) base = "value";
      for (int32_t k = 0; k < a.Components; ++k) n.push_back(a.Components == 1 ? base : base + "_" + std::to_string(k));
    }
  }
  return names;
}

// An element's components little endian whatever the machine's order.
void PutElement(const ExportedAttribute& a, int32_t e, std::string& out) {
  const size_t size = static_cast<size_t>(AttributeTypeSize(a.Type));
  for (int32_t k = 0; k < a.Components; ++k) {
    for (size_t b = 0; b < size; ++b) {
      if (e < 0) {
        out.push_back('\0');
        continue;
      }
      const size_t at = std::endian::native == std::endian::little ? b : size - 1 - b;
      out.push_back(static_cast<char>(a.Element(e)[static_cast<size_t>(k) * size + at]));
    }
  }
}

}  // namespace

void WritePly(const ExportedMesh& source, OutputFile& file) {
  // Without attributes the mesh is written as it is, not copied.
  ExportedMesh split;
  if (!source.Attributes.empty()) split = SplitAtSeams(source);
  const ExportedMesh& mesh = source.Attributes.empty() ? source : split;
  std::string properties;
  const std::vector<std::vector<std::string>> names = PropertyNames(mesh);
  for (size_t i = 0; i < mesh.Attributes.size(); ++i) {
    for (const std::string& name : names[i])
      properties += "property " + std::string(PlyType(mesh.Attributes[i].Type)) + " " + name + "\n";
  }
  file.Append("ply\nformat binary_little_endian 1.0\ncomment written by tavrelon-export\nelement vertex " +
              std::to_string(mesh.Positions.size()) + "\nproperty float x\nproperty float y\nproperty float z\n" +
              properties + "element face " + std::to_string(mesh.Corners.size() / 3) +
              "\nproperty list uchar int vertex_indices\nend_header\n");
  std::string record;
  for (size_t v = 0; v < mesh.Positions.size(); ++v) {
    const Point3& point = mesh.Positions[v];
    char* p = file.Room();
    for (float f : {point.x, point.y, point.z}) p = PutFloat32(f, p);
    file.Commit(p);
    if (mesh.Attributes.empty()) continue;
    record.clear();
    for (const ExportedAttribute& a : mesh.Attributes) PutElement(a, a.VertexElement[v], record);
    file.Append(record);
  }
  for (size_t i = 0; i + 2 < mesh.Corners.size(); i += 3) {
    char* p = file.Room();
    *p++ = 3;
    for (size_t k = 0; k < 3; ++k) p = PutLittle32(static_cast<uint32_t>(mesh.Corners[i + k]), p);
    file.Commit(p);
  }
}

}  // namespace tavrelon
