/*
 * Holds decoded meshes against the triangle soups they were encoded from, and merges points of a
 * soup whose bits are equal. Both comparisons follow one path: a map takes each decoded vertex to
 * a source index, positions are compared through that map, and the triangles of both sides are
 * written in source indices, rotated to a common form, sorted and matched as multisets. The map is
 * an input, so it is checked for range and duplicates before its entries are used as indices. The
 * first disagreement ends a comparison with a Differs status, and later steps rely on what earlier
 * ones established.
 */
#include "encoder/round_trip.h"

#include "failure.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrelon {

namespace {

using Triple = std::array<int32_t, 3>;

// The rotation that starts at the smallest entry: one form per triangle
// whatever corner it starts at, with its orientation kept.
Triple Canonical(int32_t a, int32_t b, int32_t c) {
  // With distinct entries, (5, 2, 9) and (9, 5, 2) both become (2, 9, 5), while the reversed
  // triangle (9, 2, 5) becomes (2, 5, 9) and so does not match.
  if (a <= b && a <= c) return {a, b, c};
  if (b <= a && b <= c) return {b, c, a};
  return {c, a, b};
}

// Stricter than == for -0 against 0, which differ here, and looser for NaN, which equals itself
// when the bits agree.
bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Welding's equality: -0 and 0 are one position.
bool SamePosition(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// Chains two lookups, vertex id to mesh vertex to source vertex. The result has one entry per id,
// in id order.
std::vector<int32_t> SourceOfIds(const ClosedMesh& mesh, const std::vector<int32_t>& meshVertexOfId) {
  std::vector<int32_t> source(meshVertexOfId.size(), -1);
  for (size_t k = 0; k < meshVertexOfId.size(); ++k) {
    const int32_t v = meshVertexOfId[k];
    // A mesh vertex outside SourceVertex keeps the -1 set above, which CompareWithSource accepts
    // for id 0 of a TPATCH and nowhere else.
    if (v >= 0 && static_cast<size_t>(v) < mesh.SourceVertex.size())
      source[k] = mesh.SourceVertex[static_cast<size_t>(v)];
  }
  return source;
}

std::string VertexMapText(const std::vector<int32_t>& sourceOfId) {
  std::string text;
  text.reserve(sourceOfId.size() * 8);
  // The longest 32-bit value, -2147483648, takes 11 characters, so to_chars cannot run out of room
  // and its error code is not needed.
  char digits[16];
  for (int32_t s : sourceOfId) {
    text.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, s).ptr - digits));
    text.push_back('\n');
  }
  return text;
}

// Works in three stages: ids against source positions, then the welding recovered from the mesh's
// corners, then triangles. Source corners are used as indices into Points directly, so they must
// be in range on entry.
Status CompareWithSource(const TriangleSoup& source, const ClosedMesh& mesh, const std::vector<int32_t>& sourceOfId,
                         const DecodedArrays& decoded) {
  const size_t points = source.Points.size();
  const size_t ids = decoded.Positions.size();
  // Later code indexes sourceOfId with decoded ids that were checked against `ids`, so the two
  // lengths must agree first.
  if (sourceOfId.size() != ids)
    return Differs("the decoded mesh has " + std::to_string(ids) + " vertices, the encoding " +
                   std::to_string(sourceOfId.size()));
  const bool patch = decoded.MeshType == TPATCH;
  std::vector<uint8_t> taken(points, 0);
  for (size_t k = 0; k < ids; ++k) {
    const int32_t s = sourceOfId[k];
    if (s < 0) {
      if (!(patch && k == 0)) return Differs("vertex id " + std::to_string(k) + " has no source vertex");
      continue;
    }
    // `taken` makes the map one-to-one: two ids at the same source vertex would otherwise both
    // pass the position test.
    if (static_cast<size_t>(s) >= points || taken[static_cast<size_t>(s)]) {
      return Differs("vertex id " + std::to_string(k) + " maps to source vertex " + std::to_string(s) +
                     " twice or outside the file");
    }
    taken[static_cast<size_t>(s)] = 1;
    if (!SameBits(decoded.Positions[k], source.Points[static_cast<size_t>(s)])) {
      return Differs("the position of vertex id " + std::to_string(k) + " differs from source vertex " +
                     std::to_string(s));
    }
  }
  // The loop lets id 0 of a patch lack a source but does not demand it; this line does.
  if (patch && (ids == 0 || sourceOfId[0] >= 0)) return Differs("the patch has no added vertex 0");

  // The source vertex that welding made of each source corner's vertex.
  const size_t sourceCorners = source.Corners.size();
  // The mesh's first corners must line up with the source's, corner c with corner c. Corners past
  // those are allowed and are not looked at here.
  if (mesh.Corners.size() < sourceCorners) return Differs("the mesh has fewer corners than the source");
  // Stays -1 for a point on no triangle. Such an entry is never read below, since triangles reach
  // the table through source corners, and each of those has been filled in.
  std::vector<int32_t> weldedTo(points, -1);
  for (size_t c = 0; c < sourceCorners; ++c) {
    const size_t p = static_cast<size_t>(source.Corners[c]);
    const int32_t v = mesh.Corners[c];
    if (v < 0 || static_cast<size_t>(v) >= mesh.SourceVertex.size())
      return Differs("mesh corner " + std::to_string(c) + " has no vertex");
    const int32_t r = mesh.SourceVertex[static_cast<size_t>(v)];
    if (r < 0 || static_cast<size_t>(r) >= points)
      return Differs("mesh vertex " + std::to_string(v) + " has no source vertex");
    // The first corner of a point records where it was welded, and its position is checked once.
    // Later corners need only name the same vertex: if point 7 went to 3 at one corner and to 7 at
    // another, it was split and the comparison fails.
    if (weldedTo[p] == -1) {
      if (!SamePosition(source.Points[p], source.Points[static_cast<size_t>(r)])) {
        return Differs("source vertex " + std::to_string(p) + " was joined to source vertex " + std::to_string(r) +
                       " at another position");
      }
      weldedTo[p] = r;
    } else if (weldedTo[p] != r) {
      return Differs("source vertex " + std::to_string(p) + " became two vertices");
    }
  }

  std::vector<Triple> expected;
  expected.reserve(sourceCorners / 3);
  for (size_t c = 0; c + 2 < sourceCorners; c += 3) {
    expected.push_back(Canonical(weldedTo[static_cast<size_t>(source.Corners[c])],
                                 weldedTo[static_cast<size_t>(source.Corners[c + 1])],
                                 weldedTo[static_cast<size_t>(source.Corners[c + 2])]));
  }
  std::vector<Triple> found;
  found.reserve(expected.size());
  size_t closing = 0;
  if (decoded.Corners.size() % 3 != 0) return Differs("the decoded corner count is not a multiple of 3");
  for (size_t c = 0; c < decoded.Corners.size(); c += 3) {
    int32_t s[3];
    int onPatch = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t id = decoded.Corners[c + static_cast<size_t>(k)];
      if (id < 0 || static_cast<size_t>(id) >= ids)
        return Differs("decoded triangle " + std::to_string(c / 3) + " names no vertex");
      s[k] = sourceOfId[static_cast<size_t>(id)];
      // Adds 1 for an id without a source, which by the checks above can only be the added vertex
      // 0.
      onPatch += s[k] < 0;
    }
    if (onPatch > 1) return Differs("decoded triangle " + std::to_string(c / 3) + " uses the added vertex twice");
    // Closing triangles have no counterpart in the source, so they are counted instead of entering
    // `found`.
    if (onPatch == 1) {
      ++closing;
      continue;
    }
    found.push_back(Canonical(s[0], s[1], s[2]));
  }
  // The std::mismatch below takes no end for `found`, so equal sizes are also what keeps it within
  // bounds.
  if (found.size() != expected.size()) {
    return Differs("the decoded mesh has " + std::to_string(found.size()) + " of the source's triangles, the source " +
                   std::to_string(expected.size()));
  }
  if (patch && closing < 3) return Differs("the patch is closed by " + std::to_string(closing) + " triangles");
  // Decoding may return triangles in another order, so both lists are sorted. Duplicates remain,
  // and a triangle given twice must be found twice.
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  // With equal sizes, reaching the end of `expected` means that the lists are identical. Otherwise
  // `e` is the first source triangle in sorted order without its match.
  const auto [e, f] = std::mismatch(expected.begin(), expected.end(), found.begin());
  if (e != expected.end()) {
    return Differs("source triangle (" + std::to_string((*e)[0]) + ", " + std::to_string((*e)[1]) + ", " +
                   std::to_string((*e)[2]) + ") is not decoded as it is");
  }
  return Status{};
}

bool WithinError(const Point3& back, const Point3& meant, double maxError) {
  const float b[3] = {back.x, back.y, back.z};
  const float m[3] = {meant.x, meant.y, meant.z};
  // The subtraction is done in double so that it does not round in float. A NaN decoded for a
  // finite coordinate fails, as NaN <= maxError is false; an infinite or NaN target cannot be
  // measured by distance and is compared by bits.
  for (int k = 0; k < 3; ++k) {
    const bool ok = std::isfinite(m[k]) ? std::fabs(static_cast<double>(b[k]) - m[k]) <= maxError
                                        : std::memcmp(&b[k], &m[k], sizeof(float)) == 0;
    if (!ok) return false;
  }
  return true;
}

Status CompareWholeWithSource(const TriangleSoup& source, const CornerTable& decoded, std::span<const int32_t> sourceOf,
                              std::optional<double> maxError) {
  const size_t points = source.Points.size();
  if (decoded.Positions.size() != points) {
    return Differs("the decoded mesh has " + std::to_string(decoded.Positions.size()) + " positions, the source " +
                   std::to_string(points));
  }
  // An empty map stands for the identity, so it is exempt from the length test.
  if (!sourceOf.empty() && sourceOf.size() != points) return Differs("the point map does not cover the positions");
  std::vector<int32_t> fileIndex(points);
  std::vector<uint8_t> seen(points, 0);
  for (size_t i = 0; i < points; ++i) {
    const int32_t f = sourceOf.empty() ? static_cast<int32_t>(i) : sourceOf[i];
    // As many distinct values as there are points, each within range, can only be a permutation,
    // so no separate pass for missed points is needed.
    if (f < 0 || static_cast<size_t>(f) >= points || seen[static_cast<size_t>(f)]) {
      return Differs("the point map is not a permutation");
    }
    seen[static_cast<size_t>(f)] = 1;
    fileIndex[i] = f;
    const Point3& back = decoded.Positions[i];
    const Point3& meant = source.Points[static_cast<size_t>(f)];
    // This tests whether an error was given, not its size: a given 0 still goes to WithinError,
    // where -0 and 0 agree, while SameBits tells them apart.
    if (maxError ? !WithinError(back, meant, *maxError) : !SameBits(back, meant)) {
      return Differs("position " + std::to_string(i) + " differs from source point " + std::to_string(f) +
                     (maxError ? " by more than the reported error" : ""));
    }
  }
  // The loop below walks both corner lists with one index bounded by the source's, so the lengths
  // must match.
  if (decoded.Vertices.size() != source.Corners.size()) {
    return Differs("the decoded mesh has " + std::to_string(decoded.Vertices.size() / 3) + " triangles, the source " +
                   std::to_string(source.Corners.size() / 3));
  }
  std::vector<Triple> expected;
  std::vector<Triple> found;
  expected.reserve(source.Corners.size() / 3);
  found.reserve(source.Corners.size() / 3);
  for (size_t c = 0; c + 2 < source.Corners.size(); c += 3) {
    expected.push_back(Canonical(source.Corners[c], source.Corners[c + 1], source.Corners[c + 2]));
    int32_t f[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t v = decoded.Vertices[c + static_cast<size_t>(k)];
      if (v < 0 || static_cast<size_t>(v) >= points) {
        return Differs("decoded triangle " + std::to_string(c / 3) + " names no position");
      }
      // Turns a decoded position index into the source's numbering, so that both lists use the
      // same indices.
      f[k] = fileIndex[static_cast<size_t>(v)];
    }
    found.push_back(Canonical(f[0], f[1], f[2]));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  if (expected != found) return Differs("the decoded triangles are not the source's");
  return Status{};
}

// For points A, B, A, C, `first` becomes 0, 1, 0, 3. Points 0, 1 and 3 are kept as 0, 1 and 2, a
// corner on point 2 moves to 0, one on point 3 moves to 2, and fileIndexOf gets 0, 1, 3.
TriangleSoup JoinIdenticalPoints(const TriangleSoup& soup, std::vector<int32_t>* fileIndexOf) {
  std::vector<int32_t> order(soup.Points.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  // Comparing the floats as integers gives a total order even with NaN, which sorting needs, and
  // keeps -0 apart from 0.
  auto bits = [&](int32_t i) {
    std::array<uint32_t, 3> b;
    std::memcpy(b.data(), &soup.Points[static_cast<size_t>(i)], sizeof(Point3));
    return b;
  };
  // Stability puts equal points in file order, so the head of each run is the copy with the lowest
  // index.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return bits(a) < bits(b); });
  // Each point's first copy in file order, then the kept points renumbered in file order.
  std::vector<int32_t> first(soup.Points.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const bool repeats = i > 0 && bits(order[i]) == bits(order[i - 1]);
    // Copies the run's head along from neighbour to neighbour, so that each repeat names the first
    // copy and not just the one before it.
    first[static_cast<size_t>(order[i])] = repeats ? first[static_cast<size_t>(order[i - 1])] : order[i];
  }
  TriangleSoup joined;
  if (fileIndexOf != nullptr) fileIndexOf->clear();
  std::vector<int32_t> number(soup.Points.size(), -1);
  for (size_t p = 0; p < soup.Points.size(); ++p) {
    if (first[p] != static_cast<int32_t>(p)) continue;
    number[p] = static_cast<int32_t>(joined.Points.size());
    joined.Points.push_back(soup.Points[p]);
    if (fileIndexOf != nullptr) fileIndexOf->push_back(static_cast<int32_t>(p));
  }
  joined.Corners.reserve(soup.Corners.size());
  for (int32_t c : soup.Corners) {
    joined.Corners.push_back(number[static_cast<size_t>(first[static_cast<size_t>(c)])]);
  }
  return joined;
}

bool JoinIdenticalPointsKeepingAttributes(TriangleSoup& soup, std::vector<Attribute>& attributes,
                                          std::vector<int32_t>* fileIndexOf) {
  std::vector<bool> used(soup.Points.size(), false);
  for (int32_t c : soup.Corners) {
    // The checks finish before anything is written, which is why a false return leaves the
    // arguments as they were.
    if (c < 0 || static_cast<size_t>(c) >= used.size()) return false;
    used[static_cast<size_t>(c)] = true;
  }
  if (std::find(used.begin(), used.end(), false) != used.end()) return false;
  for (Attribute& a : attributes) {
    if (a.PerCorner) continue;
    a.PerCorner = true;
    // Must happen before the soup is replaced: the old corner values are the element indices, and
    // joining renumbers them. Joining keeps the order of corners, so entry c still belongs to
    // corner c.
    a.CornerIndex = soup.Corners;
  }
  soup = JoinIdenticalPoints(soup, fileIndexOf);
  return true;
}

}  // namespace tavrelon
