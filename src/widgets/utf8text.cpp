/*
 * Finds character starts, line breaks and UTF-16 positions by looking at the UTF-8 bytes in place.
 * ValidLength decides what is valid: DecodeOne turns its 0 into U+FFFD, and Normalized uses it to
 * tell whether the text must go through Decode. The two UTF-16 functions check nothing and rely on
 * valid text, such as Normalized returns. No state is kept between calls.
 */
#include "widgets/utf8text.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace prx472::utf8 {
namespace {

// The length of the valid sequence at `pos`, or 0 (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF).
std::size_t ValidLength(const unsigned char* p, std::size_t left) noexcept {
  // Read before `left` is looked at, so the caller must have at least one byte; `cont` guards the
  // later ones.
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 9F BF would give U+07FF, which fits in two bytes; ED A0 80 would give U+D800, a
    // surrogate.
    if (b == 0xE0 && p[1] < 0xA0) return 0;
    if (b == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b == 0xF0 && p[1] < 0x90) return 0;
    if (b == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t CharBoundary(std::string_view s, std::size_t pos) noexcept {
  for (int i = 0; i < 3 && pos < s.size() && IsContinuation(s[pos]); ++i) ++pos;
  return pos;
}

std::size_t CharStart(std::string_view s, std::size_t pos) noexcept {
  if (pos >= s.size()) return s.size();
  for (int i = 0; i < 3 && pos > 0 && IsContinuation(s[pos]); ++i) --pos;
  return pos;
}

char32_t DecodeOne(std::string_view s, std::size_t pos, std::size_t& length) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  length = ValidLength(p, s.size() - pos);
  switch (length) {
    case 1: return p[0];
    case 2: return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3: return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    case 4:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) | (char32_t{p[2] & 0x3Fu} << 6) |
             (p[3] & 0x3Fu);
    default:
      // A length of 1, not 0, keeps a caller that steps by `length` moving.
      length = 1;
      return 0xFFFD;
  }
}

Break FindLineBreak(std::string_view s, std::size_t from) noexcept {
  if (from >= s.size()) return {s.size(), 0};
  const char* begin = s.data();
  const char* end = begin + s.size();
  const auto* lf = static_cast<const char*>(std::memchr(begin + from, '\n', s.size() - from));
  const char* stop = lf != nullptr ? lf : end;
  // U+2028 is E2 80 A8; look for it only before the first line feed.
  for (const char* p = begin + from; p < stop;) {
    p = static_cast<const char*>(std::memchr(p, '\xE2', static_cast<std::size_t>(stop - p)));
    if (p == nullptr) break;
    // E2 also starts other characters, so a mismatch only moves the search on by one byte.
    if (end - p >= 3 && p[1] == '\x80' && p[2] == '\xA8') return {static_cast<std::size_t>(p - begin), 3};
    ++p;
  }
  if (lf != nullptr) return {static_cast<std::size_t>(lf - begin), 1};
  return {s.size(), 0};
}

std::string Normalized(std::string_view bytes) {
  const bool bom = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
  // A mark at the start skips the scan and forces the decoding, which drops it.
  bool valid = !bom;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; valid && i < n;) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A byte below 0x80 has its top bit clear, so one mask tests all eight in any byte order.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = ValidLength(p + i, n - i);
    if (len == 0) valid = false;
    i += len;
  }
  const QByteArray fixed = valid ? QByteArray() : Decode(bytes).toUtf8();
  // `shown` may point into `fixed`, which must therefore live until the copy is made.
  const std::string_view shown = valid ? bytes : std::string_view(fixed.constData(), static_cast<std::size_t>(fixed.size()));
  // Room to type into without moving the whole text at the first keystroke.
  std::string out;
  out.reserve(shown.size() + shown.size() / 8 + 16);
  out.append(shown);
  return out;
}

qsizetype Utf16Length(std::string_view s) noexcept {
  qsizetype units = 0;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Lead bytes from F0 up start characters past U+FFFF, which take a surrogate pair.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::size_t ByteOffsetOfUtf16(std::string_view s, qsizetype units) noexcept {
  std::size_t i = 0;
  while (i < s.size() && units > 0) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A position inside a pair ends after the whole character: with `units` 1 before a four-byte
    // character, the count drops to -1 and the result is 4.
    units -= b >= 0xF0 ? 2 : 1;
    i = CharBoundary(s, i + 1);
  }
  return i;
}

}  // namespace prx472::utf8
