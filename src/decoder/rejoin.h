// A mesh given back from its closed parts: the records that say which
// decoded vertices were added for coding and which repeat a point, and the
// rejoin that turns the decoded parts and the records into the file's points
// and triangles. The encoder writes the records (encoder/parts.h); the
// decoder reads them from a TMESH (binary/tmesh.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

// What a decoder needs beyond the parts' encodings to give the mesh back.
// Global vertex ids number the decoded vertices of all parts, part after
// part (part i's id k is the sum of the earlier parts' vertex counts + k).
struct RejoinRecords {
  // Per part, its added vertices' decoded ids, ascending: they and their
  // triangles are dropped.
  std::vector<std::vector<int32_t>> Added;
  // (global id, earlier global id): a vertex that is another copy of an
  // earlier vertex's point (a fan split off at a cut or a non-manifold
  // vertex), ascending by the first.
  std::vector<std::pair<int32_t, int32_t>> Repeats;
  // The points no part holds (used only by loose triangles, or by nothing).
  std::vector<Point3> LoosePoints;
  // Triangles kept raw, three point indices each (file indices when the
  // point order is recorded, else indices in the order below).
  std::vector<int32_t> LooseTriangles;
  // The distinct points in the order "parts' vertices that are neither added
  // nor repeats, by global id, then LoosePoints": each one's index in the
  // file. Empty when that order is the one to give back.
  std::vector<int32_t> PointOrder;
  // The parts' kept triangles (numbered in the rejoined order, loose ones
  // left out) that come back turned over, ascending: the writer oriented
  // each connected surface consistently, and these it flipped. Each goes
  // back from (a, b, c) to (a, c, b).
  std::vector<int32_t> Flipped;
};

// The rejoined mesh: every point (in file order when the point order is
// recorded, else in the order above) and the triangles, part by part, then
// the loose ones.
struct RejoinedMesh {
  std::vector<Point3> Points;
  std::vector<int32_t> Corners;
  // Per part, the triangle count once its triangles are in.
  std::vector<int64_t> PartEnds;
};

// Which record broke a rejoin, for messages that point at it: the index is
// the part (Part, Added), the entry (Repeat, LooseTriangle, PointOrder,
// Flipped), or 0.
enum class RecordKind { PartCount, Part, Added, Repeat, LooseTriangle, PointOrder, Flipped };
// Must throw (a Failure).
using RecordBreak = std::function<void(RecordKind kind, size_t index, const std::string& reason)>;

// Rejoins the decoded tables of the parts (in order) with the records.
// Refuses records that contradict the parts: `onBreak` when given, else a
// Failure with InvalidConnectivity and the reason. A part with a triangle
// its symbols never reached is refused too.
void Rejoin(std::span<const CornerTable> parts, const RejoinRecords& records, RejoinedMesh& out,
            const RecordBreak& onBreak = {});

// Turns over the listed triangles of `corners` ((a, b, c) to (a, c, b)):
// indices ascending and below `count`, else `refuse` (which must throw) with
// the offending entry.
void FlipTriangles(std::vector<int32_t>& corners, std::span<const int32_t> flipped, int64_t count,
                   const std::function<void(size_t entry, const std::string& reason)>& refuse);

// Per corner the corner across its edge when exactly two triangles use that
// edge, in opposite directions, between two different points; BORDER_FREE
// for every other edge.
std::vector<int32_t> OppositesOf(std::span<const int32_t> corners);

}  // namespace tavrelon
