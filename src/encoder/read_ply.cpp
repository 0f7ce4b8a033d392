// PLY: a text header of elements and their properties, then the body in
// ASCII, binary little endian or binary big endian. The `vertex` element's
// x, y and z and the `face` element's `vertex_indices` (or `vertex_index`)
// list are read, in whatever order and among whatever other properties. The
// vertex's other numeric properties are kept as attributes in their stored
// type: normals, texture coordinates and colours by their usual names, any
// other under its own. Lists on vertices and other elements are skipped,
// each named in a note.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "encoder/polygons.h"
#include "encoder/text_reader.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

namespace {

// The order matters beyond this file: VertexAttributes casts a Type straight to AttributeType, so
// the two enumerations must agree value for value.
enum class Type { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

// Matches exactly, case included. The older and the sized spelling of a type give the same Type;
// an unknown name returns false and leaves `type` untouched.
bool ParseType(std::string_view name, Type& type) {
  static const struct {
    const char* name;
    Type type;
  } kNames[] = {
      {"char", Type::Int8},     {"int8", Type::Int8},       {"uchar", Type::Uint8},    {"uint8", Type::Uint8},
      {"short", Type::Int16},   {"int16", Type::Int16},     {"ushort", Type::Uint16},  {"uint16", Type::Uint16},
      {"int", Type::Int32},     {"int32", Type::Int32},     {"uint", Type::Uint32},    {"uint32", Type::Uint32},
      {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64}, {"float64", Type::Float64}};
  for (const auto& k : kNames) {
    if (name == k.name) {
      type = k.type;
      return true;
    }
  }
  return false;
}

// The width serves twice: for the bytes a value takes in a binary body and for the bytes it takes
// in Attribute::Values.
int SizeOf(Type type) {
  switch (type) {
    case Type::Int8:
    case Type::Uint8: return 1;
    case Type::Int16:
    case Type::Uint16: return 2;
    case Type::Int32:
    case Type::Uint32:
    case Type::Float32: return 4;
    case Type::Float64: return 8;
  }
  return 1;
}

bool IsInteger(Type type) { return type != Type::Float32 && type != Type::Float64; }

// The range of an integer type, for ASCII values.
std::pair<int64_t, int64_t> RangeOf(Type type) {
  // The limits are 64-bit so that the largest Uint32, 4294967295, fits beside the negative ones.
  // The default stands for Uint32; a caller must turn floating-point types away first, as
  // AsciiSource::Integer does.
  switch (type) {
    case Type::Int8: return {-128, 127};
    case Type::Uint8: return {0, 255};
    case Type::Int16: return {-32768, 32767};
    case Type::Uint16: return {0, 65535};
    case Type::Int32: return {INT32_MIN, INT32_MAX};
    default: return {0, UINT32_MAX};
  }
}

// For a list, ValueType is the type of its entries and CountType that of the length before them;
// for a plain property CountType has no meaning.
struct Property {
  std::string Name;
  Type ValueType = Type::Float32;
  bool List = false;
  Type CountType = Type::Uint8;
};

struct Element {
  std::string Name;
  int64_t Count = 0;
  std::vector<Property> Properties;
  // Points into the header text, so that a refusal made after the header is parsed can still name
  // the place where the element was declared.
  const char* Line = nullptr;
};

enum class Format { Ascii, Little, Big };

// What the body reader does with each property of an element.
enum Role : uint8_t { kSkip, kX, kY, kZ, kCorners, kAttribute };

// Where an attribute property's value goes: the attribute and the component.
struct Slot {
  // Stays -1 for coordinates and lists, which is how ReadBody tells that a property belongs to no
  // attribute.
  int32_t Attribute = -1;
  int32_t Component = 0;
};

// What a value is, put into words only when a refusal needs them.
struct What {
  // Built for nearly each value read, so it holds pointers and a number and allocates nothing
  // until Text is called. Owner must outlive it; ReadBody points it at the element's name.
  const char* Label;         // "the x coordinate", "a vertex index" ...
  const std::string* Owner;  // the element's or list's name
  int64_t Item;
  std::string Text() const { return std::string(Label) + " of " + *Owner + " " + std::to_string(Item); }
};

// The binary body: values in the file's byte order, places as byte offsets.
class BinarySource {
 public:
  // begin_ is the start of the whole file and not of the body, so the offsets in refusals count
  // the header too.
  BinarySource(std::string_view data, const char* body, bool big)
      : begin_(data.data()), pos_(body), end_(data.data() + data.size()), big_(big) {}

  [[noreturn]] void Refuse(const std::string& what) const { FailInMeshFile(-1, pos_ - begin_, what); }
  // Compares with the bytes left instead of forming pos_ + bytes, which for a large count would
  // point outside the buffer. It checks and does not advance.
  void Need(int64_t bytes, const What& what) const {
    if (bytes > end_ - pos_) Refuse("the file ends inside " + what.Text());
  }

  // Values widen to 64 bits so that signed and unsigned types can share one result. Signed ones
  // are loaded unsigned for the byte swap and then cast: the bytes FF FF read as Int16 give -1, as
  // Uint16 65535.
  int64_t Integer(Type type, const What& what) {
    Need(SizeOf(type), what);
    switch (type) {
      case Type::Int8: return static_cast<int8_t>(*pos_++);
      case Type::Uint8: return static_cast<uint8_t>(*pos_++);
      case Type::Int16: return static_cast<int16_t>(Load<uint16_t>());
      case Type::Uint16: return Load<uint16_t>();
      case Type::Int32: return static_cast<int32_t>(Load<uint32_t>());
      case Type::Uint32: return Load<uint32_t>();
      // Reached when a corner list is declared with floating-point entries, since the header check
      // demands an integer type just for the length. Nothing has been consumed, so the offset is
      // that of the value.
      default: Refuse(what.Text() + " has a floating-point type; it must be an integer type");
    }
  }

  // A coordinate as the nearest float; `changed` counts values that are not
  // floats already.
  float Coordinate(Type type, const What& what, int64_t& changed) {
    Need(SizeOf(type), what);
    // Kept because the loads below move pos_, while a refusal should give the offset where the
    // value begins.
    const char* at = pos_;
    float value;
    if (type == Type::Float32) {
      value = std::bit_cast<float>(Load<uint32_t>());
    } else if (type == Type::Float64) {
      const double d = std::bit_cast<double>(Load<uint64_t>());
      value = static_cast<float>(d);
      // A double such as 0.1 has no exact float and is counted; 0.5 has one and is not. Non-finite
      // results are left out because they are refused below.
      if (std::isfinite(value) && static_cast<double>(value) != d) ++changed;
    } else {
      const int64_t i = Integer(type, what);
      value = static_cast<float>(i);
      // Floats hold whole numbers exactly up to 2^24: 16777217 becomes 16777216 and is counted.
      // Comparing in 64 bits keeps the cast back in range even when a value near the 32-bit limit
      // rounds upwards.
      if (static_cast<int64_t>(value) != i) ++changed;
    }
    if (!std::isfinite(value)) {
      pos_ = at;
      Refuse(what.Text() +
             " is not finite (nan, inf or beyond the largest float); every coordinate must be a finite float");
    }
    return value;
  }

  // A value as stored, into `to` in this machine's byte order.
  void Raw(Type type, const What& what, uint8_t* to) {
    Need(SizeOf(type), what);
    // Goes by width and not by type, because the bits are kept as they are: sign, nan and infinity
    // pass through, and the byte order is the one thing that may change.
    switch (SizeOf(type)) {
      case 1: *to = static_cast<uint8_t>(*pos_++); break;
      case 2: Store(Load<uint16_t>(), to); break;
      case 4: Store(Load<uint32_t>(), to); break;
      default: Store(Load<uint64_t>(), to); break;
    }
  }

  // A list's values, skipped; its length was checked against the bytes left.
  void Skip(Type type, int64_t n, const What& what) {
    // Divides the bytes left rather than multiplying n, so the test cannot overflow. With 10 bytes
    // left and 4-byte values 10 / 4 is 2, so a length of 3 is refused. ReadBody has already turned
    // away a negative n.
    if (n > (end_ - pos_) / SizeOf(type)) Refuse("the file ends inside " + what.Text());
    pos_ += n * SizeOf(type);
  }
  bool HasMore() const { return pos_ < end_; }
  void RefuseTrailing() const {
    Refuse(std::to_string(end_ - pos_) +
           " bytes follow the last element the header gives; the header and the body disagree");
  }

 private:
  template <typename T>
  T Load() {
    // Values lie packed with no alignment, so the bytes are copied out instead of read through a
    // cast pointer. The caller must have called Need for this width first.
    T value;
    std::memcpy(&value, pos_, sizeof value);
    pos_ += sizeof value;
    // Swaps when the file's order and the machine's differ: a big-endian file on a little-endian
    // machine is swapped, while one on a big-endian machine is not.
    if (big_ != (std::endian::native == std::endian::big)) value = ByteSwap(value);
    return value;
  }
  template <typename T>
  static void Store(T value, uint8_t* to) {
    std::memcpy(to, &value, sizeof value);
  }
  // The operand is promoted to int, so the cast back trims the extra byte: 0x1234 becomes 0x123412
  // and then 0x3412.
  static uint16_t ByteSwap(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
  static uint32_t ByteSwap(uint32_t v) { return __builtin_bswap32(v); }
  static uint64_t ByteSwap(uint64_t v) { return __builtin_bswap64(v); }

  const char* begin_;
  const char* pos_;
  const char* end_;
  bool big_;
};

// The ASCII body: values separated by any white space, places as lines.
class AsciiSource {
 public:
  // The reader spans the whole file and is then moved to the body, so positions in refusals refer
  // to the file and not to a piece of it.
  AsciiSource(std::string_view data, const char* body)
      : data_(data), in_(data, false), end_(data.data() + data.size()) {
    in_.SetPos(body);
  }

  [[noreturn]] void Refuse(const std::string& what) const { in_.Refuse(in_.Pos(), what); }
  // Text values have no fixed width to check ahead. The call exists so that ReadBody can treat
  // both sources alike; Next notices the end of the file when a value is due.
  void Need(int64_t, const What&) const {}

  int64_t Integer(Type type, const What& what) {
    Next(what);
    if (!IsInteger(type)) Refuse(what.Text() + " has a floating-point type; it must be an integer type");
    const char* at = in_.Pos();
    int64_t value;
    const char* next;
    // Ends demands white space or the end of the file after the digits. Without it, 12abc could be
    // taken as 12 and abc left to be read as the next value.
    if (ParseInteger(at, end_, value, next) != NumberStatus::Ok || !Ends(next)) in_.Fail(at, "expected " + what.Text());
    const auto [low, high] = RangeOf(type);
    // A text can spell numbers its declared type cannot hold: 300 for a uchar is refused with the
    // range 0 to 255. Raw relies on this check when it narrows.
    if (value < low || value > high) {
      in_.Refuse(at, what.Text() + " is " + std::to_string(value) + ", outside its type (" + std::to_string(low) +
                         " to " + std::to_string(high) + ")");
    }
    in_.SetPos(next);
    return value;
  }

  float Coordinate(Type type, const What& what, int64_t& changed) {
    // Integer-typed coordinates go through Integer and so get its range check; the rounding count
    // works as in BinarySource.
    if (IsInteger(type)) {
      const int64_t i = Integer(type, what);
      const float value = static_cast<float>(i);
      if (static_cast<int64_t>(value) != i) ++changed;
      return value;
    }
    Next(what);
    const char* at = in_.Pos();
    const char* next;
    float value;
    NumberStatus status;
    if (type == Type::Float32) {
      status = ParseFloat(at, end_, value, next);
    } else {
      double d;
      status = ParseDouble(at, end_, d, next);
      value = static_cast<float>(d);
      // A number such as 1e39 is a good double but overflows to infinity as a float, so the status
      // is corrected here to be refused like a written inf.
      if (status == NumberStatus::Ok && !std::isfinite(value)) status = NumberStatus::NonFinite;
      if (status == NumberStatus::Ok && static_cast<double>(value) != d) ++changed;
    }
    if (status == NumberStatus::NotANumber || !Ends(next)) in_.Fail(at, "expected " + what.Text());
    if (status == NumberStatus::NonFinite) {
      in_.Refuse(at,
                 what.Text() + " " + Quoted(data_, at) +
                     " is not finite (inf, nan or beyond the largest float); every coordinate must be a finite float");
    }
    in_.SetPos(next);
    return value;
  }

  // A value in its type: integers within their range, floats as ParseFloat
  // and ParseDouble read them (inf and nan kept, as a binary file keeps them).
  void Raw(Type type, const What& what, uint8_t* to) {
    if (IsInteger(type)) {
      const int64_t value = Integer(type, what);
      // The narrowing casts lose nothing, because Integer has already refused a value outside the
      // type's range.
      switch (type) {
        case Type::Int8: Store(static_cast<int8_t>(value), to); break;
        case Type::Uint8: Store(static_cast<uint8_t>(value), to); break;
        case Type::Int16: Store(static_cast<int16_t>(value), to); break;
        case Type::Uint16: Store(static_cast<uint16_t>(value), to); break;
        case Type::Int32: Store(static_cast<int32_t>(value), to); break;
        default: Store(static_cast<uint32_t>(value), to); break;
      }
      return;
    }
    Next(what);
    const char* at = in_.Pos();
    const char* next;
    NumberStatus status;
    if (type == Type::Float32) {
      float value;
      status = ParseFloat(at, end_, value, next);
      Store(value, to);
    } else {
      double value;
      status = ParseDouble(at, end_, value, next);
      Store(value, to);
    }
    if (status == NumberStatus::NotANumber || !Ends(next)) in_.Fail(at, "expected " + what.Text());
    in_.SetPos(next);
  }

  // Words are passed over without being parsed, so a skipped value need not be a number. A length
  // larger than the file ends in Next's refusal, not in an endless loop.
  void Skip(Type, int64_t n, const What& what) {
    for (int64_t i = 0; i < n; ++i) {
      Next(what);
      in_.Word();
    }
  }
  bool HasMore() {
    // The position is put back, so asking does not consume anything. White space after the last
    // value is not content and does not count as more.
    const char* at = in_.Pos();
    const bool more = in_.NextContent();
    in_.SetPos(at);
    return more;
  }
  void RefuseTrailing() {
    in_.NextContent();
    in_.Fail(in_.Pos(), "expected the end of the file after the last element the header gives");
  }

 private:
  template <typename T>
  static void Store(T value, uint8_t* to) {
    std::memcpy(to, &value, sizeof value);
  }
  // The end of the file closes a number as well, so the last value needs no newline after it.
  bool Ends(const char* next) const { return next >= end_ || TextReader::IsSpace(*next); }
  void Next(const What& what) {
    if (!in_.NextContent()) Refuse("the file ends where " + what.Text() + " should stand");
  }
  std::string_view data_;
  TextReader in_;
  const char* end_;
};

// One loop serves both body formats through the methods the two sources share. It follows the
// header's order of elements and properties, since the body has no other markers. Faces may come
// before vertices, because indices are checked against the header's count and not against the
// points read so far.
template <typename Source>
void ReadBody(Source& in, const std::vector<Element>& elements, int64_t vertexCount, const std::vector<Slot>& slots,
              ImportedMesh& out) {
  FaceList faces(out.Soup);
  std::vector<int32_t> face;
  for (const Element& e : elements) {
    // Roles are settled once per element, so that the loop over its items need not compare names
    // again.
    std::vector<Role> roles(e.Properties.size(), kSkip);
    for (size_t i = 0; i < e.Properties.size(); ++i) {
      const Property& p = e.Properties[i];
      if (e.Name == "vertex" && !p.List) {
        if (p.Name == "x") roles[i] = kX;
        if (p.Name == "y") roles[i] = kY;
        if (p.Name == "z") roles[i] = kZ;
        // slots runs parallel to the vertex's properties, hence the test on the element's name
        // first. Coordinates have no slot, so this does not overwrite the roles set above.
        if (slots[i].Attribute >= 0) roles[i] = kAttribute;
      }
      // One corner list per face, the first named so.
      if (e.Name == "face" && p.List && (p.Name == "vertex_indices" || p.Name == "vertex_index") &&
          std::find(roles.begin(), roles.end(), kCorners) == roles.end()) {
        // A further list with either name keeps kSkip: it is read past and gets a note.
        roles[i] = kCorners;
      }
    }
    // What is passed over is named: nothing is dropped without a word.
    if (e.Count > 0) {
      for (size_t i = 0; i < e.Properties.size(); ++i) {
        if (roles[i] != kSkip) continue;
        out.Notes.push_back(std::string(e.Properties[i].List ? "list" : "property") + " '" + e.Properties[i].Name +
                            "' of " + std::to_string(e.Count) + " " + e.Name + (e.Count == 1 ? " item" : " items") +
                            " not carried by the encoding");
      }
    }
    // An element without properties holds no bytes, whatever its count.
    if (e.Properties.empty()) continue;
    const bool vertices = e.Name == "vertex";
    for (int64_t item = 0; item < e.Count; ++item) {
      Point3 point{};
      for (size_t i = 0; i < e.Properties.size(); ++i) {
        const Property& p = e.Properties[i];
        switch (roles[i]) {
          case kX:
            point.x = in.Coordinate(p.ValueType, What{"the x coordinate", &e.Name, item}, out.RoundedValues);
            break;
          case kY:
            point.y = in.Coordinate(p.ValueType, What{"the y coordinate", &e.Name, item}, out.RoundedValues);
            break;
          case kZ:
            point.z = in.Coordinate(p.ValueType, What{"the z coordinate", &e.Name, item}, out.RoundedValues);
            break;
          case kCorners: {
            const int64_t n = in.Integer(p.CountType, What{"the corner count", &e.Name, item});
            // Also catches the negative counts a signed length type can hold, so the byte count
            // worked out next is positive.
            if (n < 3)
              in.Refuse("face " + std::to_string(item) + " has " + std::to_string(n) +
                        " corners; a face needs at least three");
            const What index{"a vertex index", &e.Name, item};
            // Done before the loop so that a binary file claiming billions of corners is refused
            // at once, before `face` grows to match.
            in.Need(n * SizeOf(p.ValueType), index);
            face.clear();
            for (int64_t k = 0; k < n; ++k) {
              const int64_t v = in.Integer(p.ValueType, index);
              // Compared in 64 bits, before the narrowing below. The vertex count is at most
              // INT32_MAX / 2, so an index that passes fits an int32_t.
              if (v < 0 || v >= vertexCount) {
                in.Refuse("face " + std::to_string(item) + " names vertex " + std::to_string(v) + ", outside the " +
                          std::to_string(vertexCount) + " vertices of the header (indices run from 0)");
              }
              face.push_back(static_cast<int32_t>(v));
            }
            faces.Add(face);
            break;
          }
          case kAttribute: {
            Attribute& a = out.Attributes[static_cast<size_t>(slots[i].Attribute)];
            // Components lie interleaved, vertex after vertex. For the y of a three-float normal
            // of vertex 2 this gives (2 * 3 + 1) * 4 = byte 28, whatever other properties stand
            // between them in the file.
            const int64_t at = (item * a.Components + slots[i].Component) * SizeOf(p.ValueType);
            in.Raw(p.ValueType, What{"a value", &e.Name, item}, a.Values.data() + at);
            break;
          }
          case kSkip:
            if (p.List) {
              // The length must be read even for a list nobody wants, because nothing else tells
              // where the next property begins.
              const int64_t n = in.Integer(p.CountType, What{"a list length", &e.Name, item});
              if (n < 0) in.Refuse("negative length of list '" + p.Name + "'");
              in.Skip(p.ValueType, n, What{"a list", &e.Name, item});
            } else {
              in.Skip(p.ValueType, 1, What{"a value", &e.Name, item});
            }
            break;
        }
      }
      // One point per item in file order, so a point's position in the array is the index the
      // faces use.
      if (vertices) out.Soup.Points.push_back(point);
    }
  }
  if (in.HasMore()) in.RefuseTrailing();
  faces.Finish();
}

// The vertex's attributes, made ready for the body: normals, texture
// coordinates and colours where all their properties are there in one type,
// then every other numeric property under its own name, in file order.
std::vector<Slot> VertexAttributes(const Element& vertex, std::vector<Attribute>& attributes) {
  // Sizes the value arrays from vertex.Count, so the count must already have been checked against
  // the body, as ParsePly does.
  const std::vector<Property>& props = vertex.Properties;
  std::vector<Slot> slots(props.size());
  // Marks the properties no attribute may claim: at first coordinates and lists, then whatever add
  // has used. This keeps a property from landing in two attributes.
  std::vector<bool> taken(props.size());
  for (size_t i = 0; i < props.size(); ++i)
    taken[i] = props[i].List || props[i].Name == "x" || props[i].Name == "y" || props[i].Name == "z";
  auto find = [&](std::string_view name) {
    for (size_t i = 0; i < props.size(); ++i) {
      if (!taken[i] && props[i].Name == name) return static_cast<int>(i);
    }
    return -1;
  };
  // Takes property indices in component order. The slots are set before the push, while
  // attributes.size() is still the index the new attribute will get.
  auto add = [&](const char* name, const std::vector<int>& found) {
    Attribute a;
    a.Name = name;
    a.Type = static_cast<AttributeType>(props[static_cast<size_t>(found[0])].ValueType);
    a.Components = static_cast<int>(found.size());
    // Decided by the attribute's name, so an integer property that is itself called `color` is
    // marked too, while integer normals are not.
    a.Normalized = std::string_view(name) == "color" && IsInteger(props[static_cast<size_t>(found[0])].ValueType);
    for (size_t k = 0; k < found.size(); ++k) {
      const size_t i = static_cast<size_t>(found[k]);
      a.Origin += (k > 0 ? " " : "") + props[i].Name;
      taken[i] = true;
      slots[i] = Slot{static_cast<int32_t>(attributes.size()), static_cast<int32_t>(k)};
    }
    // Allocated in full here because Raw writes to computed offsets and does not append. A
    // thousand vertices with three floats take 12000 bytes; zero vertices leave an attribute with
    // no values.
    a.Values.resize(static_cast<size_t>(vertex.Count) * found.size() *
                    static_cast<size_t>(SizeOf(props[static_cast<size_t>(found[0])].ValueType)));
    attributes.push_back(std::move(a));
  };
  static const struct {
    const char* name;
    std::vector<const char*> properties;
    const char* optional;
  } kGroups[] = {
      {"normal", {"nx", "ny", "nz"}, nullptr},
      {"normal", {"normal_x", "normal_y", "normal_z"}, nullptr},
      {"texcoord", {"s", "t"}, nullptr},
      {"texcoord", {"u", "v"}, nullptr},
      {"texcoord", {"texture_u", "texture_v"}, nullptr},
      {"texcoord", {"texture_s", "texture_t"}, nullptr},
      {"color", {"red", "green", "blue"}, "alpha"},
      {"color", {"diffuse_red", "diffuse_green", "diffuse_blue"}, "diffuse_alpha"},
  };
  // Rows are tried independently, so a vertex with both s t and u v gets two attributes named
  // texcoord, told apart by Origin.
  for (const auto& g : kGroups) {
    std::vector<int> found;
    for (const char* name : g.properties) found.push_back(find(name));
    // The test for -1 comes first on purpose: when the first name is missing, all_of stops there
    // and found[0] is not used as an index.
    const auto sameType = [&](int i) {
      return i >= 0 && props[static_cast<size_t>(i)].ValueType == props[static_cast<size_t>(found[0])].ValueType;
    };
    // All or nothing: if nx is float and ny double, the group is passed over, nothing is marked as
    // taken, and the three come through below as single attributes.
    if (!std::all_of(found.begin(), found.end(), sameType)) continue;
    // With a matching alpha the colour has four components. An alpha of another type stays free
    // and becomes an attribute of its own.
    if (g.optional != nullptr && sameType(find(g.optional))) found.push_back(find(g.optional));
    add(g.name, found);
  }
  for (size_t i = 0; i < props.size(); ++i) {
    if (!taken[i]) add(props[i].Name.c_str(), {static_cast<int>(i)});
  }
  return slots;
}

}  // namespace

// Works in a fixed order: parse the header, check its counts, allocate, then read the body.
// Refusals leave as exceptions, which ReadPly turns into a Status.
ImportedMesh ParsePly(std::string_view data) {
  TextReader in(data, false);
  // A file of just these three bytes passes here and is refused by the header loop; `plywood` or a
  // space after the word is refused at once.
  if (data.substr(0, 3) != "ply" || (data.size() > 3 && data[3] != '\n' && data[3] != '\r')) {
    in.Fail(data.data(), "expected 'ply' alone on the first line");
  }
  in.NextLine();
  Format format = Format::Ascii;
  bool formatSeen = false;
  std::vector<Element> elements;
  for (;;) {
    // The loop ends at end_header or by a refusal, so a header cut short is caught here. Blank
    // lines give an empty key and are passed over.
    if (in.AtEnd()) in.Refuse(in.Pos(), "the header ends without 'end_header'");
    in.SkipBlank();
    const char* line = in.Pos();
    const std::string_view key = in.Word();
    if (key == "end_header") {
      if (!in.AtLineEnd()) in.Fail(in.Pos(), "expected the end of the line after 'end_header'");
      // Leaves the reader on the first byte of the body. No white space may be skipped after this,
      // because in a binary body such bytes are data.
      in.NextLine();
      break;
    }
    if (key == "format") {
      const std::string_view name = in.Word();
      if (name == "ascii") {
        format = Format::Ascii;
      } else if (name == "binary_little_endian") {
        format = Format::Little;
      } else if (name == "binary_big_endian") {
        format = Format::Big;
      } else {
        in.Fail(name.data(), "expected ascii, binary_little_endian or binary_big_endian");
      }
      // A version has to be present, but its value is not compared with anything.
      if (in.Word().empty()) in.Fail(in.Pos(), "expected the format's version (1.0)");
      formatSeen = true;
    } else if (key == "element") {
      Element e;
      e.Line = line;
      e.Name = std::string(in.Word());
      e.Count = in.Integer("the element's count");
      if (e.Count < 0) in.Refuse(line, "negative element count");
      elements.push_back(std::move(e));
    } else if (key == "property") {
      if (elements.empty()) in.Refuse(line, "a property before any element");
      Property p;
      const char* at = in.Pos();
      std::string_view type = in.Word();
      if (type == "list") {
        p.List = true;
        // Moved along with each word, so that a refusal points at the type that is wrong and not
        // at `list`.
        at = in.Pos();
        if (!ParseType(in.Word(), p.CountType) || !IsInteger(p.CountType))
          in.Fail(at, "expected the integer type of a list's length");
        at = in.Pos();
        type = in.Word();
      }
      if (!ParseType(type, p.ValueType))
        in.Fail(at, "expected a property type (char, uchar, short, ushort, int, uint, float, double)");
      p.Name = std::string(in.Word());
      if (p.Name.empty()) in.Fail(in.Pos(), "expected the property's name");
      // A property belongs to the element declared last, and its place in this vector is its place
      // in each item of the body.
      elements.back().Properties.push_back(std::move(p));
    } else if (key != "comment" && key != "obj_info" && !key.empty()) {
      in.Fail(line, "expected a header line (format, element, property, comment, obj_info or end_header)");
    }
    // Comment and obj_info lines may hold free text; on the other lines leftover words are an
    // error.
    if (key != "comment" && key != "obj_info" && !in.AtLineEnd())
      in.Fail(in.Pos(), "expected the end of the header line");
    in.NextLine();
  }
  if (!formatSeen) in.Refuse(data.data(), "the header has no format line");

  // The counts, checked against the bytes of the body before anything is
  // allocated from them: every item takes at least one byte per value (two
  // in ASCII, with its separator).
  const int64_t body = static_cast<int64_t>(data.data() + data.size() - in.Pos());
  int64_t vertexCount = -1;
  int64_t faceCount = 0;
  int64_t least = 0;
  for (const Element& e : elements) {
    int64_t size = 0;
    for (const Property& p : e.Properties) {
      // A list counts with its length alone, since it may be empty. The sum is therefore a lower
      // bound, and the readers still check the rest as they go.
      size += format == Format::Ascii ? 2 : SizeOf(p.List ? p.CountType : p.ValueType);
    }
    // The + 1 allows for a last ASCII value without a separator: `1 2 3` is 5 bytes, and three
    // values at 2 each make 6. Dividing first keeps e.Count * size from overflowing. An element
    // without properties has size 0 and is exempt, as nothing is read for it.
    if (size > 0 && (e.Count > (body + 1) / size || least + e.Count * size > body + 1)) {
      in.Refuse(e.Line, "element '" + e.Name + "' of " + std::to_string(e.Count) + " items is larger than the " +
                            std::to_string(body) + " bytes after the header");
    }
    least += e.Count * size;
    if (e.Name == "vertex") {
      // -1 means no vertex element seen yet, which a count of 0 could not express. A second one
      // would leave face indices and slots ambiguous.
      if (vertexCount >= 0) in.Refuse(e.Line, "a second 'vertex' element");
      bool x = false, y = false, z = false;
      for (const Property& p : e.Properties) {
        x |= p.Name == "x" && !p.List;
        y |= p.Name == "y" && !p.List;
        z |= p.Name == "z" && !p.List;
      }
      if (!(x && y && z)) in.Refuse(e.Line, "the 'vertex' element lacks an x, y or z property");
      if (e.Count > INT32_MAX / 2) in.Refuse(e.Line, "more vertices than the encoder can hold (2^30)");
      vertexCount = e.Count;
    }
    if (e.Name == "face") {
      bool corners = false;
      for (const Property& p : e.Properties)
        corners |= p.List && (p.Name == "vertex_indices" || p.Name == "vertex_index");
      if (!corners) in.Refuse(e.Line, "the 'face' element has no 'vertex_indices' list");
      // Summed, because unlike `vertex` the `face` element may occur more than once. A file
      // without faces is accepted and gives points alone.
      faceCount += e.Count;
    }
  }
  if (vertexCount < 0) in.Refuse(in.Pos(), "the header has no 'vertex' element");

  ImportedMesh out;
  std::vector<Slot> slots;
  for (const Element& e : elements) {
    if (e.Name == "vertex") slots = VertexAttributes(e, out.Attributes);
  }
  out.Soup.Points.reserve(static_cast<size_t>(vertexCount));
  // A face has at least three corners, so this is a starting size and not a limit. The check above
  // has bounded faceCount by the size of the body.
  out.Soup.Corners.reserve(static_cast<size_t>(3 * faceCount));
  if (format == Format::Ascii) {
    AsciiSource source(data, in.Pos());
    ReadBody(source, elements, vertexCount, slots, out);
  } else {
    BinarySource source(data, in.Pos(), format == Format::Big);
    ReadBody(source, elements, vertexCount, slots, out);
  }
  return out;
}

// `mesh` is assigned after ParsePly has returned, so a refused file leaves the caller's mesh as it
// was.
Status ReadPly(std::string_view data, ImportedMesh& mesh) {
  return Guarded([&] { mesh = ParsePly(data); });
}

}  // namespace tavrelon
