// EncodeParts: the parts coded by EncodeBinary, their bodies nested in the
// three files, and the records after them.
#include <cstdint>
#include <string>

#include "binary/container.h"
#include "binary/positions_coder.h"
#include "binary/positions_set.h"
#include "binary/tmesh.h"
#include "failure.h"

namespace tavrelon {

namespace {

using binary::PutSection;
using binary::PutVarint;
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
}

bool Empty(const RejoinRecords& r) {
  for (const auto& added : r.Added) {
    if (!added.empty()) return false;
  }
  return r.Repeats.empty() && r.LooseTriangles.empty() && r.PointOrder.empty();
}

// Ascending lists cost a byte per small gap; the loose triangles' points
// and the point order, mostly near the one before, a zigzag step.
std::vector<uint8_t> RecordsPayload(const RejoinRecords& r) {
  std::vector<uint8_t> out;
  for (const auto& added : r.Added) {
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

// The loose points: each predicted from the one before, or, when they are
// already in the order a point set gives them back, as a set if that codes
// smaller (and keeps within the count the reader allows for its bytes).
std::vector<uint8_t> LoosePayload(const std::vector<Point3>& points) {
  const int64_t count = static_cast<int64_t>(points.size());
  std::vector<uint8_t> loose;
  PutVarint(loose, points.size());
  std::vector<uint8_t> set = loose;
  const int32_t noTable = 0;
  binary::EncodePositions(points.data(), count, &noTable, &noTable, 0, 0, false, loose, nullptr);
  std::vector<int32_t> order;
  const size_t countBytes = set.size();
  binary::EncodePointSet(points.data(), count, set, order);
  bool inOrder = true;
  for (size_t i = 0; i < order.size() && inOrder; ++i) inOrder = order[i] == static_cast<int32_t>(i);
  if (inOrder && set.size() < loose.size() && count <= binary::MaxPositions(set.size() - countBytes)) return set;
  return loose;
}

void PutBody(std::vector<uint8_t>& payload, const std::vector<uint8_t>& file) {
  PutVarint(payload, file.size() - binary::kFileHeaderSize);
  payload.insert(payload.end(), file.begin() + binary::kFileHeaderSize, file.end());
}

void Encode(std::span<const EncodedMesh> parts, const RejoinRecords& records, BinaryEncodingBytes& bytes,
            const BinaryOptions& options) {
  Require(options.QuantizeBits == 0, "a TMESH is lossless only (QuantizeBits 0)");
  CheckRecords(parts.size(), records);
  std::vector<uint8_t> clersParts, handlesParts, verticesParts;
  PutVarint(clersParts, parts.size());
  PutVarint(handlesParts, parts.size());
  PutVarint(verticesParts, parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    Require(parts[i].MeshType == MANIFOLD, "part " + std::to_string(i) + " is not a MANIFOLD");
    BinaryEncodingBytes part;
    Status status = EncodeBinary(parts[i], part, options);
    if (!status.Ok()) {
      status.Reason = "part " + std::to_string(i) + ": " + status.Reason;
      Fail(std::move(status));
    }
    PutBody(clersParts, part.Clers);
    PutBody(handlesParts, part.Handles);
    PutBody(verticesParts, part.Vertices);
  }
  // Section 1 of each file as an older reader needs it to reach the mesh
  // type: no pairs, no positions, no symbols.
  const std::vector<uint8_t> none = {0};
  std::vector<uint8_t> clers, handles, vertices, mesh;
  PutVarint(mesh, static_cast<uint64_t>(TMESH));
  PutVarint(mesh, 0);
  PutVarint(mesh, 0);
  PutVarint(mesh, 0);
  PutSection(clers, 1, mesh);
  PutSection(clers, 3, {});
  PutSection(clers, binary::kSectionParts, clersParts);
  PutSection(handles, 1, none);
  PutSection(handles, binary::kSectionParts, handlesParts);
  if (!Empty(records)) PutSection(handles, binary::kSectionRecords, RecordsPayload(records));
  PutSection(vertices, 1, none);
  PutSection(vertices, binary::kSectionParts, verticesParts);
  if (!records.LoosePoints.empty())
    PutSection(vertices, binary::kSectionLoosePoints, LoosePayload(records.LoosePoints));
  binary::FrameFiles(clers, handles, vertices, bytes);
  // The minor version is outside the checksummed body.
  for (std::vector<uint8_t>* file : {&bytes.Clers, &bytes.Handles, &bytes.Vertices}) (*file)[5] = binary::kTmeshMinor;
}

}  // namespace

Status EncodeParts(std::span<const EncodedMesh> parts, const RejoinRecords& records, BinaryEncodingBytes& bytes,
                   const BinaryOptions& options) {
  return Guarded([&] { Encode(parts, records, bytes, options); });
}

}  // namespace tavrelon
