#include "compare/reasons.h"

#include <cstring>

namespace compare {
namespace {

bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string_view ReasonName(Reason reason) noexcept {
  switch (reason) {
    case Reason::Blank: return "blank";
    case Reason::Quotes: return "quotes";
    case Reason::Blanks: return "blanks";
    case Reason::Nul: return "nul";
    case Reason::MoreFields: return "more_fields";
  }
  return {};
}

std::string_view ReasonWords(Reason reason) noexcept {
  switch (reason) {
    case Reason::Blank:
      return "a blank line, which the built-in load drops";
    case Reason::Quotes:
      return "double quotes: the built-in load quotes, the own load keeps them and cuts at "
             "commas inside";
    case Reason::Blanks:
      return "blanks inside a field: the built-in load splits there";
    case Reason::Nul:
      return "a NUL byte: the built-in load splits there, the own load cuts the cell there";
    case Reason::MoreFields:
      return "more fields than the first line: the built-in load drops them";
  }
  return {};
}

// Walks the line by the built-in load's field rules and notes where they part from the own
// load's: a quoted field, a field begun after blanks with no delimiter before it, a field
// past the first line's count that holds text.
Reasons LineReasons(std::string_view line, std::size_t firstLineFields, char delimiter) noexcept {
  constexpr char kQuote = '"';
  Reasons reasons = 0;
  const char* const s = line.data();
  const std::size_t n = line.size();
  std::size_t pos = 0;
  std::size_t fields = 0;
  bool taken = false;
  // The blanks that followed the last field: what separates it from the next one when no
  // delimiter comes between.
  bool runSpace = false;
  bool runNul = false;
  while (pos < n) {
    bool delimited = false;
    if (taken && s[pos] == delimiter) {
      ++pos;
      delimited = true;
    }
    while (pos < n && IsBlank(s[pos])) ++pos;
    if (pos >= n) break;  // an empty last field: no text to drop, nothing split
    if (taken && !delimited) {
      if (runSpace) reasons |= Bit(Reason::Blanks);
      if (runNul) reasons |= Bit(Reason::Nul);
    }
    bool empty = false;
    if (s[pos] == kQuote) {
      reasons |= Bit(Reason::Quotes);
      const std::size_t start = ++pos;
      for (;;) {
        const void* q = std::memchr(s + pos, kQuote, n - pos);
        if (q == nullptr) {
          pos = n;
          empty = pos == start;
          break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(q) - s);
        if (at + 1 < n && s[at + 1] == kQuote) {
          pos = at + 2;
          continue;
        }
        empty = at == start;
        pos = at + 1;
        break;
      }
    } else {
      const std::size_t start = pos;
      while (pos < n && !IsBlank(s[pos]) && s[pos] != delimiter) ++pos;
      empty = pos == start;
    }
    if (fields >= firstLineFields && !empty) reasons |= Bit(Reason::MoreFields);
    ++fields;
    taken = true;
    runSpace = false;
    runNul = false;
    while (pos < n && IsBlank(s[pos])) {
      (s[pos] == '\0' ? runNul : runSpace) = true;
      ++pos;
    }
  }
  return reasons;
}

}  // namespace compare
