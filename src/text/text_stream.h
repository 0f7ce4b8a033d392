// Buffered reading of one input file, one formatted value at a time, with the
// conversions of the C library's formatted input ("%f", "%d", "%s", "%c").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrelon {

// What one formatted read yields, as the C library reports it.
enum class ReadResult { Stored, NoMatch, EndOfFile };

class TextStream {
 public:
  TextStream() = default;
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  ~TextStream() { Close(); }

  // Opens a regular file, read no further than its size at opening; false
  // with `reason` set otherwise.
  bool Open(const std::string& path, std::string& reason);
  // Reads from memory instead of a file (tests and fuzzing).
  void OpenMemory(std::string_view text);
  void Close();
  bool IsOpen() const { return file_ != nullptr || memory_; }
  // The input's size in bytes when it is known (0 otherwise): an upper bound
  // that lets readers size their lists once.
  uint64_t SizeHint() const { return size_; }
  void AllowSecondThread(bool allow) { secondThread_ = allow; }
  bool SecondThreadAllowed() const { return secondThread_; }

  // "%f": skips whitespace, then one float, rounded once to 32 bits.
  ReadResult ReadFloat(float& value);
  // Reads up to `count` values with ReadFloat into `out`, stopping after the
  // first read that stores nothing; returns how many were stored. With a
  // second thread allowed, long runs of plain decimals are converted on two
  // threads.
  size_t ReadFloats(float* out, size_t count);
  // "%d": skips whitespace, then an optional sign and digits. A value outside
  // the 32-bit range does not fit; its digits are consumed.
  ReadResult ReadInt(int32_t& value);
  // "%s": skips whitespace, then takes characters up to the next whitespace.
  // The word is empty when the stream ends first.
  ReadResult ReadWord(std::string& word);
  // Pairs of "%c" reads, keeping the second character of each, for as many
  // pairs as are loaded, contain no CR and fit `room`: appends the kept
  // characters to `out` and returns how many. Reads nothing when none fit;
  // the caller then goes on with ReadChar.
  size_t ReadSecondOfPairs(std::vector<char>& out, size_t room);
  // "%c": the very next character; a CR LF pair arrives as one LF.
  ReadResult ReadChar(char& value) {
    // Inline for the common case: a loaded character that is not a CR.
    if (pos_ < end_ && buf_[pos_] != '\r') {
      value = buf_[pos_++];
      return ReadResult::Stored;
    }
    return ReadCharSlow(value);
  }

 private:
  // Makes at least `want` bytes available from pos_ unless the input ends
  // first; returns the number available.
  size_t Fill(size_t want);
  ReadResult ReadCharSlow(char& value);
  // Skips whitespace; false when the input ends.
  bool SkipSpace();
  const char* Cur() const { return buf_.data() + pos_; }
  size_t Avail() const { return end_ - pos_; }

  std::FILE* file_ = nullptr;
  bool memory_ = false;
  bool eof_ = false;
  bool secondThread_ = false;
  uint64_t size_ = 0;
  uint64_t unread_ = 0;  // of the file's size
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// The length of the longest prefix of [p, e) that "%f" would consume, and
// whether that prefix is a complete number. `more` is set when the answer
// could change with characters beyond e.
struct TokenScan {
  size_t length = 0;
  bool complete = false;
  bool more = false;
};
TokenScan ScanFloatToken(const char* p, const char* e);
TokenScan ScanIntToken(const char* p, const char* e);

// Converts a complete "%f" token as the C library would: correctly rounded to
// float, overflow to infinity, underflow to zero or a denormal.
float ConvertFloatToken(const char* p, size_t length);

// Converts a plain decimal at p ("-12.5" and the like, at most 19 digits) that
// ends before e, when that can be done exactly without ConvertFloatToken;
// returns its length, or 0 to leave it to the general path.
size_t FastFloatToken(const char* p, const char* e, float& value);

}  // namespace tavrelon
