#include "encoder/parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "failure.h"

namespace tavrelon {

namespace {

constexpr int32_t kNone = -1;
// Rounds of cutting away what a part cannot hold before the components that
// still fail are dropped whole: each round only adds loose triangles.
constexpr int kMaxRounds = 16;

[[noreturn]] void Refuse(const std::string& reason) {
  Status status = Status::Of(ErrorCode::InvalidConnectivity);
  status.Reason = reason;
  throw Failure{status};
}

size_t At(int32_t i) { return static_cast<size_t>(i); }

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void CheckSoup(const TriangleSoup& soup) {
  if (soup.Corners.size() % 3 != 0) Refuse("corner count is not a multiple of 3");
  // Closing holes at most doubles the triangles.
  if (soup.Corners.size() / 3 > static_cast<size_t>(kMaxTriangles / 2) ||
      soup.Points.size() > static_cast<size_t>(INT32_MAX / 2)) {
    Refuse("too many triangles or points");
  }
  for (int32_t p : soup.Corners) {
    if (p < 0 || static_cast<size_t>(p) >= soup.Points.size()) Refuse("point index out of range");
  }
}

// Triangles no part can hold whatever their neighbours: a repeated index, a
// point with no finite position (positions of parts are predicted from
// their neighbours, as BuildClosedMesh requires them finite), or the same
// cyclic order as an earlier triangle (it would make its edges used twice
// the same way). The opposite winding is another face and stays.
std::vector<uint8_t> LooseFromTheStart(const TriangleSoup& soup) {
  const size_t triangles = soup.Corners.size() / 3;
  std::vector<uint8_t> loose(triangles, 0);
  std::vector<std::pair<std::array<int32_t, 3>, int32_t>> order;
  order.reserve(triangles);
  for (size_t t = 0; t < triangles; ++t) {
    const int32_t* v = soup.Corners.data() + 3 * t;
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0] || !Finite(soup.Points[At(v[0])]) ||
        !Finite(soup.Points[At(v[1])]) || !Finite(soup.Points[At(v[2])])) {
      loose[t] = 1;
      continue;
    }
    // The rotation that starts at the smallest index names the cyclic order.
    const int k = v[0] < v[1] ? (v[0] < v[2] ? 0 : 2) : (v[1] < v[2] ? 1 : 2);
    order.push_back({{v[k], v[(k + 1) % 3], v[(k + 2) % 3]}, static_cast<int32_t>(t)});
  }
  std::sort(order.begin(), order.end());
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i].first == order[i - 1].first) loose[At(order[i].second)] = 1;
  }
  return loose;
}

// The surface the kept triangles make: per soup corner the corner across
// its edge when exactly two triangles use the edge in opposite directions
// (kNone otherwise, and for loose triangles), and its fan; per fan its point.
struct Surface {
  std::vector<int32_t> Opposite;
  std::vector<int32_t> FanOf;
  std::vector<int32_t> PointOf;
};

// Each corner of a triangle that is not loose with the edge it faces, keyed
// by that edge's two points (smaller first), sorted: corners on one edge are
// neighbours.
std::vector<std::pair<uint64_t, int32_t>> SortedEdges(const TriangleSoup& soup, const std::vector<uint8_t>& loose) {
  const auto& src = soup.Corners;
  const int32_t corners = static_cast<int32_t>(src.size());
  std::vector<std::pair<uint64_t, int32_t>> edges;
  edges.reserve(src.size());
  for (int32_t c = 0; c < corners; ++c) {
    if (loose[At(TriangleOf(c))]) continue;
    const uint32_t a = static_cast<uint32_t>(src[At(NextCorner(c))]);
    const uint32_t b = static_cast<uint32_t>(src[At(PrevCorner(c))]);
    edges.push_back({uint64_t{std::min(a, b)} << 32 | std::max(a, b), c});
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

Surface FindSurface(const TriangleSoup& soup, const std::vector<uint8_t>& loose) {
  const auto& src = soup.Corners;
  const int32_t corners = static_cast<int32_t>(src.size());
  Surface s;
  s.Opposite.assign(src.size(), kNone);
  s.FanOf.assign(src.size(), kNone);
  const std::vector<std::pair<uint64_t, int32_t>> edges = SortedEdges(soup, loose);
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    if (j - i == 2) {
      const int32_t a = edges[i].second;
      const int32_t b = edges[i + 1].second;
      if (src[At(NextCorner(a))] == src[At(PrevCorner(b))]) {
        s.Opposite[At(a)] = b;
        s.Opposite[At(b)] = a;
      }
    }
    i = j;
  }
  // Fans: corners of one point joined by turning across kept edges, which
  // always lands on the same point.
  const auto& o = s.Opposite;
  for (int32_t c = 0; c < corners; ++c) {
    if (loose[At(TriangleOf(c))] || s.FanOf[At(c)] != kNone) continue;
    const int32_t fan = static_cast<int32_t>(s.PointOf.size());
    s.PointOf.push_back(src[At(c)]);
    bool closed = false;
    for (int32_t a = c; a != kNone;) {
      s.FanOf[At(a)] = fan;
      const int32_t across = o[At(PrevCorner(a))];
      a = across == kNone ? kNone : PrevCorner(across);
      if (a == c) {
        closed = true;
        break;
      }
    }
    if (closed) continue;
    for (int32_t a = c;;) {
      const int32_t across = o[At(NextCorner(a))];
      if (across == kNone) break;
      a = NextCorner(across);
      s.FanOf[At(a)] = fan;
    }
  }
  return s;
}

// Triangles joined across kept edges, numbered by their first triangle;
// each component's triangles ascending.
std::vector<std::vector<int32_t>> Components(const Surface& s, const std::vector<uint8_t>& loose) {
  const int32_t triangles = static_cast<int32_t>(loose.size());
  std::vector<uint8_t> seen(loose.size(), 0);
  std::vector<std::vector<int32_t>> components;
  for (int32_t t = 0; t < triangles; ++t) {
    if (loose[At(t)] || seen[At(t)]) continue;
    seen[At(t)] = 1;
    std::vector<int32_t> members{t};
    for (size_t i = 0; i < members.size(); ++i) {
      for (int32_t c = 3 * members[i]; c < 3 * members[i] + 3; ++c) {
        const int32_t o = s.Opposite[At(c)];
        if (o != kNone && !seen[At(TriangleOf(o))]) {
          seen[At(TriangleOf(o))] = 1;
          members.push_back(TriangleOf(o));
        }
      }
    }
    std::sort(members.begin(), members.end());
    components.push_back(std::move(members));
  }
  return components;
}

struct Candidate {
  ClosedMesh Mesh;
  std::vector<int32_t> SourceTriangle;
};

// Scratch arrays over the soup, reset after each component.
struct Scratch {
  std::vector<int32_t> VertexOfFan;
  std::vector<int32_t> TriangleOfSoup;
};

// Closes every boundary loop of `mesh` with an added vertex and a fan of
// triangles (n, w, u), one per boundary edge u -> w. The added vertex takes
// the position of the loop's first vertex: a value the file already holds
// stays on the grid of the file's own values, where a centroid may leave it
// and cost the position coder more (measured on libcgal-demo: about 5 bytes
// less per added vertex). The TMESH writer codes it as its prediction
// instead wherever that is a value of the axis; this is its fallback.
void CloseLoops(Candidate& part) {
  ClosedMesh& mesh = part.Mesh;
  const int32_t corners = static_cast<int32_t>(mesh.Corners.size());
  std::vector<int32_t> borderFrom(mesh.Positions.size(), kNone);
  for (int32_t c = 0; c < corners; ++c) {
    if (mesh.Opposites[At(c)] == kNone) borderFrom[At(mesh.Corners[At(NextCorner(c))])] = c;
  }
  std::vector<int32_t> fanCorner(mesh.Positions.size(), kNone);
  std::vector<uint8_t> walked(At(corners), 0);
  std::vector<int32_t> loop;
  for (int32_t start = 0; start < corners; ++start) {
    if (mesh.Opposites[At(start)] != kNone || walked[At(start)]) continue;
    // Each boundary vertex is one open fan, so it starts exactly one
    // boundary edge and the walk comes back to `start`.
    loop.clear();
    for (int32_t c = start; c != kNone && !walked[At(c)]; c = borderFrom[At(mesh.Corners[At(PrevCorner(c))])]) {
      walked[At(c)] = 1;
      loop.push_back(c);
    }
    const int32_t n = mesh.VertexCount();
    int32_t next = static_cast<int32_t>(mesh.Corners.size());
    for (int32_t c : loop) {
      fanCorner[At(mesh.Corners[At(NextCorner(c))])] = next;
      next += 3;
    }
    mesh.Positions.push_back(mesh.Positions[At(mesh.Corners[At(NextCorner(loop[0]))])]);
    mesh.SourceVertex.push_back(kNone);
    mesh.Corners.resize(At(next));
    mesh.Opposites.resize(At(next));
    part.SourceTriangle.resize(At(next / 3), kNone);
    for (int32_t c : loop) {
      const int32_t u = mesh.Corners[At(NextCorner(c))];
      const int32_t w = mesh.Corners[At(PrevCorner(c))];
      const int32_t k = fanCorner[At(u)];
      mesh.Corners[At(k)] = n;
      mesh.Corners[At(k + 1)] = w;
      mesh.Corners[At(k + 2)] = u;
      mesh.Opposites[At(k)] = c;
      mesh.Opposites[At(c)] = k;
      // n -> w faces k + 2; the next edge's w -> n faces its corner + 1.
      const int32_t k2 = fanCorner[At(w)];
      mesh.Opposites[At(k + 2)] = k2 + 1;
      mesh.Opposites[At(k2 + 1)] = k + 2;
    }
  }
}

Candidate BuildCandidate(const TriangleSoup& soup, const Surface& s, const std::vector<int32_t>& members,
                         Scratch& scratch) {
  Candidate part;
  ClosedMesh& mesh = part.Mesh;
  mesh.MeshType = MANIFOLD;
  for (size_t i = 0; i < members.size(); ++i) scratch.TriangleOfSoup[At(members[i])] = static_cast<int32_t>(i);
  mesh.Corners.reserve(3 * members.size());
  mesh.Opposites.reserve(3 * members.size());
  for (int32_t t : members) {
    part.SourceTriangle.push_back(t);
    for (int32_t c = 3 * t; c < 3 * t + 3; ++c) {
      int32_t& v = scratch.VertexOfFan[At(s.FanOf[At(c)])];
      if (v == kNone) {
        v = mesh.VertexCount();
        const int32_t point = s.PointOf[At(s.FanOf[At(c)])];
        mesh.Positions.push_back(soup.Points[At(point)]);
        mesh.SourceVertex.push_back(point);
      }
      mesh.Corners.push_back(v);
      const int32_t o = s.Opposite[At(c)];
      mesh.Opposites.push_back(o == kNone ? kNone : 3 * scratch.TriangleOfSoup[At(TriangleOf(o))] + o % 3);
    }
  }
  for (int32_t t : members) {
    scratch.TriangleOfSoup[At(t)] = kNone;
    for (int32_t c = 3 * t; c < 3 * t + 3; ++c) scratch.VertexOfFan[At(s.FanOf[At(c)])] = kNone;
  }
  CloseLoops(part);
  const int64_t v = mesh.VertexCount();
  const int64_t f = mesh.TriangleCount();
  mesh.Genus = (2 - (v - 3 * f / 2 + f)) / 2;
  return part;
}

// The soup triangles of `part` that break what EncodeMesh needs, as
// BuildClosedMesh checks it: a vertex on only two triangles (two triangles
// folded onto each other), or two edges between the same two vertices (one
// soup edge cut twice with its ends in one fan each). Empty when none.
std::vector<int32_t> Offending(const Candidate& part) {
  const ClosedMesh& mesh = part.Mesh;
  const int32_t corners = static_cast<int32_t>(mesh.Corners.size());
  std::vector<int32_t> bad;
  auto blame = [&](int32_t c) {
    for (int32_t d : {c, mesh.Opposites[At(c)]}) {
      const int32_t t = part.SourceTriangle[At(TriangleOf(d))];
      if (t != kNone) bad.push_back(t);
    }
  };
  std::vector<int32_t> degree(mesh.Positions.size(), 0);
  for (int32_t v : mesh.Corners) ++degree[At(v)];
  for (int32_t c = 0; c < corners; ++c) {
    if (degree[At(mesh.Corners[At(c)])] == 2) blame(c);
  }
  std::vector<std::pair<uint64_t, int32_t>> ends;
  for (int32_t c = 0; c < corners; ++c) {
    if (mesh.Opposites[At(c)] < c) continue;
    const uint32_t a = static_cast<uint32_t>(mesh.Corners[At(NextCorner(c))]);
    const uint32_t b = static_cast<uint32_t>(mesh.Corners[At(PrevCorner(c))]);
    ends.push_back({uint64_t{std::min(a, b)} << 32 | std::max(a, b), c});
  }
  std::sort(ends.begin(), ends.end());
  for (size_t i = 1; i < ends.size(); ++i) {
    if (ends[i].first != ends[i - 1].first) continue;
    blame(ends[i].second);
    blame(ends[i - 1].second);
  }
  std::sort(bad.begin(), bad.end());
  bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
  return bad;
}

// Per soup triangle whether orienting turns it over: triangles are joined
// across each edge between two different points that exactly two
// triangles use, and a walk over each connected surface gives every
// triangle the orientation its neighbour asks for (a surface that is not
// orientable keeps what the walk gave; the edges that disagree are cut
// later). In each surface the fewer are turned (the first triangle's
// orientation wins a tie). Triangles that are loose from the start stay out.
std::vector<uint8_t> Orientation(const TriangleSoup& soup, const std::vector<uint8_t>& loose) {
  const auto& src = soup.Corners;
  const std::vector<std::pair<uint64_t, int32_t>> edges = SortedEdges(soup, loose);
  std::vector<int32_t> link(src.size(), kNone);
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    if (j - i == 2) {
      link[At(edges[i].second)] = edges[i + 1].second;
      link[At(edges[i + 1].second)] = edges[i].second;
    }
    i = j;
  }
  const size_t triangles = loose.size();
  std::vector<int8_t> flip(triangles, -1);
  std::vector<uint8_t> turned(triangles, 0);
  std::vector<int32_t> members, stack;
  for (size_t first = 0; first < triangles; ++first) {
    if (loose[first] || flip[first] >= 0) continue;
    flip[first] = 0;
    members.assign(1, static_cast<int32_t>(first));
    stack.assign(1, static_cast<int32_t>(first));
    while (!stack.empty()) {
      const int32_t u = stack.back();
      stack.pop_back();
      for (int32_t c = 3 * u; c < 3 * u + 3; ++c) {
        const int32_t o = link[At(c)];
        if (o == kNone) continue;
        // Two triangles that run their edge the same way need opposite flips.
        const bool same = src[At(NextCorner(c))] == src[At(NextCorner(o))];
        int8_t& f = flip[At(TriangleOf(o))];
        if (f >= 0) continue;
        f = static_cast<int8_t>(flip[At(u)] ^ (same ? 1 : 0));
        members.push_back(TriangleOf(o));
        stack.push_back(TriangleOf(o));
      }
    }
    size_t ones = 0;
    for (int32_t m : members) ones += static_cast<size_t>(flip[At(m)]);
    const int8_t turnWhen = 2 * ones > members.size() ? 0 : 1;
    for (int32_t m : members) turned[At(m)] = flip[At(m)] == turnWhen ? 1 : 0;
  }
  return turned;
}

// The parts' kept triangles that decode turned against the soup's own
// winding, numbered as the rejoin numbers them: each part's triangles in
// decoded order, those about an added vertex left out. A part holds the
// soup's triangles as oriented, which the decode runs as the part does.
std::vector<int32_t> FlippedInDecodeOrder(const std::vector<SoupPart>& parts, const std::vector<uint8_t>& turned) {
  std::vector<int32_t> flipped;
  int32_t index = 0;
  for (const SoupPart& part : parts) {
    const ClosedMesh& mesh = part.Mesh;
    int32_t kept = 0;
    bool any = false;
    for (int32_t t : part.SourceTriangle) {
      if (t == kNone) continue;
      ++kept;
      any = any || turned[At(t)] != 0;
    }
    if (!any) {
      index += kept;
      continue;
    }
    CornerTable table;
    if (Status status = Decode(part.Encoded, table); !status.Ok()) throw Failure{status};
    using Key = std::array<int32_t, 3>;
    std::vector<std::pair<Key, int32_t>> byPoints;
    byPoints.reserve(At(mesh.TriangleCount()));
    for (int32_t m = 0; m < mesh.TriangleCount(); ++m) {
      Key key = {mesh.Corners[At(3 * m)], mesh.Corners[At(3 * m + 1)], mesh.Corners[At(3 * m + 2)]};
      std::sort(key.begin(), key.end());
      byPoints.push_back({key, m});
    }
    std::sort(byPoints.begin(), byPoints.end());
    const std::vector<int32_t>& order = part.Encoded.VertexOrder;
    for (int64_t t = 0; t < table.TriangleCount(); ++t) {
      int32_t v[3];
      bool added = false;
      for (size_t k = 0; k < 3; ++k) {
        v[k] = order[At(table.Vertices[static_cast<size_t>(3 * t) + k])];
        added = added || mesh.SourceVertex[At(v[k])] == kNone;
      }
      if (added) continue;
      Key key = {v[0], v[1], v[2]};
      std::sort(key.begin(), key.end());
      const auto at = std::lower_bound(byPoints.begin(), byPoints.end(), std::pair{key, int32_t{0}});
      if (at == byPoints.end() || at->first != key) Refuse("a decoded triangle the part does not hold");
      const int32_t* w = mesh.Corners.data() + 3 * at->second;
      const bool asThePart =
          (v[0] == w[0] && v[1] == w[1]) || (v[0] == w[1] && v[1] == w[2]) || (v[0] == w[2] && v[1] == w[0]);
      if ((turned[At(part.SourceTriangle[At(at->second)])] != 0) == asThePart) flipped.push_back(index);
      ++index;
    }
  }
  return flipped;
}

bool TryEncode(const ClosedMesh& mesh, Encoding& out) {
  const Status status = EncodeMesh(mesh, out);
  if (status.Code == ErrorCode::NotEnoughMemory) throw std::bad_alloc();
  return status.Ok();
}

void BuildRecords(const TriangleSoup& soup, SoupParts& out) {
  RejoinRecords& r = out.Records;
  const size_t points = soup.Points.size();
  std::vector<int32_t> firstId(points, kNone);
  std::vector<int32_t> order;
  int32_t global = 0;
  for (const SoupPart& part : out.Parts) {
    std::vector<int32_t>& added = r.Added.emplace_back();
    const auto& vertexOrder = part.Encoded.VertexOrder;
    for (size_t k = 0; k < vertexOrder.size(); ++k, ++global) {
      const int32_t point = part.Mesh.SourceVertex[At(vertexOrder[k])];
      if (point == kNone) {
        added.push_back(static_cast<int32_t>(k));
      } else if (firstId[At(point)] != kNone) {
        r.Repeats.push_back({global, firstId[At(point)]});
      } else {
        firstId[At(point)] = global;
        order.push_back(point);
      }
    }
  }
  std::vector<uint8_t> usedByLoose(points, 0);
  for (int32_t t : out.LooseTriangles) {
    for (int k = 0; k < 3; ++k) {
      const int32_t p = soup.Corners[3 * At(t) + At(k)];
      usedByLoose[At(p)] = 1;
      r.LooseTriangles.push_back(p);
    }
  }
  for (size_t p = 0; p < points; ++p) {
    if (firstId[p] != kNone) continue;
    r.LoosePoints.push_back(soup.Points[p]);
    order.push_back(static_cast<int32_t>(p));
    if (!usedByLoose[p]) out.UnusedPoints.push_back(static_cast<int32_t>(p));
  }
  bool identity = true;
  for (size_t i = 0; i < order.size() && identity; ++i) identity = order[i] == static_cast<int32_t>(i);
  if (!identity) r.PointOrder = std::move(order);
}

// `turned`, when given, is Orientation's: the soup is split with those
// triangles turned over.
void Split(const TriangleSoup& given, SoupParts& out, const SplitOptions& options,
           const std::vector<uint8_t>* turned = nullptr) {
  CheckSoup(given);
  out = SoupParts{};
  std::vector<uint8_t> turnedHere;
  if (turned == nullptr && options.Orient) {
    turnedHere = Orientation(given, LooseFromTheStart(given));
    turned = &turnedHere;
  }
  TriangleSoup oriented;
  if (turned != nullptr) {
    oriented.Points = given.Points;
    oriented.Corners = given.Corners;
    for (size_t t = 0; t < turned->size(); ++t) {
      if (!(*turned)[t]) continue;
      std::swap(oriented.Corners[3 * t + 1], oriented.Corners[3 * t + 2]);
      out.FlippedTriangles.push_back(static_cast<int32_t>(t));
    }
  }
  const TriangleSoup& soup = turned != nullptr ? oriented : given;
  std::vector<uint8_t> loose = LooseFromTheStart(soup);
  Scratch scratch;
  scratch.TriangleOfSoup.assign(loose.size(), kNone);
  std::vector<Candidate> passed;
  for (int round = 1;; ++round) {
    const Surface s = FindSurface(soup, loose);
    scratch.VertexOfFan.assign(s.PointOf.size(), kNone);
    passed.clear();
    bool changed = false;
    for (const std::vector<int32_t>& members : Components(s, loose)) {
      if (static_cast<int64_t>(members.size()) < options.MinPartTriangles) {
        for (int32_t t : members) loose[At(t)] = 1;
        changed = true;
        continue;
      }
      Candidate part = BuildCandidate(soup, s, members, scratch);
      const std::vector<int32_t> bad = Offending(part);
      if (bad.empty()) {
        passed.push_back(std::move(part));
        continue;
      }
      // The last round drops the whole component, so that the others need
      // no further round.
      for (int32_t t : round < kMaxRounds ? bad : members) loose[At(t)] = 1;
      changed = true;
    }
    // A round that only dropped components whole leaves the rest as they
    // are; one that cut triangles out of a component builds again, since
    // the edges around them may now join.
    if (!changed || round == kMaxRounds) break;
  }
  for (Candidate& part : passed) {
    SoupPart coded;
    if (!TryEncode(part.Mesh, coded.Encoded)) {
      for (int32_t t : part.SourceTriangle) {
        if (t != kNone) loose[At(t)] = 1;
      }
      continue;
    }
    coded.Mesh = std::move(part.Mesh);
    coded.SourceTriangle = std::move(part.SourceTriangle);
    out.Parts.push_back(std::move(coded));
  }
  for (size_t t = 0; t < loose.size(); ++t) {
    if (loose[t]) out.LooseTriangles.push_back(static_cast<int32_t>(t));
  }
  // Loose triangles keep the soup's own winding.
  BuildRecords(given, out);
  if (turned != nullptr) out.Records.Flipped = FlippedInDecodeOrder(out.Parts, *turned);
}

}  // namespace

Status SplitSoup(const TriangleSoup& soup, SoupParts& out, const SplitOptions& options) {
  return Guarded([&] { Split(soup, out, options); });
}

Status SplitSoupBothWays(const TriangleSoup& soup, std::vector<SoupParts>& out) {
  out.assign(1, SoupParts{});
  if (Status status = SplitSoup(soup, out[0]); !status.Ok()) return status;
  return Guarded([&] {
    const std::vector<uint8_t> turned = Orientation(soup, LooseFromTheStart(soup));
    if (std::find(turned.begin(), turned.end(), 1) == turned.end()) return;
    SoupParts oriented;
    Split(soup, oriented, {}, &turned);
    out.push_back(std::move(oriented));
  });
}

Status RejoinSoup(std::span<const CornerTable> parts, const RejoinRecords& records, TriangleSoup& out) {
  return Guarded([&] {
    RejoinedMesh mesh;
    Rejoin(parts, records, mesh);
    out = TriangleSoup{};
    out.Points = std::move(mesh.Points);
    out.Corners = std::move(mesh.Corners);
  });
}

}  // namespace tavrelon
