// OBJ: `v x y z` lines give the vertices, numbered from 1 in file order
// (negative numbers count back from the latest); `f` lines give polygons whose
// corners are `v`, `v/vt`, `v//vn` or `v/vt/vn`. Everything that is not
// geometry (normals, texture coordinates, groups, materials) is skipped.
#include <cstdint>

#include "encoder/polygons.h"
#include "encoder/text_reader.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

ImportedMesh ParseObj(std::string_view data) {
  TextReader in(data, true);
  ImportedMesh out;
  std::vector<Point3>& points = out.Soup.Points;
  FaceList faceList(out.Soup);
  std::vector<int32_t> face;
  // Faces may name vertices defined further on; the largest number is
  // checked once every vertex is known.
  int64_t largest = 0;
  const char* largestAt = nullptr;
  int64_t ignored = 0;
  while (in.NextContent()) {
    const char* line = in.Pos();
    const std::string_view key = in.Word();
    if (key == "v") {
      Point3 p;
      p.x = in.Float("the x coordinate of a vertex");
      p.y = in.Float("the y coordinate of a vertex");
      p.z = in.Float("the z coordinate of a vertex");
      // A w coordinate or colour values may follow; they are not positions.
      if (points.size() >= static_cast<size_t>(INT32_MAX / 2))
        in.Refuse(line, "more vertices than the encoder can hold (2^30)");
      points.push_back(p);
    } else if (key == "f") {
      face.clear();
      while (!in.AtLineEnd()) {
        const char* at = in.Pos();
        const int64_t number = in.Integer("a vertex number (a corner is v, v/vt, v//vn or v/vt/vn)", '/');
        // Texture and normal numbers are not geometry.
        const char* p = in.Pos();
        while (p < data.data() + data.size() && !TextReader::IsSpace(*p) && *p != '#') ++p;
        in.SetPos(p);
        int64_t index;
        if (number > 0) {
          index = number - 1;
          if (index >= INT32_MAX / 2)
            in.Refuse(at, "vertex number " + std::to_string(number) + " is beyond any vertex the file can hold");
          if (number > largest) {
            largest = number;
            largestAt = at;
          }
        } else if (number < 0) {
          index = static_cast<int64_t>(points.size()) + number;
          if (index < 0) {
            in.Refuse(at, "vertex number " + std::to_string(number) + " counts back past the first vertex (" +
                              std::to_string(points.size()) + " vertices so far)");
          }
        } else {
          in.Refuse(at, "vertex number 0; OBJ numbers vertices from 1 (or back from -1)");
        }
        face.push_back(static_cast<int32_t>(index));
      }
      if (face.size() < 3) {
        in.Refuse(line, "a face needs at least three corners; this one has " + std::to_string(face.size()));
      }
      faceList.Add(face);
    } else if (key == "l" || key == "p") {
      ++ignored;
    }
    in.NextLine();
  }
  if (largest > static_cast<int64_t>(points.size())) {
    in.Refuse(largestAt, "vertex number " + std::to_string(largest) + " does not exist; the file defines " +
                             std::to_string(points.size()) + " vertices");
  }
  faceList.Finish();
  if (ignored > 0) {
    out.Notes.push_back(
        std::to_string(ignored) +
        (ignored == 1 ? " line or point element (l, p) ignored" : " line and point elements (l, p) ignored") +
        "; only faces are encoded");
  }
  return out;
}

Status ReadObj(std::string_view data, ImportedMesh& mesh) {
  return Guarded([&] { mesh = ParseObj(data); });
}

}  // namespace tavrelon
