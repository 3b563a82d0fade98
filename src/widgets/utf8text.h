// Small helpers on cell text as UTF-8 bytes, for the code that must not decode a whole long
// cell: positions at character starts, line breaks as the view sees them, one code point.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace prx472::utf8 {

inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

inline QString Decode(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The first position at or after `pos` where a character starts (or the end), looking at most
// three bytes on: further on lie stray continuation bytes, each a character of its own.
std::size_t CharBoundary(std::string_view s, std::size_t pos) noexcept;
// The start of the character that holds byte `pos` (at most three bytes back).
std::size_t CharStart(std::string_view s, std::size_t pos) noexcept;

// The code point that starts at `pos`, and its length in bytes; U+FFFD and one byte for a
// byte that starts no valid sequence, as the decoder shows it.
char32_t DecodeOne(std::string_view s, std::size_t pos, std::size_t& length) noexcept;

// The first line break at or after `from` as the view breaks lines: a line feed or U+2028.
struct Break {
  std::size_t at;      // s.size() when there is none
  std::size_t length;  // 1 or 3
};
Break FindLineBreak(std::string_view s, std::size_t from) noexcept;

// The text as the decoder shows it, in UTF-8: invalid bytes become U+FFFD and a byte-order mark
// at the start is dropped. Valid text without such a mark is copied as it is, quickly.
std::string Normalized(std::string_view bytes);

// How many UTF-16 units the valid UTF-8 `s` takes.
qsizetype Utf16Length(std::string_view s) noexcept;
// The byte offset in valid UTF-8 `s` of the UTF-16 position `units` (clamped to the end).
std::size_t ByteOffsetOfUtf16(std::string_view s, qsizetype units) noexcept;

}  // namespace prx472::utf8
