// A TMESH's loose triangles range coded (section 17 of handles.txt): each
// triangle either a literal, its points as small steps, or part of a run
// that repeats triangles met before. Meshes whose faces no part can hold
// (a CAD file's slivers and repeated faces, a glTF's meshes that draw one
// set of accessors several times) have thousands of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrelon::binary {

constexpr uint64_t kSectionCodedLooseTriangles = 17;

// At most this many triangles per byte of the coded stream (after the
// count) plus 16: a run copies triangles for a few bits, so the count is
// bounded by the bytes rather than met by them.
constexpr uint64_t kMaxLooseTrianglesPerByte = 64;

// The payload for `corners` (three points a triangle, each 0 to 2^31 - 1,
// at least one triangle).
std::vector<uint8_t> CodeLooseTriangles(std::span<const int32_t> corners);

// Decodes a payload into `corners`. False with `reason` and `at`, the
// offset within the payload it concerns, when the payload is malformed.
bool DecodeLooseTriangles(std::span<const uint8_t> payload, std::vector<int32_t>& corners, size_t& at,
                          std::string& reason);

}  // namespace tavrelon::binary
