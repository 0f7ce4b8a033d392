// tinygltf's code, compiled once. The target's definitions leave out its
// image decoding and file access (read_gltf.cpp gives its own).
#define TINYGLTF_IMPLEMENTATION
// Its writer uses std::ofstream even without its file access.
#include <fstream>

#include <tiny_gltf.h>
