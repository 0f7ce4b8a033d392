#include "text/text_stream.h"

#include "io/files.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrelon {

namespace {

constexpr size_t kChunk = size_t{1} << 20;
// A number shorter than this never straddles a refill.
constexpr size_t kWindow = 4096;

// Blank, or one of \t \n \v \f \r (9 to 13).
constexpr bool IsSpace(char ch) { return ch == ' ' || static_cast<unsigned char>(ch - '\t') <= '\r' - '\t'; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsHexDigit(char ch) { return IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }
char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// How far [p, e) matches `word` case-insensitively.
size_t MatchWord(const char* p, const char* e, const char* word) {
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

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// How many of the eight bytes at p are leading decimal digits, and their
// value. Bit 7 of each byte of the test is set where the byte is no digit.
inline int LeadingDigits(const char* p, uint64_t& value) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  x ^= 0x30 * kOnes;
  const uint64_t nonDigit = ((((x & 0x7F * kOnes) + 0x76 * kOnes) | x) & 0x80 * kOnes);
  const int n = nonDigit == 0 ? 8 : std::countr_zero(nonDigit) / 8;
  if (n == 0) {
    value = 0;
    return 0;
  }
  // The digits moved to the top; the zeros below them lead and add nothing.
  x <<= 8 * (8 - n);
  x = x * 10 + (x >> 8);
  value = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
           (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
          32;
  return n;
}

constexpr uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits of "ddd.ffff" at q, eight at a time, when at least 32 bytes are
// loaded there. Gives up (false) on an integer part of eight digits or more
// and a fraction of sixteen or more, which the digit-by-digit loop takes;
// otherwise sets q past the digits and counts them as that loop does.
inline bool EightDigitRuns(const char*& q, uint64_t& m, int& digits, int& fraction) {
  if constexpr (std::endian::native != std::endian::little) return false;
  const char* r = q;
  uint64_t part;
  int whole;
  // One digit before the point, as in most coordinates of a mesh scaled to
  // about one.
  if (static_cast<unsigned char>(r[0] - '0') <= 9 && r[1] == '.') {
    part = static_cast<uint64_t>(r[0] - '0');
    whole = 1;
  } else {
    whole = LeadingDigits(r, part);
    if (whole == 8) return false;
  }
  r += whole;
  uint64_t value = part;
  int after = 0;
  if (*r == '.') {
    ++r;
    int n = LeadingDigits(r, part);
    value = value * kPow10Int[n] + part;
    after = n;
    r += n;
    if (n == 8) {
      n = LeadingDigits(r, part);
      if (n == 8) return false;
      value = value * kPow10Int[n] + part;
      after += n;
      r += n;
    }
  }
  // More than 19 digits: the caller refuses the token as the loop would
  // (the value, wrapped, is never used).
  q = r;
  m = value;
  digits = whole + after;
  fraction = after;
  return true;
}

}  // namespace

// Short plain decimals ("-0.57735026") are nearly every number a mesh holds.
// Up to 19 digits fit an integer m exactly below 2^64; with m < 2^53 and a
// power of ten up to 10^22 both are exact doubles, so m / 10^k is correctly
// rounded to double. Rounding that double to float gives the correctly
// rounded float unless it landed exactly on a midpoint between two floats,
// the one case where rounding twice can differ: those, denormal and
// overflowing results, and every other form go to ConvertFloatToken.
// Returns the token's length, or 0 when the shortcut does not apply.
namespace {

// The value of the digits m with `fraction` of them after the point, when
// it is certain to round as strtof would; false otherwise.
inline bool ExactDecimal(uint64_t m, int fraction, bool negative, float& value) {
  if (m >= (uint64_t{1} << 53)) return false;
  const double d = static_cast<double>(m) / kPow10[fraction];
  if (d != 0) {
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    // Normal floats only.
    if (exponent < -126 || exponent > 127) return false;
    // Half a float ulp is bit 28 of the double's mantissa.
    if ((bits & ((uint64_t{1} << 29) - 1)) == (uint64_t{1} << 28)) return false;
  }
  const float f = static_cast<float>(d);
  value = negative ? -f : f;
  return true;
}

// FastFloatToken, inline where the values of a file are read.
[[gnu::always_inline]] inline size_t FastFloat(const char* p, const char* e, float& value) {
  const char* s = p;
  bool negative = false;
  if (s < e && (*s == '+' || *s == '-')) {
    negative = (*s == '-');
    ++s;
  }
  uint64_t m = 0;
  int digits = 0;
  int fraction = 0;
  const char* q = s;
  if (e - q >= 32 && EightDigitRuns(q, m, digits, fraction)) {
    // The digits ended at a character that is none, well before e.
    const char next = static_cast<char>(*q | 0x20);
    if (digits == 0 || digits > 19 || next == 'e') return 0;
    if (next == 'x' && q - s == 1 && *s == '0') return 0;
    return ExactDecimal(m, fraction, negative, value) ? static_cast<size_t>(q - p) : 0;
  }
  while (q < e && IsDigit(*q) && q - s < 20) {
    m = m * 10 + static_cast<uint64_t>(*q - '0');
    ++q;
  }
  digits = static_cast<int>(q - s);
  if (q < e && *q == '.') {
    const char* f = ++q;
    while (q < e && IsDigit(*q) && digits + (q - f) < 20) {
      m = m * 10 + static_cast<uint64_t>(*q - '0');
      ++q;
    }
    fraction = static_cast<int>(q - f);
    digits += fraction;
  }
  // The token must end here for certain: at a character that can neither
  // continue it nor start an exponent, and not at the end of what is loaded.
  if (digits == 0 || digits > 19 || q >= e || IsDigit(*q) || Lower(*q) == 'e') return 0;
  // "0x" is hexadecimal.
  if (q - s == 1 && *s == '0' && Lower(*q) == 'x') return 0;
  return ExactDecimal(m, fraction, negative, value) ? static_cast<size_t>(q - p) : 0;
}

#if defined(__SSE2__)
constexpr uint64_t Power(uint64_t base, int exponent) {
  uint64_t value = 1;
  while (exponent-- > 0) value *= base;
  return value;
}

// The inverse of an odd number modulo 2^64 (each step doubles the bits that
// are right; the odd number itself is right in three).
constexpr uint64_t InverseOf(uint64_t odd) {
  uint64_t x = odd;
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

struct FractionTables {
  // 0xFF for the first n of 16 bytes when loaded at Keep + 16 - n.
  alignas(16) uint8_t Keep[32] = {};
  uint64_t InverseOf5[17] = {};
  uint64_t Pow10[17] = {};
  constexpr FractionTables() {
    for (int i = 0; i < 16; ++i) Keep[i] = 0xFF;
    for (int k = 0; k <= 16; ++k) {
      InverseOf5[k] = InverseOf(Power(5, k));
      Pow10[k] = Power(10, k);
    }
  }
};
constexpr FractionTables kFraction;

// The digits that lead the 16 bytes at q: their count, 16 when there are 16
// or more, and below that their value.
inline int FractionDigits(const char* q, uint64_t& value) {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i nonDigit =
      _mm_or_si128(_mm_cmplt_epi8(text, _mm_set1_epi8('0')), _mm_cmpgt_epi8(text, _mm_set1_epi8('9')));
  const int n = std::countr_zero(static_cast<uint32_t>(_mm_movemask_epi8(nonDigit)) | 0x10000u);
  if (n == 16) return n;
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFraction.Keep + 16 - n));
  const __m128i digits = _mm_and_si128(_mm_subs_epu8(text, _mm_set1_epi8('0')), keep);
  // Digit pairs, then groups of four and eight, the first digit the highest.
  const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                      _mm_srli_epi16(digits, 8));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(1 << 16 | 10000));
  const uint64_t padded = static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(eights))) * 100000000u +
                          static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  // padded is the value times 10^k = 2^k 5^k, k = 16 - n: an exact division
  // by a shift and a multiplication by the inverse of 5^k.
  const int k = 16 - n;
  value = (padded >> k) * kFraction.InverseOf5[k];
  return n;
}
#endif

// FastFloat for a token with at least 32 bytes loaded from its start, the
// usual case inside a block: the same tokens, the same values, fewer tests.
// Reads at most 25 bytes.
[[gnu::always_inline]] inline size_t FastFloatLoaded(const char* p, float& value) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  const bool negative = *p == '-';
  const char* s = p + (negative || *p == '+');
  uint64_t m;
  const char* q;
  int whole = 1;
  if (static_cast<unsigned char>(s[0] - '0') <= 9 && s[1] == '.') {
    m = static_cast<uint64_t>(s[0] - '0');
    q = s + 2;
  } else {
    whole = LeadingDigits(s, m);
    if (whole == 0 || whole == 8) return 0;
    q = s + whole;
    if (*q != '.') {
      // An integer: below 10^7, exact as a float. An exponent or "0x" goes
      // the long way.
      const char next = static_cast<char>(*q | 0x20);
      if (next == 'e' || next == 'x') return 0;
      const float f = static_cast<float>(m);
      value = negative ? -f : f;
      return static_cast<size_t>(q - p);
    }
    ++q;
  }
  uint64_t part;
#if defined(__SSE2__)
  // Up to 15 digits in one go.
  const int fraction = FractionDigits(q, part);
  if (fraction == 16) return 0;
  m = m * kFraction.Pow10[fraction] + part;
  q += fraction;
#else
  int fraction = LeadingDigits(q, part);
  m = m * kPow10Int[fraction] + part;
  q += fraction;
  if (fraction == 8) {
    const int more = LeadingDigits(q, part);
    if (more == 8) return 0;
    m = m * kPow10Int[more] + part;
    fraction += more;
    q += more;
  }
#endif
  if ((*q | 0x20) == 'e' || whole + fraction > 19 || m >= (uint64_t{1} << 53)) return 0;
  // ExactDecimal, where at most 15 decimals and 7 integer digits leave the
  // result a normal float or zero.
  const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(m) / kPow10[fraction]);
  if ((bits & ((uint64_t{1} << 29) - 1)) == (uint64_t{1} << 28)) return 0;
  const float f = static_cast<float>(std::bit_cast<double>(bits));
  value = std::bit_cast<float>(std::bit_cast<uint32_t>(f) | (static_cast<uint32_t>(negative) << 31));
  return static_cast<size_t>(q - p);
}

// Whitespace as IsSpace sees it, one look-up a character.
constexpr struct SpaceTable {
  bool Is[256] = {};
  constexpr SpaceTable() {
    for (int ch = 0; ch < 256; ++ch) Is[ch] = IsSpace(static_cast<char>(ch));
  }
} kSpace;

inline bool IsSpaceByTable(char ch) { return kSpace.Is[static_cast<unsigned char>(ch)]; }

}  // namespace

size_t FastFloatToken(const char* p, const char* e, float& value) { return FastFloat(p, e, value); }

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
      const size_t j = Digits(
          p, e, i + 1, [](char ch) { return IsDigit(ch) || (Lower(ch) >= 'a' && Lower(ch) <= 'z') || ch == '_'; });
      if (p + j < e && p[j] == ')') return done(j + 1, true);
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
    const bool hex = (e - p > 1 && p[0] == '0' && Lower(p[1]) == 'x');
    const char* digits = hex ? p + 2 : p;
    auto [end, ec] = std::from_chars(digits, e, magnitude, hex ? std::chars_format::hex : std::chars_format::general);
    if (ec != std::errc() || end != e) {
      // Out of range: the C library's own conversion gives infinity, zero or
      // the nearest denormal.
      std::string copy(p, e);
      magnitude = std::strtof(copy.c_str(), nullptr);
    }
  }
  return negative ? -magnitude : magnitude;
}

bool TextStream::Open(const std::string& path, std::string& reason) {
  Close();
  uint64_t size = 0;
  file_ = OpenInputStream(path, size, reason);
  if (file_ == nullptr) return false;
  size_ = unread_ = size;
  // A small file gets a small buffer: zeroing a whole chunk would cost more
  // than reading it.
  buf_.resize(static_cast<size_t>(std::clamp<uint64_t>(size_ + 1, 2 * kWindow, kChunk)));
  return true;
}

void TextStream::OpenMemory(std::string_view text) {
  Close();
  memory_ = true;
  buf_.assign(text.begin(), text.end());
  end_ = buf_.size();
  size_ = buf_.size();
  eof_ = true;
}

void TextStream::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_ = false;
  eof_ = false;
  size_ = unread_ = 0;
  pos_ = end_ = 0;
  std::vector<char>().swap(buf_);
}

size_t TextStream::Fill(size_t want) {
  if (Avail() >= want || eof_ || file_ == nullptr) return Avail();
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, Avail());
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() < want) buf_.resize(std::max(want, 2 * buf_.size()));
  while (end_ < buf_.size()) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(buf_.size() - end_, unread_));
    const size_t got = step == 0 ? 0 : std::fread(buf_.data() + end_, 1, step, file_);
    end_ += got;
    unread_ -= got;
    if (got == 0) {
      eof_ = true;
      break;
    }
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
  if (const size_t length = FastFloatToken(Cur(), Cur() + avail, value)) {
    pos_ += length;
    return ReadResult::Stored;
  }
  TokenScan scan;
  for (;;) {
    scan = ScanFloatToken(Cur(), Cur() + avail);
    if (!scan.more) break;
    const size_t wider = Fill(std::max(avail * 2, kWindow));
    if (wider <= avail) break;
    avail = wider;
  }
  if (!scan.complete) {
    pos_ += scan.length;
    return ReadResult::NoMatch;
  }
  value = ConvertFloatToken(Cur(), scan.length);
  pos_ += scan.length;
  return ReadResult::Stored;
}

namespace {

// Below this many bytes a second thread costs more than it saves.
constexpr size_t kSplitFrom = size_t{1} << 16;

// Where ConvertRun stopped and why.
struct RunEnd {
  const char* at = nullptr;  // the next byte to read
  size_t stored = 0;
  bool failed = false;  // a token that is no number ends the reading at `at`
};

// Converts the values that start in [p, stop) into out (room for `room`) as
// repeated ReadFloat calls would. Every token there ends before e; that holds
// when stop is e at the end of the input or when stop[-1] is whitespace, as
// no token takes whitespace in. Reads nothing past stop.
#if defined(__SSE2__)
// Whitespace among the 32 bytes at q, one bit a byte.
inline uint32_t SpaceMask(const char* q) {
  const auto mask = [](const char* at) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i space = _mm_or_si128(
        _mm_cmpeq_epi8(text, _mm_set1_epi8(' ')),
        _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('\t' - 1)), _mm_cmplt_epi8(text, _mm_set1_epi8('\r' + 1))));
    return static_cast<uint32_t>(_mm_movemask_epi8(space));
  };
  return mask(q) | (mask(q + 16) << 16);
}

// Converts the tokens from p, a token's start, that start before `limit`
// (at most e - 64), each by FastFloatLoaded. The starts come from whitespace
// masks, so no token waits for the end of the one before; a token counts
// only when whitespace follows it, where reading one by one would also end
// it and go on at the next start. Stops at the first other token, at limit
// or when `room` is full, with p after the last token converted.
inline void ConvertStarts(const char*& p, const char* limit, float* out, size_t& stored, size_t room) {
  const char* base = p;
  const char* end = p;
  // p starts a token whatever comes before it.
  uint32_t carry = 1;
  while (base < limit) {
    const uint32_t space = SpaceMask(base);
    uint32_t starts = ~space & ((space << 1) | carry);
    carry = space >> 31;
    while (starts != 0) {
      const char* at = base + std::countr_zero(starts);
      if (at >= limit || stored == room) {
        p = end;
        return;
      }
      const size_t length = FastFloatLoaded(at, out[stored]);
      if (length == 0 || !IsSpaceByTable(at[length])) {
        p = at;
        return;
      }
      ++stored;
      end = at + length;
      starts &= starts - 1;
    }
    base += 32;
  }
  p = end;
}
#endif

// Converts the values that start in [p, stop) into out (room for `room`) as
// repeated ReadFloat calls would. Every token there ends before e; that holds
// when stop is e at the end of the input or when stop[-1] is whitespace, as
// no token takes whitespace in. Consumes nothing past stop.
RunEnd ConvertRun(const char* p, const char* stop, const char* e, float* out, size_t room) {
  RunEnd run;
  // Tokens starting before this have 32 bytes loaded after them; a whole
  // mask of 32 bytes more lies before e.
  const char* loaded = e - std::min<ptrdiff_t>(e - p, 32);
  [[maybe_unused]] const char* masked = std::min(stop, e - std::min<ptrdiff_t>(e - p, 64));
  for (;;) {
    if (run.stored == room) break;
    while (p < stop && IsSpace(*p)) ++p;
    if (p >= stop) break;
#if defined(__SSE2__)
    if (p < masked) {
      const char* at = p;
      ConvertStarts(p, masked, out, run.stored, room);
      // Went on from the start it was given: what stopped it is read below.
      if (p != at) continue;
    }
#endif
    size_t length = p < loaded ? FastFloatLoaded(p, out[run.stored]) : 0;
    if (length == 0) length = FastFloat(p, e, out[run.stored]);
    if (length == 0) {
      const TokenScan scan = ScanFloatToken(p, e);
      length = scan.length;
      if (!scan.complete) {
        run.failed = true;
        p += length;
        break;
      }
      out[run.stored] = ConvertFloatToken(p, length);
    }
    ++run.stored;
    p += length;
  }
  run.at = p;
  return run;
}

struct SecondHalf {
  const char* begin = nullptr;
  const char* stop = nullptr;
  const char* e = nullptr;
  std::vector<float> values;
  RunEnd end;
  void Convert() { end = ConvertRun(begin, stop, e, values.data(), values.size()); }
};

}  // namespace

size_t TextStream::ReadFloats(float* out, size_t count) {
  size_t n = 0;
  SecondHalf second;
  while (n < count) {
    if (!SkipSpace()) return n;
    // Top up only when running low, so that a refill moves little.
    Fill(kChunk / 4);
    const char* begin = Cur();
    const char* e = begin + Avail();
    // Every value takes at least two bytes, so this many bytes hold no more
    // values than are wanted.
    const char* stop = begin + std::min(Avail(), 2 * (count - n));
    if (!(eof_ && stop == e)) {
      while (stop > begin && !IsSpace(stop[-1])) --stop;
    }
    if (stop == begin) {
      // One token longer than what is loaded or allowed: read it alone.
      if (ReadFloat(out[n]) != ReadResult::Stored) return n;
      ++n;
      continue;
    }
    const char* middle = begin + (stop - begin) / 2;
    while (middle < stop && !IsSpace(*middle)) ++middle;
    bool split = secondThread_ && static_cast<size_t>(stop - begin) >= kSplitFrom && middle < stop;
    RunEnd first;
    if (split) {
      second.begin = middle;
      second.stop = stop;
      second.e = e;
      second.values.resize(static_cast<size_t>(stop - middle) / 2 + 1);
      std::thread helper;
      try {
        helper = std::thread([&second] {
          try {
            second.Convert();
          } catch (...) {
            // Out of memory in a rare conversion: converted nothing, so
            // this thread reads the half again and meets the failure itself.
            second.end = RunEnd{second.begin, 0, false};
          }
        });
      } catch (const std::system_error&) {
        split = false;
      }
      if (split) {
        first = ConvertRun(begin, middle, e, out + n, count - n);
        helper.join();
        if (first.at == middle && !first.failed && first.stored + second.end.stored <= count - n) {
          // The first half converted whole: the second half's values follow.
          std::memcpy(out + n + first.stored, second.values.data(), second.end.stored * sizeof(float));
          first.stored += second.end.stored;
          first.at = second.end.at;
          first.failed = second.end.failed;
        }
      }
    }
    if (!split) first = ConvertRun(begin, stop, e, out + n, count - n);
    n += first.stored;
    pos_ += static_cast<size_t>(first.at - begin);
    if (first.failed) return n;
  }
  return n;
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
  if (*p == '+') ++p;
  int32_t parsed = 0;
  auto [end, ec] = std::from_chars(p, e, parsed);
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
    word.append(buf_.data() + start, pos_ - start);
    if (pos_ < end_ || Fill(1) == 0) return ReadResult::Stored;
  }
}

size_t TextStream::ReadSecondOfPairs(std::vector<char>& out, size_t room) {
  if (Avail() < 2) Fill(2);
  const char* p = Cur();
  size_t pairs = std::min(Avail() / 2, room);
  // A CR may start a CR LF pair, which reads as one character.
  if (const void* cr = std::memchr(p, '\r', 2 * pairs))
    pairs = static_cast<size_t>(static_cast<const char*>(cr) - p) / 2;
  const size_t first = out.size();
  out.resize(first + pairs);
  char* kept = out.data() + first;
  for (size_t i = 0; i < pairs; ++i) kept[i] = p[2 * i + 1];
  pos_ += 2 * pairs;
  return pairs;
}

ReadResult TextStream::ReadCharSlow(char& value) {
  if (Fill(1) == 0) return ReadResult::EndOfFile;
  char ch = buf_[pos_++];
  if (ch == '\r' && Fill(1) > 0 && buf_[pos_] == '\n') {
    ch = '\n';
    ++pos_;
  }
  value = ch;
  return ReadResult::Stored;
}

}  // namespace tavrelon
