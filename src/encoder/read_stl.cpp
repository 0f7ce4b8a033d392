// STL: triangles without shared vertices, each corner a point of its own,
// numbered 3 × facet + corner; welding joins equal positions afterwards. A
// file is binary when its size is exactly 84 + 50 × the facet count at byte
// 80, whatever its first bytes say, or when a few bytes follow those facets
// and the facets hold bytes no text has (binary writers put "solid" in the
// header and pad the end too); otherwise it must be ASCII (`solid ... facet
// normal ... outer loop, vertex x y z ×3, endloop, endfacet ... endsolid`).
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encoder/text_reader.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

uint32_t LoadLittle32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Bytes a binary STL may have after its facets (padding, a writer's
// trailer) and still be read as binary: fewer than one facet's 50, so that a
// whole facet is never left unread behind a wrong count.
constexpr int64_t kStlTrailingSlack = 49;

// A control byte that no ASCII STL holds; binary facets hold them almost
// always (the zero attribute bytes, small or zero coordinates).
bool IsBinaryByte(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') || c == 0x7f;
}

bool Is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  }
  return true;
}

ImportedMesh ReadBinaryStl(std::string_view data, int64_t facets) {
  ImportedMesh out;
  if (3 * facets > INT32_MAX / 2)
    FailInMeshFile(-1, 80, std::to_string(facets) + " facets, more than the encoder can hold");
  out.Soup.Points.reserve(static_cast<size_t>(3 * facets));
  const char* p = data.data() + 84;
  for (int64_t f = 0; f < facets; ++f, p += 50) {
    for (int k = 0; k < 3; ++k) {
      float xyz[3];
      for (int i = 0; i < 3; ++i) {
        xyz[i] = std::bit_cast<float>(LoadLittle32(p + 12 + 12 * k + 4 * i));
        if (!std::isfinite(xyz[i])) {
          FailInMeshFile(-1, p + 12 + 12 * k + 4 * i - data.data(),
                         "corner " + std::to_string(k) + " of facet " + std::to_string(f) +
                             " has a non-finite coordinate; every coordinate must be a finite float");
        }
      }
      out.Soup.Points.push_back(Point3{xyz[0], xyz[1], xyz[2]});
    }
  }
  out.Soup.Corners.resize(out.Soup.Points.size());
  for (size_t c = 0; c < out.Soup.Corners.size(); ++c) out.Soup.Corners[c] = static_cast<int32_t>(c);
  return out;
}

ImportedMesh ReadAsciiStl(std::string_view data) {
  TextReader in(data, false);
  ImportedMesh out;
  auto expect = [&](std::string_view keyword) {
    in.NextContent();
    const char* at = in.Pos();
    if (!Is(in.Word(), keyword)) in.Fail(at, "expected '" + std::string(keyword) + "'");
  };
  bool solid = false;
  while (in.NextContent()) {
    const char* at = in.Pos();
    const std::string_view word = in.Word();
    if (!solid) {
      if (!Is(word, "solid")) in.Fail(at, "expected 'solid'");
      solid = true;
      in.NextLine();  // the solid's name
      continue;
    }
    if (Is(word, "endsolid")) {
      solid = false;
      in.NextLine();
      continue;
    }
    if (!Is(word, "facet")) in.Fail(at, "expected 'facet' or 'endsolid'");
    in.NextLine();  // the normal: recomputed by whoever needs it
    expect("outer");
    expect("loop");
    for (int k = 0; k < 3; ++k) {
      expect("vertex");
      Point3 p;
      p.x = in.Float("the x coordinate of a vertex");
      p.y = in.Float("the y coordinate of a vertex");
      p.z = in.Float("the z coordinate of a vertex");
      if (out.Soup.Points.size() >= static_cast<size_t>(INT32_MAX / 2))
        in.Refuse(at, "more facets than the encoder can hold");
      out.Soup.Points.push_back(p);
    }
    in.NextContent();
    const char* end = in.Pos();
    if (Is(in.Word(), "vertex")) in.Refuse(end, "a facet with more than three vertices; STL facets are triangles");
    in.SetPos(end);
    expect("endloop");
    expect("endfacet");
  }
  if (solid) in.Refuse(in.Pos(), "the file ends without 'endsolid'");
  out.Soup.Corners.resize(out.Soup.Points.size());
  for (size_t c = 0; c < out.Soup.Corners.size(); ++c) out.Soup.Corners[c] = static_cast<int32_t>(c);
  return out;
}

}  // namespace

ImportedMesh ParseStl(std::string_view data) {
  const int64_t size = static_cast<int64_t>(data.size());
  const int64_t facets = size >= 84 ? static_cast<int64_t>(LoadLittle32(data.data() + 80)) : -1;
  const int64_t binarySize = 84 + 50 * facets;
  const std::string sized = "its size, " + std::to_string(size) + " bytes, is ";
  const std::string layout = "84 + 50 x " + std::to_string(facets) + " facets (the count at byte 80)";
  // Binary by size alone, or by a size a little over the facets' when their
  // bytes are not text.
  std::string why;
  if (facets >= 0 && size == binarySize) {
    why = sized + layout;
  } else if (facets >= 0 && size > binarySize && size - binarySize <= kStlTrailingSlack &&
             std::any_of(data.begin() + 84, data.begin() + binarySize, IsBinaryByte)) {
    why = sized + layout + " and " + std::to_string(size - binarySize) +
          " bytes more, and the facets hold bytes no text has";
  }
  if (!why.empty()) {
    try {
      ImportedMesh mesh = ReadBinaryStl(data, facets);
      if (size > binarySize) {
        mesh.Notes.push_back(std::to_string(size - binarySize) +
                             " bytes after the last facet of the binary STL ignored");
      }
      return mesh;
    } catch (Failure& failure) {
      failure.What.Reason += " (read as a binary STL: " + why + ")";
      throw;
    }
  }
  size_t start = 0;
  while (start < data.size() && TextReader::IsSpace(data[start])) ++start;
  if (!Is(data.substr(start, 5), "solid")) {
    const std::string named = facets >= 0 ? std::to_string(facets) : std::string("no");
    FailInMeshFile(-1, -1,
                   "neither a binary STL (84 + 50 bytes per facet; this file has " + std::to_string(data.size()) +
                       " bytes and names " + named + " facets at byte 80) nor an ASCII STL (beginning with 'solid')");
  }
  try {
    return ReadAsciiStl(data);
  } catch (Failure& failure) {
    std::string fit = sized + (facets < 0 ? "under a binary STL's 84" : "not " + layout);
    if (facets >= 0 && size > binarySize && size - binarySize <= kStlTrailingSlack) {
      fit += " (" + std::to_string(size - binarySize) + " bytes over, but the facets' bytes are all text)";
    }
    failure.What.Reason += " (read as an ASCII STL: it begins with 'solid' and " + fit + ")";
    throw;
  }
}

Status ReadStl(std::string_view data, ImportedMesh& mesh) {
  return Guarded([&] { mesh = ParseStl(data); });
}

}  // namespace tavrelon
