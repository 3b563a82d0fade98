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

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/scan.h"

namespace grid {
namespace detail {

inline bool IsBlankByte(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

// The one scanner behind the functions below. With kUnquote, quoted fields have their doubled
// quotes replaced in place (the line's bytes change) and are handed over unquoted; without it,
// the line is only read and quoted fields are handed over raw, which is enough for counting,
// or, given `room`, unquoted: as a span of the line unless the field holds a doubled quote,
// whose text is then written at *room, which moves on past it (a text is never longer than
// the bytes it comes from). `onField` returns false to stop the split early. Given `seen`, it
// adds there what it meets.
//
// A split may also begin later in the line and end early, for a line that several threads
// share: each round of the loop below begins at a position (the line's start, then wherever
// the blanks after a field end) and takes one field; this takes the rounds that begin in
// [pos, stop), the first at `pos` (`taken`: not the line's first round). `skipBlanks(pos)`
// returns the first position from pos on that holds no blank, or `size`.
// What a split met on a line, where the two loads of this program part ways (bits of a byte).
enum SplitNote : std::uint8_t {
  kNoteQuoted = 1,     // a quoted field
  kNoteBlankSplit = 2, // a field begun, with no delimiter before it, after blanks holding 1..32
  kNoteNulSplit = 4,   // ... after blanks holding a NUL byte
  kNoteMoreText = 8,   // a field past the grid's column count that holds text (noted by callers)
};

// What a split met on a line: its SplitNote bits, and its delimiters, those inside quoted fields
// too (for a delimiter that is no blank: a blank one may be skipped with the blanks).
struct SplitSeen {
  std::uint8_t notes = 0;
  std::size_t delimiters = 0;
};

template <bool kUnquote, class Char, class SkipBlanks, class OnField>
void SplitDelimitedRange(Char* line, std::size_t size, std::size_t pos, bool taken,
                         std::size_t stop, char delimiter, SkipBlanks&& skipBlanks,
                         OnField&& onField, char** room = nullptr,
                         SplitSeen* seen = nullptr) {
  constexpr char kQuote = '"';
  std::size_t fieldEnd = pos;  // with `seen`: where the last field taken ended
  while (pos < size && pos < stop) {
    const bool delimited = taken && line[pos] == delimiter;
    if (delimited) {
      ++pos;
      if (seen != nullptr) ++seen->delimiters;
    }
    pos = skipBlanks(pos);
    if (pos >= size) {
      if (taken) onField(std::string_view());
      return;
    }
    if (seen != nullptr && taken && !delimited) {
      // The blanks after the last field split it from this one.
      for (std::size_t b = fieldEnd; b < pos; ++b) {
        seen->notes |= line[b] == '\0' ? kNoteNulSplit : kNoteBlankSplit;
      }
    }
    std::string_view field;
    if (line[pos] == kQuote) {
      if (seen != nullptr) seen->notes |= kNoteQuoted;
      const std::size_t start = ++pos;
      std::size_t out = start;
      char* kept = nullptr;  // with room, the text once a doubled quote showed
      for (;;) {
        std::size_t next = size;
        if (seen != nullptr) {
          next = static_cast<std::size_t>(
              FindCounting(line + pos, line + size, kQuote, delimiter, seen->delimiters) - line);
        } else if (const void* q = std::memchr(line + pos, kQuote, size - pos)) {
          next = static_cast<std::size_t>(static_cast<const Char*>(q) - line);
        }
        if constexpr (kUnquote) {
          if (out != pos) std::memmove(line + out, line + pos, next - pos);
        } else {
          if (kept != nullptr) std::memcpy(kept + (out - start), line + pos, next - pos);
        }
        out += next - pos;
        pos = next;
        if (pos >= size) break;                        // unclosed: runs to the line's end
        if (pos + 1 < size && line[pos + 1] == kQuote) {  // a doubled quote stands for one
          if constexpr (kUnquote) {
            line[out] = kQuote;
          } else if (room != nullptr) {
            if (kept == nullptr) {
              kept = *room;
              std::memcpy(kept, line + start, out - start);
            }
            kept[out - start] = kQuote;
          }
          ++out;
          pos += 2;
          continue;
        }
        ++pos;  // the closing quote
        break;
      }
      if (kept != nullptr) {
        field = std::string_view(kept, out - start);
        *room += out - start;
      } else {
        field = std::string_view(line + start, kUnquote || room != nullptr ? out - start : pos - start);
      }
    } else {
      const std::size_t start = pos;
      while (pos < size && !IsBlankByte(line[pos]) && line[pos] != delimiter) ++pos;
      field = std::string_view(line + start, pos - start);
    }
    taken = true;
    if (!onField(field)) return;
    fieldEnd = pos;
    pos = skipBlanks(pos);
  }
}

template <bool kUnquote, class Char, class OnField>
void SplitDelimited(Char* line, std::size_t size, char delimiter, OnField&& onField,
                    char** room = nullptr, SplitSeen* seen = nullptr) {
  SplitDelimitedRange<kUnquote>(
      line, size, 0, false, size, delimiter,
      [&](std::size_t pos) {
        while (pos < size && IsBlankByte(line[pos])) ++pos;
        return pos;
      },
      onField, room, seen);
}

// The split above as a machine of six states, read a byte at a time, so that a stretch of a
// line can be read without knowing what came before it: read once from every state, the
// stretches are then chained in order. A "round" begins where SplitDelimitedRange begins one.
enum SplitState : std::uint8_t {
  kLineStart,      // blanks at the line's start: no field taken yet
  kAfterField,     // blanks after a field
  kAfterDelimiter, // blanks after a delimiter that began a round
  kUnquotedField,
  kQuotedField,
  kQuoteInQuoted,  // a quote inside a quoted field: a doubled one, or the closing one
  kSplitStates
};

// What reading a stretch from one state gives.
struct StretchRead {
  std::uint8_t exit = kLineStart;  // the state after its last byte
  std::size_t rounds = 0;          // the rounds that begin in it
  const char* first = nullptr;     // where the first of them begins; null: none
};

// Byte classes: 0 blank, 1 delimiter, 2 quote, 3 anything else. Per (state, class): the next
// state in the low bits and, in bit 3, whether a round begins at that byte.
inline constexpr std::uint8_t kRound = 8;
inline constexpr std::uint8_t kSplitStep[kSplitStates][4] = {
    {kLineStart, kAfterDelimiter | kRound, kQuotedField, kUnquotedField},
    {kAfterField, kAfterDelimiter | kRound, kQuotedField | kRound, kUnquotedField | kRound},
    {kAfterDelimiter, kAfterDelimiter | kRound, kQuotedField, kUnquotedField},
    {kAfterField, kAfterDelimiter | kRound, kUnquotedField, kUnquotedField},
    {kQuotedField, kQuotedField, kQuoteInQuoted, kQuotedField},
    {kAfterField, kAfterDelimiter | kRound, kQuotedField, kUnquotedField | kRound},
};

struct ByteClasses {
  // Blanks 0, other bytes 3, worked out when compiling: a load builds one table a stretch, and
  // the parts of a small input are many short stretches.
  static constexpr auto kPlain = [] {
    std::array<std::uint8_t, 256> of{};
    for (int b = 0; b < 256; ++b) of[static_cast<std::size_t>(b)] = b <= 32 ? 0 : 3;
    return of;
  }();
  std::array<std::uint8_t, 256> of = kPlain;
  explicit ByteClasses(char delimiter) noexcept {
    of[static_cast<unsigned char>('"')] = 2;
    of[static_cast<unsigned char>(delimiter)] = 1;
  }
  std::uint8_t operator()(char c) const noexcept { return of[static_cast<unsigned char>(c)]; }
};

// Reads [p, end) from every state at once. Entry states whose reads reach the same state at
// the same byte go on together, so a stretch is mostly read once, and a quoted field's state
// waits at its next quote.
inline void ReadStretch(const char* p, const char* const end, char delimiter,
                        StretchRead (&out)[kSplitStates]) {
  const ByteClasses cls(delimiter);
  struct Group {
    std::uint8_t members = 0;  // entry states, one bit each
    std::uint8_t pending = 0;  // members whose first round is still to come
    std::size_t rounds = 0;
  };
  Group groups[kSplitStates];  // by current state
  std::size_t base[kSplitStates] = {};  // a member's rounds: base + its group's
  const char* first[kSplitStates] = {};
  for (int s = 0; s < kSplitStates; ++s) groups[s].members = groups[s].pending = std::uint8_t(1u << s);
  auto round = [&](Group& g, const char* at) {
    ++g.rounds;
    for (int m = 0; g.pending != 0; ++m) {
      if (g.pending & (1u << m)) {
        first[m] = at;
        g.pending = std::uint8_t(g.pending & ~(1u << m));
      }
    }
  };
  auto join = [&](Group (&into)[kSplitStates], int state, const Group& g) {
    Group& h = into[state];
    if (h.members == 0) {
      h = g;
      return;
    }
    for (int m = 0; m < kSplitStates; ++m) {
      if (g.members & (1u << m)) base[m] += g.rounds - h.rounds;  // wraps back: unsigned
    }
    h.members = std::uint8_t(h.members | g.members);
    h.pending = std::uint8_t(h.pending | g.pending);
  };
  auto stepAll = [&](const char* at) {
    const std::uint8_t c = cls(*at);
    Group next[kSplitStates];
    for (int s = 0; s < kSplitStates; ++s) {
      if (groups[s].members == 0) continue;
      Group g = groups[s];
      const std::uint8_t step = kSplitStep[s][c];
      if (step & kRound) round(g, at);
      join(next, step & 7, g);
    }
    for (int s = 0; s < kSplitStates; ++s) groups[s] = next[s];
  };
  while (p < end) {
    int outside = -1;  // the one state outside a quoted field, if only one
    int count = 0;
    for (int s = 0; s < kSplitStates; ++s) {
      if (s != kQuotedField && groups[s].members != 0) {
        outside = s;
        ++count;
      }
    }
    if (count > 1) {
      // Different states, until a byte brings them together; after one blank every state
      // stays as it is through further blanks.
      const bool blank = IsBlankByte(*p);
      stepAll(p++);
      if (blank) p = FindFilled(p, end);
      continue;
    }
    const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    const char* const quote = q == nullptr ? end : static_cast<const char*>(q);
    if (count == 1) {
      // Up to the next quote nothing changes for a quoted field's state; the other one is
      // read alone.
      Group g = groups[outside];
      groups[outside] = Group();
      std::uint8_t state = static_cast<std::uint8_t>(outside);
      for (; p < quote && g.pending != 0; ++p) {
        const std::uint8_t step = kSplitStep[state][cls(*p)];
        if (step & kRound) round(g, p);
        state = step & 7;
      }
      if (p < quote && FindBlank(p, quote) == quote) {
        // Delimiters and other bytes alone: a round begins at every delimiter but the first
        // byte's, which the table takes.
        const std::uint8_t step = kSplitStep[state][cls(*p)];
        g.rounds += (step & kRound) ? 1 : 0;
        g.rounds += CountByte(p + 1, quote, delimiter);
        state = quote[-1] == delimiter ? kAfterDelimiter : kUnquotedField;
        p = quote;
      }
      std::size_t rounds = g.rounds;
      for (; p < quote; ++p) {
        const std::uint8_t step = kSplitStep[state][cls(*p)];
        rounds += step >> 3;
        state = step & 7;
      }
      g.rounds = rounds;
      groups[state] = g;
    } else {
      p = quote;
    }
    if (p < end) stepAll(p++);
  }
  for (int s = 0; s < kSplitStates; ++s) {
    for (int m = 0; m < kSplitStates; ++m) {
      if (groups[s].members & (1u << m)) {
        out[m] = {static_cast<std::uint8_t>(s), base[m] + groups[s].rounds, first[m]};
      }
    }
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
