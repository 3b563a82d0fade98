// The lines of a text, walked where they lie: no list of them is made. A line ends at CR, LF
// or CR LF, and a break at the very end starts no further line. A large text is cut into
// parts of bytes; a line belongs to the part it starts in, even when it ends beyond it, so
// each part's lines can be counted, and later placed, apart from the others'.
#pragma once

#include <cstddef>
#include <string_view>

#include "grid/scan.h"

namespace grid {

// The position after the line break at `brk`, a CR LF counting as one break.
inline const char* AfterBreak(const char* brk, const char* end) noexcept {
  const char* p = brk + 1;
  if (*brk == '\r' && p < end && *p == '\n') ++p;
  return p;
}

// The first line start in [from, to) of the text [begin, end), or `to` when no line starts
// there. A position starts a line when it is the text's first, or follows an LF, or follows a
// CR that is not the first half of a CR LF; the very end starts none.
inline const char* FirstLineStart(const char* begin, const char* end, const char* from,
                                  const char* to) noexcept {
  if (from >= to) return to;
  if (from == begin) return from;
  const char before = from[-1];
  if (before == '\n' || (before == '\r' && *from != '\n')) return from;
  // Inside a line that starts earlier (or between the halves of a CR LF): on from its end.
  const char* brk = FindLineBreak(from, to);
  if (brk == to) return to;
  const char* start = AfterBreak(brk, end);
  return start < to ? start : to;
}

// The bytes of the lines that start in [from, to): from the first of them to the start of the
// first line after them, or to the text's end. Empty when no line starts there.
struct LineRun {
  const char* begin;
  const char* end;
};
inline LineRun LinesStartingIn(const char* begin, const char* end, const char* from,
                               const char* to) noexcept {
  const char* first = FirstLineStart(begin, end, from, to);
  if (first == to) return {to, to};
  return {first, FirstLineStart(begin, end, to, end)};
}

// Hands out the lines of a text one after another, from a line start on.
class LineCursor {
 public:
  LineCursor() = default;
  LineCursor(const char* start, const char* end) noexcept : p_(start), end_(end) {}

  // The next line; call only while lines are left, that is, while the position is before the
  // end.
  std::string_view Next() noexcept {
    const char* brk = FindLineBreak(p_, end_);
    const std::string_view line(p_, static_cast<std::size_t>(brk - p_));
    p_ = brk == end_ ? end_ : AfterBreak(brk, end_);
    return line;
  }
  // The start of the next line, or the text's end.
  [[nodiscard]] const char* Position() const noexcept { return p_; }

 private:
  const char* p_ = nullptr;
  const char* end_ = nullptr;
};

// One part's cursor, alone in its cache line: the threads of neighbouring parts move theirs
// all the time.
struct alignas(64) PartLines {
  LineCursor cursor;
};

// Calls onLine(line) for every line of [begin, end) that starts in [from, to), in order.
template <class OnLine>
void ForEachLineStartingIn(const char* begin, const char* end, const char* from, const char* to,
                           OnLine&& onLine) {
  LineCursor lines(FirstLineStart(begin, end, from, to), end);
  while (lines.Position() < to) onLine(lines.Next());
}

}  // namespace grid
