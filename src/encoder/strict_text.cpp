/*
 * Reads the three texts of an encoded mesh twice, once with the strict parsers here and once with
 * the decoder's own reader, and accepts them only when both readings agree. The strict pass runs
 * first because it can name the file, the line and the reason of a fault. Its mesh serves just for
 * comparison; the caller receives the decoder's. Vertices and handles are streams of tokens where
 * line breaks do not matter, while the clers text is read character by character once the fan size
 * is past.
 */
#include "encoder/strict_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrelon {

namespace {

// Callers pass -1 as the line when a fault belongs to no single line.
Status TextFault(const char* file, int64_t line, std::string what) {
  Status status = Status::Of(ErrorCode::InvalidText);
  status.Path = file;
  status.Line = line;
  status.Reason = std::move(what);
  return status;
}

bool IsSpace(char ch) { return ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

// A character as a message shows it.
std::string Shown(char ch) {
  if (ch == '\n') return "a line break";
  if (ch == '\r') return "a CR without LF";
  // The casts matter where char is signed: a byte such as 0xE9 would otherwise be negative and
  // print as a sign-extended number.
  if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) {
    char code[16];
    std::snprintf(code, sizeof code, "byte 0x%02X", static_cast<unsigned char>(ch));
    return code;
  }
  return std::string("'") + ch + "'";
}

std::string Quoted(std::string_view token) {
  std::string text(1, '\'');
  // Cuts long tokens to 40 bytes so that a damaged file cannot flood the message.
  text.append(token.substr(0, 40));
  text.append(token.size() > 40 ? "...'" : "'");
  return text;
}

// Walks a text by whitespace-separated tokens, counting lines.
class Tokens {
 public:
  // Keeps a view and hands out views into it, so the text must outlive both this object and its
  // tokens.
  explicit Tokens(std::string_view text) : text_(text) {}
  // The next token, or false at the end; `line` is its line.
  bool Next(std::string_view& token, int64_t& line) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    // `line` is not written here, so after the last token a caller still holds that token's line.
    if (pos_ == text_.size()) return false;
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
    token = text_.substr(start, pos_ - start);
    line = line_;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int64_t line_ = 1;
};

// "%d" as the decoder reads it: an optional sign and digits, in 32 bits.
bool ParseInt(std::string_view token, int32_t& value) {
  // from_chars takes a minus but no plus, so "+5" is stripped to "5". "+-5" is left whole and
  // fails, where stripping would have read it as -5.
  if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Both conditions are needed: "12x" parses without an error but stops before the end of the
  // token.
  return ec == std::errc() && end == token.data() + token.size();
}

// A whole token as "%f" reads it: decimals directly, the rest ('+', hexadecimal,
// out-of-range values) by the C library itself.
bool ParseFloat(std::string_view token, float& value) {
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc() && end == token.data() + token.size()) return true;
  // strtof needs a terminated string, which a view into the text is not.
  const std::string copy(token);
  char* stop = nullptr;
  value = std::strtof(copy.c_str(), &stop);
  // Overflow is not a failure here: "1e50" is consumed whole and gives infinity.
  return stop == copy.c_str() + copy.size();
}

// One cursor, `pos`, passes through the mesh type, the fan size and the symbols, and `line` moves
// with it, so a fault raised at any point carries the current line.
Status ReadClers(std::string_view text, EncodedMesh& mesh) {
  size_t pos = 0;
  int64_t line = 1;
  auto skipSpace = [&] {
    for (; pos < text.size() && IsSpace(text[pos]); ++pos) line += text[pos] == '\n';
  };
  auto fault = [&](std::string what) { return TextFault("clers.txt", line, std::move(what)); };
  skipSpace();
  const size_t wordStart = pos;
  while (pos < text.size() && !IsSpace(text[pos])) ++pos;
  const std::string_view word = text.substr(wordStart, pos - wordStart);
  if (word == "MANIFOLD") {
    mesh.MeshType = MANIFOLD;
  } else if (word == "TPATCH") {
    mesh.MeshType = TPATCH;
  } else {
    return word.empty() ? fault("empty file; expected the mesh type, MANIFOLD or TPATCH")
                        : fault("mesh type " + Quoted(word) + " is neither MANIFOLD nor TPATCH");
  }
  skipSpace();
  // Takes a sign and digits and stops there. For "12C" the fan size is 12, and the line break
  // check then reports the 'C'.
  const size_t numberStart = pos;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  const std::string_view number = text.substr(numberStart, pos - numberStart);
  // Catches both no number at all and a lone sign.
  if (number.empty() || number.back() < '0' || number.back() > '9') {
    return fault(std::string("missing fan size: expected a decimal integer after the mesh type, found ") +
                 (numberStart == text.size() ? "the end of the file" : Shown(text[numberStart])));
  }
  if (!ParseInt(number, mesh.FanSize)) return fault("fan size " + Quoted(number) + " does not fit a 32-bit integer");
  // From here on the decoder reads character by character: every line holds
  // exactly one symbol.
  auto lineBreak = [&](const char* after) -> Status {
    // The end of the text counts as a line break, so the last symbol needs none after it.
    if (pos == text.size()) return Status{};
    // Steps over the CR of a CRLF pair. A lone CR stays in place and is reported by the next test.
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
    if (text[pos] != '\n')
      return fault(std::string("expected a line break after ") + after + ", found " + Shown(text[pos]));
    ++pos;
    ++line;
    return Status{};
  };
  if (Status f = lineBreak("the fan size"); !f.Ok()) return f;
  while (pos < text.size()) {
    const char symbol = text[pos];
    // strchr also finds the terminating zero of "CLERS", so a zero byte in the text has to be
    // ruled out separately.
    if (std::strchr("CLERS", symbol) == nullptr || symbol == '\0') {
      return fault(symbol == '\n' || (symbol == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
                       ? "empty line; each line after the fan size holds one symbol: C, L, E, R or S"
                       : Shown(symbol) + " is not a symbol: each line after the fan size holds one of C, L, E, R, S");
    }
    mesh.Symbols.push_back(symbol);
    ++pos;
    if (Status f = lineBreak("the symbol"); !f.Ok()) return f;
  }
  return Status{};
}

Status ReadHandles(std::string_view text, EncodedMesh& mesh) {
  Tokens tokens(text);
  std::string_view token;
  int64_t line = 0;
  while (tokens.Next(token, line)) {
    int32_t value = 0;
    if (!ParseInt(token, value)) {
      return TextFault("handles.txt", line, Quoted(token) + " is not a 32-bit integer (a corner number)");
    }
    mesh.Handles.push_back(value);
  }
  if (mesh.Handles.size() % 2 != 0) {
    // An odd count means at least one token was read, so `line` is that of the last integer.
    return TextFault("handles.txt", line,
                     "an odd number of integers (" + std::to_string(mesh.Handles.size()) +
                         "); each handle is a pair: partner corner, offered corner");
  }
  return Status{};
}

Status ReadVertices(std::string_view text, EncodedMesh& mesh) {
  Tokens tokens(text);
  std::string_view token;
  int64_t line = 0;
  int64_t groupLine = 0;
  float point[3];
  int have = 0;
  // A guess at the text length per position; it affects allocation, not the result.
  mesh.Positions.reserve(text.size() / 24);
  while (tokens.Next(token, line)) {
    if (!ParseFloat(token, point[have])) {
      return TextFault("vertices.txt", line, Quoted(token) + " is not a number (the decoder stops reading there)");
    }
    // Remembers where the current triple began, so that an incomplete one is reported at its first
    // number and not at the end of the file.
    if (have == 0) groupLine = line;
    if (++have == 3) {
      mesh.Positions.push_back(Point3{point[0], point[1], point[2]});
      have = 0;
    }
  }
  if (have != 0) {
    return TextFault("vertices.txt", groupLine,
                     "a trailing group of " + std::to_string(have) + (have == 1 ? " number" : " numbers") +
                         " after the last position; positions take three numbers (x y z)");
  }
  return Status{};
}

// Two NaNs count as equal whatever their bits, as two parsers may build them differently. -0 and 0
// do not.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// The decoder's reader gets `mesh` before the comparisons run, so its contents count only when the
// status is Ok.
Status ReadTextStrictly(std::string_view clers, std::string_view vertices, std::string_view handles,
                        EncodedMesh& mesh) {
  // A separate mesh, so that the strict reading cannot mix with what the decoder puts in `mesh`.
  EncodedMesh strict;
  // In the order the decoder reads them.
  if (Status f = ReadVertices(vertices, strict); !f.Ok()) return f;
  if (Status f = ReadHandles(handles, strict); !f.Ok()) return f;
  if (Status f = ReadClers(clers, strict); !f.Ok()) return f;
  const Status status = ReadEncodedMeshTexts(clers, vertices, handles, mesh);
  if (!status.Ok()) return TextFault("", -1, "the decoder refuses it: " + tavrelon::Describe(status));
  // The decoder's reading must be the text's; a difference is a reading this
  // check does not know, so it is refused rather than converted.
  if (mesh.MeshType != strict.MeshType || mesh.FanSize != strict.FanSize || mesh.Symbols != strict.Symbols) {
    return TextFault("clers.txt", -1, "the decoder reads it otherwise than its text says");
  }
  if (mesh.Handles != strict.Handles)
    return TextFault("handles.txt", -1, "the decoder reads it otherwise than its text says");
  // The loop below indexes both lists with one counter, so the counts are compared first.
  if (mesh.Positions.size() != strict.Positions.size()) {
    return TextFault("vertices.txt", -1,
                     "the decoder reads " + std::to_string(mesh.Positions.size()) + " positions, the text holds " +
                         std::to_string(strict.Positions.size()));
  }
  for (size_t i = 0; i < mesh.Positions.size(); ++i) {
    const Point3& a = mesh.Positions[i];
    const Point3& b = strict.Positions[i];
    if (!SameFloat(a.x, b.x) || !SameFloat(a.y, b.y) || !SameFloat(a.z, b.z)) {
      return TextFault("vertices.txt", -1,
                       "the decoder reads position " + std::to_string(i) + " otherwise than its text says");
    }
  }
  return Status{};
}

}  // namespace tavrelon
