// OBJ: `v x y z` lines give the vertices, numbered from 1 in file order
// (negative numbers count back from the latest); `f` lines give polygons whose
// corners are `v`, `v/vt`, `v//vn` or `v/vt/vn`, the same form at every
// corner of a face. `vt u [v [w]]` and `vn x y z` are numbered as vertices
// are and kept as attributes per corner; `v x y z r g b` gives a colour per
// vertex. Groups and materials are skipped; lines and points are named in a
// note.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoder/polygons.h"
#include "encoder/text_reader.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

// One of the index streams of a face's corners: the numbers of the vt or vn
// lines, resolved as vertex numbers are.
struct Stream {
  const char* Word = "";  // "texture coordinate", "normal"
  const char* Key = "";   // "vt", "vn"
  int64_t Defined = 0;
  int64_t Largest = 0;
  const char* LargestAt = nullptr;
  // Per soup corner once a face gave this number; empty before.
  bool Active = false;
  std::vector<int32_t> Corners;
};

int32_t Resolve(TextReader& in, const char* at, int64_t number, int64_t defined, int64_t& largest,
                const char*& largestAt, const std::string& what) {
  int64_t index;
  if (number > 0) {
    index = number - 1;
    if (index >= INT32_MAX / 2)
      in.Refuse(at, what + " number " + std::to_string(number) + " is beyond any the file can hold");
    if (number > largest) {
      largest = number;
      largestAt = at;
    }
  } else if (number < 0) {
    index = defined + number;
    if (index < 0) {
      in.Refuse(at, what + " number " + std::to_string(number) + " counts back past the first " + what + " (" +
                        std::to_string(defined) + " so far)");
    }
  } else {
    in.Refuse(at, what + " number 0; OBJ numbers them from 1 (or back from -1)");
  }
  return static_cast<int32_t>(index);
}

// The fan FaceList::Add lays out, for a stream that follows the corners.
void AddFan(std::vector<int32_t>& out, const std::vector<int32_t>& face) {
  for (size_t i = 1; i + 1 < face.size(); ++i) out.insert(out.end(), {face[0], face[i], face[i + 1]});
}

}  // namespace

ImportedMesh ParseObj(std::string_view data) {
  TextReader in(data, true);
  ImportedMesh out;
  std::vector<Point3>& points = out.Soup.Points;
  FaceList faceList(out.Soup);
  std::vector<int32_t> face;
  std::vector<int32_t> faceStream[2];
  Stream streams[2];
  streams[0].Word = "texture coordinate";
  streams[0].Key = "vt";
  streams[1].Word = "normal";
  streams[1].Key = "vn";
  // vt values, three per line (v and w default to 0), and the most any line gave.
  std::vector<float> uvw;
  int uvwComponents = 0;
  std::vector<float> normals;
  // Faces may name vertices defined further on; the largest number is
  // checked once every vertex is known.
  int64_t largest = 0;
  const char* largestAt = nullptr;
  int64_t ignored = 0;
  // Vertex colours (v x y z r g b), and vertices with other extra values.
  std::vector<float> colors;
  int64_t colored = 0, otherValues = 0;
  const char* const end = data.data() + data.size();
  auto slash = [&] { return in.Pos() < end && *in.Pos() == '/'; };
  while (in.NextContent()) {
    const char* line = in.Pos();
    const std::string_view key = in.Word();
    if (key == "v") {
      Point3 p;
      p.x = in.Float("the x coordinate of a vertex");
      p.y = in.Float("the y coordinate of a vertex");
      p.z = in.Float("the z coordinate of a vertex");
      // Three values after x y z are a vertex colour (r g b, as MeshLab and
      // others write it); any other count (a w coordinate) is named in a note.
      // Text there was never refused, and still is not.
      int extras = 0;
      bool numbers = true;
      float rgb[3];
      while (!in.AtLineEnd()) {
        const std::string_view word = in.Word();
        float value;
        const char* next;
        const char* wordEnd = word.data() + word.size();
        numbers = numbers && ParseFloat(word.data(), wordEnd, value, next) == NumberStatus::Ok && next == wordEnd;
        if (numbers && extras < 3) rgb[extras] = value;
        ++extras;
      }
      if (extras == 3 && numbers) {
        // Colours only count when every vertex has one; the first vertex
        // without one after some with one leaves them all uncarried.
        if (colored == static_cast<int64_t>(points.size())) colors.insert(colors.end(), rgb, rgb + 3);
        ++colored;
      } else if (extras > 0) {
        ++otherValues;
      }
      if (points.size() >= static_cast<size_t>(INT32_MAX / 2))
        in.Refuse(line, "more vertices than the encoder can hold (2^30)");
      points.push_back(p);
    } else if (key == "f") {
      face.clear();
      faceStream[0].clear();
      faceStream[1].clear();
      // Which of vt and vn the first corner gives; every other must match.
      int form = -1;
      const char* firstAt = nullptr;
      while (!in.AtLineEnd()) {
        const char* at = in.Pos();
        const int64_t number = in.Integer("a vertex number (a corner is v, v/vt, v//vn or v/vt/vn)", '/');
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
        int given = 0;
        if (slash()) {
          in.SetPos(in.Pos() + 1);
          for (int s = 0; s < 2; ++s) {
            if (s == 0 && slash()) {
              in.SetPos(in.Pos() + 1);
              continue;
            }
            Stream& st = streams[s];
            const char* numberAt = in.Pos();
            const int64_t n = in.Integer(s == 0 ? "a texture coordinate number (a corner is v, v/vt, v//vn or v/vt/vn)"
                                                : "a normal number (a corner is v, v/vt, v//vn or v/vt/vn)",
                                         '/');
            faceStream[s].push_back(Resolve(in, numberAt, n, st.Defined, st.Largest, st.LargestAt, st.Word));
            given |= 1 << s;
            if (s == 0) {
              if (!slash()) break;
              in.SetPos(in.Pos() + 1);
            }
          }
          if (slash()) in.Fail(in.Pos(), "expected the end of a corner (v, v/vt, v//vn or v/vt/vn)");
        }
        if (form < 0) {
          form = given;
          firstAt = at;
        } else if (given != form) {
          static const char* kForms[] = {"v", "v/vt", "v//vn", "v/vt/vn"};
          in.Refuse(at, std::string("a corner of the form ") + kForms[given] + " in a face whose first corner " +
                            Quoted(data, firstAt) + " is " + kForms[form] +
                            "; every corner of a face gives the same numbers");
        }
      }
      if (face.size() < 3) {
        in.Refuse(line, "a face needs at least three corners; this one has " + std::to_string(face.size()));
      }
      const size_t cornersBefore = out.Soup.Corners.size();
      for (int s = 0; s < 2; ++s) {
        Stream& st = streams[s];
        if (!faceStream[s].empty() && !st.Active) {
          st.Active = true;
          st.Corners.assign(cornersBefore, -1);
        }
        if (!st.Active) continue;
        if (faceStream[s].empty()) faceStream[s].assign(face.size(), -1);
        AddFan(st.Corners, faceStream[s]);
      }
      faceList.Add(face);
    } else if (key == "vt") {
      float value[3] = {0, 0, 0};
      value[0] = in.Float("the u coordinate of a texture coordinate (vt)");
      int n = 1;
      if (!in.AtLineEnd()) value[n++] = in.Float("the v coordinate of a texture coordinate (vt)");
      if (!in.AtLineEnd()) value[n++] = in.Float("the w coordinate of a texture coordinate (vt)");
      uvwComponents = std::max(uvwComponents, n);
      uvw.insert(uvw.end(), value, value + 3);
      ++streams[0].Defined;
    } else if (key == "vn") {
      normals.push_back(in.Float("the x coordinate of a normal (vn)"));
      normals.push_back(in.Float("the y coordinate of a normal (vn)"));
      normals.push_back(in.Float("the z coordinate of a normal (vn)"));
      ++streams[1].Defined;
    } else if (key == "l" || key == "p") {
      ++ignored;
    }
    in.NextLine();
  }
  if (largest > static_cast<int64_t>(points.size())) {
    in.Refuse(largestAt, "vertex number " + std::to_string(largest) + " does not exist; the file defines " +
                             std::to_string(points.size()) + " vertices");
  }
  for (Stream& st : streams) {
    if (st.Largest > st.Defined) {
      in.Refuse(st.LargestAt, std::string(st.Word) + " number " + std::to_string(st.Largest) +
                                  " does not exist; the file defines " + std::to_string(st.Defined) + " (" + st.Key +
                                  ")");
    }
    if (st.Active) faceList.Follow(st.Corners);
  }
  faceList.Finish();
  for (int s = 0; s < 2; ++s) {
    Stream& st = streams[s];
    if (st.Defined == 0 && !st.Active) continue;
    Attribute a;
    a.Name = s == 0 ? "texcoord" : "normal";
    a.Origin = st.Key;
    a.Components = s == 0 ? std::max(uvwComponents, 1) : 3;
    a.Values.resize(static_cast<size_t>(st.Defined) * static_cast<size_t>(a.Components) * sizeof(float));
    float* values = reinterpret_cast<float*>(a.Values.data());
    if (s == 0) {
      for (int64_t i = 0; i < st.Defined; ++i)
        std::memcpy(values + i * a.Components, &uvw[static_cast<size_t>(3 * i)], sizeof(float) * a.Components);
    } else if (!normals.empty()) {
      std::memcpy(values, normals.data(), normals.size() * sizeof(float));
    }
    a.PerCorner = true;
    a.CornerIndex = st.Active ? std::move(st.Corners) : std::vector<int32_t>(out.Soup.Corners.size(), -1);
    out.Attributes.push_back(std::move(a));
  }
  if (colored > 0 && colored == static_cast<int64_t>(points.size())) {
    Attribute a;
    a.Name = "color";
    a.Origin = "v x y z r g b";
    a.Components = 3;
    a.Values.resize(colors.size() * sizeof(float));
    std::memcpy(a.Values.data(), colors.data(), a.Values.size());
    out.Attributes.push_back(std::move(a));
  } else if (colored > 0) {
    out.Notes.push_back(std::to_string(colored) + " of " + std::to_string(points.size()) +
                        " vertices carry a colour (v x y z r g b); colours are carried only when every vertex has "
                        "one, so these are not");
  }
  if (otherValues > 0) {
    out.Notes.push_back(std::to_string(otherValues) + (otherValues == 1 ? " vertex carries" : " vertices carry") +
                        " values after x y z other than a colour r g b (a w coordinate); they are not carried by the "
                        "encoding");
  }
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
