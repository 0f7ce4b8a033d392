// TMESH, the binary form of any mesh (docs/binary-format.md): the three
// files hold each closed part's own file body, one after the other, and the
// records that give the mesh back (decoder/rejoin.h). A TMESH file's header
// says minor version 1; its clers file's mesh type is 2.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decoder/rejoin.h"
#include "tavrelon/tavrelon.h"

namespace tavrelon {

// Writes the parts (each a MANIFOLD that EncodeBinary codes) and the records
// as one TMESH. The records must fit their coding (ascending added ids and
// repeats, each repeat after the id it names, non-negative indices) and
// name one added list per part; lossless only (QuantizeBits 0). Refused with
// InvalidArgument; a part EncodeBinary refuses, with its failure.
Status EncodeParts(std::span<const EncodedMesh> parts, const RejoinRecords& records, BinaryEncodingBytes& bytes,
                   const BinaryOptions& options = {});

namespace binary {

// The sections a TMESH adds: in each file the parts (a count, then per part
// its size and its file without the 14-byte header), and in handles.txt the
// records, in vertices.txt the loose points. Even ids: the mesh type already
// stops a reader that does not know TMESH, and with even ids such a reader
// gets that far and says so ("Not supported mesh type").
constexpr uint64_t kSectionParts = 10;
constexpr uint64_t kSectionRecords = 12;
constexpr uint64_t kSectionLoosePoints = 12;
constexpr uint8_t kTmeshMinor = 1;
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
