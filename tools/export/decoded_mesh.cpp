#include "decoded_mesh.h"

#include <charconv>
#include <cmath>

namespace tavrelon {

ExportError::ExportError(const std::string& m) : std::runtime_error(m) {}

namespace {

// Shortest line each record can take, line break included: "0 0" and
// "0 0 0". A count is refused when its lines could not fit in what is left,
// so no table is sized beyond what the text can fill.
constexpr int64_t kMinCornerLine = 4;
constexpr int64_t kMinVertexLine = 6;

constexpr bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// Splits the text into lines; a CR before the LF (or at the very end)
// belongs to the line break.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const size_t end = text_.find('\n', pos_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++line_;
    return true;
  }
  int64_t Line() const { return line_; }
  int64_t Remaining() const { return static_cast<int64_t>(text_.size() - pos_); }
  std::string_view Rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int64_t line_ = 0;
};

// Splits a line at blanks into at most `room` tokens; returns how many the
// line holds, counting one past `room` when there are more.
int SplitBlanks(std::string_view line, std::string_view* tokens, int room) {
  int count = 0;
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return count;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (count == room) return count + 1;
    tokens[count++] = line.substr(start, i - start);
  }
}

// A token shown in a message: short, and printable whatever the file holds.
std::string Quote(std::string_view token) {
  constexpr size_t kShown = 24;
  std::string out = "'";
  for (size_t i = 0; i < token.size() && i < kShown; ++i) {
    const unsigned char ch = static_cast<unsigned char>(token[i]);
    out += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
  }
  if (token.size() > kShown) out += "...";
  return out + "'";
}

[[noreturn]] void FailAt(int64_t line, const std::string& what) {
  throw ExportError("line " + std::to_string(line) + ": " + what);
}

template <typename Int>
Int ParseInteger(std::string_view token, int64_t line) {
  Int value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) FailAt(line, Quote(token) + " does not fit a 32-bit integer");
  if (ec != std::errc() || end != token.data() + token.size()) FailAt(line, Quote(token) + " is not an integer");
  return value;
}

float ParseCoordinate(std::string_view token, int64_t line) {
  float value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) FailAt(line, Quote(token) + " does not fit a 32-bit float");
  if (ec != std::errc() || end != token.data() + token.size()) FailAt(line, Quote(token) + " is not a number");
  return value;
}

// A count line: one non-negative integer no larger than `limit`.
int64_t ParseCount(LineReader& reader, const char* name, int64_t limit, const char* why) {
  std::string_view line;
  if (!reader.Next(line)) FailAt(reader.Line() + 1, std::string("expected the ") + name + ", found the end of the file");
  std::string_view token;
  if (SplitBlanks(line, &token, 1) != 1) FailAt(reader.Line(), std::string("expected the ") + name + " alone on its line");
  // Wider than 32 bits so that a large count is named as too large, not as
  // unreadable.
  const int64_t count = ParseInteger<int64_t>(token, reader.Line());
  if (count < 0) FailAt(reader.Line(), std::string("the ") + name + " " + std::to_string(count) + " is negative");
  if (count > limit) {
    FailAt(reader.Line(), std::string("the ") + name + " " + std::to_string(count) + " exceeds " +
                              std::to_string(limit) + " (" + why + ")");
  }
  return count;
}

constexpr int32_t Next(int32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
constexpr int32_t Prev(int32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

std::string CornerAt(int32_t c) {
  return "corner " + std::to_string(c) + " (line " + std::to_string(int64_t{c} + 2) + ")";
}

const char* MarkerName(int32_t marker) {
  switch (marker) {
    case BORDER_FREE: return "border marker -1";
    case BORDER_TO_ZIP: return "zip marker -2";
    default: return "unset marker -3";
  }
}

}  // namespace

ExportedMesh ParseDecodedMesh(std::string_view text, const ExportOptions& options) {
  LineReader reader(text);
  const int64_t triangles = ParseCount(reader, "triangle count", kMaxTriangles, "32-bit corner numbers");
  const int64_t cornerCount = 3 * triangles;
  if (cornerCount > reader.Remaining() / kMinCornerLine) {
    FailAt(1, std::to_string(triangles) + " triangles need " + std::to_string(cornerCount) +
                  " corner lines, more than the rest of the file holds");
  }
  const int32_t corners = static_cast<int32_t>(cornerCount);
  std::vector<int32_t> vertex(static_cast<size_t>(corners));
  std::vector<int32_t> opposite(static_cast<size_t>(corners));
  std::string_view line;
  std::string_view tokens[3];
  for (int32_t c = 0; c < corners; ++c) {
    if (!reader.Next(line)) FailAt(reader.Line() + 1, "expected corner " + std::to_string(c) + ", found the end of the file");
    if (SplitBlanks(line, tokens, 2) != 2) {
      FailAt(reader.Line(), "expected two integers, vertex and opposite, for corner " + std::to_string(c));
    }
    vertex[static_cast<size_t>(c)] = ParseInteger<int32_t>(tokens[0], reader.Line());
    opposite[static_cast<size_t>(c)] = ParseInteger<int32_t>(tokens[1], reader.Line());
  }

  const int64_t countLine = reader.Line() + 1;
  const int64_t vertexCount = ParseCount(reader, "vertex count", INT32_MAX, "32-bit vertex numbers");
  if (vertexCount > (reader.Remaining() + 1) / kMinVertexLine) {
    FailAt(countLine, std::to_string(vertexCount) + " vertices need as many lines, more than the rest of the file holds");
  }
  ExportedMesh mesh;
  mesh.Positions.resize(static_cast<size_t>(vertexCount));
  for (Point3& p : mesh.Positions) {
    if (!reader.Next(line)) FailAt(reader.Line() + 1, "expected a vertex, found the end of the file");
    if (SplitBlanks(line, tokens, 3) != 3) FailAt(reader.Line(), "expected three numbers, x y z");
    p.x = ParseCoordinate(tokens[0], reader.Line());
    p.y = ParseCoordinate(tokens[1], reader.Line());
    p.z = ParseCoordinate(tokens[2], reader.Line());
  }
  const std::string_view rest = reader.Rest();
  for (size_t i = 0; i < rest.size(); ++i) {
    const char ch = rest[i];
    if (IsBlank(ch) || ch == '\r' || ch == '\n') continue;
    int64_t at = reader.Line() + 1;
    for (size_t j = 0; j < i; ++j) at += rest[j] == '\n' ? 1 : 0;
    FailAt(at, "unexpected text after the last vertex");
  }

  // The table itself. A triangle whose three opposites are all unset was
  // never reached by the decoding (symbols after the final E); it is left
  // out, and nothing reached may lean on it.
  const auto unreached = [&](int32_t t) {
    return opposite[3 * static_cast<size_t>(t)] == CORNER_UNSET &&
           opposite[3 * static_cast<size_t>(t) + 1] == CORNER_UNSET &&
           opposite[3 * static_cast<size_t>(t) + 2] == CORNER_UNSET;
  };
  for (int32_t c = 0; c < corners; ++c) {
    const int32_t v = vertex[static_cast<size_t>(c)];
    if (v < 0 || v >= vertexCount) {
      throw ExportError(CornerAt(c) + ": vertex " + std::to_string(v) + " is out of range (" +
                        std::to_string(vertexCount) + " vertices)");
    }
  }
  for (int32_t c = 0; c < corners; ++c) {
    if (unreached(c / 3)) {
      c += 2;
      ++mesh.DroppedTriangles;
      continue;
    }
    const int32_t o = opposite[static_cast<size_t>(c)];
    if (o >= CORNER_UNSET && o < 0) throw ExportError(CornerAt(c) + " has no opposite (" + MarkerName(o) + ")");
    if (o < 0) throw ExportError(CornerAt(c) + ": opposite " + std::to_string(o) + " is neither a corner nor a marker");
    if (o >= corners) {
      throw ExportError(CornerAt(c) + ": opposite " + std::to_string(o) + " is out of range (" +
                        std::to_string(corners) + " corners)");
    }
    if (o / 3 == c / 3) throw ExportError(CornerAt(c) + ": opposite " + std::to_string(o) + " lies in its own triangle");
    if (unreached(o / 3)) {
      throw ExportError(CornerAt(c) + ": opposite " + std::to_string(o) + " lies in an unreached triangle");
    }
    const int32_t back = opposite[static_cast<size_t>(o)];
    if (back != c) {
      throw ExportError(CornerAt(c) + ": opposite " + std::to_string(o) + " does not point back (its opposite is " +
                        std::to_string(back) + ")");
    }
    // The two triangles run along their shared edge in opposite directions.
    const int32_t a = vertex[static_cast<size_t>(Next(c))], b = vertex[static_cast<size_t>(Prev(c))];
    const int32_t oa = vertex[static_cast<size_t>(Prev(o))], ob = vertex[static_cast<size_t>(Next(o))];
    if (a != oa || b != ob) {
      throw ExportError(CornerAt(c) + " and its opposite " + std::to_string(o) + " disagree on their edge (" +
                        std::to_string(a) + "-" + std::to_string(b) + " against " + std::to_string(oa) + "-" +
                        std::to_string(ob) + ")");
    }
  }

  int32_t firstKept = 0;
  if (options.Patch) {
    if (vertexCount == 0) throw ExportError("patch: the file has no vertex 0 to drop");
    firstKept = 1;
  }
  for (int64_t k = firstKept; k < vertexCount; ++k) {
    const Point3& p = mesh.Positions[static_cast<size_t>(k)];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      FailAt(countLine + 1 + k, "vertex " + std::to_string(k) + " has a non-finite coordinate, which viewers cannot place");
    }
  }

  mesh.Corners.reserve(static_cast<size_t>(corners - 3 * mesh.DroppedTriangles));
  for (int32_t t = 0; t < corners / 3; ++t) {
    if (unreached(t)) continue;
    const int32_t* v = &vertex[3 * static_cast<size_t>(t)];
    if (options.Patch && (v[0] == 0 || v[1] == 0 || v[2] == 0)) continue;
    for (int i = 0; i < 3; ++i) mesh.Corners.push_back(v[i] - firstKept);
  }
  if (options.Patch) mesh.Positions.erase(mesh.Positions.begin());
  return mesh;
}

}  // namespace tavrelon
