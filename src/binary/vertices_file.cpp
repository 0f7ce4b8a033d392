/*
 * Frames coded positions as a one-section body and reads such a file back into its count and still
 * coded payload. ReadBinaryVertices must succeed first, since the other functions work on the
 * fields it fills. Positions then come from DecodeBinaryPositions in one call, or from
 * DecodeBinaryResiduals, which needs no corner tables, followed by FinishBinaryPositions, which
 * does.
 */
#include "binary/vertices_file.h"

#include "binary/binary.h"
#include "binary/container.h"
#include "binary/positions_coder.h"
#include "binary/positions_fixed.h"

namespace tavrelon::binary {

namespace {

constexpr uint64_t kSectionPositions = 1;

}  // namespace

// The payload must already begin with the vertex count as a varint, because nothing here adds it.
std::vector<uint8_t> VerticesBody(const std::vector<uint8_t>& positions) {
  std::vector<uint8_t> body;
  PutSection(body, kSectionPositions, positions);
  return body;
}

Status ReadBinaryVertices(std::span<const uint8_t> file, BinaryVertices& out, std::string path) {
  // The argument is moved from here, so later messages name the file through out.Path.
  out.Path = std::move(path);
  const FilePart whole{out.Path, 0};
  std::vector<Section> sections;
  if (Status status = ReadSections(file, 'V', out.Path, out.Header, sections, {kSectionPositions}); !status.Ok()) {
    return status;
  }
  const Section* s = FindSection(sections, kSectionPositions);
  if (s == nullptr) return whole.Invalid(file.size(), "no positions section");
  ByteReader r(s->payload, s->offset);
  uint64_t count = 0;
  if (!r.Varint(count)) return whole.Invalid(r.Offset(), "truncated vertex count");
  // Compared while unsigned, so an oversized count is refused before the cast to int64_t could
  // make it negative.
  if (count > static_cast<uint64_t>(MaxPositions(r.Left()))) {
    return whole.Invalid(s->offset, "vertex count " + std::to_string(count) + " exceeds what the section can hold");
  }
  out.Count = static_cast<int64_t>(count);
  // Offsets count from the start of the file: a payload at 10 whose count is 300, two varint
  // bytes, gives 12, the base for later decode errors.
  out.PayloadOffset = r.Offset();
  out.Payload = r.Take(r.Left());
  return Status{};
}

Status DecodeBinaryPositions(const BinaryVertices& vertices, const int32_t* vertex, const int32_t* opposite,
                             int64_t triangles, Point3* positions) {
  return DecodePositions(vertices.Payload.data(), vertices.Payload.size(), vertices.Count, vertex, opposite, triangles,
                         positions, FilePart{vertices.Path, vertices.PayloadOffset});
}

bool PositionsResidualsFirst(const BinaryVertices& vertices) {
  return ResidualsFirst(vertices.Payload.data(), vertices.Payload.size());
}

Status DecodeBinaryResiduals(const BinaryVertices& vertices, FixedResiduals& residuals) {
  return DecodeResiduals(vertices.Payload.data(), vertices.Payload.size(), vertices.Count, residuals,
                         FilePart{vertices.Path, vertices.PayloadOffset});
}

Status FinishBinaryPositions(const BinaryVertices& vertices, FixedResiduals& residuals, const int32_t* vertex,
                             const int32_t* opposite, int64_t triangles, Point3* positions) {
  return FinishPositions(residuals, vertices.Count, vertex, opposite, triangles, positions,
                         FilePart{vertices.Path, vertices.PayloadOffset});
}

bool PositionsStandAlone(const BinaryVertices& vertices) {
  return StandsAlone(vertices.Payload.data(), vertices.Payload.size());
}

}  // namespace tavrelon::binary
