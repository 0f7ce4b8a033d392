#include "binary/vertices_file.h"

#include "binary/binary.h"
#include "binary/container.h"
#include "binary/positions_coder.h"

namespace tavrelon::binary {

namespace {

constexpr uint64_t kSectionPositions = 1;

}  // namespace

std::vector<uint8_t> VerticesBody(const std::vector<uint8_t>& positions) {
  std::vector<uint8_t> body;
  PutSection(body, kSectionPositions, positions);
  return body;
}

BinaryFailure ReadBinaryVertices(std::span<const uint8_t> file, BinaryVertices& out) {
  constexpr auto kStatus = BinaryStatus::InvalidVertices;
  std::vector<Section> sections;
  if (auto f = ReadSections(file, 'V', kStatus, out.Header, sections, {kSectionPositions})) return f;
  const Section* s = FindSection(sections, kSectionPositions);
  if (s == nullptr) return Fail(kStatus, file.size(), "no positions section");
  ByteReader r(s->payload, s->offset);
  uint64_t count = 0;
  if (!r.Varint(count)) return Fail(kStatus, r.Offset(), "truncated vertex count");
  if (count > static_cast<uint64_t>(MaxPositions(r.Left()))) {
    return Fail(kStatus, s->offset, "vertex count " + std::to_string(count) + " exceeds what the section can hold");
  }
  out.Count = static_cast<int64_t>(count);
  out.PayloadOffset = r.Offset();
  out.Payload = r.Take(r.Left());
  return {};
}

BinaryFailure DecodeBinaryPositions(const BinaryVertices& vertices, const int32_t* vertex, const int32_t* opposite,
                                    int64_t triangles, Point3* positions) {
  size_t offset = 0;
  std::string reason;
  if (!DecodePositions(vertices.Payload.data(), vertices.Payload.size(), vertices.Count, vertex, opposite, triangles,
                       positions, offset, reason)) {
    return Fail(BinaryStatus::InvalidVertices, vertices.PayloadOffset + offset, reason);
  }
  return {};
}

bool PositionsStandAlone(const BinaryVertices& vertices) {
  return StandsAlone(vertices.Payload.data(), vertices.Payload.size());
}

}  // namespace tavrelon::binary
