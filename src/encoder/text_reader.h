// A cursor over the text of a mesh file, for the readers of the text formats:
// numbers one at a time, each followed by white space, and refusals that name
// the line and what was expected there.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "encoder/number_text.h"
#include "failure.h"
#include "tavrelon/encoder.h"

namespace tavrelon {

class TextReader {
 public:
  // `comments`: '#' starts a comment that runs to the end of the line.
  TextReader(std::string_view text, bool comments)
      : text_(text), pos_(text.data()), end_(text.data() + text.size()), comments_(comments) {}

  const char* Pos() const { return pos_; }
  void SetPos(const char* pos) { pos_ = pos; }
  bool AtEnd() const { return pos_ >= end_; }

  // Spaces, tabs and CR within the line.
  void SkipBlank() {
    while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\t' || *pos_ == '\r' || *pos_ == '\v' || *pos_ == '\f')) ++pos_;
  }
  // True at the end of the line's content (line break, comment or file end).
  bool AtLineEnd() {
    SkipBlank();
    return pos_ >= end_ || *pos_ == '\n' || (comments_ && *pos_ == '#');
  }
  // Past the next line break.
  void NextLine() {
    const void* nl = std::memchr(pos_, '\n', static_cast<size_t>(end_ - pos_));
    pos_ = nl == nullptr ? end_ : static_cast<const char*>(nl) + 1;
  }
  // Skips blank lines and comment lines; false at the end of the file.
  bool NextContent() {
    for (;;) {
      SkipBlank();
      if (pos_ >= end_) return false;
      if (*pos_ == '\n') {
        ++pos_;
      } else if (comments_ && *pos_ == '#') {
        NextLine();
      } else {
        return true;
      }
    }
  }
  // The next word of the line (up to white space).
  std::string_view Word() {
    SkipBlank();
    const char* start = pos_;
    while (pos_ < end_ && !IsSpace(*pos_)) ++pos_;
    return std::string_view(start, static_cast<size_t>(pos_ - start));
  }

  float Float(const char* what) {
    SkipBlank();
    float value;
    const char* next;
    const NumberStatus status = ParseFloat(pos_, end_, value, next);
    Check(status, next, what);
    pos_ = next;
    return value;
  }
  double Double(const char* what) {
    SkipBlank();
    double value;
    const char* next;
    const NumberStatus status = ParseDouble(pos_, end_, value, next);
    Check(status, next, what);
    pos_ = next;
    return value;
  }
  // `also` may end the number besides white space (OBJ's '/').
  int64_t Integer(const char* what, char also = ' ') {
    SkipBlank();
    int64_t value;
    const char* next;
    if (ParseInteger(pos_, end_, value, next) != NumberStatus::Ok || !(Ends(next) || *next == also))
      Fail(pos_, std::string("expected ") + what);
    pos_ = next;
    return value;
  }

  [[noreturn]] void Fail(const char* at, const std::string& what) const {
    FailInMeshFile(LineNumberOf(text_, at), -1, what + ", found " + Quoted(text_, at));
  }
  // A refusal that needs no "found": what is wrong at `at`.
  [[noreturn]] void Refuse(const char* at, const std::string& what) const {
    FailInMeshFile(LineNumberOf(text_, at), -1, what);
  }

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

 private:
  bool Ends(const char* next) const { return next >= end_ || IsSpace(*next) || (comments_ && *next == '#'); }
  void Check(NumberStatus status, const char* next, const char* what) const {
    if (status == NumberStatus::NotANumber || !Ends(next)) Fail(pos_, std::string("expected ") + what);
    if (status == NumberStatus::NonFinite) {
      FailInMeshFile(
          LineNumberOf(text_, pos_), -1,
          std::string(what) + " " + Quoted(text_, pos_) +
              " is not finite (beyond the largest float, inf or nan); every coordinate must be a finite number");
    }
  }

  std::string_view text_;
  const char* pos_;
  const char* end_;
  bool comments_;
};

}  // namespace tavrelon
