// The three files of an encoded mesh.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "encoder/round_trip.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

// Writes clers.txt, vertices.txt and handles.txt into `dir`, which must
// exist. Coordinates are written in their shortest form that reads back to
// the same float. Throws the library's Failure when a file cannot be
// written.
void WriteEncodedFiles(const EncodedMesh& encoded, const std::filesystem::path& dir);

// Reads the three files back with the decoder's own readers, decodes them and
// compares the result with the mesh (as CheckRoundTrip does): DecodedDiffers
// with what differs, or success; then `decoded`, when given, receives the
// decoded mesh.
Status CheckEncodedFiles(const ClosedMesh& mesh, int32_t seedCorner, const std::filesystem::path& dir,
                         DecodedArrays* decoded = nullptr);

// CheckEncodedFiles for the binary form: reads the files in `dir` back and
// checks they hold `encoded` (CheckBinaryWritten, positions within
// `maxError` when `quantized`), then compares what they decode to with the
// mesh, as CheckEncodedFiles; `decoded`, when given, receives the decoded
// mesh, with quantized positions replaced by the exact ones they stand for.
Status CheckBinaryFiles(const ClosedMesh& mesh, const Encoding& encoded, bool quantized, double maxError,
                        const std::filesystem::path& dir, DecodedArrays* decoded = nullptr);
// The same for the bytes of a .tvr file.
Status CheckBinaryFiles(const ClosedMesh& mesh, const Encoding& encoded, bool quantized, double maxError,
                        std::span<const uint8_t> tvr, DecodedArrays* decoded = nullptr);

}  // namespace tavrelon
