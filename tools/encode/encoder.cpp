#include "encoder.h"

#include <algorithm>
#include <cstring>

#include "vertices.h"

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

// Runs the library's decoder over the walk's symbols and decides, at each
// corner the decoder offers to MatchHandle, whether that corner needs a
// handle pair.
struct LockStep {
  const ClosedMesh* Mesh;
  const Walk* Order;
};

// The free edge that zipping the edge facing x would glue it to right now,
// or kNone when the zip would glue nothing: x already has its partner, or
// the zip's walk about the vertex of PrevCorner(x) ends on another marker.
int32_t ZipTarget(const int32_t* opposite, int32_t x, int64_t limit) {
  if (opposite[x] >= 0) return kNone;
  int32_t b = NextCorner(x);
  for (int64_t steps = 0; opposite[b] >= 0 && opposite[b] != x; ++steps) {
    if (steps > limit) return kNone;
    b = NextCorner(opposite[b]);
  }
  return opposite[b] == BORDER_FREE ? b : kNone;
}

void OnOffer(void* context, DecoderState& state, int32_t x) {
  const auto& k = *static_cast<const LockStep*>(context);
  const int32_t mx = MeshCornerOf(*k.Order, x);
  const int32_t p = DecoderCornerOf(*k.Order, k.Mesh->Opposites[static_cast<size_t>(mx)]);
  const int32_t* opposite = state.OppositeTable.data();
  // A zip glues only onto a free edge, never onto the still-open second
  // side of an S; and one that would end on another free edge glues wrongly.
  const int32_t target = ZipTarget(opposite, x, static_cast<int64_t>(state.OppositeTable.size()));
  const bool zipMisses = target != kNone && target != p;
  if (opposite[p] == CORNER_UNSET || zipMisses) {
    state.HandleList.push_back(p);
    state.HandleList.push_back(x);
  }
}

void PrepareDecoder(DecoderState& state, const EncodedMesh& encoded, const std::vector<char>& clers) {
  state.Messages = nullptr;
  state.MeshType = encoded.MeshType;
  state.FanSize = encoded.FanSize;
  state.ClersList = clers;
  state.InputVertices = encoded.Vertices;
  state.LastTriangle = 0;
  state.LastVertex = 2;
  state.HandleCursor = 0;
  AllocateTables(state);
}

// The ClersList the decoder builds from the fan size and the file's symbols.
std::vector<char> ClersListOf(const EncodedMesh& encoded) {
  std::vector<char> clers(static_cast<size_t>(std::max(encoded.FanSize - 2, 0)), 'C');
  clers.push_back('R');
  clers.insert(clers.end(), encoded.Symbols.begin(), encoded.Symbols.end());
  return clers;
}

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
bool TrySeed(const ClosedMesh& mesh, int32_t seed, Walk& w, EncodedMesh& out) {
  if (!WalkMesh(mesh, seed, w)) return false;
  const int32_t fan = Degree(mesh, seed);
  out.MeshType = mesh.MeshType;
  out.FanSize = fan;
  out.Symbols.assign(w.Symbols.begin() + (fan - 1), w.Symbols.end());
  out.Vertices.resize(w.VertexOrder.size());
  for (size_t k = 0; k < w.VertexOrder.size(); ++k) {
    out.Vertices[k] = mesh.Positions[static_cast<size_t>(w.VertexOrder[k])];
  }
  out.SeedCorner = seed;
  out.VertexOrder = w.VertexOrder;

  DecoderState state;
  PrepareDecoder(state, out, w.Symbols);
  LockStep context{&mesh, &w};
  state.OfferHook = &OnOffer;
  state.OfferContext = &context;
  try {
    DecodeClers(state, 2);
    PlaceSeedVertices(state);
  } catch (const DecodeError&) {
    return false;
  }
  // The hook only appended each pair just before the decoder looked for it,
  // so this state is the one a decode of the finished lists gives.
  if (!CompareDecoded(mesh, seed, state).empty()) return false;
  out.Handles = std::move(state.HandleList);
  return true;
}

bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof(Point3)) == 0; }

}  // namespace

std::vector<int32_t> SeedCorners(const ClosedMesh& mesh) { return SeedsOf(mesh); }

bool EncodeFromSeed(const ClosedMesh& mesh, int32_t seedCorner, EncodedMesh& out) {
  Walk w;
  return TrySeed(mesh, seedCorner, w, out);
}

EncodedMesh EncodeMesh(const ClosedMesh& mesh, const std::function<void(int32_t seed)>& progress) {
  const std::vector<int32_t> seeds = SeedsOf(mesh);
  Walk w;
  EncodedMesh out;
  int32_t tried = 0;
  for (int32_t seed : seeds) {
    ++tried;
    if (progress) progress(tried);
    if (TrySeed(mesh, seed, w, out)) {
      out.SeedsTried = tried;
      return out;
    }
  }
  throw EncodeError("no stream that decodes back to the mesh from any of " + std::to_string(tried) + " seeds");
}

std::string CheckRoundTrip(const ClosedMesh& mesh, const EncodedMesh& encoded) {
  DecoderState state;
  try {
    PrepareDecoder(state, encoded, ClersListOf(encoded));
    state.HandleList = encoded.Handles;
    DecodeClers(state, 2);
    PlaceSeedVertices(state);
  } catch (const DecodeError& error) {
    std::string message = error.what();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return "decoding failed: " + message;
  }
  return CompareDecoded(mesh, encoded.SeedCorner, state);
}

std::string CompareDecoded(const ClosedMesh& mesh, int32_t seedCorner, const DecoderState& state) {
  const int32_t triangles = mesh.TriangleCount();
  if (static_cast<int64_t>(state.ClersList.size()) + 1 != triangles) return "triangle count differs";
  if (state.LastTriangle + 1 != triangles) return "decoding ended early";
  if (state.LastVertex + 1 != mesh.VertexCount() || static_cast<int32_t>(state.InputVertices.size()) != mesh.VertexCount()) {
    return "vertex count differs";
  }
  const auto& opposite = state.OppositeTable;
  const auto& vertex = state.VertexTable;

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
      if (od < 0) return "corner " + std::to_string(d) + " has no opposite";
      if (opposite[static_cast<size_t>(od)] != d) return "opposites of corners " + std::to_string(d) + " disagree";
      const int32_t om = mesh.Opposites[static_cast<size_t>(meshOf[static_cast<size_t>(d)])];
      if (meshOf[static_cast<size_t>(od)] == kNone) {
        if (!mapTriangle(od, om)) return "two triangles decode to one";
        stack.push_back(TriangleOf(od));
      } else if (meshOf[static_cast<size_t>(od)] != om) {
        return "corner " + std::to_string(d) + " is glued to the wrong edge";
      }
    }
  }
  // Vertex id k must be one mesh vertex, the one whose position is entry k.
  std::vector<int32_t> meshVertexOf(static_cast<size_t>(mesh.VertexCount()), kNone);
  std::vector<int32_t> idOf(static_cast<size_t>(mesh.VertexCount()), kNone);
  for (size_t d = 0; d < vertex.size(); ++d) {
    if (meshOf[d] == kNone) return "triangle " + std::to_string(d / 3) + " is not reached";
    const int32_t id = vertex[d];
    const int32_t mv = mesh.Corners[static_cast<size_t>(meshOf[d])];
    if (id < 0 || id >= mesh.VertexCount()) return "vertex id out of range";
    if (meshVertexOf[static_cast<size_t>(id)] == kNone && idOf[static_cast<size_t>(mv)] == kNone) {
      meshVertexOf[static_cast<size_t>(id)] = mv;
      idOf[static_cast<size_t>(mv)] = id;
    } else if (meshVertexOf[static_cast<size_t>(id)] != mv || idOf[static_cast<size_t>(mv)] != id) {
      return "vertex id " + std::to_string(id) + " names two vertices";
    }
  }
  for (int32_t k = 0; k < mesh.VertexCount(); ++k) {
    const int32_t mv = meshVertexOf[static_cast<size_t>(k)];
    if (mv == kNone) return "vertex id " + std::to_string(k) + " is not used";
    if (!SameBits(state.InputVertices[static_cast<size_t>(k)], mesh.Positions[static_cast<size_t>(mv)]) ||
        !SameBits(state.OutputVertices[static_cast<size_t>(k)], state.InputVertices[static_cast<size_t>(k)])) {
      return "position of vertex " + std::to_string(k) + " differs";
    }
  }
  return "";
}

}  // namespace tavrelon
