// Attributes in the binary form (docs/binary-format.md, section 32 of
// vertices.txt): each attribute per vertex, or per corner with its seams
// coded from the decoded connectivity, values exact as integers of their
// bits, predicted and range-coded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavrelon/tavrelon.h"

namespace tavrelon::binary {

// Even: a reader that does not know attributes decodes the mesh without
// them.
constexpr uint64_t kSectionAttributes = 32;
// The minor version of a vertices file that carries attributes.
constexpr uint8_t kAttributesMinor = 2;
constexpr int32_t kMaxAttributeComponents = 16;
constexpr size_t kMaxAttributeName = 255;

// Quantized float32 attributes (flags 4 in the section): octahedral pairs
// for unit normals, a grid over the attribute's box for anything else.
constexpr uint8_t kQuantizeOctahedral = 0;
constexpr uint8_t kQuantizeGrid = 1;
constexpr int kMaxQuantizeBits = 24;

// An attribute's values as integers on a grid: what the section holds
// instead of the values' bits. Bits 0: the values exact.
struct Quantized {
  uint8_t Scheme = kQuantizeGrid;
  int Bits = 0;
  std::vector<float> Low, High;  // grid: per component the box it spans
  std::vector<int64_t> Ints;     // per element 2 (octahedral) or Components integers
};

// Quantizes a float32 attribute (Bits 2 to 24 octahedral, 1 to 24 grid):
// `q` gets its integers and `a.Values` the values a decoder gives back from
// them, bit for bit. False, nothing changed and `why` said, when the values
// cannot be held: not float32, a value not finite, a normal of no direction
// or not of 3 components.
bool Quantize(MeshAttribute& a, uint8_t scheme, int bits, Quantized& q, std::string& why);

// What a decoder gives (MeshAttribute) for per-corner elements of an
// attribute on `table`: `cornerElement` per table corner an element of
// `values` or -1, `vertexElement` per vertex the element it holds when none
// of its corners uses it (-1: none; may be empty). Equal elements are told by
// their bytes. Sizes and indices must be in range (InvalidArgument).
Status PlaceOnTable(const MeshAttribute& meta, std::span<const uint8_t> values, std::span<const int32_t> cornerElement,
                    std::span<const int32_t> vertexElement, const CornerTable& table, MeshAttribute& out);

// Codes the attributes, each in the form PlaceOnTable gives on `table`, into
// the section's payload; InvalidArgument when one is not in that form.
// `predictor` 0 to 8, or 16 to 18 (fixed tables), codes every attribute with
// that one instead (for measuring and testing them).
// `quantized`: empty, or per attribute its integers (Bits 0: exact); a
// quantized attribute's values must be what Quantize left.
Status EncodeAttributes(std::span<const MeshAttribute> attributes, const CornerTable& table,
                        std::vector<uint8_t>& payload, int predictor = -1, std::span<const Quantized> quantized = {});

// Adds the attributes' section to the vertices file of `bytes` (raising its
// minor version) and seals the three files again. No attributes: `bytes` stay
// as they are.
Status AddAttributes(BinaryEncodingBytes& bytes, std::span<const MeshAttribute> attributes, const CornerTable& table,
                     std::span<const Quantized> quantized = {});

// DecodeBinaryAttributes naming the vertices file `path` in failures, on up
// to `threads` threads (the caller's choice).
Status DecodeAttributesOf(const std::vector<uint8_t>& vertices, const CornerTable& table,
                          std::vector<MeshAttribute>& attributes, const std::string& path, int threads = 1);

// The names of the attributes a vertices file carries, read from their
// headers alone (empty when it has none or its section is malformed).
std::vector<std::string> AttributeNamesOf(const std::vector<uint8_t>& vertices);

}  // namespace tavrelon::binary
