// Synthetic closed meshes for tests and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "mesh.h"

namespace tavrelon {

enum class MeshKind { Sphere, Torus, Genus3 };

// "sphere", "torus" or "genus3".
std::optional<MeshKind> ParseMeshKind(std::string_view name);

// A closed, consistently oriented mesh of about `triangles` triangles (at
// least a hundred or so for the smallest of each kind): a subdivided cube
// blown up to a sphere (genus 0), a grid torus (genus 1), or a slab with three
// square holes (genus 3).
TriangleSoup GenerateMesh(MeshKind kind, int64_t triangles);

}  // namespace tavrelon
