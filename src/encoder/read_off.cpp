// OFF: a header word ([ST][C][N]OFF), the vertex, face and edge counts, one
// vertex per line (x y z, then normals, colours or texture coordinates the
// header announces), one face per line (its corner count, the 0-based
// vertex indices, then an optional colour). '#' comments and blank lines may
// stand anywhere. A vertex's normal (N), colour (C: 3 or 4 values, integers
// 0 to 255 or floats) and texture coordinates (ST: the last two values) are
// kept as attributes; face colours are skipped and named in a note.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoder/polygons.h"
#include "encoder/text_reader.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

// Values after the ones we read must still be numbers: text there means
// the lines are not what the header says.
void SkipNumbers(TextReader& in, const std::string& what) {
  while (!in.AtLineEnd()) in.Double(what.c_str());
}

}  // namespace

ImportedMesh ParseOff(std::string_view data) {
  TextReader in(data, true);
  if (!in.NextContent()) FailInMeshFile(1, -1, "expected the header word OFF, found the end of the file");
  const char* headerAt = in.Pos();
  const std::string_view word = in.Word();
  std::string_view prefix = word;
  if (prefix.size() < 3 || prefix.substr(prefix.size() - 3) != "OFF") {
    in.Fail(headerAt, "expected the header word OFF (or COFF, NOFF, STOFF ...)");
  }
  prefix.remove_suffix(3);
  if (prefix.find_first_of("4n") != std::string_view::npos) {
    in.Refuse(headerAt, std::string(word) + ": only three-dimensional OFF files can be encoded");
  }
  const bool hasTexture = prefix.substr(0, 2) == "ST";
  if (hasTexture) prefix.remove_prefix(2);
  const bool hasColor = prefix.substr(0, 1) == "C";
  if (hasColor) prefix.remove_prefix(1);
  const bool hasNormal = prefix.substr(0, 1) == "N";
  if (hasNormal) prefix.remove_prefix(1);
  if (!prefix.empty()) in.Fail(headerAt, "expected the header word OFF (or COFF, NOFF, STOFF ...)");
  if (!in.AtLineEnd()) {
    const char* at = in.Pos();
    if (in.Word() == "BINARY") in.Refuse(at, "binary OFF files are not read; write the mesh as text OFF");
    in.SetPos(at);
  } else {
    in.NextContent();
  }

  const int64_t vertices = in.Integer("the vertex count");
  const int64_t faces = in.Integer("the face count");
  // The edge count is optional and carries nothing.
  if (!in.AtLineEnd()) in.Integer("the edge count");
  if (vertices < 0 || faces < 0) in.Refuse(headerAt, "negative vertex or face count in the header");
  in.NextLine();
  if (vertices > INT32_MAX / 2 || faces > INT32_MAX / 3) {
    in.Refuse(headerAt, "the header gives " + std::to_string(vertices) + " vertices and " + std::to_string(faces) +
                            " faces, more than the encoder can hold");
  }
  // A vertex line takes at least 6 bytes ("0 0 0\n"), a face line 8: storage
  // is reserved for no more than the rest of the file can hold, and a count
  // beyond that is refused where the file ends.
  const int64_t room = static_cast<int64_t>(data.data() + data.size() - in.Pos()) + 1;
  ImportedMesh out;
  std::vector<Point3>& points = out.Soup.Points;
  points.reserve(static_cast<size_t>(std::min(vertices, room / 6)));
  out.Soup.Corners.reserve(static_cast<size_t>(3 * std::min(faces, room / 8)));
  std::vector<float> normals, texture, colors;
  if (hasNormal) normals.reserve(3 * points.capacity());
  if (hasTexture) texture.reserve(2 * points.capacity());
  // Values the reader passes over, named in a note.
  int64_t unannounced = 0, faceValues = 0;
  // The colour's value count, taken from the first vertex; whether every
  // value is an integer from 0 to 255 (then kept as uchar).
  int colorCount = 0;
  bool colorBytes = true;
  const char* extra[8];
  for (int64_t v = 0; v < vertices; ++v) {
    if (!in.NextContent()) {
      in.Refuse(in.Pos(), "the file ends after " + std::to_string(v) + " of the " + std::to_string(vertices) +
                              " vertices its header gives");
    }
    Point3 p;
    p.x = in.Float("the x coordinate of a vertex");
    p.y = in.Float("the y coordinate of a vertex");
    p.z = in.Float("the z coordinate of a vertex");
    if (hasNormal) {
      normals.push_back(in.Float("the x coordinate of a normal"));
      normals.push_back(in.Float("the y coordinate of a normal"));
      normals.push_back(in.Float("the z coordinate of a normal"));
    }
    if (hasColor || hasTexture) {
      // The values after x y z (and the normal), their meaning given by
      // how many there are.
      const char* line = in.Pos();
      int n = 0;
      while (!in.AtLineEnd()) {
        if (n == 8) in.Fail(in.Pos(), "expected the end of the vertex line (" + std::string(word) + ")");
        extra[n++] = in.Pos();
        in.Double("a number (a vertex line holds x y z and the values its header announces)");
      }
      const int colorsHere = n - (hasTexture ? 2 : 0);
      if (hasTexture) {
        if (n < 2)
          in.Refuse(line,
                    "expected the texture coordinates s t at the end of the vertex line (" + std::string(word) + ")");
        for (int k = n - 2; k < n; ++k) {
          in.SetPos(extra[k]);
          texture.push_back(in.Float("a texture coordinate"));
        }
      }
      if (hasColor) {
        if (v == 0) colorCount = colorsHere;
        if (colorsHere != colorCount || (colorCount != 3 && colorCount != 4)) {
          in.Refuse(line, "a vertex colour of " + std::to_string(colorsHere) + " values" +
                              (v == 0 ? std::string() : " where the first vertex has " + std::to_string(colorCount)) +
                              "; " + std::string(word) + " gives every vertex 3 (r g b) or 4 (r g b a)");
        }
        for (int k = 0; k < colorsHere; ++k) {
          const char* end = data.data() + data.size();
          int64_t i;
          const char* next;
          colorBytes = colorBytes && ParseInteger(extra[k], end, i, next) == NumberStatus::Ok &&
                       (next >= end || TextReader::IsSpace(*next) || *next == '#') && i >= 0 && i <= 255;
          in.SetPos(extra[k]);
          colors.push_back(in.Float("a colour value"));
        }
      }
    }
    if (!in.AtLineEnd()) ++unannounced;
    SkipNumbers(in, "a number (a vertex line holds x y z and the values its header announces)");
    points.push_back(p);
    in.NextLine();
  }
  FaceList faceList(out.Soup);
  std::vector<int32_t> face;
  for (int64_t f = 0; f < faces; ++f) {
    if (!in.NextContent()) {
      in.Refuse(in.Pos(), "the file ends after " + std::to_string(f) + " of the " + std::to_string(faces) +
                              " faces its header gives");
    }
    const char* line = in.Pos();
    const int64_t n = in.Integer("the corner count of a face");
    if (n < 3) in.Refuse(line, "a face needs at least three corners; this one has " + std::to_string(n));
    face.clear();
    for (int64_t k = 0; k < n; ++k) {
      if (in.AtLineEnd()) {
        in.Fail(in.Pos(), "expected vertex index " + std::to_string(k + 1) + " of the face's " + std::to_string(n));
      }
      const char* at = in.Pos();
      const int64_t index = in.Integer("a vertex index");
      if (index < 0 || index >= vertices) {
        in.Refuse(at, "vertex index " + std::to_string(index) + " is outside the " + std::to_string(vertices) +
                          " vertices of the header (indices run from 0)");
      }
      face.push_back(static_cast<int32_t>(index));
    }
    if (!in.AtLineEnd()) ++faceValues;
    SkipNumbers(in, "a colour value or the end of the line (the face's corner count is " + std::to_string(n) + ")");
    faceList.Add(face);
    in.NextLine();
  }
  if (in.NextContent()) {
    in.Fail(in.Pos(), "expected the end of the file after the " + std::to_string(faces) +
                          " faces the header gives (correct the header's face count if the file holds more)");
  }
  faceList.Finish();
  auto keep = [&](const char* name, const std::string& origin, int components, const std::vector<float>& values) {
    Attribute a;
    a.Name = name;
    a.Origin = origin;
    a.Components = components;
    a.Values.resize(values.size() * sizeof(float));
    // No vertices: no bytes, and memcpy takes no null pointer even for none.
    if (!values.empty()) std::memcpy(a.Values.data(), values.data(), a.Values.size());
    out.Attributes.push_back(std::move(a));
  };
  if (colorCount == 0) colorCount = 3;
  if (hasNormal) keep("normal", std::string(word) + " normals", 3, normals);
  if (hasColor && !colorBytes) keep("color", std::string(word) + " colours", colorCount, colors);
  if (hasColor && colorBytes) {
    Attribute a;
    a.Name = "color";
    a.Origin = std::string(word) + " colours";
    a.Type = AttributeType::Uint8;
    a.Components = colorCount;
    a.Normalized = true;
    for (const float c : colors) a.Values.push_back(static_cast<uint8_t>(c));
    out.Attributes.push_back(std::move(a));
  }
  if (hasTexture) keep("texcoord", std::string(word) + " texture coordinates", 2, texture);
  // Nothing is dropped without a word: what the encoding does not carry is named.
  if (faceValues > 0)
    out.Notes.push_back(std::to_string(faceValues) + (faceValues == 1 ? " face colour" : " face colours") +
                        " (values after a face's indices) not carried by the encoding");
  if (unannounced > 0)
    out.Notes.push_back(std::to_string(unannounced) +
                        (unannounced == 1 ? " vertex line carries" : " vertex lines carry") +
                        " values after x y z that the header word " + std::string(word) +
                        " does not announce; they are not carried by the encoding");
  return out;
}

Status ReadOff(std::string_view data, ImportedMesh& mesh) {
  return Guarded([&] { mesh = ParseOff(data); });
}

}  // namespace tavrelon
