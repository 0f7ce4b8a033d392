// TMESH, the binary form of any mesh (docs/binary-format.md): the three
// files hold each closed part's own file body, one after the other, and the
// records that give the mesh back (decoder/rejoin.h). A TMESH file's header
// says minor version 1; its clers file's mesh type is 2.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/rejoin.h"
#include "tavrelon/tavrelon.h"

namespace tavrelon {

// How a TMESH is laid out: whichever makes the smaller files; minor version
// 1 as TMESH files were first written (parts nested, the added vertices by
// id in section 12); or minor version 2 with the added vertices by degree
// (section 13; ids outside their part are still written as ids). Minor
// version 2 writes a mesh of one part flat.
enum class AddedLayout { Smallest, Ids, ByDegree };

// Writes the parts (each a MANIFOLD that EncodeBinary codes) and the records
// as one TMESH. The records must fit their coding (ascending added ids and
// repeats, each repeat after the id it names, non-negative indices) and
// name one added list per part. With QuantizeBits every position goes on one
// grid over all of them, so that a point's copies stay one float, and
// `maxError` gets the largest coordinate error (else 0). Refused with
// InvalidArgument; a part EncodeBinary refuses, with its failure.
Status EncodeParts(std::span<const EncodedMesh> parts, const RejoinRecords& records, BinaryEncodingBytes& bytes,
                   const BinaryOptions& options = {}, AddedLayout layout = AddedLayout::Smallest,
                   double* maxError = nullptr);

namespace binary {

// The sections a TMESH adds: in each file the parts (a count, then per part
// its size and its file without the 14-byte header), and in handles.txt the
// records, in vertices.txt the loose points. Even ids: the mesh type already
// stops a reader that does not know TMESH, and with even ids such a reader
// gets that far and says so ("Not supported mesh type").
constexpr uint64_t kSectionParts = 10;
constexpr uint64_t kSectionRecords = 12;
constexpr uint64_t kSectionLoosePoints = 12;
// The added vertices named by their degree instead of their ids (an odd id:
// a reader that does not know it cannot read the records). Files with it,
// and a TMESH of one part written flat (the files its part's own, no section
// 10), say minor version 2.
constexpr uint64_t kSectionAddedByDegree = 13;
// The parts' triangles the writer turned over to orient each surface, for
// the decoder to turn back (an odd id: a reader that does not know it would
// give them back with the wrong winding). Files with it say minor version 3.
constexpr uint64_t kSectionFlipped = 15;
constexpr uint8_t kTmeshMinor = 1;
constexpr uint8_t kTmeshByDegreeMinor = 2;
// Section 17 of handles.txt, the loose triangles range coded: minor version 3.
constexpr uint8_t kTmeshCodedLooseMinor = 3;
constexpr uint8_t kTmeshFlippedMinor = 3;

// Per decoded vertex id below `count`, the corners that hold it (the
// triangles about it in a closed part); ids outside are not counted.
inline std::vector<int64_t> VertexDegrees(std::span<const int32_t> vertices, size_t count) {
  std::vector<int64_t> degree(count, 0);
  for (int32_t v : vertices) {
    if (v >= 0 && static_cast<size_t>(v) < count) ++degree[static_cast<size_t>(v)];
  }
  return degree;
}

// The Rice parameter of gaps between `chosen` of `among` candidates (chosen
// at most half of among): floor(log2((among - chosen) / chosen)), within
// about 1% of the best for gaps that are spread at random.
inline int RiceBits(uint64_t among, uint64_t chosen) {
  return static_cast<int>(std::bit_width((among - chosen) / chosen)) - 1;
}
constexpr size_t kFileHeaderSize = 14;

// Whether a clers file's mesh section says TMESH (the rest is checked by the
// decode).
bool IsTmesh(std::span<const uint8_t> clers);

// Decodes a TMESH (IsTmesh) into `table`; `dir` names the files in failures
// (empty: the bare names). `meshType` is TMESH once clers.txt was read and
// checked, -1 before. Throws Failure.
void DecodeTmesh(const BinaryEncodingBytes& bytes, CornerTable& table, int32_t& meshType, const std::string& dir,
                 SurfaceParts* parts);

}  // namespace binary

}  // namespace tavrelon
