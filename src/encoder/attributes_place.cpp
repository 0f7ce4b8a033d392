// A file's attributes on the table its binary encoding decodes to: the
// encoder knows which decoded vertex each soup corner became, and finds the
// decoded corner of each soup corner by matching triangles (the decode may
// rotate a triangle's corners and reorders triangles).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "binary/attributes_coder.h"
#include "encoder/parts.h"
#include "encoder/round_trip.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

using Triple = std::array<int32_t, 3>;

size_t At(int64_t i) { return static_cast<size_t>(i); }

// The smallest rotation: one key per cyclic order, degenerate ones included.
Triple Key(const int32_t* v) { return std::min({Triple{v[0], v[1], v[2]}, {v[1], v[2], v[0]}, {v[2], v[0], v[1]}}); }

// Quantizes `a` in place (its values become the decoded ones) unless a value
// a corner uses cannot be held; values no corner uses (a TPATCH's added
// vertex) take one that can, and count in no error.
QuantizedAttribute QuantizeOnTable(MeshAttribute& a, const CornerTable& table, bool normal, int bits,
                                   binary::Quantized& q) {
  QuantizedAttribute said;
  said.Name = a.Name;
  said.Normal = normal;
  const int64_t count = a.Count();
  std::vector<bool> used(At(count), false);
  for (size_t c = 0; c < table.Vertices.size(); ++c) {
    // A per-corner attribute has its own index per corner; otherwise element numbers are the
    // table's vertex ids. An index outside 0..count-1 marks nothing.
    const int32_t e = a.PerCorner() ? a.CornerIndex[c] : table.Vertices[c];
    if (e >= 0 && e < count) used[At(e)] = true;
  }
  // Returning here leaves `a` and `q` as they were, so the values stay exact.
  if (a.Type != AttributeType::Float32) {
    said.KeptExact = "not stored as 32-bit floats";
    return said;
  }
  const int32_t n = a.Components;
  // Values are addressed by byte: component k of element e starts at (e * n + k) * 4, so with n =
  // 3, e = 2 and k = 1 at byte 28. The copy through memcpy needs no float alignment.
  auto value = [&](const MeshAttribute& m, int64_t e, int32_t k) {
    float x;
    std::memcpy(&x, m.Values.data() + (e * n + k) * 4, 4);
    return x;
  };
  // Quantization works on a copy, so `a` keeps its exact values if it is refused and still serves
  // as the reference for the error loop.
  MeshAttribute copy = a;
  // Equals `count` when no corner uses any element; the fill below then falls back to zeros.
  const int64_t firstUsed = std::find(used.begin(), used.end(), true) - used.begin();
  for (int64_t e = 0; e < count; ++e) {
    if (used[At(e)]) continue;
    for (int32_t k = 0; k < n; ++k) {
      // A unit normal, or a value already inside the box.
      const float x = normal ? (k == n - 1 ? 1.0f : 0.0f) : firstUsed < count ? value(a, firstUsed, k) : 0.0f;
      std::memcpy(copy.Values.data() + (e * n + k) * 4, &x, 4);
    }
  }
  std::string why;
  if (!binary::Quantize(copy, normal ? binary::kQuantizeOctahedral : binary::kQuantizeGrid, bits, q, why)) {
    said.KeptExact = why;
    // Drops whatever a refused attempt left in `q`, since the caller passes it on together with
    // the values that stay exact.
    q = binary::Quantized{};
    return said;
  }
  for (int64_t e = 0; e < count; ++e) {
    if (!used[At(e)]) continue;
    if (normal) {
      // atan2 of the cross and dot products: acos loses small angles.
      const double x[3] = {value(a, e, 0), value(a, e, 1), value(a, e, 2)};
      const double y[3] = {value(copy, e, 0), value(copy, e, 1), value(copy, e, 2)};
      // The length of the cross product. With x = (0, 0, 1) and y = (0, 1, 0) it is 1 and the dot
      // product 0, so atan2 gives 90 degrees. Neither vector needs unit length, because a common
      // scale cancels in atan2.
      const double cross = std::hypot(x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]);
      const double dot = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
      said.MaxError = std::max(said.MaxError, std::atan2(cross, dot) * 180.0 / 3.14159265358979323846);
    } else {
      // The error is the largest difference in a single component, not the distance between the
      // two values.
      for (int32_t k = 0; k < n; ++k)
        said.MaxError = std::max(
            said.MaxError, std::fabs(static_cast<double>(value(a, e, k)) - static_cast<double>(value(copy, e, k))));
    }
  }
  said.Bits = bits;
  // Replaced only now: the loop above needs the exact and the decoded values side by side.
  a = std::move(copy);
  return said;
}

// Per decoded corner the soup corner it is, -1 for corners of triangles the
// soup does not have (a TPATCH's added fan). DecodedDiffers when a soup
// triangle has no decoded one.
std::vector<int32_t> SoupCornerOf(std::span<const int32_t> idOfSoupCorner, const CornerTable& table) {
  const size_t soupTriangles = idOfSoupCorner.size() / 3;
  const size_t tableTriangles = table.Vertices.size() / 3;
  std::vector<std::pair<Triple, int32_t>> soup(soupTriangles), decoded(tableTriangles);
  // The triangle number follows the key, so sorting brings equal triangles together in both lists
  // and one forward pass can pair them.
  for (size_t t = 0; t < soupTriangles; ++t) soup[t] = {Key(idOfSoupCorner.data() + 3 * t), static_cast<int32_t>(t)};
  for (size_t t = 0; t < tableTriangles; ++t)
    decoded[t] = {Key(table.Vertices.data() + 3 * t), static_cast<int32_t>(t)};
  std::sort(soup.begin(), soup.end());
  std::sort(decoded.begin(), decoded.end());
  std::vector<int32_t> of(table.Vertices.size(), -1);
  size_t j = 0;
  for (const auto& [key, s] : soup) {
    while (j < decoded.size() && decoded[j].first < key) ++j;
    if (j == decoded.size() || decoded[j].first != key)
      Fail(Differs("soup triangle " + std::to_string(s) + " is not in the decoded mesh"));
    // Advancing j uses up the decoded triangle, so a triangle that occurs twice in the soup is
    // paired with two different decoded ones.
    const int32_t t = decoded[j++].second;
    const int32_t* ids = idOfSoupCorner.data() + 3 * At(s);
    const int32_t* got = table.Vertices.data() + 3 * At(t);
    // Finds the rotation r with got[k] == ids[(r + k) % 3]. For ids 4, 7, 9 and got 7, 9, 4 it is
    // 1, so decoded corners 0, 1, 2 are soup corners 1, 2, 0 of triangle s. Equal keys mean equal
    // cyclic order, so some r below 3 fits.
    int r = 0;
    while (r < 3 && !(got[0] == ids[r] && got[1] == ids[(r + 1) % 3] && got[2] == ids[(r + 2) % 3])) ++r;
    for (int k = 0; k < 3; ++k) of[3 * At(t) + At(k)] = 3 * s + (r + k) % 3;
  }
  return of;
}

}  // namespace

// Translates each attribute's indices from soup numbering to table numbering, once per decoded
// corner and once per decoded vertex, and leaves the storing to PlaceOnTable. -1 stands for "no
// element" in both maps. On failure `out` may hold the attributes handled so far.
Status PlaceAttributes(const TriangleSoup& soup, std::span<const Attribute> attributes,
                       std::span<const int32_t> idOfSoupCorner, std::span<const int32_t> soupPointOfId,
                       const CornerTable& table, std::vector<MeshAttribute>& out) {
  out.clear();
  if (attributes.empty()) return Status{};
  return Guarded([&]() -> Status {
    // The loops below index both maps without further checks: one id per soup corner, one soup
    // point per decoded vertex.
    if (idOfSoupCorner.size() != soup.Corners.size() || soupPointOfId.size() != table.Positions.size())
      Fail(ErrorCode::InvalidArgument, "vertex maps of other sizes than the soup's and the table's");
    // Depends on the triangles alone, so one matching serves all attributes.
    const std::vector<int32_t> soupCorner = SoupCornerOf(idOfSoupCorner, table);
    for (const Attribute& a : attributes) {
      const int64_t count = a.Count();
      if (a.PerCorner && a.CornerIndex.size() != soup.Corners.size())
        Fail(ErrorCode::InvalidArgument, "attribute '" + a.Name + "' has not one index per corner");
      // The element a soup corner uses: its own index, or the point at that corner. An index the
      // attribute has no value for becomes -1 instead of being read out of range.
      auto element = [&](int32_t c) -> int32_t {
        const int32_t e = a.PerCorner ? a.CornerIndex[At(c)] : soup.Corners[At(c)];
        return e >= 0 && e < count ? e : -1;
      };
      std::vector<int32_t> cornerElement(table.Vertices.size(), -1);
      for (size_t c = 0; c < soupCorner.size(); ++c) {
        if (soupCorner[c] >= 0) cornerElement[c] = element(soupCorner[c]);
      }
      // Lets a per-point attribute reach vertices by way of their soup point, even where no soup
      // corner maps to them. It stays -1 throughout for a per-corner attribute, whose values
      // belong to no point.
      std::vector<int32_t> vertexElement(table.Positions.size(), -1);
      if (!a.PerCorner) {
        for (size_t v = 0; v < vertexElement.size(); ++v) {
          const int32_t p = soupPointOfId[v];
          if (p >= 0 && p < count) vertexElement[v] = p;
        }
      }
      MeshAttribute meta;
      meta.Name = a.Name;
      meta.Type = a.Type;
      meta.Components = a.Components;
      meta.Normalized = a.Normalized;
      MeshAttribute& placed = out.emplace_back();
      if (Status status = binary::PlaceOnTable(meta, a.Values, cornerElement, vertexElement, table, placed);
          !status.Ok())
        return status;
    }
    return Status{};
  });
}

// Decodes the finished bytes, places the attributes on that table, quantizes those that have a bit
// count, and then adds them to the same bytes. The mesh must therefore be encoded already. Both
// optional outputs are cleared first, so an early return leaves no results of a previous call.
Status CarryAttributes(const TriangleSoup& soup, std::span<const Attribute> attributes,
                       std::span<const int32_t> idOfSoupCorner, std::span<const int32_t> soupPointOfId,
                       BinaryEncodingBytes& bytes, std::vector<MeshAttribute>* placed,
                       const AttributeQuantization& quantization, std::vector<QuantizedAttribute>* report) {
  if (placed != nullptr) placed->clear();
  if (report != nullptr) report->clear();
  if (attributes.empty()) return Status{};
  CornerTable table;
  int32_t meshType = -1;
  // The table comes from the bytes themselves, so the attributes follow the triangle and corner
  // order a reader of these bytes will get.
  if (Status status = DecodeBinaryEncoding(bytes, table, meshType); !status.Ok()) return status;
  std::vector<MeshAttribute> onTable;
  if (Status status = PlaceAttributes(soup, attributes, idOfSoupCorner, soupPointOfId, table, onTable); !status.Ok())
    return status;
  // Runs parallel to `onTable`. An entry left at its default belongs to an attribute kept exact.
  std::vector<binary::Quantized> quantized(onTable.size());
  for (size_t i = 0; i < onTable.size(); ++i) {
    const std::string& name = onTable[i].Name;
    const bool normal = name == "normal";
    // Only the exact name "normal" counts as a normal, while the other two match by prefix:
    // "texcoord1" takes TexcoordBits, but "normal1" gets 0 bits and stays exact.
    const int bits = normal                           ? quantization.NormalBits
                     : name.rfind("texcoord", 0) == 0 ? quantization.TexcoordBits
                     : name.rfind("color", 0) == 0    ? quantization.ColorBits
                                                      : 0;
    // An attribute skipped here gets no report entry; one that was tried and refused gets an entry
    // with its reason.
    if (bits <= 0) continue;
    QuantizedAttribute said = QuantizeOnTable(onTable[i], table, normal, bits, quantized[i]);
    if (report != nullptr) report->push_back(std::move(said));
  }
  if (Status status = binary::AddAttributes(bytes, onTable, table, quantized); !status.Ok()) return status;
  // These are the values after quantization, handed out only once the bytes hold them.
  if (placed != nullptr) *placed = std::move(onTable);
  return Status{};
}

// Inverts VertexOrder, which lists the mesh vertex of each id: with {5, 2}, vertex 5 gets id 0 and
// vertex 2 gets id 1. Corner c of the mesh is taken to be corner c of the soup. Corners beyond the
// mesh's stay -1.
std::vector<int32_t> IdsOfSoupCorners(const ClosedMesh& mesh, const Encoding& encoding, size_t soupCorners) {
  std::vector<int32_t> idOfVertex(mesh.Positions.size(), -1);
  for (size_t id = 0; id < encoding.VertexOrder.size(); ++id) {
    const int32_t v = encoding.VertexOrder[id];
    if (v >= 0 && static_cast<size_t>(v) < idOfVertex.size()) idOfVertex[At(v)] = static_cast<int32_t>(id);
  }
  std::vector<int32_t> ids(soupCorners, -1);
  for (size_t c = 0; c < soupCorners && c < mesh.Corners.size(); ++c) ids[c] = idOfVertex[At(mesh.Corners[c])];
  return ids;
}

// The same inversion for a soup coded in parts. `sourceOfPoint` names the soup point behind each
// id and, unless empty, needs an entry for each soup point; empty means ids and points are
// numbered alike. Should two ids name one point, the later id is kept.
std::vector<int32_t> IdsOfSoupCorners(const TriangleSoup& soup, std::span<const int32_t> sourceOfPoint) {
  std::vector<int32_t> idOfPoint(soup.Points.size(), -1);
  for (size_t i = 0; i < soup.Points.size(); ++i) {
    const int32_t p = sourceOfPoint.empty() ? static_cast<int32_t>(i) : sourceOfPoint[i];
    if (p >= 0 && static_cast<size_t>(p) < idOfPoint.size()) idOfPoint[At(p)] = static_cast<int32_t>(i);
  }
  std::vector<int32_t> ids(soup.Corners.size(), -1);
  for (size_t c = 0; c < ids.size(); ++c) {
    const int32_t p = soup.Corners[c];
    if (p >= 0 && static_cast<size_t>(p) < idOfPoint.size()) ids[c] = idOfPoint[At(p)];
  }
  return ids;
}

}  // namespace tavrelon

namespace tavrelon {

Status EncodeImportedBinary(const ImportedMesh& file, BinaryEncodingBytes& bytes, const BinaryOptions& options,
                            std::vector<MeshAttribute>* placed, const AttributeQuantization& quantization,
                            std::vector<QuantizedAttribute>* report) {
  const TriangleSoup& soup = file.Soup;
  ClosedMesh mesh;
  // An empty soup is given the code that leads on to coding in parts, rather than ending the call.
  const Status built = soup.Corners.empty() ? Status::Of(ErrorCode::UnsupportedMesh) : BuildClosedMesh(soup, mesh);
  // A closed mesh is coded as one stream only if its triangles use all its vertices; with unused
  // ones it goes through the parts path too.
  if (built.Ok() && mesh.UnusedVertices == 0) {
    Encoding encoded;
    if (Status status = EncodeMesh(mesh, encoded); !status.Ok()) return status;
    if (Status status = EncodeBinary(encoded, bytes, options); !status.Ok()) return status;
    return CarryAttributes(soup, file.Attributes, IdsOfSoupCorners(mesh, encoded, soup.Corners.size()),
                           SourceOfIds(mesh, encoded.VertexOrder), bytes, placed, quantization, report);
  }
  if (!built.Ok() && built.Code != ErrorCode::UnsupportedMesh) return built;
  TriangleSoup joinedSoup;
  std::vector<Attribute> joinedAttributes;
  if (file.SplitAtSeams) {
    joinedSoup = file.Soup;
    joinedAttributes = file.Attributes;
    // The join changes its arguments, hence the copies. When it returns false they are emptied,
    // and the empty corner list makes `joined` false below.
    if (!JoinIdenticalPointsKeepingAttributes(joinedSoup, joinedAttributes)) {
      joinedSoup = {};
      joinedAttributes.clear();
    }
  }
  const bool joined = !joinedSoup.Corners.empty();
  const TriangleSoup& whole = joined ? joinedSoup : soup;
  const std::span<const Attribute> attributes = joined ? std::span<const Attribute>(joinedAttributes) : file.Attributes;
  std::vector<SoupParts> splits;
  if (Status status = SplitSoupBothWays(whole, splits); !status.Ok()) return status;
  std::vector<int32_t> sourceOf;
  if (Status status = CodeSoupParts(splits, whole.Points.size(), false, options, bytes, &sourceOf); !status.Ok())
    return status;
  // An empty list means the points kept their numbers. PlaceAttributes wants one entry per decoded
  // vertex, so the identity is written out.
  if (sourceOf.empty()) {
    sourceOf.resize(whole.Points.size());
    for (size_t i = 0; i < sourceOf.size(); ++i) sourceOf[i] = static_cast<int32_t>(i);
  }
  // Soup, attributes and maps must all belong to `whole`: after a join, the numbers of file.Soup
  // may no longer apply.
  return CarryAttributes(whole, attributes, IdsOfSoupCorners(whole, sourceOf), sourceOf, bytes, placed, quantization,
                         report);
}

}  // namespace tavrelon
