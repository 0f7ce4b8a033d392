/*
 * Merges separately decoded parts into one mesh and pairs up corners across shared edges. Rejoin
 * first settles which point each decoded vertex stands for, then where that point goes in the
 * output, and only then rewrites the triangles through both mappings. Each record is checked
 * before it is used as an index, and the turning over of triangles comes last because it counts
 * the triangles that were kept. OppositesOf stands apart and works on a plain corner list.
 */
#include "decoder/rejoin.h"

#include <algorithm>
#include <cstring>

#include "failure.h"

namespace tavrelon {

namespace {

constexpr int32_t kNone = -1;

size_t At(int32_t i) { return static_cast<size_t>(i); }

// Compares bytes, so coordinates that are numerically equal but stored differently count as
// different.
bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof(Point3)) == 0; }

// Gives the callback the first chance to throw and falls back to Fail when there is none or it
// returns, so code after a refusal never runs. It keeps a reference, so the callback must outlive
// it.
class Refuse {
 public:
  explicit Refuse(const RecordBreak& onBreak) : onBreak_(onBreak) {}
  [[noreturn]] void operator()(RecordKind kind, size_t index, const std::string& reason) const {
    if (onBreak_) onBreak_(kind, index, reason);
    Fail(ErrorCode::InvalidConnectivity, reason);
  }

 private:
  const RecordBreak& onBreak_;
};

}  // namespace

void Rejoin(std::span<const CornerTable> parts, const RejoinRecords& r, RejoinedMesh& out, const RecordBreak& onBreak) {
  const Refuse refuse(onBreak);
  if (r.Added.size() != parts.size()) {
    refuse(RecordKind::PartCount, 0,
           "the records name " + std::to_string(r.Added.size()) + " parts, " + std::to_string(parts.size()) +
               " are coded");
  }
  int64_t total = 0, triangles = 0;
  for (const CornerTable& table : parts) {
    total += static_cast<int64_t>(table.Positions.size());
    triangles += table.TriangleCount();
  }
  triangles += static_cast<int64_t>(r.LooseTriangles.size() / 3);
  // Checked before any global id is formed, so the 32-bit ids and the running offset below cannot
  // overflow.
  if (total > INT32_MAX) refuse(RecordKind::PartCount, 0, "too many vertices");
  if (triangles > kMaxTriangles) Fail(ErrorCode::TooManyTriangles);
  // Per global id: its place in the sequence of distinct points, kNone for
  // an added vertex.
  std::vector<int32_t> place(static_cast<size_t>(total), kNone);
  std::vector<uint8_t> dropped(place.size(), 0);
  std::vector<const Point3*> positionOf(place.size(), nullptr);
  int32_t global = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    const int32_t count = static_cast<int32_t>(parts[p].Positions.size());
    int32_t last = kNone;
    for (int32_t k : r.Added[p]) {
      // Strictly ascending, so a duplicate is refused as well as a step back.
      if (k <= last || k >= count) refuse(RecordKind::Added, p, "an added vertex out of order or not in its part");
      dropped[At(global + k)] = 1;
      last = k;
    }
    for (int32_t k = 0; k < count; ++k) positionOf[At(global + k)] = &parts[p].Positions[At(k)];
    global += count;
  }
  // Holds pointers into the parts and the loose points, which must stay in place until the points
  // are copied out. With parts of 4 and 3 vertices, vertex 3 of the first part added and the
  // repeat (5, 1), global ids 0 to 6 get the places 0, 1, 2, none, 3, 1, 4.
  std::vector<const Point3*> sequence;
  size_t repeat = 0;
  for (int32_t g = 0; g < global; ++g) {
    if (repeat < r.Repeats.size() && r.Repeats[repeat].first == g) {
      const int32_t first = r.Repeats[repeat].second;
      // The target must come earlier so that its place is already settled; a target without a
      // place is an added vertex. A repeat may name another repeat, as it copies the place that
      // one was given.
      if (first < 0 || first >= g || dropped[At(g)] || place[At(first)] == kNone) {
        refuse(RecordKind::Repeat, repeat, "a repeat names no earlier point");
      }
      if (!SameBits(*positionOf[At(g)], *positionOf[At(first)])) {
        refuse(RecordKind::Repeat, repeat, "a repeat's position differs");
      }
      place[At(g)] = place[At(first)];
      ++repeat;
      continue;
    }
    if (dropped[At(g)]) continue;
    place[At(g)] = static_cast<int32_t>(sequence.size());
    sequence.push_back(positionOf[At(g)]);
  }
  // An entry out of order stalls the cursor: with first ids 7 then 5, id 5 has gone by once 7 is
  // matched, so one entry is left over.
  if (repeat != r.Repeats.size()) refuse(RecordKind::Repeat, repeat, "repeats out of order or out of range");
  for (const Point3& p : r.LoosePoints) sequence.push_back(&p);
  const size_t points = sequence.size();
  if (points > static_cast<size_t>(INT32_MAX)) refuse(RecordKind::PartCount, 0, "too many points");
  std::vector<int32_t> fileIndex(points);
  if (r.PointOrder.empty()) {
    for (size_t i = 0; i < points; ++i) fileIndex[i] = static_cast<int32_t>(i);
  } else {
    if (r.PointOrder.size() != points) {
      refuse(RecordKind::PointOrder, std::min(points, r.PointOrder.size()),
             "the point order does not cover the points");
    }
    std::vector<uint8_t> taken(points, 0);
    for (size_t i = 0; i < points; ++i) {
      const int32_t f = r.PointOrder[i];
      // With exactly as many entries as points, each in range and none taken twice, the order must
      // cover every index.
      if (f < 0 || static_cast<size_t>(f) >= points || taken[At(f)]) {
        refuse(RecordKind::PointOrder, i, "the point order is no permutation");
      }
      taken[At(f)] = 1;
      fileIndex[i] = f;
    }
  }
  if (r.LooseTriangles.size() % 3 != 0) {
    refuse(RecordKind::LooseTriangle, r.LooseTriangles.size() / 3, "loose triangles are not triples");
  }
  for (size_t i = 0; i < r.LooseTriangles.size(); ++i) {
    const int32_t p = r.LooseTriangles[i];
    if (p < 0 || static_cast<size_t>(p) >= points) {
      refuse(RecordKind::LooseTriangle, i / 3, "a loose triangle's point out of range");
    }
  }
  // Built aside and moved to the caller at the end, so a refusal leaves the caller's mesh
  // untouched.
  RejoinedMesh m;
  m.Points.resize(points);
  // The order says where a point goes, not where it comes from: with {2, 0, 1} the first point of
  // the sequence lands in slot 2.
  for (size_t i = 0; i < points; ++i) m.Points[At(fileIndex[i])] = *sequence[i];
  // An upper bound, since triangles on added vertices are left out.
  m.Corners.reserve(static_cast<size_t>(3 * triangles));
  global = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    const CornerTable& table = parts[p];
    const int32_t count = static_cast<int32_t>(table.Positions.size());
    for (int64_t t = 0; t < table.TriangleCount(); ++t) {
      if (IsUnreached(table, t)) refuse(RecordKind::Part, p, "a triangle its symbols never reach");
      const int32_t* v = table.Vertices.data() + 3 * t;
      bool keep = true;
      for (size_t k = 0; k < 3; ++k) {
        // The range is checked for all three corners, even once the triangle is known to be
        // dropped, and before the id indexes anything.
        if (v[k] < 0 || v[k] >= count) refuse(RecordKind::Part, p, "a decoded vertex id out of range");
        keep = keep && !dropped[At(global + v[k])];
      }
      if (!keep) continue;
      // From global id to place to output index; a repeat shares its original's place, so the
      // copies become one point again. A kept triangle has no added vertex, so each place is
      // valid.
      for (size_t k = 0; k < 3; ++k) m.Corners.push_back(fileIndex[At(place[At(global + v[k])])]);
    }
    // A running total over the parts: 10 kept triangles and then 5 give 10 and 15.
    m.PartEnds.push_back(static_cast<int64_t>(m.Corners.size() / 3));
    global += count;
  }
  // Loose triangles already use output indices, so they are appended unmapped. Coming after the
  // last part end, they are out of reach of the flips.
  m.Corners.insert(m.Corners.end(), r.LooseTriangles.begin(), r.LooseTriangles.end());
  FlipTriangles(m.Corners, r.Flipped, m.PartEnds.empty() ? 0 : m.PartEnds.back(),
                [&](size_t entry, const std::string& reason) { refuse(RecordKind::Flipped, entry, reason); });
  out = std::move(m);
}

void FlipTriangles(std::vector<int32_t>& corners, std::span<const int32_t> flipped, int64_t count,
                   const std::function<void(size_t entry, const std::string& reason)>& refuse) {
  int64_t last = -1;
  for (size_t i = 0; i < flipped.size(); ++i) {
    const int64_t t = flipped[i];
    // Strict ascent keeps a triangle from being turned twice, which would undo the flip.
    if (t <= last || t >= count || 3 * t + 2 >= static_cast<int64_t>(corners.size())) {
      refuse(i, "a flipped triangle out of order or not of a part");
      Fail(ErrorCode::InvalidConnectivity, "a flipped triangle out of order or not of a part");
    }
    // The first corner stays put: (4, 7, 9) becomes (4, 9, 7).
    std::swap(corners[static_cast<size_t>(3 * t + 1)], corners[static_cast<size_t>(3 * t + 2)]);
    last = t;
  }
}

std::vector<int32_t> OppositesOf(std::span<const int32_t> corners) {
  // Corners of an incomplete last triple are left out and stay BORDER_FREE.
  const int32_t count = static_cast<int32_t>(corners.size() - corners.size() % 3);
  std::vector<int32_t> opposite(corners.size(), BORDER_FREE);
  // Per corner the edge it faces: (smaller point, larger point), then the
  // corner.
  std::vector<std::pair<uint64_t, int32_t>> edges;
  edges.reserve(static_cast<size_t>(count));
  for (int32_t c = 0; c < count; ++c) {
    const uint32_t a = static_cast<uint32_t>(corners[At(NextCorner(c))]);
    const uint32_t b = static_cast<uint32_t>(corners[At(PrevCorner(c))]);
    // Putting the smaller point in the high half gives both directions one key: 2 to 5 and 5 to 2
    // both become 2 << 32 | 5. An edge from a point to itself is skipped.
    if (a != b) edges.push_back({uint64_t{std::min(a, b)} << 32 | std::max(a, b), c});
  }
  // Sorting brings equal edges together, so each run below holds all the corners facing one edge.
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    if (j - i == 2) {
      const int32_t a = edges[i].second, b = edges[i + 1].second;
      // The ends already match as a pair, so one comparison settles the direction. In (0, 1, 2)
      // and (2, 1, 3), corner 0 faces 1 to 2 and corner 5 faces 2 to 1, so they are joined.
      if (TriangleOf(a) != TriangleOf(b) && corners[At(NextCorner(a))] == corners[At(PrevCorner(b))]) {
        opposite[At(a)] = b;
        opposite[At(b)] = a;
      }
    }
    i = j;
  }
  return opposite;
}

}  // namespace tavrelon
