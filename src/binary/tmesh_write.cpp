// EncodeParts: the parts coded by EncodeBinary, their bodies nested in the
// three files, and the records after them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "binary/binary.h"
#include "binary/container.h"
#include "binary/loose_triangles.h"
#include "binary/positions_coder.h"
#include "binary/positions_grid.h"
#include "binary/positions_set.h"
#include "binary/range_coder.h"
#include "binary/tmesh.h"
#include "failure.h"

namespace tavrelon {

namespace {

using binary::BitWriter;
using binary::kSectionAddedByDegree;
using binary::kSectionFlipped;
using binary::PutSection;
using binary::PutVarint;
using binary::RiceBits;
using binary::ZigZag;

void Require(bool ok, const std::string& reason) {
  if (!ok) Fail(ErrorCode::InvalidArgument, reason);
}

void CheckRecords(size_t parts, const RejoinRecords& r) {
  Require(r.Added.size() == parts,
          "the records name " + std::to_string(r.Added.size()) + " parts, not " + std::to_string(parts));
  for (const auto& added : r.Added) {
    int64_t last = -1;
    for (int32_t k : added) {
      Require(k > last, "added vertex ids not ascending");
      last = k;
    }
  }
  int64_t last = -1;
  for (const auto& [g, first] : r.Repeats) {
    Require(g > last && first >= 0 && first < g, "repeats not ascending or not after the vertex they name");
    last = g;
  }
  Require(r.LooseTriangles.size() % 3 == 0, "loose triangles are not triples");
  for (int32_t p : r.LooseTriangles) Require(p >= 0, "a negative loose triangle point");
  for (int32_t f : r.PointOrder) Require(f >= 0, "a negative point in the point order");
  last = -1;
  for (int32_t t : r.Flipped) {
    Require(t > last, "flipped triangles not ascending");
    last = t;
  }
}

bool AnyAdded(const RejoinRecords& r) {
  for (const auto& added : r.Added) {
    if (!added.empty()) return true;
  }
  return false;
}

// Section 12's lists other than the added ones (section 15 holds the flips).
bool NoneButAdded(const RejoinRecords& r) {
  return r.Repeats.empty() && r.LooseTriangles.empty() && r.PointOrder.empty();
}

// Ascending lists cost a byte per small gap; the loose triangles' points
// and the point order, mostly near the one before, a zigzag step. Without
// `withAdded` the added lists are left to section 13.
std::vector<uint8_t> RecordsPayload(const RejoinRecords& r, bool withAdded) {
  std::vector<uint8_t> out;
  for (const auto& added : withAdded ? r.Added : std::vector<std::vector<int32_t>>{}) {
    PutVarint(out, added.size());
    int64_t previous = -1;
    for (int32_t k : added) {
      PutVarint(out, static_cast<uint64_t>(k - previous - 1));
      previous = k;
    }
  }
  PutVarint(out, r.Repeats.size());
  int64_t previous = -1;
  for (const auto& [g, first] : r.Repeats) {
    PutVarint(out, static_cast<uint64_t>(g - previous - 1));
    PutVarint(out, static_cast<uint64_t>(int64_t{g} - 1 - first));
    previous = g;
  }
  PutVarint(out, r.LooseTriangles.size() / 3);
  int64_t last = 0;
  for (int32_t p : r.LooseTriangles) {
    PutVarint(out, ZigZag(p - last));
    last = p;
  }
  PutVarint(out, r.PointOrder.size());
  previous = -1;
  for (int32_t f : r.PointOrder) {
    PutVarint(out, ZigZag(f - previous - 1));
    previous = f;
  }
  return out;
}

// Gap g as g >> rice ones, a zero, then its `rice` low bits.
void PutRice(BitWriter& raw, uint64_t gap, int rice) {
  for (uint64_t q = gap >> rice; q > 0;) {
    const int n = q > 32 ? 32 : static_cast<int>(q);
    raw.Put((uint64_t{1} << n) - 1, n);
    q -= static_cast<uint64_t>(n);
  }
  raw.Put(0, 1);
  raw.Put(gap, rice);
}

// Section 15: the count of flipped triangles among the `kept` triangles
// the parts give, then the fewer of the flipped and the others named by
// Rice-coded gaps, as section 13 names its vertices: for a mesh whose faces
// were flipped at random about one bit per triangle (the gaps' unary code
// is then the best code of a fair coin), for a few flips a few bytes.
std::vector<uint8_t> FlippedPayload(std::span<const int32_t> flipped, int64_t kept) {
  const uint64_t n = flipped.size(), m = static_cast<uint64_t>(kept);
  Require(n <= m && (n == 0 || flipped.back() < kept), "a flipped triangle that is not one of the parts'");
  std::vector<uint8_t> out, bits;
  PutVarint(out, n);
  if (n == m || n == 0) return out;
  const bool named = 2 * n <= m;
  const int rice = RiceBits(m, named ? n : m - n);
  BitWriter raw(bits);
  int64_t last = -1;
  size_t next = 0;
  for (int64_t t = 0; t < kept; ++t) {
    const bool isFlipped = next < flipped.size() && flipped[next] == t;
    if (isFlipped) ++next;
    if (isFlipped != named) continue;
    PutRice(raw, static_cast<uint64_t>(t - last - 1), rice);
    last = t;
  }
  raw.Finish();
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

// Section 13: the added vertices by degree. A hole's added vertex has the
// loop's length as its degree: a single-triangle hole makes a vertex of
// degree 3, which closed meshes seldom have, and a long loop one of a degree
// few others share, so that naming which vertices of its degree it is costs
// far less than its id. Per part its degree classes, then the bits that
// choose each class's added vertices among the part's vertices of that
// degree.
std::vector<uint8_t> AddedByDegreePayload(std::span<const std::vector<int64_t>> degrees, const RejoinRecords& r) {
  std::vector<uint8_t> out, bits;
  BitWriter raw(bits);
  for (size_t p = 0; p < degrees.size(); ++p) {
    const std::vector<int64_t>& degree = degrees[p];
    std::vector<uint8_t> added(degree.size(), 0);
    std::vector<int64_t> classes;
    for (int32_t k : r.Added[p]) {
      added[static_cast<size_t>(k)] = 1;
      classes.push_back(degree[static_cast<size_t>(k)]);
    }
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    std::vector<std::vector<int32_t>> members(classes.size());
    for (size_t k = 0; k < degree.size(); ++k) {
      const auto at = std::lower_bound(classes.begin(), classes.end(), degree[k]);
      if (at != classes.end() && *at == degree[k])
        members[static_cast<size_t>(at - classes.begin())].push_back(static_cast<int32_t>(k));
    }
    PutVarint(out, classes.size());
    int64_t previous = 0;
    for (size_t c = 0; c < classes.size(); ++c) {
      const uint64_t m = members[c].size();
      uint64_t n = 0;
      for (int32_t k : members[c]) n += added[static_cast<size_t>(k)];
      PutVarint(out, static_cast<uint64_t>(classes[c] - previous - 1));
      PutVarint(out, n);
      previous = classes[c];
      if (n == m) continue;
      // The fewer of the added and the others are named.
      const uint8_t named = 2 * n <= m ? 1 : 0;
      const int rice = RiceBits(m, named ? n : m - n);
      int64_t last = -1;
      for (size_t i = 0; i < members[c].size(); ++i) {
        if (added[static_cast<size_t>(members[c][i])] != named) continue;
        PutRice(raw, static_cast<uint64_t>(static_cast<int64_t>(i) - last - 1), rice);
        last = static_cast<int64_t>(i);
      }
    }
  }
  raw.Finish();
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

// The loose points: each predicted from the one before, or, when they are
// already in the order a point set gives them back, as a set if that codes
// smaller (and keeps within the count the reader allows for its bytes). With
// quantizeBits, the predicted ones on the grid of `box` instead when that is
// smaller still (a few points code smaller exact than a grid's header), and
// `maxError` gets their largest error.
std::vector<uint8_t> LoosePayload(const std::vector<Point3>& points, int quantizeBits, const binary::GridBox* box,
                                  double& maxError) {
  const int64_t count = static_cast<int64_t>(points.size());
  std::vector<uint8_t> loose;
  PutVarint(loose, points.size());
  const size_t countBytes = loose.size();
  std::vector<uint8_t> set = loose, grid = loose;
  const int32_t noTable = 0;
  binary::EncodePositions(points.data(), count, &noTable, &noTable, 0, 0, false, loose, nullptr);
  std::vector<int32_t> order;
  binary::EncodePointSet(points.data(), count, set, order);
  bool inOrder = true;
  for (size_t i = 0; i < order.size() && inOrder; ++i) inOrder = order[i] == static_cast<int32_t>(i);
  std::vector<uint8_t> exact =
      inOrder && set.size() < loose.size() && count <= binary::MaxPositions(set.size() - countBytes) ? std::move(set)
                                                                                                     : std::move(loose);
  if (quantizeBits == 0) return exact;
  double error = 0;
  binary::EncodePositions(points.data(), count, &noTable, &noTable, 0, quantizeBits, false, grid, &error, nullptr,
                          binary::FixedTables::Never, box);
  if (grid.size() >= exact.size()) return exact;
  maxError = std::max(maxError, error);
  return grid;
}

void PutBody(std::vector<uint8_t>& payload, const std::vector<uint8_t>& file) {
  PutVarint(payload, file.size() - binary::kFileHeaderSize);
  payload.insert(payload.end(), file.begin() + binary::kFileHeaderSize, file.end());
}

// A part's body: its file without the 14-byte header.
std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& file) {
  return {file.begin() + binary::kFileHeaderSize, file.end()};
}

// The part's clers body as a flat TMESH's: section 1's type 2 instead of 0.
// EncodeBinary writes section 1 first, its type in the payload's first byte.
std::vector<uint8_t> FlatClers(std::vector<uint8_t> body) {
  size_t p = 0;
  uint64_t id = 0, size = 0;
  binary::GetVarint(body.data(), body.size(), p, id);
  binary::GetVarint(body.data(), body.size(), p, size);
  Require(id == 1 && size > 0 && body[p] == MANIFOLD, "a part's clers file does not start with its mesh section");
  body[p] = static_cast<uint8_t>(TMESH);
  return body;
}

// One grid over the points of all parts and the loose points (not the added
// vertices, which no reader gives back): a point's copies in several parts
// must come back as one float.
binary::GridBox BoxOfAll(std::span<const EncodedMesh> parts, const RejoinRecords& records) {
  binary::GridBox box;
  for (int axis = 0; axis < 3; ++axis) {
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    auto take = [&](const Point3& p) {
      const float x = binary::Coordinate(p, axis);
      if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    };
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::vector<int32_t>& added = records.Added[i];
      for (size_t k = 0; k < parts[i].Positions.size(); ++k) {
        if (!std::binary_search(added.begin(), added.end(), static_cast<int32_t>(k))) take(parts[i].Positions[k]);
      }
    }
    std::for_each(records.LoosePoints.begin(), records.LoosePoints.end(), take);
    box.Low[axis] = lo, box.High[axis] = hi;
  }
  return box;
}

void Encode(std::span<const EncodedMesh> parts, const RejoinRecords& records, BinaryEncodingBytes& bytes,
            const BinaryOptions& options, AddedLayout layout, double& maxError) {
  CheckRecords(parts.size(), records);
  // Checked here too: a mesh of loose points only has no part to refuse them.
  Require(options.QuantizeBits == 0 || (options.QuantizeBits >= 8 && options.QuantizeBits <= 24),
          "quantization bits outside 8 to 24");
  maxError = 0;
  const binary::GridBox box = options.QuantizeBits > 0 ? BoxOfAll(parts, records) : binary::GridBox{};
  std::vector<uint8_t> clersParts, handlesParts, verticesParts;
  PutVarint(clersParts, parts.size());
  PutVarint(handlesParts, parts.size());
  PutVarint(verticesParts, parts.size());
  BinaryEncodingBytes only;  // the part of a mesh of one
  for (size_t i = 0; i < parts.size(); ++i) {
    Require(parts[i].MeshType == MANIFOLD, "part " + std::to_string(i) + " is not a MANIFOLD");
    // The added vertices are dropped by the decoder: coded as predicted they
    // cost next to nothing, which pays on small holes (a single triangle's:
    // 3 to 5 bytes less each on libcgal-demo's meshes). But later vertices
    // are predicted from them too, and the loop of a long hole is predicted
    // better from an added vertex at one of its vertices (where the split
    // put it) than from one wherever the prediction lands: the part is coded
    // both ways and the smaller kept.
    std::vector<uint8_t> unseen(parts[i].Positions.size(), 0);
    for (int32_t k : records.Added[i]) {
      if (static_cast<size_t>(k) < unseen.size()) unseen[static_cast<size_t>(k)] = 1;
    }
    binary::BinaryInput input = binary::InputOf(parts[i], options.QuantizeBits, options.UseSecondThread,
                                                options.FastDecode, options.StaticSymbols);
    if (options.QuantizeBits > 0) input.Grid = &box;
    BinaryEncodingBytes part;
    double partError = 0;
    Status status;
    for (const bool predicted : {true, false}) {
      if (!predicted && records.Added[i].empty()) break;
      input.Unseen = predicted ? std::span<const uint8_t>(unseen) : std::span<const uint8_t>();
      BinaryEncodingBytes coded;
      double error = 0;
      status = binary::WriteBinary(input, coded, &error);
      if (!status.Ok()) break;
      if (predicted || coded.Vertices.size() < part.Vertices.size()) part = std::move(coded), partError = error;
    }
    if (!status.Ok()) {
      status.Reason = "part " + std::to_string(i) + ": " + status.Reason;
      Fail(std::move(status));
    }
    PutBody(clersParts, part.Clers);
    PutBody(handlesParts, part.Handles);
    PutBody(verticesParts, part.Vertices);
    maxError = std::max(maxError, partError);
    if (parts.size() == 1) only = std::move(part);
  }
  // The loose triangles range coded (section 17) where that is smaller than
  // their steps in section 12: runs that repeat earlier triangles, and
  // steps in as many bits as they take.
  std::vector<uint8_t> codedLoose;
  RejoinRecords withoutLoose;
  if (!records.LooseTriangles.empty()) {
    codedLoose = binary::CodeLooseTriangles(records.LooseTriangles);
    withoutLoose = records;
    withoutLoose.LooseTriangles.clear();
    std::vector<uint8_t> framed;
    PutSection(framed, binary::kSectionCodedLooseTriangles, codedLoose);
    if (framed.size() >= RecordsPayload(records, false).size() - RecordsPayload(withoutLoose, false).size())
      codedLoose.clear();
  }
  const RejoinRecords& listed = codedLoose.empty() ? records : withoutLoose;
  // Section 13, the added vertices by degree, when every added id is in its
  // part (else the ids are written as given, for the reader to refuse).
  const std::vector<uint8_t> withIds = RecordsPayload(listed, true);
  const std::vector<uint8_t> rest = RecordsPayload(listed, false);
  std::vector<uint8_t> added;
  bool degreesPossible = false;
  const bool flips = !records.Flipped.empty();
  std::vector<CornerTable> tables;
  if ((AnyAdded(records) && layout != AddedLayout::Ids) || flips) {
    for (size_t i = 0; i < parts.size(); ++i) {
      Status status = Decode(parts[i], tables.emplace_back());
      if (!status.Ok()) {
        status.Reason = "part " + std::to_string(i) + ": " + status.Reason;
        Fail(std::move(status));
      }
    }
  }
  if (AnyAdded(records) && layout != AddedLayout::Ids) {
    std::vector<std::vector<int64_t>> degrees;
    degreesPossible = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      const CornerTable& table = tables[i];
      degrees.push_back(binary::VertexDegrees(table.Vertices, table.Positions.size()));
      for (int32_t k : records.Added[i])
        degreesPossible = degreesPossible && static_cast<size_t>(k) < table.Positions.size();
    }
    if (degreesPossible) added = AddedByDegreePayload(degrees, records);
  }
  // The triangles the flips are numbered among: the parts' triangles that
  // use no added vertex.
  std::vector<uint8_t> flipped;
  if (flips) {
    int64_t kept = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::vector<int32_t>& ids = records.Added[i];
      const std::vector<int32_t>& v = tables[i].Vertices;
      for (size_t c = 0; c + 2 < v.size(); c += 3) {
        bool keep = true;
        for (size_t k = c; k < c + 3; ++k) keep = keep && !std::binary_search(ids.begin(), ids.end(), v[k]);
        kept += keep ? 1 : 0;
      }
    }
    flipped = FlippedPayload(records.Flipped, kept);
  }
  const bool anyRecords = AnyAdded(listed) || !NoneButAdded(listed);
  // The files but their loose points, in one of three ways: minor version 1
  // (parts nested, the added ids in section 12, and the empty sections a
  // reader older than TMESH needs to reach the type); or minor version 2,
  // for a reader that knows section 13: a mesh of one part flat (each file
  // its part's own, with the records after it), the added vertices by degree
  // or by id. The empty sections go only when section 13 or the flat layout
  // stops such a reader before the type. Flipped triangles (section 15, odd:
  // it stops that reader too) take the layouts of minor version 2 and say
  // minor version 3.
  struct Layout {
    bool Minor2 = false, Flat = false, ByDegree = false;
    std::vector<uint8_t> Clers, Handles, Vertices;
    size_t Size() const { return Clers.size() + Handles.size() + Vertices.size(); }
  };
  auto assemble = [&](bool minor2, bool byDegree) {
    Layout f{minor2, minor2 && parts.size() == 1, byDegree, {}, {}, {}};
    if (f.Flat) {
      f.Clers = FlatClers(BodyOf(only.Clers));
      f.Handles = BodyOf(only.Handles);
      f.Vertices = BodyOf(only.Vertices);
    } else {
      const std::vector<uint8_t> none = {0};
      std::vector<uint8_t> mesh;
      PutVarint(mesh, static_cast<uint64_t>(TMESH));
      PutVarint(mesh, 0);
      PutVarint(mesh, 0);
      PutVarint(mesh, 0);
      PutSection(f.Clers, 1, mesh);
      if (!minor2) PutSection(f.Clers, 3, {});
      PutSection(f.Clers, binary::kSectionParts, clersParts);
      if (!minor2) PutSection(f.Handles, 1, none);
      PutSection(f.Handles, binary::kSectionParts, handlesParts);
      if (!minor2) PutSection(f.Vertices, 1, none);
      PutSection(f.Vertices, binary::kSectionParts, verticesParts);
    }
    // Sections 13 and 15 last: a flat part's handles body ends where they start.
    if (byDegree) {
      if (!NoneButAdded(listed)) PutSection(f.Handles, binary::kSectionRecords, rest);
      if (!codedLoose.empty()) PutSection(f.Handles, binary::kSectionCodedLooseTriangles, codedLoose);
      PutSection(f.Handles, kSectionAddedByDegree, added);
    } else {
      if (anyRecords) PutSection(f.Handles, binary::kSectionRecords, withIds);
      if (!codedLoose.empty()) PutSection(f.Handles, binary::kSectionCodedLooseTriangles, codedLoose);
    }
    if (flips) PutSection(f.Handles, kSectionFlipped, flipped);
    return f;
  };
  // Sections 15 and 17 stop a reader older than minor version 2 by
  // themselves: no empty sections for it then.
  const bool newer = flips || !codedLoose.empty();
  Layout chosen = assemble(newer, false);
  if (layout != AddedLayout::Ids) {
    std::vector<Layout> others;
    if (parts.size() == 1 && !newer) others.push_back(assemble(true, false));
    if (degreesPossible) others.push_back(assemble(true, true));
    for (Layout& other : others) {
      if ((layout == AddedLayout::ByDegree && other.ByDegree && !chosen.ByDegree) || other.Size() < chosen.Size()) {
        chosen = std::move(other);
      }
    }
  }
  std::vector<uint8_t> clers = std::move(chosen.Clers), handles = std::move(chosen.Handles),
                       vertices = std::move(chosen.Vertices);
  if (!records.LoosePoints.empty())
    PutSection(
        vertices, binary::kSectionLoosePoints,
        LoosePayload(records.LoosePoints, options.QuantizeBits, options.QuantizeBits > 0 ? &box : nullptr, maxError));
  binary::FrameFiles(clers, handles, vertices, bytes);
  // The minor version is outside the checksummed body.
  for (std::vector<uint8_t>* file : {&bytes.Clers, &bytes.Handles, &bytes.Vertices}) {
    (*file)[5] = flips || !codedLoose.empty() ? binary::kTmeshFlippedMinor
                 : chosen.Minor2              ? binary::kTmeshByDegreeMinor
                                              : binary::kTmeshMinor;
  }
}

}  // namespace

Status EncodeParts(std::span<const EncodedMesh> parts, const RejoinRecords& records, BinaryEncodingBytes& bytes,
                   const BinaryOptions& options, AddedLayout layout, double* maxError) {
  double error = 0;
  const Status status = Guarded([&] { Encode(parts, records, bytes, options, layout, error); });
  if (maxError != nullptr) *maxError = error;
  return status;
}

}  // namespace tavrelon
