// The lines of a text, walked where they lie: no list of them is made. A line ends at CR, LF
// or CR LF, and a break at the very end starts no further line. A large text is cut into
// parts of bytes; a line belongs to the part it starts in, even when it ends beyond it, so
// each part's lines can be counted, and later placed, apart from the others'.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "work/parallel.h"
#include "text/scan.h"
#include "work/work.h"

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

// Calls onLine(line) for every line of [begin, end) that starts in [from, to), in order.
template <class OnLine>
void ForEachLineStartingIn(const char* begin, const char* end, const char* from, const char* to,
                           OnLine&& onLine) {
  for (const char* p = FirstLineStart(begin, end, from, to); p < to;) {
    const char* brk = FindLineBreak(p, end);
    onLine(std::string_view(p, static_cast<std::size_t>(brk - p)));
    p = brk == end ? end : AfterBreak(brk, end);
  }
}

// Hands out a known number of lines one after another, from a line start on. The last of them
// ends right before the break in front of `next` (the start of the line after them, or the
// text's end), so it is not read to find its end: a line that spans many parts is read once
// by the part that counted it and once by the work done on it, not a third time.
class LineCursor {
 public:
  LineCursor() = default;
  LineCursor(const char* start, const char* next, std::size_t lines) noexcept
      : p_(start), next_(next), left_(lines) {}

  // The next line; call only while lines are left.
  std::string_view Next() noexcept {
    const char* stop = next_;
    if (--left_ == 0) {
      if (stop > p_ && stop[-1] == '\n') --stop;
      if (stop > p_ && stop[-1] == '\r') --stop;
    } else {
      stop = FindLineBreak(p_, next_);
    }
    const std::string_view line(p_, static_cast<std::size_t>(stop - p_));
    p_ = left_ == 0 ? next_ : AfterBreak(stop, next_);
    return line;
  }

 private:
  const char* p_ = nullptr;
  const char* next_ = nullptr;
  std::size_t left_ = 0;
};

// One part's cursor, alone in its cache line: the threads of neighbouring parts move theirs
// all the time.
struct alignas(64) PartLines {
  LineCursor cursor;
};

// A line that runs on past the end of the part it starts in. Its fields are not all found and
// placed by that part: each part it spans takes the fields that begin in its own bytes, so
// that one line of a gigabyte is worked on by every thread, as many short lines are.
struct LongLine {
  const char* begin = nullptr;  // its text, without the break
  const char* end = nullptr;
  std::size_t firstPart = 0;    // the part it starts in ...
  std::size_t lastPart = 0;     // ... and the one that holds its last byte
  std::size_t firstPiece = 0;   // its first piece in LongLines::pieces
  bool blank = false;           // no byte above 32 (known once the pieces are read)
};

// The bytes of a long line inside one part.
struct LinePiece {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* firstFilled = nullptr;  // its first and last byte above 32; null: none
  const char* lastFilled = nullptr;
};

struct LongLines {
  std::vector<LongLine> lines;
  std::vector<LinePiece> pieces;     // each line's pieces in order, one per part it spans
  std::vector<std::size_t> openAt;   // per part: 1 + the long line that runs into it, or 0
  std::vector<std::size_t> startAt;  // per part: 1 + the long line that starts in it, or 0

  [[nodiscard]] const LongLine* RunningInto(std::size_t part) const noexcept {
    return openAt[part] == 0 ? nullptr : &lines[openAt[part] - 1];
  }
  [[nodiscard]] const LongLine* StartingIn(std::size_t part) const noexcept {
    return startAt[part] == 0 ? nullptr : &lines[startAt[part] - 1];
  }
  [[nodiscard]] std::size_t PieceIn(const LongLine& line, std::size_t part) const noexcept {
    return line.firstPiece + (part - line.firstPart);
  }
  // The piece of `line` that holds `pos` (its end counting as its last piece's), searched on
  // from the piece `from`.
  [[nodiscard]] std::size_t PieceOf(const LongLine& line, const char* pos,
                                    std::size_t from) const noexcept {
    const std::size_t last = PieceIn(line, line.lastPart);
    while (from < last && pieces[from].end <= pos) ++from;
    return from;
  }
  // The first byte above 32 of the line at or after `pos`, or the line's end. The pieces
  // between are not read again: each was read once by its own part.
  [[nodiscard]] const char* NextFilled(const LongLine& line, const char* pos,
                                       std::size_t from) const noexcept {
    std::size_t i = PieceOf(line, pos, from);
    const char* const found = FindFilled(pos, pieces[i].end);
    if (found < pieces[i].end) return found;
    for (const std::size_t last = PieceIn(line, line.lastPart); i++ < last;) {
      if (pieces[i].firstFilled != nullptr) return pieces[i].firstFilled;
    }
    return line.end;
  }
  // The last byte above 32 of the line before `pos`, or null.
  [[nodiscard]] const char* PrevFilled(const LongLine& line, const char* pos,
                                       std::size_t from) const noexcept {
    if (pos <= line.begin) return nullptr;
    std::size_t i = PieceOf(line, pos - 1, from);
    if (const char* found = FindLastFilled(pieces[i].begin, pos)) return found;
    while (i-- > line.firstPiece) {
      if (pieces[i].lastFilled != nullptr) return pieces[i].lastFilled;
    }
    return nullptr;
  }
  // `field` (inside the line) without its leading and trailing bytes of 0 to 32.
  [[nodiscard]] std::string_view Trimmed(const LongLine& line, std::string_view field,
                                         std::size_t from) const noexcept {
    const char* const b = NextFilled(line, field.data(), from);
    const char* const e = field.data() + field.size();
    if (b >= e) return {};
    const char* const last = PrevFilled(line, e, PieceOf(line, b, from));
    return {b, static_cast<std::size_t>(last + 1 - b)};
  }
};

// The lines of a text counted part by part in one parallel read of its bytes, with a tally of
// what the lines hold. A Tally is a value type with Add(counted), taking each line's count
// (see detail::ScanBreaks: of the separator, or kFilled: 0 for a blank line).
template <class Tally>
struct LineCount {
  std::vector<std::size_t> lines;    // per part: the lines that start in it
  std::vector<Tally> tallies;        // per part: of the lines that start in it
  std::vector<PartLines> cursors;    // per part: hands out its lines
  bool nul = false;                  // a NUL anywhere in the text
  LongLines longLines;               // the lines that run across the end of their part
};

namespace detail {

// What a part learns of its own bytes.
template <class Tally>
struct PartBreaks {
  std::size_t breaks = 0;               // the line breaks that end in the part
  std::size_t head = 0;                 // counted bytes before the first of them (all: none)
  std::size_t tail = 0;                 // counted bytes after the last of them
  const char* firstBreakEnd = nullptr;  // right after the first of them
  const char* lastBreakEnd = nullptr;   // right after the last of them
  bool endsWithBreak = false;           // one ends at the part's last byte
  bool nul = false;
  Tally inner;                          // the lines between two of its breaks
};

// The lines whose text runs past the end of the part they start in, and their pieces.
// `first[p]` is the first line start of part p (or its end), `after[p]` the first line start
// of a later part (or the text's end).
template <class Tally>
void FindLongLines(LongLines& out, const std::vector<PartBreaks<Tally>>& parts,
                   const std::vector<const char*>& first, const std::vector<const char*>& after,
                   const std::vector<std::size_t>& lines, const char* begin, const char* end) {
  const std::size_t count = parts.size();
  const auto size = static_cast<std::size_t>(end - begin);
  out.openAt.assign(count, 0);
  out.startAt.assign(count, 0);
  for (std::size_t part = 0; part < count; ++part) {
    if (lines[part] == 0) continue;
    const char* const to = begin + PartBegin(size, count, part + 1);
    const PartBreaks<Tally>& c = parts[part];
    // The last line that starts in the part, when no break ends it there.
    const char* const start = c.breaks == 0 ? first[part] : c.lastBreakEnd;
    if (start >= to) continue;
    const char* stop = after[part];
    if (stop > start && stop[-1] == '\n') --stop;
    if (stop > start && stop[-1] == '\r') --stop;
    if (stop <= to) continue;
    LongLine line;
    line.begin = start;
    line.end = stop;
    line.firstPart = part;
    line.lastPart = part;
    const auto last = static_cast<std::size_t>(stop - 1 - begin);
    while (PartBegin(size, count, line.lastPart + 1) <= last) ++line.lastPart;
    line.firstPiece = out.pieces.size();
    for (std::size_t q = part; q <= line.lastPart; ++q) {
      LinePiece piece;
      piece.begin = std::max(start, begin + PartBegin(size, count, q));
      piece.end = std::min(stop, begin + PartBegin(size, count, q + 1));
      out.pieces.push_back(piece);
      if (q > part) out.openAt[q] = out.lines.size() + 1;
    }
    out.startAt[part] = out.lines.size() + 1;
    out.lines.push_back(line);
  }
}

}  // namespace detail

// The bytes a part counts between two reports of its progress (a whole number of the scan's
// 64-byte blocks).
inline constexpr std::size_t kCountPiece = std::size_t{4} << 20;

// Each part reads its own bytes once; the lines that run across parts are then put together
// from the parts' ends, in order, on the calling thread. Told to the work's control as bytes
// counted, in the stage its caller has begun.
template <bool kFilled, class Tally>
LineCount<Tally> CountLines(Work work, const ParallelPlan& plan, const char* begin,
                            const char* end, char byte) {
  const auto size = static_cast<std::size_t>(end - begin);
  std::vector<detail::PartBreaks<Tally>> parts(plan.parts);
  work.Run(plan, [&](std::size_t part) {
    const char* const from = begin + PartBegin(size, plan.parts, part);
    const char* const to = begin + PartBegin(size, plan.parts, part + 1);
    // Counted in locals and stored once: the parts' results lie side by side, and storing into
    // them at every line would make the threads fight over their cache lines.
    detail::PartBreaks<Tally> c;
    const char* lastBreakEnd = nullptr;
    // A piece at a time, told as it goes and with a check for a cancel; the counted bytes of a
    // line that runs across pieces are carried over to its break.
    PartProgress progress(work.control, kCountPiece);
    detail::BreakScan scan;
    for (const char* piece = from; piece < to;) {
      const char* const pieceEnd =
          to - piece > static_cast<std::ptrdiff_t>(kCountPiece) ? piece + kCountPiece : to;
      std::size_t carried = scan.tail;
      const detail::BreakScan s = detail::ScanBreaks<kFilled>(
          piece, pieceEnd, end, byte, [&](std::size_t counted, const char* after) {
            counted += std::exchange(carried, 0);
            if (c.breaks++ == 0) {
              c.head = counted;
              c.firstBreakEnd = after;
            } else {
              c.inner.Add(counted);
            }
            lastBreakEnd = after;
          });
      scan.tail = carried + s.tail;
      scan.nul = scan.nul || s.nul;
      progress.Add(static_cast<std::uint64_t>(pieceEnd - piece));
      piece = pieceEnd;
    }
    if (c.breaks == 0) c.head = scan.tail;
    c.tail = scan.tail;
    c.endsWithBreak = lastBreakEnd == to && from < to;
    c.lastBreakEnd = lastBreakEnd;
    c.nul = scan.nul;
    parts[part] = std::move(c);
  });

  LineCount<Tally> count;
  count.lines.resize(plan.parts);
  count.tallies.resize(plan.parts);
  std::vector<const char*> first(plan.parts);
  std::size_t open = 0;       // counted bytes of the line that runs on into the next part
  std::size_t openPart = 0;   // the part it starts in
  for (std::size_t part = 0; part < plan.parts; ++part) {
    detail::PartBreaks<Tally>& c = parts[part];
    const char* const from = begin + PartBegin(size, plan.parts, part);
    const char* const to = begin + PartBegin(size, plan.parts, part + 1);
    const bool fromStarts = from < to && (part == 0 || parts[part - 1].endsWithBreak);
    // A break starts a line right after it, in this part unless it ends at the part's end.
    count.lines[part] = (fromStarts ? 1 : 0) + c.breaks - (c.endsWithBreak ? 1 : 0);
    first[part] = fromStarts ? from : c.breaks > 0 && c.firstBreakEnd < to ? c.firstBreakEnd : to;
    count.tallies[part] = std::move(c.inner);
    count.nul = count.nul || c.nul;
    if (c.breaks == 0) {
      open += c.head;
      continue;
    }
    count.tallies[openPart].Add(open + c.head);  // the line open before the first break
    open = c.tail;
    openPart = c.endsWithBreak ? part + 1 : part;
  }
  if (size > 0 && !parts.back().endsWithBreak) count.tallies[openPart].Add(open);
  // A part's lines run up to the first line of a later part, or to the end.
  count.cursors.resize(plan.parts);
  std::vector<const char*> after(plan.parts);  // the first line start after the part's lines
  const char* next = end;
  for (std::size_t part = plan.parts; part-- > 0;) {
    count.cursors[part].cursor = LineCursor(first[part], next, count.lines[part]);
    after[part] = next;
    if (count.lines[part] > 0) next = first[part];
  }
  detail::FindLongLines(count.longLines, parts, first, after, count.lines, begin, end);
  return count;
}

// The lines of a text as one load counted them, handed to a second load of the same text, which
// then need not count them again: the parts, their lines and where those begin, a NUL anywhere,
// and the most times one byte (the first load's delimiter) occurs on a line. The lines are whole:
// each is taken by the part it starts in, none across parts.
struct CountedLines {
  ParallelPlan plan;
  std::vector<std::size_t> lines;  // per part: the lines that start in it
  std::vector<PartLines> cursors;  // per part: at its first line
  bool nul = false;
  std::size_t mostOnALine = 0;
};

// Reads the pieces of every long line, each part its own, and tells onPiece(line, piece) of
// each once its bytes above 32 are known; the lines' blankness is known afterwards. Told to
// the work's control as nothing: the read is short beside the passes around it.
template <class OnPiece>
void ReadLongLines(Work work, const ParallelPlan& plan, LongLines& longLines,
                   OnPiece&& onPiece) {
  if (longLines.lines.empty()) return;
  work.Run(plan, [&](std::size_t part) {
    for (const std::size_t at : {longLines.openAt[part], longLines.startAt[part]}) {
      if (at == 0) continue;
      const LongLine& line = longLines.lines[at - 1];
      const std::size_t index = longLines.PieceIn(line, part);
      LinePiece& piece = longLines.pieces[index];
      const char* const filled = FindFilled(piece.begin, piece.end);
      if (filled < piece.end) {
        piece.firstFilled = filled;
        piece.lastFilled = FindLastFilled(filled, piece.end);
      }
      onPiece(line, index);
    }
  });
  for (LongLine& line : longLines.lines) {
    line.blank = true;
    for (std::size_t i = line.firstPiece; i <= longLines.PieceIn(line, line.lastPart); ++i) {
      line.blank = line.blank && longLines.pieces[i].firstFilled == nullptr;
    }
  }
}

}  // namespace grid
