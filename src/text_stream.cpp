/*
 * Turns raw bytes into floats, integers, words and characters as the C library's formatted input
 * would. The unread bytes lie in buf_ between pos_ and end_, and Fill may move or reallocate them,
 * so a pointer from Cur() is good only until the next Fill. Float and integer reads skip
 * whitespace, load a window, scan for the token's extent, widen the window while the token touches
 * its end, then convert and advance pos_. Words and characters come straight from the buffer.
 * Memory input starts with eof_ set, so Fill serves it without touching a file.
 */
#include "text_stream.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tavrelon {

namespace {

// The buffer's first size for a file, 1 MiB; Fill enlarges it only when one request exceeds the
// whole buffer.
constexpr size_t kChunk = size_t{1} << 20;
// A number shorter than this never straddles a refill.
constexpr size_t kWindow = 4096;

bool IsSpace(char ch) {
  return ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f';
}
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsHexDigit(char ch) {
  return IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// How far [p, e) matches `word` case-insensitively.
size_t MatchWord(const char* p, const char* e, const char* word) {
  // Only the text is lowered, so `word` must be given in lower case.
  size_t n = 0;
  while (word[n] != '\0' && p + n < e && Lower(p[n]) == word[n]) ++n;
  return n;
}

// Scans digits from p[i]; returns the new index.
template <typename Pred>
size_t Digits(const char* p, const char* e, size_t i, Pred pred) {
  while (p + i < e && pred(p[i])) ++i;
  return i;
}

}  // namespace

// The length counts a lone sign: "-x" gives length 1, not complete. The value's range is left to
// ReadInt.
TokenScan ScanIntToken(const char* p, const char* e) {
  TokenScan scan;
  size_t i = 0;
  if (p + i < e && (p[i] == '+' || p[i] == '-')) ++i;
  const size_t digits = Digits(p, e, i, IsDigit);
  scan.more = (p + digits == e);
  scan.complete = digits > i;
  scan.length = digits;
  return scan;
}

// The longest prefix that could begin a number, as the C library consumes it:
// a prefix such as "1e" or "0x" is consumed and then fails to convert.
TokenScan ScanFloatToken(const char* p, const char* e) {
  TokenScan scan;
  size_t i = 0;
  if (p < e && (*p == '+' || *p == '-')) ++i;
  auto done = [&](size_t length, bool complete) {
    scan.length = length;
    scan.complete = complete;
    // A token that touches e might go on beyond it: "1" could be the start of "15" or "1e3".
    scan.more = (p + length == e);
    return scan;
  };
  if (p + i < e && Lower(p[i]) == 'i') {
    size_t n = MatchWord(p + i, e, "infinity");
    if (n == 8) return done(i + 8, true);
    if (n < 3) return done(i + n, false);
    // "inf" then "i…" is a started "infinity" that did not finish.
    return done(i + n, n == 3);
  }
  if (p + i < e && Lower(p[i]) == 'n') {
    const size_t n = MatchWord(p + i, e, "nan");
    if (n < 3) return done(i + n, false);
    i += 3;
    if (p + i < e && p[i] == '(') {
      const size_t j = Digits(p, e, i + 1, [](char ch) {
        return IsDigit(ch) || (Lower(ch) >= 'a' && Lower(ch) <= 'z') || ch == '_';
      });
      if (p + j < e && p[j] == ')') return done(j + 1, true);
      // Without the closing parenthesis the whole run is consumed and fails: "nan(ab " has length
      // 6.
      return done(j, false);
    }
    return done(i, true);
  }
  if (p + i + 1 < e && p[i] == '0' && Lower(p[i + 1]) == 'x') {
    size_t j = Digits(p, e, i + 2, IsHexDigit);
    size_t count = j - (i + 2);
    if (p + j < e && p[j] == '.') {
      const size_t k = Digits(p, e, j + 1, IsHexDigit);
      count += k - (j + 1);
      j = k;
    }
    // The point is not counted, so "0x" and "0x." are consumed without being numbers.
    if (count == 0) return done(j, false);
    if (p + j < e && Lower(p[j]) == 'p') {
      size_t k = j + 1;
      if (p + k < e && (p[k] == '+' || p[k] == '-')) ++k;
      const size_t m = Digits(p, e, k, IsDigit);
      return done(m, m > k);
    }
    return done(j, true);
  }
  size_t j = Digits(p, e, i, IsDigit);
  // Digits on both sides of the point count together: "5." and ".5" are complete, "." is not.
  size_t count = j - i;
  if (p + j < e && p[j] == '.') {
    const size_t k = Digits(p, e, j + 1, IsDigit);
    count += k - (j + 1);
    j = k;
  }
  if (count == 0) return done(j, false);
  if (p + j < e && Lower(p[j]) == 'e') {
    size_t k = j + 1;
    if (p + k < e && (p[k] == '+' || p[k] == '-')) ++k;
    const size_t m = Digits(p, e, k, IsDigit);
    // An exponent needs a digit: "1e+" has length 3 and is not complete.
    return done(m, m > k);
  }
  return done(j, true);
}

float ConvertFloatToken(const char* p, size_t length) {
  const char* e = p + length;
  bool negative = false;
  if (p < e && (*p == '+' || *p == '-')) {
    negative = (*p == '-');
    ++p;
  }
  float magnitude = 0;
  const char lead = (p < e) ? Lower(*p) : '\0';
  if (lead == 'i') {
    magnitude = INFINITY;
  } else if (lead == 'n') {
    magnitude = NAN;
  } else {
    // from_chars accepts neither a plus sign nor the "0x" prefix, so both are stepped over first.
    // Parsing straight into a float rounds once, where a detour through double could round twice.
    const bool hex = (e - p > 1 && p[0] == '0' && Lower(p[1]) == 'x');
    const char* digits = hex ? p + 2 : p;
    auto [end, ec] = std::from_chars(digits, e, magnitude,
                                     hex ? std::chars_format::hex : std::chars_format::general);
    if (ec != std::errc() || end != e) {
      // Out of range: the C library's own conversion gives infinity, zero or
      // the nearest denormal.
      std::string copy(p, e);
      // strtof needs a terminated string, hence the copy. It starts after the sign, which is
      // applied once, below.
      magnitude = std::strtof(copy.c_str(), nullptr);
    }
  }
  return negative ? -magnitude : magnitude;
}

bool TextStream::Open(const std::string& path) {
  Close();
  // Binary mode leaves CR LF pairs as they are on every platform; ReadChar folds them.
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  buf_.resize(kChunk);
  return true;
}

void TextStream::OpenMemory(std::string_view text) {
  Close();
  memory_ = true;
  buf_.assign(text.begin(), text.end());
  end_ = buf_.size();
  eof_ = true;
}

void TextStream::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_ = false;
  eof_ = false;
  pos_ = end_ = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<char>().swap(buf_);
}

size_t TextStream::Fill(size_t want) {
  if (Avail() >= want || eof_ || file_ == nullptr) return Avail();
  // Moving the unread bytes to the front makes room without growing the buffer, and lets end_
  // alone count what is available below.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, Avail());
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() < want) buf_.resize(std::max(want, 2 * buf_.size()));
  while (end_ < buf_.size()) {
    const size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_);
    end_ += got;
    if (got == 0) {
      eof_ = true;
      break;
    }
    // Each read asks for all the free room, but a short one is enough once `want` is met.
    if (end_ >= want) break;
  }
  return Avail();
}

bool TextStream::SkipSpace() {
  for (;;) {
    while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_) return true;
    if (Fill(1) == 0) return false;
  }
}

ReadResult TextStream::ReadFloat(float& value) {
  if (!SkipSpace()) return ReadResult::EndOfFile;
  size_t avail = Fill(kWindow);
  TokenScan scan;
  for (;;) {
    // Cur() is taken anew each round because the Fill below may have moved the bytes.
    scan = ScanFloatToken(Cur(), Cur() + avail);
    if (!scan.more) break;
    const size_t wider = Fill(std::max(avail * 2, kWindow));
    // Nothing more came, so the input ends here and the scan stands: a final "12" with no line
    // break is still read as 12.
    if (wider <= avail) break;
    avail = wider;
  }
  if (!scan.complete) {
    // A failed prefix is consumed: after "1ex" the next read starts at "x". With length 0 nothing
    // moves.
    pos_ += scan.length;
    return ReadResult::NoMatch;
  }
  value = ConvertFloatToken(Cur(), scan.length);
  pos_ += scan.length;
  return ReadResult::Stored;
}

ReadResult TextStream::ReadInt(int32_t& value) {
  if (!SkipSpace()) return ReadResult::EndOfFile;
  size_t avail = Fill(kWindow);
  TokenScan scan;
  for (;;) {
    scan = ScanIntToken(Cur(), Cur() + avail);
    if (!scan.more) break;
    const size_t wider = Fill(std::max(avail * 2, kWindow));
    if (wider <= avail) break;
    avail = wider;
  }
  // Text that is no number is left where it stands.
  if (!scan.complete) return ReadResult::NoMatch;
  const char* p = Cur();
  const char* e = p + scan.length;
  // from_chars takes a minus sign but no plus.
  if (*p == '+') ++p;
  int32_t parsed = 0;
  auto [end, ec] = std::from_chars(p, e, parsed);
  // Advancing before the range check consumes digits that do not fit: 99999999999 gives NoMatch,
  // leaves `value` alone and is not met again.
  pos_ += scan.length;
  if (ec != std::errc() || end != e) return ReadResult::NoMatch;
  value = parsed;
  return ReadResult::Stored;
}

ReadResult TextStream::ReadWord(std::string& word) {
  word.clear();
  if (!SkipSpace()) return ReadResult::EndOfFile;
  for (;;) {
    const size_t start = pos_;
    while (pos_ < end_ && !IsSpace(buf_[pos_])) ++pos_;
    // The piece is saved before Fill can move the buffer, so a word may span refills. The
    // whitespace that ends it stays unread.
    word.append(buf_.data() + start, pos_ - start);
    if (pos_ < end_ || Fill(1) == 0) return ReadResult::Stored;
  }
}

ReadResult TextStream::ReadChar(char& value) {
  if (Fill(1) == 0) return ReadResult::EndOfFile;
  char ch = buf_[pos_++];
  // Fill(1) fetches the next byte when the CR was the last one loaded. A CR without an LF after it
  // is returned as it is.
  if (ch == '\r' && Fill(1) > 0 && buf_[pos_] == '\n') {
    ch = '\n';
    ++pos_;
  }
  value = ch;
  return ReadResult::Stored;
}

}  // namespace tavrelon
