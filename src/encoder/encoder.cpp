#include "tavrelon/encoder.h"

#include "decoder/decode.h"
#include "decoder/stitch.h"
#include "encoder/round_trip.h"
#include "encoder/seeds.h"
#include "failure.h"

#include <algorithm>
#include <cstring>

namespace tavrelon {

namespace {

constexpr int32_t kNone = -1;

// The decoder's triangles and corners against the mesh's. Decoder triangle t
// is mesh triangle TriangleOf(Gate[t]); its corners 3t, 3t+1, 3t+2 are the
// mesh corners Gate[t], NextCorner(Gate[t]), PrevCorner(Gate[t]).
struct Walk {
  std::vector<int32_t> Gate;
  std::vector<int32_t> DecoderTriangle;  // mesh triangle -> t, or kNone
  std::vector<char> Symbols;             // ClersList: symbol of triangle t at t-1
  std::vector<int32_t> VertexOrder;      // vertex id -> mesh vertex
  std::vector<int32_t> Pending;          // mesh corners of S sides still open
};

int32_t MeshCornerOf(const Walk& w, int32_t d) {
  const int32_t g = w.Gate[static_cast<size_t>(TriangleOf(d))];
  return 3 * TriangleOf(g) + (g % 3 + d % 3) % 3;
}

int32_t DecoderCornerOf(const Walk& w, int32_t m) {
  const int32_t t = w.DecoderTriangle[static_cast<size_t>(TriangleOf(m))];
  const int32_t g = w.Gate[static_cast<size_t>(t)];
  return 3 * t + (m % 3 - g % 3 + 3) % 3;
}

int32_t Degree(const ClosedMesh& mesh, int32_t corner) {
  int32_t n = 0;
  int32_t a = corner;
  do {
    ++n;
    a = PrevCorner(mesh.Opposites[static_cast<size_t>(PrevCorner(a))]);
  } while (a != corner && n <= mesh.TriangleCount());
  return n;
}

// Walks the mesh in the order in which the decoder creates its triangles and
// gives each its symbol. False when the seed does not give the fan prefix the
// decoder adds (a seed vertex with fewer than three triangles).
bool WalkMesh(const ClosedMesh& mesh, int32_t seed, Walk& w) {
  const auto& corner = mesh.Corners;
  const auto& opposite = mesh.Opposites;
  const size_t triangles = static_cast<size_t>(mesh.TriangleCount());
  const int32_t fan = Degree(mesh, seed);
  if (fan < 3) return false;

  w.Gate.clear();
  w.Gate.reserve(triangles);
  w.DecoderTriangle.assign(triangles, kNone);
  w.Symbols.clear();
  w.Symbols.reserve(triangles);
  w.VertexOrder.clear();
  w.VertexOrder.reserve(static_cast<size_t>(mesh.VertexCount()));
  w.Pending.clear();
  std::vector<int32_t> id(static_cast<size_t>(mesh.VertexCount()), kNone);
  auto give = [&](int32_t v) {
    id[static_cast<size_t>(v)] = static_cast<int32_t>(w.VertexOrder.size());
    w.VertexOrder.push_back(v);
  };
  auto created = [&](int32_t m) { return w.DecoderTriangle[static_cast<size_t>(TriangleOf(m))] != kNone; };

  // The seed triangle holds ids 0, 2, 1 at its corners 0, 1, 2.
  w.Gate.push_back(seed);
  w.DecoderTriangle[static_cast<size_t>(TriangleOf(seed))] = 0;
  give(corner[static_cast<size_t>(seed)]);
  give(corner[static_cast<size_t>(PrevCorner(seed))]);
  give(corner[static_cast<size_t>(NextCorner(seed))]);

  int32_t m = PrevCorner(seed);  // decoder corner 2
  for (;;) {
    const int32_t g = opposite[static_cast<size_t>(m)];
    if (created(g)) return false;
    w.DecoderTriangle[static_cast<size_t>(TriangleOf(g))] = static_cast<int32_t>(w.Gate.size());
    w.Gate.push_back(g);
    const int32_t tip = corner[static_cast<size_t>(g)];
    if (id[static_cast<size_t>(tip)] == kNone) {
      w.Symbols.push_back('C');
      give(tip);
      m = NextCorner(g);
      continue;
    }
    const bool right = created(opposite[static_cast<size_t>(NextCorner(g))]);
    const bool left = created(opposite[static_cast<size_t>(PrevCorner(g))]);
    if (!right && !left) {
      w.Symbols.push_back('S');
      w.Pending.push_back(PrevCorner(g));
      m = NextCorner(g);
      continue;
    }
    if (!right) {
      w.Symbols.push_back('L');
      m = NextCorner(g);
      continue;
    }
    if (!left) {
      w.Symbols.push_back('R');
      m = PrevCorner(g);
      continue;
    }
    w.Symbols.push_back('E');
    // An S side whose neighbour the first branch reached is glued by a
    // handle pair; the decoder then skips it.
    m = kNone;
    while (!w.Pending.empty()) {
      const int32_t side = w.Pending.back();
      w.Pending.pop_back();
      if (!created(opposite[static_cast<size_t>(side)])) {
        m = side;
        break;
      }
    }
    if (m == kNone) break;
  }
  if (w.Gate.size() != triangles) return false;
  for (int32_t i = 0; i < fan - 2; ++i) {
    if (w.Symbols[static_cast<size_t>(i)] != 'C') return false;
  }
  return w.Symbols[static_cast<size_t>(fan - 2)] == 'R';
}

// Decides, at each corner the decoder offers to the handle pairs, whether
// that corner needs one, and records the pairs it gives.
class LockStep : public DecodeObserver {
 public:
  LockStep(const ClosedMesh& mesh, const Walk& order, std::vector<int32_t>& handles)
      : mesh_(mesh), order_(order), handles_(handles), corners_(3 * int64_t{mesh.TriangleCount()}) {}

  bool HandleDue(int32_t x, const int32_t* /*vertex*/, const int32_t* opposite, int32_t& partner) override {
    const int32_t mx = MeshCornerOf(order_, x);
    const int32_t p = DecoderCornerOf(order_, mesh_.Opposites[static_cast<size_t>(mx)]);
    // A zip glues only onto a free edge, never onto the still-open second
    // side of an S; and one that would end on another free edge glues
    // wrongly.
    const int32_t target = ZipTarget(opposite, x);
    const bool zipMisses = target != kNone && target != p;
    if (opposite[p] != CORNER_UNSET && !zipMisses) return false;
    handles_.push_back(p);
    handles_.push_back(x);
    partner = p;
    return true;
  }

 private:
  // The free edge that zipping the edge facing x would glue it to right now,
  // or kNone when the zip would glue nothing: x already has its partner, or
  // the walk ends on another marker.
  int32_t ZipTarget(const int32_t* opposite, int32_t x) const {
    if (opposite[x] >= 0) return kNone;
    const int32_t b = ZipPartner(opposite, x, corners_);
    return b >= 0 && opposite[b] == BORDER_FREE ? b : kNone;
  }

  const ClosedMesh& mesh_;
  const Walk& order_;
  std::vector<int32_t>& handles_;
  int64_t corners_;
};

std::vector<int32_t> SeedsOf(const ClosedMesh& mesh) {
  const int32_t corners = static_cast<int32_t>(mesh.Corners.size());
  const int32_t first = mesh.MeshType == TPATCH ? mesh.PatchVertex : mesh.Corners[0];
  int32_t start = 0;
  while (mesh.Corners[static_cast<size_t>(start)] != first) ++start;
  std::vector<int32_t> seeds;
  int32_t a = start;
  do {
    seeds.push_back(a);
    a = PrevCorner(mesh.Opposites[static_cast<size_t>(PrevCorner(a))]);
  } while (a != start && seeds.size() < static_cast<size_t>(kMaxSeeds));
  if (mesh.MeshType == TPATCH) return seeds;

  const int64_t vertices = mesh.VertexCount();
  const int32_t wanted = kMaxSeeds - static_cast<int32_t>(seeds.size());
  std::vector<int32_t> pick;
  for (int32_t i = 1; i <= wanted; ++i) {
    const int64_t v = i * vertices / (wanted + 1);
    if (v != first && (pick.empty() || pick.back() != v)) pick.push_back(static_cast<int32_t>(v));
  }
  std::vector<int32_t> cornerOf(pick.size(), kNone);
  std::vector<int32_t> slot(static_cast<size_t>(vertices), kNone);
  for (size_t i = 0; i < pick.size(); ++i) slot[static_cast<size_t>(pick[i])] = static_cast<int32_t>(i);
  for (int32_t c = 0; c < corners; ++c) {
    const int32_t s = slot[static_cast<size_t>(mesh.Corners[static_cast<size_t>(c)])];
    if (s != kNone && cornerOf[static_cast<size_t>(s)] == kNone) cornerOf[static_cast<size_t>(s)] = c;
  }
  for (int32_t c : cornerOf) {
    if (c != kNone) seeds.push_back(c);
  }
  return seeds;
}

// One try from one seed: the walk gives the symbols, one lock-step decode the
// handle pairs. True with `out` filled when the stream decodes back.
bool TrySeed(const ClosedMesh& mesh, int32_t seed, Walk& w, Encoding& out) {
  if (!WalkMesh(mesh, seed, w)) return false;
  const int32_t fan = Degree(mesh, seed);
  out.MeshType = mesh.MeshType;
  out.FanSize = fan;
  out.Symbols.assign(w.Symbols.begin() + (fan - 1), w.Symbols.end());
  out.Positions.resize(w.VertexOrder.size());
  for (size_t k = 0; k < w.VertexOrder.size(); ++k) {
    out.Positions[k] = mesh.Positions[static_cast<size_t>(w.VertexOrder[k])];
  }
  out.SeedCorner = seed;
  out.Handles.clear();
  out.VertexOrder = w.VertexOrder;

  // The observer gives each pair just when the decoder looks for it, so
  // this table is the one a decode of the finished lists gives.
  LockStep lockStep(mesh, w, out.Handles);
  CornerTable table;
  if (!DecodeObserved(out, table, &lockStep).Ok()) return false;
  return CompareDecoded(mesh, seed, table, out.Positions).Ok();
}

bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof(Point3)) == 0; }

}  // namespace

std::vector<int32_t> SeedCorners(const ClosedMesh& mesh) { return SeedsOf(mesh); }

bool EncodeFromSeed(const ClosedMesh& mesh, int32_t seedCorner, Encoding& out) {
  Walk w;
  return TrySeed(mesh, seedCorner, w, out);
}

Status EncodeMesh(const ClosedMesh& mesh, Encoding& encoding, const std::function<void(int32_t seed)>& progress) {
  return Guarded([&] {
    const std::vector<int32_t> seeds = SeedsOf(mesh);
    Walk w;
    int32_t tried = 0;
    for (int32_t seed : seeds) {
      ++tried;
      if (progress) progress(tried);
      if (TrySeed(mesh, seed, w, encoding)) {
        encoding.SeedsTried = tried;
        return;
      }
    }
    Fail(ErrorCode::UnsupportedMesh,
         "no stream that decodes back to the mesh from any of " + std::to_string(tried) + " seeds");
  });
}

Status CheckRoundTrip(const ClosedMesh& mesh, const Encoding& encoded) {
  CornerTable table;
  const Status status = Decode(encoded, table);
  if (!status.Ok()) return Differs("decoding failed: " + Describe(status));
  return CompareDecoded(mesh, encoded.SeedCorner, table, encoded.Positions);
}

Status CompareDecoded(const ClosedMesh& mesh, int32_t seedCorner, const CornerTable& table,
                      std::span<const Point3> positions) {
  const int32_t triangles = mesh.TriangleCount();
  if (table.TriangleCount() != triangles) return Differs("triangle count differs");
  if (static_cast<int32_t>(positions.size()) != mesh.VertexCount() ||
      static_cast<int32_t>(table.Positions.size()) != mesh.VertexCount()) {
    return Differs("vertex count differs");
  }
  // A closed mesh: every triangle reached, every edge glued both ways.
  ValidationOptions closed;
  closed.AllowUnreached = false;
  if (const Status status = ValidateCornerTable(table, closed); !status.Ok()) return Differs(Describe(status));
  const auto& opposite = table.Opposites;
  const auto& vertex = table.Vertices;

  // Follow both tables from the seed triangle across opposites; the map of
  // decoder corners to mesh corners this gives must be one to one and agree
  // wherever two paths meet.
  std::vector<int32_t> meshOf(opposite.size(), kNone);
  std::vector<uint8_t> meshTaken(static_cast<size_t>(triangles), 0);
  auto mapTriangle = [&](int32_t d, int32_t m) {
    const int32_t t = TriangleOf(d);
    if (meshTaken[static_cast<size_t>(TriangleOf(m))]) return false;
    meshTaken[static_cast<size_t>(TriangleOf(m))] = 1;
    for (int k = 0; k < 3; ++k) {
      meshOf[static_cast<size_t>(3 * t + (d % 3 + k) % 3)] = 3 * TriangleOf(m) + (m % 3 + k) % 3;
    }
    return true;
  };
  mapTriangle(0, seedCorner);
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    const int32_t t = stack.back();
    stack.pop_back();
    for (int32_t d = 3 * t; d < 3 * t + 3; ++d) {
      const int32_t od = opposite[static_cast<size_t>(d)];
      const int32_t om = mesh.Opposites[static_cast<size_t>(meshOf[static_cast<size_t>(d)])];
      if (meshOf[static_cast<size_t>(od)] == kNone) {
        if (!mapTriangle(od, om)) return Differs("two triangles decode to one");
        stack.push_back(TriangleOf(od));
      } else if (meshOf[static_cast<size_t>(od)] != om) {
        return Differs("corner " + std::to_string(d) + " is glued to the wrong edge");
      }
    }
  }
  // Vertex id k must be one mesh vertex, the one whose position is entry k.
  std::vector<int32_t> meshVertexOf(static_cast<size_t>(mesh.VertexCount()), kNone);
  std::vector<int32_t> idOf(static_cast<size_t>(mesh.VertexCount()), kNone);
  for (size_t d = 0; d < vertex.size(); ++d) {
    if (meshOf[d] == kNone) return Differs("triangle " + std::to_string(d / 3) + " is not reached");
    const int32_t id = vertex[d];
    const int32_t mv = mesh.Corners[static_cast<size_t>(meshOf[d])];
    if (meshVertexOf[static_cast<size_t>(id)] == kNone && idOf[static_cast<size_t>(mv)] == kNone) {
      meshVertexOf[static_cast<size_t>(id)] = mv;
      idOf[static_cast<size_t>(mv)] = id;
    } else if (meshVertexOf[static_cast<size_t>(id)] != mv || idOf[static_cast<size_t>(mv)] != id) {
      return Differs("vertex id " + std::to_string(id) + " names two vertices");
    }
  }
  for (int32_t k = 0; k < mesh.VertexCount(); ++k) {
    const int32_t mv = meshVertexOf[static_cast<size_t>(k)];
    if (mv == kNone) return Differs("vertex id " + std::to_string(k) + " is not used");
    if (!SameBits(positions[static_cast<size_t>(k)], mesh.Positions[static_cast<size_t>(mv)]) ||
        !SameBits(table.Positions[static_cast<size_t>(k)], positions[static_cast<size_t>(k)])) {
      return Differs("position of vertex " + std::to_string(k) + " differs");
    }
  }
  return Status{};
}

}  // namespace tavrelon
