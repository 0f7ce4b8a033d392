// OBJ: `v x y z` lines, then 1-based `f a b c` lines; texture coordinates
// and normals as `vt` and `vn` lines with their own indices (`f v/t/n`).
#include <cstring>

#include "export/mesh_writers.h"
#include "export/text_faces.h"

namespace tavrelon {

namespace {

// Both bounds are inclusive. WriteElements reads each component as a 4-byte float, so it may only
// be given attributes that pass this test.
bool IsFloats(const ExportedAttribute& a, int32_t low, int32_t high) {
  return a.Type == AttributeType::Float32 && a.Components >= low && a.Components <= high;
}

// `prefix` and the attribute's elements, one line each.
void WriteElements(const ExportedAttribute& a, OutputFile& file, const char* prefix) {
  const int64_t count = static_cast<int64_t>(a.Values.size() / a.ElementSize());
  for (int64_t e = 0; e < count; ++e) {
    char* p = file.Room();
    const size_t length = std::strlen(prefix);
    std::memcpy(p, prefix, length);
    p += length;
    for (int32_t k = 0; k < a.Components; ++k) {
      float value;
      // Copied rather than read through a cast pointer, so the stored bytes need no float
      // alignment.
      std::memcpy(&value, a.Element(static_cast<int32_t>(e)) + 4 * static_cast<size_t>(k), 4);
      *p++ = ' ';
      p = FormatFloat(value, p);
    }
    *p++ = '\n';
    file.Commit(p);
  }
}

}  // namespace

// The first match wins, and a texcoord attribute of another type or width is passed over for a
// later one. The result points into mesh.Attributes.
const ExportedAttribute* ObjTexcoords(const ExportedMesh& mesh) {
  for (const ExportedAttribute& a : mesh.Attributes) {
    if (a.Name.rfind("texcoord", 0) == 0 && IsFloats(a, 2, 3)) return &a;
  }
  return nullptr;
}

const ExportedAttribute* ObjNormals(const ExportedMesh& mesh) {
  for (const ExportedAttribute& a : mesh.Attributes) {
    if (a.Name == "normal" && IsFloats(a, 3, 3)) return &a;
  }
  return nullptr;
}

// Every element is written in stored order, even one no corner uses, so a CornerElement index plus
// 1 is its vt or vn number.
void WriteObj(const ExportedMesh& mesh, OutputFile& file) {
  for (const Point3& v : mesh.Positions) {
    char* p = file.Room();
    *p++ = 'v';
    *p++ = ' ';
    p = FormatPoint(v, p);
    *p++ = '\n';
    file.Commit(p);
  }
  const ExportedAttribute* uv = ObjTexcoords(mesh);
  const ExportedAttribute* normal = ObjNormals(mesh);
  if (uv == nullptr && normal == nullptr) {
    WriteFaceLines(mesh, file, "f ", 1);
    return;
  }
  if (uv != nullptr) WriteElements(*uv, file, "vt");
  if (normal != nullptr) WriteElements(*normal, file, "vn");
  // Corners left over after the last full triple are dropped: 7 corners give two faces.
  for (size_t i = 0; i + 2 < mesh.Corners.size(); i += 3) {
    // A face names an attribute at all its corners or at none.
    auto whole = [&](const ExportedAttribute* a) {
      // A negative index marks a corner without a value; one such corner drops the attribute from
      // the whole face.
      return a != nullptr && a->CornerElement[i] >= 0 && a->CornerElement[i + 1] >= 0 && a->CornerElement[i + 2] >= 0;
    };
    const bool withUv = whole(uv), withNormal = whole(normal);
    char* p = file.Room();
    *p++ = 'f';
    for (size_t k = 0; k < 3; ++k) {
      *p++ = ' ';
      p = FormatInt(mesh.Corners[i + k] + 1, p);
      if (!withUv && !withNormal) continue;
      *p++ = '/';
      // The slash before this stays even without texture coordinates, so corner 4 with normal
      // element 0 alone gives `5//1`, and with texture element 2 as well `5/3/1`.
      if (withUv) p = FormatInt(uv->CornerElement[i + k] + 1, p);
      if (withNormal) {
        *p++ = '/';
        p = FormatInt(normal->CornerElement[i + k] + 1, p);
      }
    }
    *p++ = '\n';
    file.Commit(p);
  }
}

}  // namespace tavrelon
