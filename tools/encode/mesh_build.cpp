#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "mesh.h"

namespace tavrelon {

namespace {

constexpr int32_t kNone = -1;

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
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

struct HalfEdgeKeys {
  int32_t from;
  int32_t to;
};

}  // namespace

ClosedMesh BuildClosedMesh(const TriangleSoup& soup, const BuildOptions& options) {
  const auto& src = soup.Corners;
  if (src.size() % 3 != 0) throw EncodeError("corner count is not a multiple of 3");
  const int64_t triangles = static_cast<int64_t>(src.size() / 3);
  if (triangles == 0) throw EncodeError("no triangles");
  // The patch's fan adds at most as many triangles again; keys of vertices
  // whose positions coincide take a second range of 32-bit numbers.
  if (triangles > kMaxTriangles / 2 || soup.Points.size() > static_cast<size_t>(INT32_MAX / 2)) {
    throw EncodeError(Count(triangles, "triangle", "triangles") + ", too many");
  }
  const int32_t corners = static_cast<int32_t>(src.size());

  std::vector<uint8_t> used(soup.Points.size(), 0);
  for (int32_t f : src) {
    if (f < 0 || static_cast<size_t>(f) >= soup.Points.size()) throw EncodeError("vertex index out of range");
    used[static_cast<size_t>(f)] = 1;
  }
  int64_t unused = 0;
  int64_t nonFinite = 0;
  for (size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) {
      ++unused;
      continue;
    }
    const Point3& p = soup.Points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) ++nonFinite;
  }
  if (nonFinite > 0) throw EncodeError(Count(nonFinite, "vertex with non-finite coordinates", "vertices with non-finite coordinates"));

  const std::vector<int32_t> key = VertexKeys(soup, options.WeldByPosition, used);
  const int64_t keyCount = static_cast<int64_t>(soup.Points.size());

  std::vector<std::string> problems;
  std::vector<uint8_t> repeats(static_cast<size_t>(triangles), 0);

  // The edge facing corner c runs from the vertex of NextCorner(c) to that of
  // PrevCorner(c). Two corners of one triangle are never welded: an edge
  // whose ends share a position is told apart by its source vertices.
  std::vector<int32_t> fromKey(static_cast<size_t>(corners));
  std::vector<int32_t> toKey(static_cast<size_t>(corners));
  for (int32_t c = 0; c < corners; ++c) {
    const int32_t a = src[static_cast<size_t>(NextCorner(c))];
    const int32_t b = src[static_cast<size_t>(PrevCorner(c))];
    const int32_t ka = key[static_cast<size_t>(a)];
    const int32_t kb = key[static_cast<size_t>(b)];
    const bool samePosition = ka == kb;
    fromKey[static_cast<size_t>(c)] = samePosition ? static_cast<int32_t>(keyCount) + a : ka;
    toKey[static_cast<size_t>(c)] = samePosition ? static_cast<int32_t>(keyCount) + b : kb;
  }
  auto keysOf = [&](int32_t c) {
    return HalfEdgeKeys{fromKey[static_cast<size_t>(c)], toKey[static_cast<size_t>(c)]};
  };
  for (int32_t c = 0; c < corners; ++c) {
    const HalfEdgeKeys k = keysOf(c);
    if (k.from == k.to) repeats[static_cast<size_t>(TriangleOf(c))] = 1;
  }

  // Half-edges bucketed by their lower key, then sorted by the upper one
  // inside each (small) bucket.
  const size_t keySpace = static_cast<size_t>(2 * keyCount + 1);
  std::vector<int32_t> start(keySpace + 1, 0);
  auto lowOf = [&](const HalfEdgeKeys& k) { return static_cast<size_t>(std::min(k.from, k.to)); };
  auto highOf = [&](const HalfEdgeKeys& k) { return std::max(k.from, k.to); };
  for (int32_t c = 0; c < corners; ++c) ++start[static_cast<size_t>(lowOf(keysOf(c))) + 1];
  for (size_t i = 0; i < keySpace; ++i) start[i + 1] += start[i];
  std::vector<int32_t> sorted(static_cast<size_t>(corners));
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int32_t c = 0; c < corners; ++c) sorted[static_cast<size_t>(fill[static_cast<size_t>(lowOf(keysOf(c)))]++)] = c;
  }

  std::vector<int32_t> opposite(static_cast<size_t>(corners), kNone);
  int64_t nonManifoldEdges = 0;
  int64_t misoriented = 0;
  std::vector<int32_t> sub;
  for (size_t bucket = 0; bucket < keySpace; ++bucket) {
    auto first = sorted.begin() + start[bucket];
    auto last = sorted.begin() + start[bucket + 1];
    if (last - first > 1) {
      std::sort(first, last, [&](int32_t a, int32_t b) { return highOf(keysOf(a)) < highOf(keysOf(b)); });
    }
    for (auto group = first; group != last;) {
      const int32_t high = highOf(keysOf(*group));
      auto end = group;
      while (end != last && highOf(keysOf(*end)) == high) ++end;
      const auto size = end - group;
      if (size == 2) {
        const int32_t a = group[0];
        const int32_t b = group[1];
        if (keysOf(a).from == keysOf(b).from) {
          ++misoriented;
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
        bool paired = options.WeldByPosition && sub.size() % 2 == 0;
        for (size_t i = 0; paired && i < sub.size(); i += 2) {
          paired = pairOf(sub[i]) == pairOf(sub[i + 1]) && (i + 2 == sub.size() || pairOf(sub[i + 2]) != pairOf(sub[i])) &&
                   src[static_cast<size_t>(NextCorner(sub[i]))] == src[static_cast<size_t>(PrevCorner(sub[i + 1]))];
        }
        if (!paired) {
          ++nonManifoldEdges;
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
  std::vector<int32_t>().swap(sorted);
  std::vector<int32_t>().swap(start);

  // Vertices are the fans: corners joined by turning across shared edges.
  std::vector<int32_t> vertexOf(static_cast<size_t>(corners), kNone);
  std::vector<Point3> positions;
  for (int32_t c = 0; c < corners; ++c) {
    if (vertexOf[static_cast<size_t>(c)] != kNone) continue;
    const int32_t v = static_cast<int32_t>(positions.size());
    positions.push_back(soup.Points[static_cast<size_t>(src[static_cast<size_t>(c)])]);
    int32_t a = c;
    bool closed = false;
    while (a != kNone) {
      vertexOf[static_cast<size_t>(a)] = v;
      a = SwingPrev(opposite, a);
      if (a == c) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      for (a = SwingNext(opposite, c); a != kNone; a = SwingNext(opposite, a)) vertexOf[static_cast<size_t>(a)] = v;
    }
  }

  // Stacked edges that welding paired by their source vertices may still
  // join the same two vertices once the fans are found: the edge between
  // them then has four triangles, as in a file that shares it outright.
  // Looked for only when every edge paired up, so that an unpaired edge is
  // a boundary edge and not one already counted.
  if (nonManifoldEdges == 0 && misoriented == 0) {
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
    for (size_t i = 1; i < ends.size(); ++i) {
      if (ends[i] == ends[i - 1] && (i == 1 || ends[i - 1] != ends[i - 2])) ++nonManifoldEdges;
    }
  }

  for (int32_t t = 0; t < triangles; ++t) {
    const int32_t* v = vertexOf.data() + 3 * t;
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) repeats[static_cast<size_t>(t)] = 1;
  }
  // A source vertex whose corners fall into several fans is a non-manifold
  // vertex of the file itself; welding alone never makes one.
  int64_t nonManifoldVertices = 0;
  {
    std::vector<int32_t> fanOf(soup.Points.size(), kNone);
    std::vector<uint8_t> counted(soup.Points.size(), 0);
    for (int32_t c = 0; c < corners; ++c) {
      const size_t f = static_cast<size_t>(src[static_cast<size_t>(c)]);
      const int32_t v = vertexOf[static_cast<size_t>(c)];
      if (fanOf[f] == kNone) {
        fanOf[f] = v;
      } else if (fanOf[f] != v && !counted[f]) {
        counted[f] = 1;
        ++nonManifoldVertices;
      }
    }
  }
  const int64_t repeated = std::count(repeats.begin(), repeats.end(), 1);

  // Problems of single edges are told first; fans split by the edges they
  // leave unmatched would only repeat them as vertex problems.
  if (nonManifoldEdges > 0) problems.push_back(Count(nonManifoldEdges, "non-manifold edge", "non-manifold edges"));
  if (misoriented > 0) {
    problems.push_back(Count(misoriented, "edge with inconsistent orientation", "edges with inconsistent orientation"));
  }
  if (repeated > 0) problems.push_back(Count(repeated, "triangle that repeats a vertex", "triangles that repeat a vertex"));
  if (problems.empty() && nonManifoldVertices > 0) {
    problems.push_back(Count(nonManifoldVertices, "non-manifold vertex", "non-manifold vertices"));
  }
  if (!problems.empty()) throw EncodeError(Join(problems));

  // Components, over triangles joined by shared edges.
  int64_t components = 0;
  {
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
  }
  if (components > 1) problems.push_back(Count(components, "connected component", "connected components"));

  // Boundary loops: each boundary vertex is one open fan, so it starts
  // exactly one boundary edge.
  const int32_t vertices = static_cast<int32_t>(positions.size());
  std::vector<int32_t> borderFrom(static_cast<size_t>(vertices), kNone);
  int64_t borderEdges = 0;
  for (int32_t c = 0; c < corners; ++c) {
    if (opposite[static_cast<size_t>(c)] != kNone) continue;
    ++borderEdges;
    borderFrom[static_cast<size_t>(vertexOf[static_cast<size_t>(NextCorner(c))])] = c;
  }
  int64_t loops = 0;
  if (borderEdges > 0) {
    std::vector<uint8_t> walked(static_cast<size_t>(corners), 0);
    for (int32_t c = 0; c < corners; ++c) {
      if (opposite[static_cast<size_t>(c)] != kNone || walked[static_cast<size_t>(c)]) continue;
      ++loops;
      for (int32_t d = c; d != kNone && !walked[static_cast<size_t>(d)];) {
        walked[static_cast<size_t>(d)] = 1;
        d = borderFrom[static_cast<size_t>(vertexOf[static_cast<size_t>(PrevCorner(d))])];
      }
    }
  }
  if (loops > 1) problems.push_back(Count(loops, "boundary loop", "boundary loops"));

  if (!problems.empty()) throw EncodeError(Join(problems));

  ClosedMesh mesh;
  mesh.UnusedVertices = unused;
  mesh.Corners = std::move(vertexOf);
  mesh.Opposites = std::move(opposite);
  mesh.Positions = std::move(positions);
  if (loops == 1) {
    // Close the boundary with a fan about a vertex at the centroid of the
    // boundary's vertices; that fan becomes the initial fan.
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
  {
    std::vector<int32_t> degree(mesh.Positions.size(), 0);
    for (int32_t c : mesh.Corners) ++degree[static_cast<size_t>(c)];
    const int64_t folded = std::count(degree.begin(), degree.end(), 2);
    if (folded > 0) throw EncodeError(Count(folded, "vertex on only two triangles", "vertices on only two triangles"));
  }
  const int64_t v = mesh.VertexCount();
  const int64_t f = mesh.TriangleCount();
  mesh.Genus = (2 - (v - 3 * f / 2 + f)) / 2;
  return mesh;
}

}  // namespace tavrelon
