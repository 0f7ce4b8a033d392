#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

constexpr int32_t kNone = -1;

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
  return text;
}

// The vertex of corner c's triangle met by turning about c's vertex across
// the edge facing PrevCorner(c), and the other way across NextCorner(c).
int32_t SwingPrev(const std::vector<int32_t>& opposite, int32_t c) {
  const int32_t o = opposite[static_cast<size_t>(PrevCorner(c))];
  return o < 0 ? kNone : PrevCorner(o);
}
int32_t SwingNext(const std::vector<int32_t>& opposite, int32_t c) {
  const int32_t o = opposite[static_cast<size_t>(NextCorner(c))];
  return o < 0 ? kNone : NextCorner(o);
}

// One key per source vertex: its position class when welding, else itself.
// Classes are found with an open-addressing table over the coordinates'
// bits, in time linear in the vertices.
std::vector<int32_t> VertexKeys(const TriangleSoup& soup, bool weld, const std::vector<uint8_t>& used) {
  const size_t n = soup.Points.size();
  std::vector<int32_t> key(n, kNone);
  if (!weld) {
    std::iota(key.begin(), key.end(), 0);
    return key;
  }
  // Adding +0 turns -0 into +0, so both weld together.
  auto bits = [&](size_t i) {
    const Point3& p = soup.Points[i];
    std::array<uint32_t, 3> b;
    const float c[3] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
    std::memcpy(b.data(), c, sizeof c);
    return b;
  };
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  std::vector<int32_t> table(slots, kNone);  // a representative source vertex
  int32_t classes = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!used[i]) continue;
    const auto b = bits(i);
    uint64_t h = (b[0] * 0x9E3779B97F4A7C15ull) ^ (b[1] * 0xC2B2AE3D27D4EB4Full) ^ (b[2] * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    for (size_t slot = h & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
      const int32_t r = table[slot];
      if (r == kNone) {
        table[slot] = static_cast<int32_t>(i);
        key[i] = classes++;
        break;
      }
      if (bits(static_cast<size_t>(r)) == b) {
        key[i] = key[static_cast<size_t>(r)];
        break;
      }
    }
  }
  return key;
}

// Which source vertices the triangles use; refuses an index out of range.
std::vector<uint8_t> MarkUsedPoints(const TriangleSoup& soup) {
  std::vector<uint8_t> used(soup.Points.size(), 0);
  for (int32_t f : soup.Corners) {
    if (f < 0 || static_cast<size_t>(f) >= soup.Points.size())
      Fail(ErrorCode::InvalidArgument, "vertex index out of range");
    used[static_cast<size_t>(f)] = 1;
  }
  return used;
}

// Corners sorted by the ends of the edge they face, as BuildClosedMesh
// keys them: welded position classes, or the source vertices when both ends
// share a position. Each entry is (lower key << 32 | upper key, corner);
// `forward[c]` tells whether the edge facing c runs from the lower key.
struct SortedEdges {
  std::vector<std::pair<uint64_t, int32_t>> Entries;
  std::vector<uint8_t> Forward;
};

SortedEdges SortEdges(const TriangleSoup& soup, bool weld) {
  const auto& src = soup.Corners;
  if (src.size() % 3 != 0) Fail(ErrorCode::InvalidArgument, "corner count is not a multiple of 3");
  if (src.size() > static_cast<size_t>(kMaxTriangles) || soup.Points.size() > static_cast<size_t>(INT32_MAX / 2)) {
    Fail(ErrorCode::UnsupportedMesh, std::to_string(src.size() / 3) + " triangles, too many");
  }
  const std::vector<int32_t> key = VertexKeys(soup, weld, MarkUsedPoints(soup));
  const uint32_t keyCount = static_cast<uint32_t>(soup.Points.size());
  SortedEdges edges;
  const int32_t corners = static_cast<int32_t>(src.size());
  edges.Entries.resize(src.size());
  edges.Forward.resize(src.size());
  for (int32_t c = 0; c < corners; ++c) {
    const int32_t a = src[static_cast<size_t>(NextCorner(c))];
    const int32_t b = src[static_cast<size_t>(PrevCorner(c))];
    uint32_t ka = static_cast<uint32_t>(key[static_cast<size_t>(a)]);
    uint32_t kb = static_cast<uint32_t>(key[static_cast<size_t>(b)]);
    if (ka == kb) {
      ka = keyCount + static_cast<uint32_t>(a);
      kb = keyCount + static_cast<uint32_t>(b);
    }
    edges.Forward[static_cast<size_t>(c)] = ka < kb;
    edges.Entries[static_cast<size_t>(c)] = {uint64_t{std::min(ka, kb)} << 32 | std::max(ka, kb), c};
  }
  std::sort(edges.Entries.begin(), edges.Entries.end());
  return edges;
}

// Calls join(a, b) for each pair of corners whose edges BuildClosedMesh
// would pair, whichever way they run: two half-edges alone on their ends, or
// stacked ones that pair up by their source vertices. Edges on more
// triangles join all of them when `all`.
template <typename Join>
void ForEachEdgePair(const TriangleSoup& soup, const SortedEdges& edges, bool all, Join join) {
  const auto& src = soup.Corners;
  const auto& e = edges.Entries;
  std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> sub;
  for (size_t i = 0; i < e.size();) {
    size_t j = i;
    while (j < e.size() && e[j].first == e[i].first) ++j;
    if (j - i == 2) {
      join(e[i].second, e[i + 1].second);
    } else if (j - i > 2) {
      sub.clear();
      for (size_t k = i; k < j; ++k) {
        const int32_t c = e[k].second;
        const int32_t a = src[static_cast<size_t>(NextCorner(c))];
        const int32_t b = src[static_cast<size_t>(PrevCorner(c))];
        sub.push_back({{std::min(a, b), std::max(a, b)}, c});
      }
      std::sort(sub.begin(), sub.end());
      for (size_t k = 0; k < sub.size();) {
        size_t m = k;
        while (m < sub.size() && sub[m].first == sub[k].first) ++m;
        if (m - k == 2 && !all) join(sub[k].second, sub[k + 1].second);
        k = m;
      }
      if (all) {
        for (size_t k = i + 1; k < j; ++k) join(e[i].second, e[k].second);
      }
    }
    i = j;
  }
}

// "vertices 3, 8, 12 and 2 more": the smallest few of `numbers`.
std::string FirstFew(std::vector<int32_t> numbers, const char* one, const char* many) {
  constexpr size_t kNamed = 5;
  std::sort(numbers.begin(), numbers.end());
  std::string text = numbers.size() == 1 ? one : many;
  for (size_t i = 0; i < numbers.size() && i < kNamed; ++i) text += (i == 0 ? " " : ", ") + std::to_string(numbers[i]);
  if (numbers.size() > kNamed) text += " and " + std::to_string(numbers.size() - kNamed) + " more";
  return text;
}

// Faces of the file that repeat one triangle (the same three vertices after
// welding, either way round), a few groups of them; empty when none does.
std::string RepeatedFaces(const TriangleSoup& soup, const std::vector<int32_t>& key) {
  const size_t triangles = soup.Corners.size() / 3;
  std::vector<std::pair<std::array<int32_t, 3>, int32_t>> sorted(triangles);
  for (size_t t = 0; t < triangles; ++t) {
    std::array<int32_t, 3> k;
    for (size_t i = 0; i < 3; ++i) k[i] = key[static_cast<size_t>(soup.Corners[3 * t + i])];
    std::sort(k.begin(), k.end());
    sorted[t] = {k, soup.SourceFace.empty() ? static_cast<int32_t>(t) : soup.SourceFace[t]};
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::vector<int32_t>> groups;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && sorted[j].first == sorted[i].first) ++j;
    std::vector<int32_t> faces;
    for (size_t k = i; k < j; ++k) faces.push_back(sorted[k].second);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    if (faces.size() > 1) groups.push_back(std::move(faces));
    i = j;
  }
  if (groups.empty()) return "";
  // The groups the file meets first.
  std::sort(groups.begin(), groups.end());
  constexpr size_t kGroups = 3;
  std::string text;
  for (size_t g = 0; g < groups.size() && g < kGroups; ++g) {
    text += std::string(g == 0 ? "" : "; ") + "faces ";
    const std::vector<int32_t>& faces = groups[g];
    for (size_t k = 0; k < faces.size(); ++k)
      text += (k == 0 ? "" : k + 1 == faces.size() ? " and " : ", ") + std::to_string(faces[k]);
  }
  if (groups.size() > kGroups)
    text += "; " + Count(static_cast<int64_t>(groups.size() - kGroups), "more group", "more groups");
  return " (repeated faces, counted from 0 in file order: " + text + " each have the same three vertices)";
}

struct HalfEdgeKeys {
  int32_t from;
  int32_t to;
};

// The ends of the edge facing each corner, as keys: the edge facing corner c
// runs from the vertex of NextCorner(c) to that of PrevCorner(c). Two corners
// of one triangle are never welded: an edge whose ends share a position is
// told apart by its source vertices, keyed past the position classes.
struct HalfEdgeEnds {
  std::vector<int32_t> From;
  std::vector<int32_t> To;
  // The keys' range: position classes, then source vertices.
  size_t KeySpace = 0;

  HalfEdgeKeys Of(int32_t c) const { return HalfEdgeKeys{From[static_cast<size_t>(c)], To[static_cast<size_t>(c)]}; }
};

size_t LowOf(const HalfEdgeKeys& k) { return static_cast<size_t>(std::min(k.from, k.to)); }
int32_t HighOf(const HalfEdgeKeys& k) { return std::max(k.from, k.to); }

// Whole triangles, at least one, and few enough for what is built on them.
void CheckTriangleCount(const TriangleSoup& soup) {
  if (soup.Corners.size() % 3 != 0) Fail(ErrorCode::InvalidArgument, "corner count is not a multiple of 3");
  const int64_t triangles = static_cast<int64_t>(soup.Corners.size() / 3);
  if (triangles == 0) Fail(ErrorCode::UnsupportedMesh, "no triangles");
  // The patch's fan adds at most as many triangles again; keys of vertices
  // whose positions coincide take a second range of 32-bit numbers.
  if (triangles > kMaxTriangles / 2 || soup.Points.size() > static_cast<size_t>(INT32_MAX / 2)) {
    Fail(ErrorCode::UnsupportedMesh, Count(triangles, "triangle", "triangles") + ", too many");
  }
}

void CheckUsedPointsFinite(const TriangleSoup& soup, const std::vector<uint8_t>& used) {
  int64_t nonFinite = 0;
  for (size_t i = 0; i < used.size(); ++i) {
    const Point3& p = soup.Points[i];
    if (used[i] && (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))) ++nonFinite;
  }
  if (nonFinite > 0) {
    Fail(ErrorCode::UnsupportedMesh,
         Count(nonFinite, "vertex with non-finite coordinates", "vertices with non-finite coordinates"));
  }
}

HalfEdgeEnds KeyHalfEdges(const TriangleSoup& soup, const std::vector<int32_t>& key) {
  const auto& src = soup.Corners;
  const int32_t corners = static_cast<int32_t>(src.size());
  const int32_t keyCount = static_cast<int32_t>(soup.Points.size());
  HalfEdgeEnds ends;
  ends.From.resize(src.size());
  ends.To.resize(src.size());
  ends.KeySpace = static_cast<size_t>(2 * int64_t{keyCount} + 1);
  for (int32_t c = 0; c < corners; ++c) {
    const int32_t a = src[static_cast<size_t>(NextCorner(c))];
    const int32_t b = src[static_cast<size_t>(PrevCorner(c))];
    const int32_t ka = key[static_cast<size_t>(a)];
    const int32_t kb = key[static_cast<size_t>(b)];
    const bool samePosition = ka == kb;
    ends.From[static_cast<size_t>(c)] = samePosition ? keyCount + a : ka;
    ends.To[static_cast<size_t>(c)] = samePosition ? keyCount + b : kb;
  }
  return ends;
}

// Corners bucketed by the lower key of the edge they face: bucket k holds
// Corners[Start[k]] up to Corners[Start[k + 1]].
struct LowKeyBuckets {
  std::vector<int32_t> Start;
  std::vector<int32_t> Corners;
};

LowKeyBuckets BucketByLowKey(const HalfEdgeEnds& ends) {
  const int32_t corners = static_cast<int32_t>(ends.From.size());
  LowKeyBuckets buckets;
  buckets.Start.assign(ends.KeySpace + 1, 0);
  for (int32_t c = 0; c < corners; ++c) ++buckets.Start[LowOf(ends.Of(c)) + 1];
  for (size_t i = 0; i < ends.KeySpace; ++i) buckets.Start[i + 1] += buckets.Start[i];
  buckets.Corners.resize(static_cast<size_t>(corners));
  std::vector<int32_t> fill(buckets.Start.begin(), buckets.Start.end() - 1);
  for (int32_t c = 0; c < corners; ++c) buckets.Corners[static_cast<size_t>(fill[LowOf(ends.Of(c))]++)] = c;
  return buckets;
}

// Each corner's opposite (kNone on a boundary or a refused edge), with the
// edges that could not be paired.
struct EdgePairing {
  std::vector<int32_t> Opposite;
  int64_t NonManifoldEdges = 0;
  int64_t Misoriented = 0;
};

// Half-edges with the same two keys pair up when they run opposite ways;
// more than two pair only when welding stacked edges of distinct source
// vertices that pair up by those vertices.
EdgePairing PairHalfEdges(const TriangleSoup& soup, const HalfEdgeEnds& ends, bool weld) {
  const auto& src = soup.Corners;
  LowKeyBuckets buckets = BucketByLowKey(ends);
  EdgePairing pairing;
  pairing.Opposite.assign(src.size(), kNone);
  std::vector<int32_t>& opposite = pairing.Opposite;
  std::vector<int32_t> sub;
  // Inside each (small) bucket, sorted by the upper key.
  for (size_t bucket = 0; bucket < ends.KeySpace; ++bucket) {
    auto first = buckets.Corners.begin() + buckets.Start[bucket];
    auto last = buckets.Corners.begin() + buckets.Start[bucket + 1];
    if (last - first > 1) {
      std::sort(first, last, [&](int32_t a, int32_t b) { return HighOf(ends.Of(a)) < HighOf(ends.Of(b)); });
    }
    for (auto group = first; group != last;) {
      const int32_t high = HighOf(ends.Of(*group));
      auto end = group;
      while (end != last && HighOf(ends.Of(*end)) == high) ++end;
      const auto size = end - group;
      if (size == 2) {
        const int32_t a = group[0];
        const int32_t b = group[1];
        if (ends.Of(a).from == ends.Of(b).from) {
          ++pairing.Misoriented;
        } else {
          opposite[static_cast<size_t>(a)] = b;
          opposite[static_cast<size_t>(b)] = a;
        }
      } else if (size > 2) {
        // Welding may have stacked edges of distinct source vertices; they
        // pair up by those vertices, or the edge is shared by too many.
        sub.assign(group, end);
        auto pairOf = [&](int32_t c) {
          const int32_t a = src[static_cast<size_t>(NextCorner(c))];
          const int32_t b = src[static_cast<size_t>(PrevCorner(c))];
          return std::pair{std::min(a, b), std::max(a, b)};
        };
        std::sort(sub.begin(), sub.end(), [&](int32_t a, int32_t b) { return pairOf(a) < pairOf(b); });
        bool paired = weld && sub.size() % 2 == 0;
        for (size_t i = 0; paired && i < sub.size(); i += 2) {
          paired = pairOf(sub[i]) == pairOf(sub[i + 1]) &&
                   (i + 2 == sub.size() || pairOf(sub[i + 2]) != pairOf(sub[i])) &&
                   src[static_cast<size_t>(NextCorner(sub[i]))] == src[static_cast<size_t>(PrevCorner(sub[i + 1]))];
        }
        if (!paired) {
          ++pairing.NonManifoldEdges;
        } else {
          for (size_t i = 0; i < sub.size(); i += 2) {
            opposite[static_cast<size_t>(sub[i])] = sub[i + 1];
            opposite[static_cast<size_t>(sub[i + 1])] = sub[i];
          }
        }
      }
      group = end;
    }
  }
  return pairing;
}

// The mesh's vertices: per corner its vertex, per vertex its position and
// source vertex.
struct Fans {
  std::vector<int32_t> VertexOf;
  std::vector<Point3> Positions;
  std::vector<int32_t> SourceOf;
};

// Vertices are the fans: corners joined by turning across shared edges.
Fans FindFans(const TriangleSoup& soup, const std::vector<int32_t>& opposite) {
  const auto& src = soup.Corners;
  const int32_t corners = static_cast<int32_t>(src.size());
  Fans fans;
  fans.VertexOf.assign(src.size(), kNone);
  std::vector<int32_t>& vertexOf = fans.VertexOf;
  for (int32_t c = 0; c < corners; ++c) {
    if (vertexOf[static_cast<size_t>(c)] != kNone) continue;
    const int32_t v = static_cast<int32_t>(fans.Positions.size());
    // The fan's source vertex is its smallest: the first at that position.
    int32_t first = src[static_cast<size_t>(c)];
    int32_t a = c;
    bool closed = false;
    while (a != kNone) {
      vertexOf[static_cast<size_t>(a)] = v;
      first = std::min(first, src[static_cast<size_t>(a)]);
      a = SwingPrev(opposite, a);
      if (a == c) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      for (a = SwingNext(opposite, c); a != kNone; a = SwingNext(opposite, a)) {
        vertexOf[static_cast<size_t>(a)] = v;
        first = std::min(first, src[static_cast<size_t>(a)]);
      }
    }
    fans.SourceOf.push_back(first);
    fans.Positions.push_back(soup.Points[static_cast<size_t>(first)]);
  }
  return fans;
}

// Stacked edges that welding paired by their source vertices may still
// join the same two vertices once the fans are found: the edge between
// them then has four triangles, as in a file that shares it outright. Only
// meaningful when every edge paired up, so that an unpaired edge is a
// boundary edge and not one already counted.
int64_t CountEdgesBetweenTheSameVertices(const std::vector<int32_t>& opposite, const std::vector<int32_t>& vertexOf) {
  const int32_t corners = static_cast<int32_t>(opposite.size());
  std::vector<uint64_t> ends;
  ends.reserve(static_cast<size_t>(corners));
  for (int32_t c = 0; c < corners; ++c) {
    const int32_t o = opposite[static_cast<size_t>(c)];
    if (o != kNone && o < c) continue;
    const uint32_t a = static_cast<uint32_t>(vertexOf[static_cast<size_t>(NextCorner(c))]);
    const uint32_t b = static_cast<uint32_t>(vertexOf[static_cast<size_t>(PrevCorner(c))]);
    ends.push_back(uint64_t{std::min(a, b)} << 32 | std::max(a, b));
  }
  std::sort(ends.begin(), ends.end());
  int64_t shared = 0;
  for (size_t i = 1; i < ends.size(); ++i) {
    if (ends[i] == ends[i - 1] && (i == 1 || ends[i - 1] != ends[i - 2])) ++shared;
  }
  return shared;
}

// Triangles with an edge whose two ends have one key, or with two corners
// in one fan.
int64_t CountTrianglesRepeatingAVertex(const HalfEdgeEnds& ends, const std::vector<int32_t>& vertexOf) {
  const int32_t triangles = static_cast<int32_t>(vertexOf.size() / 3);
  int64_t repeated = 0;
  for (int32_t t = 0; t < triangles; ++t) {
    bool repeats = false;
    for (int32_t c = 3 * t; c < 3 * t + 3; ++c) repeats = repeats || ends.Of(c).from == ends.Of(c).to;
    const int32_t* v = vertexOf.data() + 3 * t;
    repeated += repeats || v[0] == v[1] || v[1] == v[2] || v[2] == v[0];
  }
  return repeated;
}

// Source vertices whose corners fall into several fans: non-manifold vertices
// of the file itself, since welding alone never makes one. The count, and
// their numbers in the file.
struct NonManifoldVertices {
  int64_t Count = 0;
  std::vector<int32_t> Named;
};

NonManifoldVertices FindNonManifoldVertices(const TriangleSoup& soup, const std::vector<int32_t>& vertexOf) {
  const auto& src = soup.Corners;
  NonManifoldVertices found;
  std::vector<int32_t> fanOf(soup.Points.size(), kNone);
  std::vector<uint8_t> counted(soup.Points.size(), 0);
  for (size_t c = 0; c < src.size(); ++c) {
    const size_t f = static_cast<size_t>(src[c]);
    const int32_t v = vertexOf[c];
    if (fanOf[f] == kNone) {
      fanOf[f] = v;
    } else if (fanOf[f] != v && !counted[f]) {
      counted[f] = 1;
      ++found.Count;
      found.Named.push_back(soup.SourcePoint.empty() ? static_cast<int32_t>(f) : soup.SourcePoint[f]);
    }
  }
  return found;
}

// Problems of single edges are told first; fans split by the edges they
// leave unmatched would only repeat them as vertex problems.
void CheckEdgesAndVertices(const TriangleSoup& soup, const std::vector<int32_t>& key, const EdgePairing& pairing,
                           int64_t repeated, const NonManifoldVertices& nonManifold) {
  std::vector<std::string> problems;
  if (pairing.NonManifoldEdges > 0) {
    problems.push_back(
        Count(pairing.NonManifoldEdges, "non-manifold edge", "non-manifold edges") +
        " (on more than two triangles, or two triangles that meet twice); an encoding needs every edge on one or "
        "two triangles: remove the extra triangles" +
        RepeatedFaces(soup, key));
  }
  if (pairing.Misoriented > 0) {
    problems.push_back(
        Count(pairing.Misoriented, "edge with inconsistent orientation", "edges with inconsistent orientation") +
        " (run the same way by both its triangles); --orient flips faces so that each connected surface "
        "follows the orientation of most of its faces");
  }
  if (repeated > 0) {
    problems.push_back(Count(repeated, "triangle that repeats a vertex", "triangles that repeat a vertex") +
                       "; such a triangle has no surface to encode: remove it");
  }
  if (problems.empty() && nonManifold.Count > 0) {
    problems.push_back(
        Count(nonManifold.Count, "non-manifold vertex", "non-manifold vertices") +
        " (a vertex of the file whose triangles form several fans); give each fan a vertex of its own: " +
        FirstFew(nonManifold.Named, "vertex", "vertices") + ", counted from 0 in file order");
  }
  if (!problems.empty()) Fail(ErrorCode::UnsupportedMesh, Join(problems));
}

// Components, over triangles joined by shared edges.
int64_t CountComponents(const std::vector<int32_t>& opposite) {
  const int32_t triangles = static_cast<int32_t>(opposite.size() / 3);
  int64_t components = 0;
  std::vector<uint8_t> seen(static_cast<size_t>(triangles), 0);
  std::vector<int32_t> stack;
  for (int32_t t = 0; t < triangles; ++t) {
    if (seen[static_cast<size_t>(t)]) continue;
    ++components;
    seen[static_cast<size_t>(t)] = 1;
    stack.push_back(t);
    while (!stack.empty()) {
      const int32_t u = stack.back();
      stack.pop_back();
      for (int k = 0; k < 3; ++k) {
        const int32_t o = opposite[static_cast<size_t>(3 * u + k)];
        if (o >= 0 && !seen[static_cast<size_t>(TriangleOf(o))]) {
          seen[static_cast<size_t>(TriangleOf(o))] = 1;
          stack.push_back(TriangleOf(o));
        }
      }
    }
  }
  return components;
}

struct Boundary {
  int64_t Edges = 0;
  int64_t Loops = 0;
};

// Boundary loops: each boundary vertex is one open fan, so it starts
// exactly one boundary edge.
Boundary TraceBoundary(const std::vector<int32_t>& opposite, const Fans& fans) {
  const int32_t corners = static_cast<int32_t>(opposite.size());
  const std::vector<int32_t>& vertexOf = fans.VertexOf;
  std::vector<int32_t> borderFrom(fans.Positions.size(), kNone);
  Boundary boundary;
  for (int32_t c = 0; c < corners; ++c) {
    if (opposite[static_cast<size_t>(c)] != kNone) continue;
    ++boundary.Edges;
    borderFrom[static_cast<size_t>(vertexOf[static_cast<size_t>(NextCorner(c))])] = c;
  }
  if (boundary.Edges == 0) return boundary;
  std::vector<uint8_t> walked(static_cast<size_t>(corners), 0);
  for (int32_t c = 0; c < corners; ++c) {
    if (opposite[static_cast<size_t>(c)] != kNone || walked[static_cast<size_t>(c)]) continue;
    ++boundary.Loops;
    for (int32_t d = c; d != kNone && !walked[static_cast<size_t>(d)];) {
      walked[static_cast<size_t>(d)] = 1;
      d = borderFrom[static_cast<size_t>(vertexOf[static_cast<size_t>(PrevCorner(d))])];
    }
  }
  return boundary;
}

void CheckOneSurfaceWithOneLoopAtMost(int64_t components, int64_t loops) {
  std::vector<std::string> problems;
  if (components > 1) {
    problems.push_back(Count(components, "connected component", "connected components") +
                       "; an encoding holds one connected surface: --split-components writes one encoding per part");
  }
  if (loops > 1) {
    problems.push_back(
        Count(loops, "boundary loop", "boundary loops") +
        "; one boundary loop is accepted (closed by an added vertex, as a TPATCH), more are not yet: close "
        "all holes but one");
  }
  if (!problems.empty()) Fail(ErrorCode::UnsupportedMesh, Join(problems));
}

// Closes the one boundary loop of `mesh` with a fan about a vertex at the
// centroid of the boundary's vertices; that fan becomes the initial fan.
void CloseBoundaryWithFan(int64_t borderEdges, ClosedMesh& mesh) {
  const int32_t corners = static_cast<int32_t>(mesh.Corners.size());
  const int32_t vertices = mesh.VertexCount();
  mesh.MeshType = TPATCH;
  const int32_t n = vertices;
  mesh.PatchVertex = n;
  double sum[3] = {0, 0, 0};
  std::vector<int32_t> fanCorner(static_cast<size_t>(vertices), kNone);
  int32_t next = corners;
  for (int32_t c = 0; c < corners; ++c) {
    if (mesh.Opposites[static_cast<size_t>(c)] != kNone) continue;
    const int32_t from = mesh.Corners[static_cast<size_t>(NextCorner(c))];
    const Point3& p = mesh.Positions[static_cast<size_t>(from)];
    sum[0] += p.x;
    sum[1] += p.y;
    sum[2] += p.z;
    fanCorner[static_cast<size_t>(from)] = next;
    next += 3;
  }
  const double count = static_cast<double>(borderEdges);
  mesh.Positions.push_back(Point3{static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                                  static_cast<float>(sum[2] / count)});
  mesh.SourceVertex.push_back(kNone);
  mesh.Corners.resize(static_cast<size_t>(next));
  mesh.Opposites.resize(static_cast<size_t>(next));
  for (int32_t c = 0; c < corners; ++c) {
    if (mesh.Opposites[static_cast<size_t>(c)] != kNone) continue;
    // Boundary edge u -> w gets the triangle (n, w, u).
    const int32_t u = mesh.Corners[static_cast<size_t>(NextCorner(c))];
    const int32_t w = mesh.Corners[static_cast<size_t>(PrevCorner(c))];
    const int32_t k = fanCorner[static_cast<size_t>(u)];
    mesh.Corners[static_cast<size_t>(k)] = n;
    mesh.Corners[static_cast<size_t>(k + 1)] = w;
    mesh.Corners[static_cast<size_t>(k + 2)] = u;
    mesh.Opposites[static_cast<size_t>(k)] = c;
    mesh.Opposites[static_cast<size_t>(c)] = k;
    // The edge n -> w faces k+2; the next boundary edge w -> x has its
    // edge w -> n facing its corner +1.
    const int32_t k2 = fanCorner[static_cast<size_t>(w)];
    mesh.Opposites[static_cast<size_t>(k + 2)] = k2 + 1;
    mesh.Opposites[static_cast<size_t>(k2 + 1)] = k + 2;
  }
}

// A vertex on only two triangles folds them onto each other across two
// edges with the same ends. No seed gives a stream that decodes back to
// such a fold, so it is refused here with its reason.
void CheckNoFoldedVertex(const ClosedMesh& mesh) {
  std::vector<int32_t> degree(mesh.Positions.size(), 0);
  for (int32_t c : mesh.Corners) ++degree[static_cast<size_t>(c)];
  const int64_t folded = std::count(degree.begin(), degree.end(), 2);
  if (folded > 0) {
    Fail(ErrorCode::UnsupportedMesh, Count(folded, "vertex on only two triangles", "vertices on only two triangles") +
                                         "; two triangles folded onto each other cannot be encoded: remove them");
  }
}

// Of a closed surface, from its Euler characteristic.
int64_t GenusOfClosed(const ClosedMesh& mesh) {
  const int64_t v = mesh.VertexCount();
  const int64_t f = mesh.TriangleCount();
  return (2 - (v - 3 * f / 2 + f)) / 2;
}

}  // namespace

static ClosedMesh BuildClosed(const TriangleSoup& soup, const BuildOptions& options) {
  CheckTriangleCount(soup);
  const std::vector<uint8_t> used = MarkUsedPoints(soup);
  CheckUsedPointsFinite(soup, used);
  const std::vector<int32_t> key = VertexKeys(soup, options.WeldByPosition, used);
  const HalfEdgeEnds ends = KeyHalfEdges(soup, key);
  EdgePairing pairing = PairHalfEdges(soup, ends, options.WeldByPosition);
  Fans fans = FindFans(soup, pairing.Opposite);
  if (pairing.NonManifoldEdges == 0 && pairing.Misoriented == 0) {
    pairing.NonManifoldEdges += CountEdgesBetweenTheSameVertices(pairing.Opposite, fans.VertexOf);
  }
  const int64_t repeated = CountTrianglesRepeatingAVertex(ends, fans.VertexOf);
  CheckEdgesAndVertices(soup, key, pairing, repeated, FindNonManifoldVertices(soup, fans.VertexOf));
  const Boundary boundary = TraceBoundary(pairing.Opposite, fans);
  CheckOneSurfaceWithOneLoopAtMost(CountComponents(pairing.Opposite), boundary.Loops);

  ClosedMesh mesh;
  mesh.UnusedVertices = std::count(used.begin(), used.end(), 0);
  mesh.Corners = std::move(fans.VertexOf);
  mesh.Opposites = std::move(pairing.Opposite);
  mesh.Positions = std::move(fans.Positions);
  mesh.SourceVertex = std::move(fans.SourceOf);
  if (boundary.Loops == 1) CloseBoundaryWithFan(boundary.Edges, mesh);
  CheckNoFoldedVertex(mesh);
  mesh.Genus = GenusOfClosed(mesh);
  return mesh;
}

static int64_t Orient(TriangleSoup& soup, const BuildOptions& options) {
  const SortedEdges edges = SortEdges(soup, options.WeldByPosition);
  const int32_t corners = static_cast<int32_t>(soup.Corners.size());
  // link[c]: the corner whose edge pairs with the edge facing c.
  std::vector<int32_t> link(static_cast<size_t>(corners), kNone);
  ForEachEdgePair(soup, edges, false, [&](int32_t a, int32_t b) {
    link[static_cast<size_t>(a)] = b;
    link[static_cast<size_t>(b)] = a;
  });
  // A triangle's flip relative to its surface's first triangle: neighbours
  // that run their shared edge the same way need opposite flips.
  const int32_t triangles = corners / 3;
  std::vector<int8_t> flip(static_cast<size_t>(triangles), -1);
  std::vector<int32_t> stack;
  std::vector<int32_t> members;
  int64_t flipped = 0;
  for (int32_t t = 0; t < triangles; ++t) {
    if (flip[static_cast<size_t>(t)] >= 0) continue;
    flip[static_cast<size_t>(t)] = 0;
    members.assign(1, t);
    stack.assign(1, t);
    int64_t conflicts = 0;
    while (!stack.empty()) {
      const int32_t u = stack.back();
      stack.pop_back();
      for (int32_t c = 3 * u; c < 3 * u + 3; ++c) {
        const int32_t o = link[static_cast<size_t>(c)];
        if (o == kNone) continue;
        const bool same = edges.Forward[static_cast<size_t>(c)] == edges.Forward[static_cast<size_t>(o)];
        const int8_t want = static_cast<int8_t>(flip[static_cast<size_t>(u)] ^ (same ? 1 : 0));
        int8_t& f = flip[static_cast<size_t>(TriangleOf(o))];
        if (f < 0) {
          f = want;
          members.push_back(TriangleOf(o));
          stack.push_back(TriangleOf(o));
        } else if (f != want) {
          ++conflicts;
        }
      }
    }
    if (conflicts > 0) {
      Fail(ErrorCode::UnsupportedMesh,
           "a connected surface of " + std::to_string(members.size()) +
               " triangles is not orientable (like a Moebius strip): no choice of face orientations runs every "
               "shared edge both ways, so it cannot be encoded");
    }
    int64_t ones = 0;
    for (int32_t m : members) ones += flip[static_cast<size_t>(m)];
    const int8_t flipWhen = 2 * ones > static_cast<int64_t>(members.size()) ? 0 : 1;
    for (int32_t m : members) {
      if (flip[static_cast<size_t>(m)] != flipWhen) continue;
      std::swap(soup.Corners[static_cast<size_t>(3 * m + 1)], soup.Corners[static_cast<size_t>(3 * m + 2)]);
      ++flipped;
    }
  }
  return flipped;
}

namespace {

// Six times the volume under the triangles, about `origin` (a point of the
// surface, which keeps the terms small against the sum).
template <typename Corners, typename PointOf>
double SixVolume(const Corners& triangles, const PointOf& pointOf, const Point3& origin) {
  double sum = 0;
  for (const int32_t t : triangles) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const Point3& q = pointOf(3 * t + k);
      p[k][0] = static_cast<double>(q.x) - origin.x;
      p[k][1] = static_cast<double>(q.y) - origin.y;
      p[k][2] = static_cast<double>(q.z) - origin.z;
    }
    sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return sum;
}

}  // namespace

static int64_t Outward(TriangleSoup& soup, const BuildOptions& options) {
  const SortedEdges edges = SortEdges(soup, options.WeldByPosition);
  const int32_t corners = static_cast<int32_t>(soup.Corners.size());
  const int32_t triangles = corners / 3;
  std::vector<int32_t> link(static_cast<size_t>(corners), kNone);
  ForEachEdgePair(soup, edges, false, [&](int32_t a, int32_t b) {
    link[static_cast<size_t>(a)] = b;
    link[static_cast<size_t>(b)] = a;
  });
  std::vector<uint8_t> seen(static_cast<size_t>(triangles), 0);
  std::vector<int32_t> members;
  int64_t flipped = 0;
  for (int32_t t = 0; t < triangles; ++t) {
    if (seen[static_cast<size_t>(t)]) continue;
    seen[static_cast<size_t>(t)] = 1;
    members.assign(1, t);
    bool closed = true;
    for (size_t i = 0; i < members.size(); ++i) {
      for (int32_t c = 3 * members[i]; c < 3 * members[i] + 3; ++c) {
        const int32_t o = link[static_cast<size_t>(c)];
        if (o == kNone) {
          closed = false;
          continue;
        }
        if (!seen[static_cast<size_t>(TriangleOf(o))]) {
          seen[static_cast<size_t>(TriangleOf(o))] = 1;
          members.push_back(TriangleOf(o));
        }
      }
    }
    if (!closed) continue;
    const auto pointOf = [&](int32_t c) -> const Point3& {
      return soup.Points[static_cast<size_t>(soup.Corners[static_cast<size_t>(c)])];
    };
    if (SixVolume(members, pointOf, pointOf(3 * t)) >= 0) continue;
    for (const int32_t m : members)
      std::swap(soup.Corners[static_cast<size_t>(3 * m + 1)], soup.Corners[static_cast<size_t>(3 * m + 2)]);
    flipped += static_cast<int64_t>(members.size());
  }
  return flipped;
}

double SignedVolume(const ClosedMesh& mesh) {
  if (mesh.MeshType != MANIFOLD || mesh.Corners.empty()) return 0;
  std::vector<int32_t> all(static_cast<size_t>(mesh.TriangleCount()));
  std::iota(all.begin(), all.end(), 0);
  const auto pointOf = [&](int32_t c) -> const Point3& {
    return mesh.Positions[static_cast<size_t>(mesh.Corners[static_cast<size_t>(c)])];
  };
  return SixVolume(all, pointOf, pointOf(0)) / 6;
}

static std::vector<TriangleSoup> Split(const TriangleSoup& soup, const BuildOptions& options) {
  const SortedEdges edges = SortEdges(soup, options.WeldByPosition);
  const int32_t triangles = static_cast<int32_t>(soup.Corners.size() / 3);
  // Union-find over triangles; every triangle on an edge joins, also on an
  // edge of more than two, so that such an edge's refusal names one part.
  std::vector<int32_t> parent(static_cast<size_t>(triangles));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int32_t t) {
    while (parent[static_cast<size_t>(t)] != t) {
      parent[static_cast<size_t>(t)] = parent[static_cast<size_t>(parent[static_cast<size_t>(t)])];
      t = parent[static_cast<size_t>(t)];
    }
    return t;
  };
  ForEachEdgePair(soup, edges, true, [&](int32_t a, int32_t b) {
    const int32_t ra = find(TriangleOf(a));
    const int32_t rb = find(TriangleOf(b));
    if (ra != rb) parent[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
  });
  // Parts numbered by their first triangle, then ordered by size.
  std::vector<int32_t> partOf(static_cast<size_t>(triangles));
  std::vector<int32_t> sizes;
  std::vector<int32_t> number(static_cast<size_t>(triangles), kNone);
  for (int32_t t = 0; t < triangles; ++t) {
    const int32_t r = find(t);
    if (number[static_cast<size_t>(r)] == kNone) {
      number[static_cast<size_t>(r)] = static_cast<int32_t>(sizes.size());
      sizes.push_back(0);
    }
    partOf[static_cast<size_t>(t)] = number[static_cast<size_t>(r)];
    ++sizes[static_cast<size_t>(partOf[static_cast<size_t>(t)])];
  }
  std::vector<int32_t> order(sizes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return sizes[static_cast<size_t>(a)] > sizes[static_cast<size_t>(b)]; });
  std::vector<int32_t> rank(sizes.size());
  for (size_t i = 0; i < order.size(); ++i) rank[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);

  std::vector<TriangleSoup> parts(sizes.size());
  for (size_t i = 0; i < parts.size(); ++i)
    parts[i].Corners.reserve(3 * static_cast<size_t>(sizes[static_cast<size_t>(order[i])]));
  // Points keep their file order within a part: one pass over the points.
  std::vector<int32_t> firstPart(soup.Points.size(), kNone);
  std::vector<uint8_t> shared(soup.Points.size(), 0);
  for (int32_t t = 0; t < triangles; ++t) {
    const int32_t part = rank[static_cast<size_t>(partOf[static_cast<size_t>(t)])];
    for (int k = 0; k < 3; ++k) {
      const size_t p = static_cast<size_t>(soup.Corners[static_cast<size_t>(3 * t + k)]);
      if (firstPart[p] == kNone)
        firstPart[p] = part;
      else if (firstPart[p] != part)
        shared[p] = 1;
    }
  }
  // A point in several parts (two surfaces touching at a vertex) goes to
  // each; those are rare, so their numbers are looked up in a map per part.
  std::vector<int32_t> newIndex(soup.Points.size(), kNone);
  std::vector<std::vector<std::pair<int32_t, int32_t>>> sharedIndex(parts.size());
  std::vector<std::pair<int32_t, int32_t>> sharedIn;  // (point, part)
  for (int32_t t = 0; t < triangles; ++t) {
    const int32_t part = rank[static_cast<size_t>(partOf[static_cast<size_t>(t)])];
    for (int k = 0; k < 3; ++k) {
      const int32_t p = soup.Corners[static_cast<size_t>(3 * t + k)];
      if (shared[static_cast<size_t>(p)]) sharedIn.push_back({p, part});
    }
  }
  std::sort(sharedIn.begin(), sharedIn.end());
  sharedIn.erase(std::unique(sharedIn.begin(), sharedIn.end()), sharedIn.end());
  size_t next = 0;
  for (size_t p = 0; p < soup.Points.size(); ++p) {
    if (firstPart[p] == kNone) continue;
    if (!shared[p]) {
      TriangleSoup& part = parts[static_cast<size_t>(firstPart[p])];
      newIndex[p] = static_cast<int32_t>(part.Points.size());
      part.Points.push_back(soup.Points[p]);
      part.SourcePoint.push_back(soup.SourcePoint.empty() ? static_cast<int32_t>(p) : soup.SourcePoint[p]);
      continue;
    }
    for (; next < sharedIn.size() && sharedIn[next].first == static_cast<int32_t>(p); ++next) {
      const size_t part = static_cast<size_t>(sharedIn[next].second);
      sharedIndex[part].push_back({static_cast<int32_t>(p), static_cast<int32_t>(parts[part].Points.size())});
      parts[part].Points.push_back(soup.Points[p]);
      parts[part].SourcePoint.push_back(soup.SourcePoint.empty() ? static_cast<int32_t>(p) : soup.SourcePoint[p]);
    }
  }
  for (int32_t t = 0; t < triangles; ++t) {
    const size_t part = static_cast<size_t>(rank[static_cast<size_t>(partOf[static_cast<size_t>(t)])]);
    for (int k = 0; k < 3; ++k) {
      const int32_t p = soup.Corners[static_cast<size_t>(3 * t + k)];
      int32_t q = newIndex[static_cast<size_t>(p)];
      if (shared[static_cast<size_t>(p)]) {
        const auto& index = sharedIndex[part];
        q = std::lower_bound(index.begin(), index.end(), std::pair{p, INT32_MIN})->second;
      }
      parts[part].Corners.push_back(q);
    }
    parts[part].SourceFace.push_back(soup.SourceFace.empty() ? t : soup.SourceFace[static_cast<size_t>(t)]);
  }
  return parts;
}

Status BuildClosedMesh(const TriangleSoup& soup, ClosedMesh& mesh, const BuildOptions& options) {
  return Guarded([&] { mesh = BuildClosed(soup, options); });
}

Status OrientTriangles(TriangleSoup& soup, int64_t* flipped, const BuildOptions& options) {
  // Surfaces are flipped one by one: a refusal puts back the ones before.
  std::vector<int32_t> kept = soup.Corners;
  const Status status = Guarded([&] {
    const int64_t n = Orient(soup, options);
    if (flipped != nullptr) *flipped = n;
  });
  if (!status.Ok()) soup.Corners = std::move(kept);
  return status;
}

Status TurnOutward(TriangleSoup& soup, int64_t* flipped, const BuildOptions& options) {
  return Guarded([&] {
    const int64_t n = Outward(soup, options);
    if (flipped != nullptr) *flipped = n;
  });
}

Status SplitComponents(const TriangleSoup& soup, std::vector<TriangleSoup>& parts, const BuildOptions& options) {
  return Guarded([&] { parts = Split(soup, options); });
}

}  // namespace tavrelon
