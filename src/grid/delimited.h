// The delimited-text field rules of the built-in CSV load: one line into fields, with a
// delimiter and the double quote as quote character.
//
//   - at most one delimiter is stepped over between two fields;
//   - blanks (bytes 0 to 32) around a field vanish, and a blank also ends an unquoted field,
//     so that what follows it is the next field even without a delimiter;
//   - a field that starts with a double quote runs to the next lone double quote (or the
//     line's end), delimiters and blanks included, with doubled quotes standing for one;
//   - text right after a closing quote starts a new field;
//   - a delimiter at the end gives an empty last field, one at the start an empty first one.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace grid {
namespace detail {

inline bool IsBlankByte(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

// The one scanner behind the functions below. With kUnquote, quoted fields have their doubled
// quotes replaced in place (the line's bytes change) and are handed over unquoted; without it,
// the line is only read and quoted fields are handed over raw, which is enough for counting.
// `onField` returns false to stop the split early.
template <bool kUnquote, class Char, class OnField>
void SplitDelimited(Char* line, std::size_t size, char delimiter, OnField&& onField) {
  constexpr char kQuote = '"';
  std::size_t pos = 0;
  bool taken = false;
  auto skipBlanks = [&] {
    while (pos < size && IsBlankByte(line[pos])) ++pos;
  };
  while (pos < size) {
    if (taken && line[pos] == delimiter) ++pos;
    skipBlanks();
    if (pos >= size) {
      if (taken) onField(std::string_view());
      return;
    }
    std::string_view field;
    if (line[pos] == kQuote) {
      const std::size_t start = ++pos;
      std::size_t out = start;
      for (;;) {
        const void* q = std::memchr(line + pos, kQuote, size - pos);
        const std::size_t next = q == nullptr ? size : static_cast<std::size_t>(
                                                           static_cast<const Char*>(q) - line);
        if constexpr (kUnquote) {
          if (out != pos) std::memmove(line + out, line + pos, next - pos);
        }
        out += next - pos;
        pos = next;
        if (pos >= size) break;                        // unclosed: runs to the line's end
        if (pos + 1 < size && line[pos + 1] == kQuote) {  // a doubled quote stands for one
          if constexpr (kUnquote) line[out] = kQuote;
          ++out;
          pos += 2;
          continue;
        }
        ++pos;  // the closing quote
        break;
      }
      field = std::string_view(line + start, kUnquote ? out - start : pos - start);
    } else {
      const std::size_t start = pos;
      while (pos < size && !IsBlankByte(line[pos]) && line[pos] != delimiter) ++pos;
      field = std::string_view(line + start, pos - start);
    }
    taken = true;
    if (!onField(field)) return;
    skipBlanks();
  }
}

}  // namespace detail

// Splits a line held in a writable buffer; the fields handed over point into it. Quoted fields
// are unquoted in place, so the line's bytes are changed. `onField(std::string_view)` returns
// false to stop early.
template <class OnField>
void SplitDelimitedInPlace(char* line, std::size_t size, char delimiter, OnField&& onField) {
  detail::SplitDelimited<true>(line, size, delimiter, onField);
}

// The number of fields of a line; 0 for a blank line.
inline std::size_t CountDelimitedFields(std::string_view line, char delimiter) {
  std::size_t count = 0;
  detail::SplitDelimited<false>(line.data(), line.size(), delimiter, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

// The fields of a line, as copies.
inline std::vector<std::string> SplitDelimitedText(std::string_view line, char delimiter) {
  std::string copy(line);
  std::vector<std::string> fields;
  SplitDelimitedInPlace(copy.data(), copy.size(), delimiter, [&](std::string_view field) {
    fields.emplace_back(field);
    return true;
  });
  return fields;
}

}  // namespace grid
