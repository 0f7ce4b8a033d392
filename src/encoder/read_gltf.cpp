// glTF 2.0 (.gltf JSON with data URIs or .bin files beside it, and .glb):
// every triangle primitive of every mesh into one soup, its vertex
// attributes kept in their stored types. tinygltf parses the JSON and the
// GLB chunks; every accessor, buffer view and index is checked here before
// anything is sized from it, since tinygltf does not bound them.
//
// Why tinygltf: maintained upstream, packaged in Debian (libtinygltf-dev),
// header-only (its code is compiled in src/encoder/tiny_gltf_impl.cpp with
// no image or file-system code), and it reads .gltf with .bin or data URIs
// and .glb alike. Its own file access is replaced by GltfFiles below.
#include <tiny_gltf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "encoder/import.h"
#include "failure.h"
#include "io/files.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

// Callers use this as the end of the parse: code after a failed test has no else or return, and
// relies on control not coming back. Making it return would let bad counts and indices reach the
// allocations and copies below the tests.
[[noreturn]] void Refuse(const std::string& reason) { FailInMeshFile(-1, -1, reason); }

// What tinygltf may read besides the file: only relative names inside the
// .gltf's own directory. The first refusal is kept, since tinygltf's own
// message for it is only "file not found".
struct GltfFiles {
  std::string Directory;  // empty: no directory (bytes in memory)
  // Set when ParseGltf is given a directory, even an empty string. RefusalOf tests this flag and
  // not Directory; with the flag set and Directory empty, ReadAllowed opens the name just as it
  // stands.
  bool HasDirectory = false;
  // Non-empty once a name was refused or a read failed. ParseGltf then refuses the whole file with
  // this text, ahead of the library's own message.
  std::string Refusal;
};

// Returns the reason a name may not be read, or an empty string when it may. The order of the
// tests picks the message: a data URI also contains a colon, so it has to be recognised before the
// test for other schemes.
std::string RefusalOf(const std::string& name, const GltfFiles& files) {
  if (name.rfind("data:", 0) == 0)
    return "buffer URI '" + name.substr(0, 40) +
           "' is a data URI this reader does not decode: only base64 application/octet-stream or "
           "application/gltf-buffer data is read";
  if (name.find(':') != std::string::npos)
    return "buffer URI '" + name +
           "' names a scheme other than data:; only data URIs and files beside the .gltf are read";
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
    return "buffer URI '" + name + "' is not a relative path in the .gltf's own directory";
  size_t start = 0;
  // Goes through the name segment by segment, so ".." counts only as a whole segment: "a/../b.bin"
  // gives "a", then ".." and is refused, while "..a/b.bin" passes. Where no slash is left, min
  // turns npos into the name's length, and start then steps past it and ends the loop.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0)
      return "buffer URI '" + name + "' leaves the .gltf's own directory";
    start = end + 1;
  }
  if (!files.HasDirectory)
    return "buffer URI '" + name +
           "' names a file, and bytes read from memory have no directory; read the .gltf by its path";
  return {};
}

// tinygltf joins "" (our base directory) or "." with the URI.
std::string Unjoin(const std::string& path) { return path.rfind("./", 0) == 0 ? path.substr(2) : path; }

// Answers by the naming rule alone and does not look at the disk. A permitted name whose file is
// absent gets true here, so that ReadAllowed meets the failure and can record the reason for it.
bool FileAllowed(const std::string& path, void* user) {
  auto& files = *static_cast<GltfFiles*>(user);
  const std::string reason = RefusalOf(Unjoin(path), files);
  if (!reason.empty() && files.Refusal.empty()) files.Refusal = reason;
  return reason.empty();
}

// Hands the path back unexpanded, so the name that RefusalOf judged is also the name that gets
// opened.
std::string SamePath(const std::string& path, void*) { return path; }

// Repeats the naming test itself and so does not depend on FileAllowed having been asked first.
// With Directory "models", the path "./mesh.bin" is judged as "mesh.bin" and opened as
// "models/mesh.bin".
bool ReadAllowed(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto& files = *static_cast<GltfFiles*>(user);
  if (!FileAllowed(path, user)) return false;
  const std::string name = Unjoin(path);
  const std::string full = files.Directory.empty() ? name : files.Directory + "/" + name;
  std::string reason;
  if (!ReadWholeFile(full, *out, reason)) {
    if (files.Refusal.empty()) files.Refusal = "buffer file '" + name + "' cannot be read: " + reason;
    if (err) *err = reason;
    return false;
  }
  return true;
}

// Answers false, which reports a failed write; loading needs no writing.
bool WriteNothing(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Images are never decoded: the codec carries no textures.
bool IgnoreImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  // True reports success, so an image left undecoded does not fail the load.
  return true;
}

// Gives nullptr for an unknown type. Read puts the result into messages only after StoredType has
// accepted the same six values, so keep the two switches in step.
const char* ComponentName(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: return "BYTE";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return "UNSIGNED_BYTE";
    case TINYGLTF_COMPONENT_TYPE_SHORT: return "SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return "UNSIGNED_SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return "UNSIGNED_INT";
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return "FLOAT";
    default: return nullptr;
  }
}

// Leaves type untouched when it returns false. Signed 32-bit integers and doubles have tinygltf
// constants but are no glTF component types, so they fall to the default.
bool StoredType(int component, AttributeType& type) {
  switch (component) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: type = AttributeType::Int8; return true;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: type = AttributeType::Uint8; return true;
    case TINYGLTF_COMPONENT_TYPE_SHORT: type = AttributeType::Int16; return true;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: type = AttributeType::Uint16; return true;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: type = AttributeType::Uint32; return true;
    case TINYGLTF_COMPONENT_TYPE_FLOAT: type = AttributeType::Float32; return true;
    default: return false;
  }
}

// Zero marks an invalid type; Read refuses it before the value can become an element size.
int ComponentsOf(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

// An accessor's elements, tightly packed in this machine's byte order.
struct Elements {
  // As Read returns it, Bytes holds Count × ElementSize() bytes without gaps, whatever stride the
  // file used. Callers index it on that basis.
  AttributeType Type = AttributeType::Float32;
  int Components = 0;
  bool Normalized = false;
  int64_t Count = 0;
  std::vector<uint8_t> Bytes;
  // Bytes of one whole element, not of one component: Uint16 with 4 components gives 8.
  int64_t ElementSize() const { return static_cast<int64_t>(Components) * AttributeTypeSize(Type); }
};

// Turns accessor numbers into Elements. Read settles the form and the count first, then lets View
// find the bytes and Copy gather them, and lays sparse values on top. It holds a reference to the
// model, which must outlive it.
class Reader {
 public:
  Reader(const tinygltf::Model& model, int64_t inputBytes) : model_(model), inputBytes_(inputBytes) {}

  // Accessor `index`, named `what` in messages, checked against its buffer
  // view and buffer, sparse values applied.
  Elements Read(int index, const std::string& what) const {
    if (index < 0 || static_cast<size_t>(index) >= model_.accessors.size())
      Refuse(what + " names accessor " + std::to_string(index) + ", which the file does not have");
    const tinygltf::Accessor& a = model_.accessors[static_cast<size_t>(index)];
    const std::string name = "accessor " + std::to_string(index) + " (" + what + ")";
    Elements out;
    if (!StoredType(a.componentType, out.Type))
      Refuse(name + " has componentType " + std::to_string(a.componentType) + ", not a glTF component type");
    out.Components = ComponentsOf(a.type);
    if (out.Components == 0) Refuse(name + " has no valid type (SCALAR, VEC2 ... MAT4)");
    const int size = AttributeTypeSize(out.Type);
    // glTF starts each matrix column on a 4-byte boundary. A MAT3 of shorts has 6-byte columns
    // padded to 8, so it takes 24 bytes where Components × size gives 18; tight packing would read
    // the wrong bytes. A MAT2 of shorts has 4-byte columns and needs no padding.
    if ((a.type == TINYGLTF_TYPE_MAT2 && size == 1) || (a.type == TINYGLTF_TYPE_MAT3 && size < 4))
      Refuse(name + " is a matrix of " + ComponentName(a.componentType) +
             " with padded columns, which this reader does not read");
    out.Normalized = a.normalized;
    if (out.Normalized && (out.Type == AttributeType::Float32 || out.Type == AttributeType::Uint32))
      Refuse(name + " is normalized " + ComponentName(a.componentType) + "; only 8- and 16-bit integers can be");
    const uint64_t elementSize = static_cast<uint64_t>(out.ElementSize());
    const uint64_t count = a.count;
    // Elements held at most: nothing may be sized beyond the input itself.
    const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(inputBytes_, 1));
    // An accessor may have no buffer view, and then no view length limits its count, so this test
    // has to come before the allocation. With 1000 input bytes, a FLOAT VEC3 accessor may have
    // 1000 elements and allocates 12000 bytes at most.
    if (count > limit)
      Refuse(name + " has " + std::to_string(count) + " elements, more than the file's " + std::to_string(inputBytes_) +
             " bytes can hold");
    out.Count = static_cast<int64_t>(count);
    // The zeros are the accessor's real values when it names no buffer view; sparse values may
    // then replace some of them.
    out.Bytes.assign(count * elementSize, 0);
    if (a.bufferView >= 0) {
      const auto [view, stride] = View(a.bufferView, name, elementSize);
      Copy(view, a.byteOffset, stride, count, elementSize, out.Bytes.data(), name, a.bufferView);
    }
    if (a.sparse.isSparse) ApplySparse(a, name, elementSize, out);
    // Has to follow ApplySparse: the base elements and the sparse values are both still in the
    // file's byte order, and one swap turns them all.
    if constexpr (std::endian::native == std::endian::big) Swap(out, size);
    return out;
  }

 private:
  struct ViewBytes {
    const uint8_t* Data;
    uint64_t Length;
  };

  // The buffer view's bytes, checked within its buffer, and the stride of
  // an accessor of `elementSize` bytes through it.
  std::pair<ViewBytes, uint64_t> View(int index, const std::string& name, uint64_t elementSize) const {
    if (static_cast<size_t>(index) >= model_.bufferViews.size())
      Refuse(name + " names buffer view " + std::to_string(index) + ", which the file does not have");
    const tinygltf::BufferView& v = model_.bufferViews[static_cast<size_t>(index)];
    const std::string viewName = "buffer view " + std::to_string(index);
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= model_.buffers.size())
      Refuse(viewName + " names buffer " + std::to_string(v.buffer) + ", which the file does not have");
    const std::vector<unsigned char>& buffer = model_.buffers[static_cast<size_t>(v.buffer)].data;
    // The length is compared with what is left after the offset, because adding the two could
    // wrap. The first test keeps the subtraction from going below zero. With a 100-byte buffer,
    // offset 90 and length 20, 20 exceeds 10 and the view is refused.
    if (v.byteOffset > buffer.size() || v.byteLength > buffer.size() - v.byteOffset)
      Refuse(viewName + " (bytes " + std::to_string(v.byteOffset) + " + " + std::to_string(v.byteLength) +
             ") runs past the end of buffer " + std::to_string(v.buffer) + " (" + std::to_string(buffer.size()) +
             " bytes)");
    // A stride of zero means the elements lie back to back: 12 bytes apart for a FLOAT VEC3. An
    // interleaved view states its own, such as 32, and Copy drops the bytes between.
    const uint64_t stride = v.byteStride == 0 ? elementSize : v.byteStride;
    if (stride < elementSize)
      Refuse(name + " has " + std::to_string(elementSize) + "-byte elements but " + viewName + " a stride of " +
             std::to_string(stride));
    return {{buffer.data() + v.byteOffset, v.byteLength}, stride};
  }

  static void Copy(ViewBytes view, uint64_t offset, uint64_t stride, uint64_t count, uint64_t elementSize, uint8_t* out,
                   const std::string& name, int viewIndex) {
    // With no elements, count - 1 would wrap round to the largest value.
    if (count == 0) return;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    if (count - 1 > (max - elementSize - offset) / stride)
      Refuse(name + ": " + std::to_string(count) + " elements × stride " + std::to_string(stride) + " overflows");
    // The last element needs its own bytes but not the rest of its stride. Three 12-byte elements
    // at stride 32 from byte 0 need 2 × 32 + 12 = 76 bytes, not 96, so an interleaved view may end
    // right after its last element.
    const uint64_t end = offset + (count - 1) * stride + elementSize;
    if (end > view.Length)
      Refuse(name + ": " + std::to_string(count) + " elements of " + std::to_string(elementSize) + " bytes from byte " +
             std::to_string(offset) + " with stride " + std::to_string(stride) + " need " + std::to_string(end) +
             " bytes of buffer view " + std::to_string(viewIndex) + ", which holds " + std::to_string(view.Length));
    for (uint64_t i = 0; i < count; ++i)
      std::memcpy(out + i * elementSize, view.Data + offset + i * stride, elementSize);
  }

  // Overwrites chosen elements of out.Bytes, which Read has already filled from the base view or
  // with zeros. Pairs are applied in file order, so if an index comes twice the later value stays.
  void ApplySparse(const tinygltf::Accessor& a, const std::string& name, uint64_t elementSize, Elements& out) const {
    const auto& s = a.sparse;
    if (s.count < 1 || static_cast<uint64_t>(s.count) > a.count)
      Refuse(name + " has a sparse count of " + std::to_string(s.count) + " for " + std::to_string(a.count) +
             " elements");
    // These fields are signed in tinygltf, and they are cast to unsigned for Copy; a negative one
    // would turn into a huge offset.
    if (s.indices.byteOffset < 0 || s.values.byteOffset < 0 || s.indices.bufferView < 0 || s.values.bufferView < 0)
      Refuse(name + " has a negative sparse buffer view or offset");
    int indexSize = 0;
    if (s.indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) indexSize = 1;
    if (s.indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) indexSize = 2;
    if (s.indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) indexSize = 4;
    if (indexSize == 0)
      Refuse(name + " has sparse indices of componentType " + std::to_string(s.indices.componentType) +
             "; they must be unsigned");
    const uint64_t n = static_cast<uint64_t>(s.count);
    // Both sizes are limited through n, which is at most a.count, and Read has already held that
    // to the input's size.
    std::vector<uint8_t> indices(n * indexSize), values(n * elementSize);
    const std::string indexName = name + " sparse indices";
    // View is called for its checks and the bytes. The strides it returns here and for the values
    // go unused, since sparse arrays are read as tightly packed: Copy gets the item size as its
    // stride.
    const auto [iv, istride] = View(s.indices.bufferView, indexName, indexSize);
    Copy(iv, static_cast<uint64_t>(s.indices.byteOffset), indexSize, n, indexSize, indices.data(), indexName,
         s.indices.bufferView);
    const std::string valueName = name + " sparse values";
    const auto [vv, vstride] = View(s.values.bufferView, valueName, elementSize);
    Copy(vv, static_cast<uint64_t>(s.values.byteOffset), elementSize, n, elementSize, values.data(), valueName,
         s.values.bufferView);
    for (uint64_t k = 0; k < n; ++k) {
      uint64_t index = 0;
      // Builds the little-endian index from its highest byte down, so it comes out the same on
      // either kind of machine and needs no Swap. Bytes 0x34 0x12 give 0x12, then 0x12 << 8 | 0x34
      // = 0x1234, which is 4660.
      for (int b = indexSize - 1; b >= 0; --b) index = index << 8 | indices[k * indexSize + b];
      if (index >= a.count)
        Refuse(name + " has sparse index " + std::to_string(index) + " for " + std::to_string(a.count) + " elements");
      std::memcpy(out.Bytes.data() + index * elementSize, values.data() + k * elementSize, elementSize);
    }
  }

  // Reverses component by component, so size is the component's size, not the element's. With
  // one-byte components it changes nothing.
  static void Swap(Elements& e, int size) {
    for (size_t i = 0; i + size <= e.Bytes.size(); i += size)
      std::reverse(e.Bytes.begin() + i, e.Bytes.begin() + i + size);
  }

  const tinygltf::Model& model_;
  int64_t inputBytes_;
};

// The name the codec gives a glTF attribute and whether its stored form is
// one glTF allows for it (KHR_mesh_quantization's forms included).
std::string AttributeName(const std::string& gltf) {
  // Wants the prefix and then at least one character, digits only: "TEXCOORD_0" becomes
  // "texcoord0". "TEXCOORD_" and "TEXCOORD_A" give an empty string, which the loop below takes as
  // no match.
  auto numbered = [&](const char* prefix, const char* ours) -> std::string {
    const size_t n = std::strlen(prefix);
    if (gltf.size() > n && gltf.compare(0, n, prefix) == 0 &&
        std::all_of(gltf.begin() + n, gltf.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return ours + gltf.substr(n);
    return {};
  };
  if (gltf == "NORMAL") return "normal";
  if (gltf == "TANGENT") return "tangent";
  for (const auto& [prefix, ours] : {std::pair{"TEXCOORD_", "texcoord"}, std::pair{"COLOR_", "color"},
                                     std::pair{"JOINTS_", "joints"}, std::pair{"WEIGHTS_", "weights"}}) {
    if (std::string name = numbered(prefix, ours); !name.empty()) return name;
  }
  // Whatever matched nothing keeps the name it has in the file.
  return gltf;
}

// Expects the name AttributeName returned, not the glTF one. The numbered kinds are tested by
// prefix because their set number follows. Four unsigned bytes are accepted as joints when plain
// and as a color when normalized, but not the other way round.
bool AllowedForm(const std::string& name, const Elements& e) {
  using T = AttributeType;
  const bool small = e.Type == T::Int8 || e.Type == T::Uint8 || e.Type == T::Int16 || e.Type == T::Uint16;
  const bool unsignedSmall = e.Type == T::Uint8 || e.Type == T::Uint16;
  const bool signedSmall = e.Type == T::Int8 || e.Type == T::Int16;
  const bool isFloat = e.Type == T::Float32;
  if (name == "normal") return e.Components == 3 && (isFloat || (signedSmall && e.Normalized));
  if (name == "tangent") return e.Components == 4 && (isFloat || (signedSmall && e.Normalized));
  // Normalized is not looked at here: texture coordinates may also be stored as plain integers.
  if (name.rfind("texcoord", 0) == 0) return e.Components == 2 && (isFloat || small);
  if (name.rfind("color", 0) == 0)
    return (e.Components == 3 || e.Components == 4) && (isFloat || (unsignedSmall && e.Normalized));
  if (name.rfind("joints", 0) == 0) return e.Components == 4 && unsignedSmall && !e.Normalized;
  if (name.rfind("weights", 0) == 0) return e.Components == 4 && (isFloat || (small && e.Normalized));
  return true;
}

std::string FormOf(const Elements& e) {
  // Indexed by the numeric value of AttributeType, so the order must follow that enum. INT and
  // DOUBLE hold their places although StoredType does not yield them.
  static const char* names[] = {"BYTE", "UNSIGNED_BYTE", "SHORT", "UNSIGNED_SHORT",
                                "INT",  "UNSIGNED_INT",  "FLOAT", "DOUBLE"};
  return std::string(e.Normalized ? "normalized " : "") + names[static_cast<int>(e.Type)] + " × " +
         std::to_string(e.Components);
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A field left out of the file is an empty vector and counts as identity. The comparisons are
// exact, so a scale of 0.9999999 counts as a transform; the result serves only for the count in a
// note.
bool IdentityTransform(const tinygltf::Node& node) {
  if (!node.matrix.empty()) {
    for (size_t i = 0; i < node.matrix.size(); ++i) {
      // In a 4 × 4 matrix the diagonal is at 0, 5, 10 and 15, the multiples of 5, whether rows or
      // columns come first.
      if (node.matrix[i] != (i % 5 == 0 ? 1.0 : 0.0)) return false;
    }
  }
  for (double t : node.translation) {
    if (t != 0) return false;
  }
  if (!node.rotation.empty() && (node.rotation.size() != 4 || node.rotation[0] != 0 || node.rotation[1] != 0 ||
                                 node.rotation[2] != 0 || node.rotation[3] != 1))
    return false;
  for (double s : node.scale) {
    if (s != 1) return false;
  }
  return true;
}

// The geometry an extension has compressed: the plain accessors then hold
// nothing to read.
void RefuseCompressed(const tinygltf::Model& model) {
  auto compressing = [](const std::string& name) {
    return name == "KHR_draco_mesh_compression" || name == "EXT_meshopt_compression" ||
           name == "KHR_meshopt_compression";
  };
  // Names are gathered from the two file-wide lists and also from the primitives and buffer views,
  // so an extension that is used but not listed is still found.
  std::vector<std::string> names = model.extensionsUsed;
  names.insert(names.end(), model.extensionsRequired.begin(), model.extensionsRequired.end());
  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& p : mesh.primitives) {
      for (const auto& [name, value] : p.extensions) names.push_back(name);
    }
  }
  for (const tinygltf::BufferView& v : model.bufferViews) {
    for (const auto& [name, value] : v.extensions) names.push_back(name);
  }
  for (const std::string& name : names) {
    if (compressing(name))
      Refuse("the geometry is compressed with the extension " + name +
             ", which this reader does not decode; write the file without it");
  }
}

// tinygltf may fail on a compressed file before its extensions can be
// looked at (accessors without views), so its JSON is looked at alone.
void RefuseCompressedJson(std::string_view data, bool binary) {
  std::string_view json = data;
  if (binary) {
    // A .glb opens with a 12-byte header, then the first chunk's 4-byte length and 4-byte type, so
    // the length is at byte 12 and the JSON starts at byte 20. A file too short for this returns
    // quietly and ParseGltf reports the load failure instead.
    if (data.size() < 20) return;
    uint32_t length;
    std::memcpy(&length, data.data() + 12, 4);
    if (length > data.size() - 20) return;
    json = data.substr(20, length);
  }
  // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
  // object, and the next line returns.
  const nlohmann::json parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (!parsed.is_object()) return;
  // A model holding nothing but extension names lets RefuseCompressed judge them, so the list of
  // compressing extensions is kept in one place. Both JSON lists go into extensionsUsed, as the
  // difference does not matter there.
  tinygltf::Model names;
  for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
    const auto found = parsed.find(key);
    if (found == parsed.end() || !found->is_array()) continue;
    for (const auto& name : *found) {
      if (name.is_string()) names.extensionsUsed.push_back(name.get<std::string>());
    }
  }
  RefuseCompressed(names);
}

// Adds notes and refuses nothing; the geometry is already complete when it runs.
void NoteSceneContents(const tinygltf::Model& model, ImportedMesh& out) {
  const int64_t moved = std::count_if(model.nodes.begin(), model.nodes.end(),
                                      [](const tinygltf::Node& n) { return !IdentityTransform(n); });
  if (moved > 0)
    out.Notes.push_back(Plural(moved, "node has", "nodes have") +
                        " a transform that is not applied: the meshes are read in their own coordinates");
  int64_t targets = 0;
  for (const tinygltf::Mesh& mesh : model.meshes) {
    // Counted per primitive: a mesh of two primitives with 3 targets each adds 6.
    for (const tinygltf::Primitive& p : mesh.primitives) targets += static_cast<int64_t>(p.targets.size());
  }
  std::string list;
  auto add = [&](size_t n, const char* one, const char* many) {
    if (n > 0) list += (list.empty() ? "" : ", ") + Plural(static_cast<int64_t>(n), one, many);
  };
  add(model.nodes.size(), "node", "nodes");
  add(model.scenes.size(), "scene", "scenes");
  add(model.materials.size(), "material", "materials");
  add(model.textures.size(), "texture", "textures");
  add(model.images.size(), "image", "images");
  add(model.samplers.size(), "sampler", "samplers");
  add(model.animations.size(), "animation", "animations");
  add(model.skins.size(), "skin", "skins");
  add(static_cast<size_t>(targets), "morph target", "morph targets");
  add(model.cameras.size(), "camera", "cameras");
  add(model.lights.size(), "light", "lights");
  if (!list.empty()) out.Notes.push_back("not carried by the encoding (only the meshes' triangles are): " + list);
}

// One attribute gathered over the primitives.
struct Gathered {
  // A position and not a pointer, because the vector grows as later primitives bring new
  // attributes and may move its contents.
  size_t Index;         // in ImportedMesh::Attributes
  int64_t Filled = 0;   // vertices of primitives without it, zeros
  int64_t Lacking = 0;  // such primitives
};

// Joins the primitives into one soup. Primitive is called once for each in file order, then Finish
// once. Points are appended primitive after primitive and attributes are padded to match, so a
// value's position in an attribute stands for the point it belongs to.
class Builder {
 public:
  Builder(const tinygltf::Model& model, int64_t inputBytes, ImportedMesh& out)
      : model_(model), reader_(model, inputBytes), out_(out) {}

  void Primitive(size_t meshIndex, size_t primitiveIndex) {
    const tinygltf::Primitive& p = model_.meshes[meshIndex].primitives[primitiveIndex];
    const std::string where = "mesh " + std::to_string(meshIndex) + " primitive " + std::to_string(primitiveIndex);
    if (p.mode >= TINYGLTF_MODE_POINTS && p.mode <= TINYGLTF_MODE_LINE_STRIP) {
      ++skippedNotTriangles_;
      return;
    }
    if (p.mode < TINYGLTF_MODE_TRIANGLES || p.mode > TINYGLTF_MODE_TRIANGLE_FAN)
      Refuse(where + " has mode " + std::to_string(p.mode) + ", not a glTF primitive mode");
    const auto position = p.attributes.find("POSITION");
    if (position == p.attributes.end()) {
      ++skippedNoPosition_;
      return;
    }
    const Elements points = reader_.Read(position->second, "POSITION of " + where);
    const std::string pointsName = "accessor " + std::to_string(position->second) + " (POSITION of " + where + ")";
    if (points.Type != AttributeType::Float32 || points.Components != 3 || points.Normalized)
      Refuse(pointsName + " holds " + FormOf(points) + "; positions must be FLOAT × 3 (VEC3)");
    // The soup's number for this primitive's vertex 0, taken before its points are appended. After
    // 100 earlier points, the primitive's index 5 becomes corner 105.
    const int64_t first = static_cast<int64_t>(out_.Soup.Points.size());
    if (points.Count > INT32_MAX / 2 - first) Refuse(where + " takes the vertices past what the encoder can hold");
    for (int64_t i = 0; i < points.Count; ++i) {
      float xyz[3];
      // The 12 is three 4-byte floats, which the test for FLOAT × 3 above has made certain.
      std::memcpy(xyz, points.Bytes.data() + i * 12, 12);
      if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
        Refuse(pointsName + " holds a non-finite coordinate at element " + std::to_string(i));
      out_.Soup.Points.push_back({xyz[0], xyz[1], xyz[2]});
    }
    Triangles(p, where, points.Count, first);
    for (const auto& [gltfName, accessor] : p.attributes) {
      if (gltfName != "POSITION") Add(gltfName, accessor, where, points.Count, first);
    }
    const int64_t total = static_cast<int64_t>(out_.Soup.Points.size());
    ++primitivesRead_;
    primitiveEnds_.push_back(total);
    // An attribute still shorter than the soup was not in this primitive. Zeros bring it level, or
    // the next primitive's values would land on this one's points. With 100 points that have float
    // normals and then 50 that have none, Filled grows by 50 and Values grows to 150 × 12 = 1800
    // bytes.
    for (auto& [name, g] : gathered_) {
      Attribute& a = out_.Attributes[g.Index];
      if (a.Count() < total) {
        g.Filled += total - a.Count();
        ++g.Lacking;
        a.Values.resize(static_cast<size_t>(total * a.Components * AttributeTypeSize(a.Type)), 0);
      }
    }
  }

  // Needs the totals of the whole file, so it runs after the last Primitive. A file with a single
  // primitive read gets no group attribute.
  void Finish() {
    // Several primitives (mostly one per material) stay apart: each point
    // keeps the primitive it came from, so that a .glb written back draws
    // the same groups.
    if (primitiveEnds_.size() > 1) {
      const size_t groups = primitiveEnds_.size();
      Attribute a;
      a.Name = kGltfPrimitiveName;
      a.Origin = "glTF primitives";
      // Group numbers start at 0, so 256 groups end at 255 and still fit one byte; the 257th needs
      // two.
      a.Type = groups <= 256 ? AttributeType::Uint8 : groups <= 65536 ? AttributeType::Uint16 : AttributeType::Uint32;
      const int size = AttributeTypeSize(a.Type);
      a.Values.reserve(static_cast<size_t>(primitiveEnds_.back() * size));
      int64_t start = 0;
      // Each point gets its group number, from the previous end up to this one: ends of 100 and
      // 150 give 100 zeros and 50 ones. Numbers count the primitives that were read, so a skipped
      // one takes none and they can differ from the primitive numbers in messages.
      for (size_t g = 0; g < groups; ++g) {
        const uint32_t value = static_cast<uint32_t>(g);
        uint8_t bytes[4];
        if (size == 1) bytes[0] = static_cast<uint8_t>(value);
        if (size == 2) {
          const uint16_t v16 = static_cast<uint16_t>(value);
          std::memcpy(bytes, &v16, 2);
        }
        if (size == 4) std::memcpy(bytes, &value, 4);
        for (int64_t i = start; i < primitiveEnds_[g]; ++i) a.Values.insert(a.Values.end(), bytes, bytes + size);
        start = primitiveEnds_[g];
      }
      out_.Attributes.push_back(std::move(a));
    }
    if (skippedNotTriangles_ > 0)
      out_.Notes.push_back(Plural(skippedNotTriangles_, "point or line primitive", "point and line primitives") +
                           " skipped: only triangles are read");
    if (skippedNoPosition_ > 0)
      out_.Notes.push_back(Plural(skippedNoPosition_, "primitive", "primitives") + " without POSITION skipped");
    if (degenerate_ > 0)
      out_.Notes.push_back(
          Plural(degenerate_, "degenerate strip or fan triangle", "degenerate strip or fan triangles") +
          " (joining strips) dropped");
    for (const auto& [name, g] : gathered_) {
      if (g.Filled > 0)
        out_.Notes.push_back(name + ": " + Plural(g.Filled, "vertex", "vertices") + " of " +
                             Plural(g.Lacking, "primitive", "primitives") + " without it filled with zeros");
    }
  }

 private:
  // First brings the corners into one list, from the indices or by counting, then cuts that list
  // up by mode. Appends to the soup's corners, and expects first and vertices to describe the
  // points Primitive has just added.
  void Triangles(const tinygltf::Primitive& p, const std::string& where, int64_t vertices, int64_t first) {
    std::vector<uint32_t> order;
    if (p.indices >= 0) {
      const std::string what = "indices of " + where;
      const Elements e = reader_.Read(p.indices, what);
      const std::string name = "accessor " + std::to_string(p.indices) + " (" + what + ")";
      if (e.Components != 1 || e.Normalized ||
          (e.Type != AttributeType::Uint8 && e.Type != AttributeType::Uint16 && e.Type != AttributeType::Uint32))
        Refuse(name + " holds " + FormOf(e) + "; indices are unsigned scalars");
      order.resize(static_cast<size_t>(e.Count));
      for (int64_t i = 0; i < e.Count; ++i) {
        uint32_t v = 0;
        if (e.Type == AttributeType::Uint8) v = e.Bytes[static_cast<size_t>(i)];
        if (e.Type == AttributeType::Uint16) v = static_cast<uint32_t>(e.Bytes[2 * i] | e.Bytes[2 * i + 1] << 8);
        if (e.Type == AttributeType::Uint32) std::memcpy(&v, e.Bytes.data() + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::big) {
          if (e.Type == AttributeType::Uint16) v = static_cast<uint32_t>(e.Bytes[2 * i] << 8 | e.Bytes[2 * i + 1]);
        }
        // Tested against this primitive's own vertices before first is added. Later the soup might
        // well contain such a point: index 120 in a primitive of 100 vertices would quietly pick
        // one of the next primitive's.
        if (v >= vertices)
          Refuse(name + " holds index " + std::to_string(v) + " at element " + std::to_string(i) +
                 ", but POSITION has " + std::to_string(vertices) + " vertices");
        order[static_cast<size_t>(i)] = v;
      }
    } else {
      // Without indices the vertices are used in the order they are stored.
      order.resize(static_cast<size_t>(vertices));
      for (int64_t i = 0; i < vertices; ++i) order[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    }
    const int64_t n = static_cast<int64_t>(order.size());
    auto corner = [&](int64_t i) { return static_cast<int32_t>(first + order[static_cast<size_t>(i)]); };
    std::vector<int32_t>& corners = out_.Soup.Corners;
    if (n / 3 > (INT32_MAX / 2 - static_cast<int64_t>(corners.size())) / 3)
      Refuse(where + " takes the triangles past what the encoder can hold");
    auto push = [&](int32_t a, int32_t b, int32_t c, bool dropDegenerate) {
      // Compares point numbers, not coordinates. A plain triangle list passes false and keeps its
      // degenerate triangles; strips and fans repeat corners to join pieces, so theirs are dropped
      // and counted.
      if (dropDegenerate && (a == b || b == c || a == c)) {
        ++degenerate_;
        return;
      }
      corners.insert(corners.end(), {a, b, c});
    };
    if (p.mode == TINYGLTF_MODE_TRIANGLES) {
      if (n % 3 != 0)
        Refuse(where + " has " + std::to_string(n) + (p.indices >= 0 ? " indices" : " vertices") +
               ", not a multiple of 3 for TRIANGLES");
      for (int64_t i = 0; i < n; i += 3) push(corner(i), corner(i + 1), corner(i + 2), false);
    } else if (p.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      // Odd triangles take their last two corners swapped, so that all turn
      // the strip's way.
      for (int64_t i = 0; i + 2 < n; ++i) {
        // Strip 0 1 2 3 gives (0, 1, 2) and (1, 3, 2). The parity comes from the place in the
        // strip, so a dropped triangle still counts and does not flip the ones after it.
        if (i % 2 == 0)
          push(corner(i), corner(i + 1), corner(i + 2), true);
        else
          push(corner(i), corner(i + 2), corner(i + 1), true);
      }
    } else {
      // The shared corner goes last, which keeps the turning direction: five corners give (1, 2,
      // 0), (2, 3, 0) and (3, 4, 0). Fewer than three corners give none.
      for (int64_t i = 1; i + 1 < n; ++i) push(corner(i), corner(i + 1), corner(0), true);
    }
  }

  // Appends one attribute's values for the current primitive. Primitive must have added the points
  // already, and first is the number of points before them.
  void Add(const std::string& gltfName, int accessor, const std::string& where, int64_t vertices, int64_t first) {
    const std::string what = gltfName + " of " + where;
    Elements e = reader_.Read(accessor, what);
    const std::string name = AttributeName(gltfName);
    const std::string accessorName = "accessor " + std::to_string(accessor) + " (" + what + ")";
    if (!AllowedForm(name, e))
      Refuse(accessorName + " holds " + FormOf(e) + ", not a form glTF allows for " + gltfName);
    // One value per vertex is needed, or the values after these would slide onto other points.
    if (e.Count != vertices)
      Refuse(accessorName + " has " + std::to_string(e.Count) + " elements for " + std::to_string(vertices) +
             " vertices");
    auto found = gathered_.find(name);
    if (found == gathered_.end()) {
      Attribute a;
      a.Name = name;
      a.Origin = "glTF " + gltfName;
      a.Type = e.Type;
      a.Components = e.Components;
      a.Normalized = e.Normalized;
      // An attribute that first turns up in a later primitive starts with zeros for the points
      // already there: 100 earlier points and a FLOAT VEC3 give 1200 bytes.
      a.Values.assign(static_cast<size_t>(first * e.ElementSize()), 0);
      Gathered g{out_.Attributes.size()};
      if (first > 0) {
        g.Filled = first;
        // Primitive raises this counter after its attributes are added, so here it counts just the
        // earlier primitives.
        g.Lacking = primitivesRead_;
      }
      out_.Attributes.push_back(std::move(a));
      found = gathered_.emplace(name, g).first;
    }
    Attribute& a = out_.Attributes[found->second.Index];
    // Values are joined as raw bytes under one type, so a differing form could not be told apart
    // afterwards. An attribute created just above passes, having taken its form from e.
    if (a.Type != e.Type || a.Components != e.Components || a.Normalized != e.Normalized) {
      Elements earlier;
      earlier.Type = a.Type;
      earlier.Components = a.Components;
      earlier.Normalized = a.Normalized;
      Refuse(accessorName + " holds " + FormOf(e) + " where earlier primitives hold " + FormOf(earlier) +
             "; one attribute keeps one stored form");
    }
    a.Values.insert(a.Values.end(), e.Bytes.begin(), e.Bytes.end());
  }

  const tinygltf::Model& model_;
  Reader reader_;
  ImportedMesh& out_;
  // Keyed by the codec's name. The map is sorted, so the notes in Finish come out in name order
  // and not in file order.
  std::map<std::string, Gathered> gathered_;
  int64_t skippedNotTriangles_ = 0;
  int64_t skippedNoPosition_ = 0;
  int64_t degenerate_ = 0;
  int64_t primitivesRead_ = 0;
  std::vector<int64_t> primitiveEnds_;  // the soup's point count after each
};

// Keeps a library message to one line of at most 200 characters plus the dots. Text without a line
// break is taken whole, as substr accepts npos.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

}  // namespace

// Loads the model through tinygltf with the callbacks above, sorts out why a load failed, then
// hands the primitives to Builder. A null directory means bytes in memory, for which RefusalOf
// turns down names of files.
ImportedMesh ParseGltf(std::string_view data, const std::string* directory) {
  // The loader takes the length as an unsigned int, and the casts below would cut a larger size
  // short.
  if (data.size() > std::numeric_limits<unsigned int>::max())
    Refuse("the glTF file is larger than 4 GiB, more than the glTF library reads");
  GltfFiles files;
  if (directory != nullptr) {
    files.HasDirectory = true;
    files.Directory = *directory;
  }
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&IgnoreImage, nullptr);
  // The callbacks get a pointer to files, so it has to live as long as loader is in use; they
  // leave their refusal in it for the tests below.
  loader.SetFsCallbacks({&FileAllowed, &SamePath, &ReadAllowed, &WriteNothing, &files});
  tinygltf::Model model;
  std::string err, warn;
  const bool binary = data.size() >= 4 && data.substr(0, 4) == "glTF";
  const bool ok =
      binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(data.data()),
                                           static_cast<unsigned int>(data.size()), "")
             : loader.LoadASCIIFromString(&model, &err, &warn, data.data(), static_cast<unsigned int>(data.size()), "");
  // The order decides which message is seen: compression first, as it can be the cause of the
  // failure, then a refused or unreadable buffer file, then the library's own words.
  if (!ok) RefuseCompressedJson(data, binary);
  if (!files.Refusal.empty()) Refuse(files.Refusal);
  if (!ok) {
    // Recognised by the wording of tinygltf's message. Should that wording change, the general
    // message below is given instead.
    if (err.find("Failed to decode 'uri'") != std::string::npos)
      Refuse("a buffer's data URI does not decode as base64 to its byteLength (" + FirstLine(err) + ")");
    Refuse(std::string(binary ? "not a .glb" : "not a .gltf") +
           " file the glTF library reads: " + FirstLine(err.empty() ? warn : err));
  }
  // After a successful load this also sees the extensions on primitives and buffer views, and it
  // has to run before any accessor is read.
  RefuseCompressed(model);
  ImportedMesh out;
  // The size limit for accessors counts the loaded buffers too, since a .bin file is not part of
  // data: a 2000-byte .gltf with a 60000-byte .bin allows 62000 elements. A buffer embedded in the
  // file counts twice, which only loosens the limit.
  Builder builder(
      model,
      static_cast<int64_t>(data.size()) +
          [&] {
            int64_t bytes = 0;
            for (const tinygltf::Buffer& b : model.buffers) bytes += static_cast<int64_t>(b.data.size());
            return bytes;
          }(),
      out);
  // Goes through the meshes themselves, not the scene's nodes: a mesh placed by two nodes is read
  // once, and one that no node uses is read as well.
  for (size_t m = 0; m < model.meshes.size(); ++m) {
    for (size_t p = 0; p < model.meshes[m].primitives.size(); ++p) {
      builder.Primitive(m, p);
    }
  }
  builder.Finish();
  NoteSceneContents(model, out);
  out.SplitAtSeams = true;
  return out;
}

Status ReadGltf(std::string_view data, ImportedMesh& mesh) {
  // The assignment happens only when ParseGltf returns, so a refused file leaves the caller's mesh
  // as it was.
  return Guarded([&] { mesh = ParseGltf(data, nullptr); });
}

}  // namespace tavrelon
