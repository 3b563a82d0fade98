#include "compare/compare.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <cstring>
#include <span>
#include <utility>

#include "base/errors.h"
#include "builtinload/builtinload.h"
#include "files/fileaccess.h"
#include "builtinload/delimited.h"
#include "builtinload/linenotes.h"
#include "text/scan.h"
#include "work/stages.h"
#include "text/stringlist.h"
#include "work/work.h"
#include "ownload/ownload.h"

namespace compare {
namespace {

bool SameText(std::string_view a, std::string_view b) noexcept {
  // Both grids point into the same bytes: a field both loads took alike is the same span.
  // An empty text may have no bytes at all to point to.
  return a.size() == b.size() &&
         (a.empty() || a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// A place in the built-in load's lists of dropped lines: the line there (kNoLine past the
// last), its list and its index in it, and the dropped lines before it.
constexpr std::size_t kNoLine = SIZE_MAX;
struct DropCursor {
  std::size_t line = kNoLine;
  std::size_t part = 0;
  std::size_t index = 0;
  std::size_t before = 0;
};

// What one part of the bytes finds among its lines; alone in its cache lines, since the
// threads of neighbouring parts write theirs all the time.
struct alignas(64) PartFindings {
  std::vector<Line> differing;
  std::vector<Reasons> reasons;
  std::size_t same = 0;
  std::array<std::size_t, kReasonCount> perReason{};
  DropCursor dropAt;           // the part's next dropped line
  std::size_t builtinRow = 0;  // the built-in row of its next line that is not dropped
  std::size_t asideSeen = 0;  // the texts the part's writer put aside, looked at so far
};

using Later = grid::CellStore::Staging::Later;

// The parts' lists, handed over as they are.
template <class T>
std::vector<std::vector<T>> Lists(std::vector<PartFindings>& parts, std::vector<T> PartFindings::*member) {
  std::vector<std::vector<T>> lists;
  lists.reserve(parts.size());
  for (PartFindings& p : parts) lists.push_back(std::move(p.*member));
  return lists;
}

}  // namespace

namespace {

template <class T>
std::vector<std::vector<T>> OnePart(std::vector<T> list) {
  std::vector<std::vector<T>> parts;
  parts.push_back(std::move(list));
  return parts;
}

}  // namespace

LineIndex::LineIndex(std::vector<Line> differing, std::vector<Reasons> reasons,
                     std::vector<Line> dropped)
    : LineIndex(OnePart(std::move(differing)), OnePart(std::move(reasons)),
                OnePart(std::move(dropped))) {}

LineIndex::LineIndex(std::vector<std::vector<Line>> differing,
                     std::vector<std::vector<Reasons>> reasons,
                     std::vector<std::vector<Line>> dropped)
    : differing_(std::move(differing)), reasons_(std::move(reasons)), dropped_(std::move(dropped)) {}

std::optional<Line> LineIndex::NextDiffering(Line line) const noexcept {
  const std::size_t k = differing_.UpperBound(line);
  if (k == differing_.size()) return std::nullopt;
  return differing_[k];
}

std::optional<Line> LineIndex::PreviousDiffering(Line line) const noexcept {
  const std::size_t k = differing_.LowerBound(line);
  if (k == 0) return std::nullopt;
  return differing_[k - 1];
}

std::optional<Line> LineIndex::FirstDifferingFrom(Line line) const noexcept {
  const std::size_t k = differing_.LowerBound(line);
  if (k == differing_.size()) return std::nullopt;
  return differing_[k];
}

bool LineIndex::IsDropped(Line line) const noexcept {
  const std::size_t k = dropped_.LowerBound(line);
  return k < dropped_.size() && dropped_[k] == line;
}

Reasons LineIndex::ReasonsOf(Line line) const noexcept {
  if (IsDropped(line)) return Bit(Reason::Blank);
  const std::size_t k = differing_.LowerBound(line);
  if (k == differing_.size() || differing_[k] != line) return 0;
  return reasons_[k];
}

std::optional<int> LineIndex::BuiltinRow(Line line) const noexcept {
  const std::size_t k = dropped_.LowerBound(line);
  if (k < dropped_.size() && dropped_[k] == line) return std::nullopt;
  return static_cast<int>(line - static_cast<Line>(k));
}

namespace {

// The reasons of a differing line from what the built-in load's split met on it: the tests
// of reasons.h, taken as the split went (LineReasons makes them on a line alone).
Reasons ReasonsOfNotes(std::uint8_t notes) noexcept {
  Reasons reasons = 0;
  if (notes & grid::detail::kNoteQuoted) reasons |= Bit(Reason::Quotes);
  if (notes & grid::detail::kNoteBlankSplit) reasons |= Bit(Reason::Blanks);
  if (notes & grid::detail::kNoteNulSplit) reasons |= Bit(Reason::Nul);
  if (notes & grid::detail::kNoteMoreText) reasons |= Bit(Reason::MoreFields);
  return reasons;
}

// SameRow over the first `cols` columns only.
bool SameCells(const grid::CellGrid& own, int ownRow, const grid::CellGrid& builtin,
               int builtinRow, int cols) noexcept {
  for (int col = 0; col < cols; ++col) {
    if (!SameText(own.Cells(col, ownRow), builtin.Cells(col, builtinRow))) return false;
  }
  return true;
}

// The grids start as the window's does: 8 by 10, every cell empty.
void RequireStartGrid(const grid::CellGrid& g) {
  bool start = g.ColCount() == kStartCols && g.RowCount() == kStartRows;
  for (int r = 0; start && r < kStartRows; ++r) {
    for (int c = 0; start && c < kStartCols; ++c) start = g.Cells(c, r).empty();
  }
  if (!start) throw std::invalid_argument("compare: the grids must start 8 by 10 and empty");
}

}  // namespace

bool SameRow(const grid::CellGrid& own, int ownRow, const grid::CellGrid& builtin,
             int builtinRow) noexcept {
  return SameCells(own, ownRow, builtin, builtinRow, std::max(own.ColCount(), builtin.ColCount()));
}

namespace {

// Compares each row the own load places with the built-in reading of its line, and notes the
// lines that read differently, part by part. The built-in load has run: its grid and its notes
// of every line are complete, and are only read.
class Walk final : public prx472::RowWatch {
 public:
  Walk(const grid::CellGrid& builtin, const grid::LineNotes& notes)
      : builtinText_(builtin.WordReader()),
        builtinRows_{builtin.RowWords(0).data(), builtin.RowWords(0).size()},
        notes_(notes) {}

  void Counted(const grid::ParallelPlan& plan, std::span<const std::size_t> lines) override {
    found.resize(plan.parts);
    std::size_t first = 0;
    for (std::size_t part = 0; part < plan.parts; ++part) {
      PartFindings& f = found[part];
      f.dropAt = DroppedFrom(first);
      f.builtinRow = first - f.dropAt.before;
      // Room for the most there can be, so that the lists never grow by copying; only what
      // is written of it takes memory.
      f.differing.reserve(lines[part]);
      f.reasons.reserve(lines[part]);
      first += lines[part];
    }
  }

  void Filled(std::size_t part, std::size_t begin, std::size_t end,
              const grid::CellGrid::Batch::RowWriter& cells) override {
    PartFindings& f = found[part];
    // The texts of these rows put aside (too long for a span), whose words are not there yet.
    const std::span<const Later> aside = cells.PutAside().subspan(f.asideSeen);
    f.asideSeen += aside.size();
    std::size_t nextAside = 0;
    // Kept at hand for the rows' loop, which is the comparison's inner loop.
    const Rows own{cells.RowWords(0).data(), cells.RowWords(0).size()};
    const grid::CellStore::Staging::SpanReader ownText = cells.WordTexts();
    const Rows builtin = builtinRows_;
    const grid::CellStore::Reader builtinText = builtinText_;
    // Mostly both grids keep the bytes at the same place, and a field both loads took alike
    // is the same word.
    const bool spansAlike = ownText.KeptAlikeBy(builtinText);
    DropCursor dropAt = f.dropAt;
    std::size_t builtinRow = f.builtinRow;
    std::size_t same = 0;
    for (std::size_t row = begin; row < end; ++row) {
      if (row == dropAt.line) {
        dropAt = NextDropped(dropAt);
        continue;
      }
      const grid::CellStore::Cell* const ownWords = own.words + row * own.cols;
      const grid::CellStore::Cell* const builtinWords = builtin.words + builtinRow * builtin.cols;
      bool alike = false;
      if (nextAside < aside.size() && aside[nextAside].index < (row + 1) * own.cols) {
        const std::size_t first = nextAside;
        while (nextAside < aside.size() && aside[nextAside].index < (row + 1) * own.cols) ++nextAside;
        alike = SameWithAside({ownWords, own.cols}, ownText, aside.subspan(first, nextAside - first),
                              {builtinWords, builtin.cols}, builtinText);
      } else if (spansAlike) {
        alike = SameWords<true>({ownWords, own.cols}, ownText, {builtinWords, builtin.cols}, builtinText);
      } else {
        alike = SameWords<false>({ownWords, own.cols}, ownText, {builtinWords, builtin.cols}, builtinText);
      }
      if (alike) {
        ++same;
      } else {
        const Reasons reasons = ReasonsOfNotes(notes_.rowNotes[builtinRow]);
        f.differing.push_back(static_cast<Line>(row));
        f.reasons.push_back(reasons);
        for (std::size_t r = 0; r < kReasonCount; ++r) f.perReason[r] += (reasons >> r) & 1u;
      }
      ++builtinRow;
    }
    f.dropAt = dropAt;
    f.builtinRow = builtinRow;
    f.same += same;
  }

  std::vector<PartFindings> found;

 private:
  // The first dropped line at or after `line`: its place in the built-in load's lists.
  [[nodiscard]] DropCursor DroppedFrom(std::size_t line) const noexcept {
    DropCursor at;
    const std::vector<std::vector<Line>>& dropped = notes_.dropped;
    for (at.part = 0; at.part < dropped.size(); ++at.part) {
      const std::vector<Line>& list = dropped[at.part];
      if (list.empty() || list.back() < line) {
        at.before += list.size();
        continue;
      }
      at.index = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), line) - list.begin());
      at.before += at.index;
      at.line = list[at.index];
      return at;
    }
    return at;
  }
  [[nodiscard]] DropCursor NextDropped(DropCursor at) const noexcept {
    const std::vector<std::vector<Line>>& dropped = notes_.dropped;
    ++at.before;
    ++at.index;
    while (at.part < dropped.size() && at.index >= dropped[at.part].size()) {
      ++at.part;
      at.index = 0;
    }
    at.line = at.part < dropped.size() ? dropped[at.part][at.index] : kNoLine;
    return at;
  }

  // A table of words: its first row's words and their count a row.
  struct Rows {
    const grid::CellStore::Cell* words;
    std::size_t cols;
  };

  // The own row as its writer holds it against the line's built-in row, word by word: the texts
  // of both grids' first columns alike, and every other cell of either empty. Both grids point
  // into the same bytes, so a field that both loads took alike is the same span.
  // With kSpansAlike, equal words hold the same text.
  template <bool kSpansAlike>
  static bool SameWords(std::span<const grid::CellStore::Cell> ownWords,
                        const grid::CellStore::Staging::SpanReader& ownText,
                        std::span<const grid::CellStore::Cell> builtinWords,
                        const grid::CellStore::Reader& builtinText) noexcept {
    const std::size_t common = std::min(ownWords.size(), builtinWords.size());
    if constexpr (kSpansAlike) {
      // Equal words, and every other cell of either empty (an empty cell is the word 0): the
      // same at once, with no text looked at. Otherwise the texts tell.
      grid::CellStore::Cell differ = 0;
      for (std::size_t col = 0; col < common; ++col) differ |= ownWords[col] ^ builtinWords[col];
      for (std::size_t col = common; col < ownWords.size(); ++col) differ |= ownWords[col];
      for (std::size_t col = common; col < builtinWords.size(); ++col) differ |= builtinWords[col];
      if (differ == 0) return true;
    }
    for (std::size_t col = 0; col < common; ++col) {
      const grid::CellStore::Cell a = ownWords[col];
      const grid::CellStore::Cell b = builtinWords[col];
      if ((a | b) != 0 && !SameText(ownText(a), builtinText(b))) return false;
    }
    for (std::size_t col = common; col < ownWords.size(); ++col) {
      if (ownWords[col] != 0) return false;
    }
    for (std::size_t col = common; col < builtinWords.size(); ++col) {
      if (!builtinText(builtinWords[col]).empty()) return false;
    }
    return true;
  }

  // The same for a row some of whose texts were put aside: `aside`, in column order.
  static bool SameWithAside(std::span<const grid::CellStore::Cell> ownWords,
                            const grid::CellStore::Staging::SpanReader& ownText,
                            std::span<const Later> aside,
                            std::span<const grid::CellStore::Cell> builtinWords,
                            const grid::CellStore::Reader& builtinText) noexcept {
    const std::size_t rowStart = aside.front().index - aside.front().index % ownWords.size();
    std::size_t next = 0;
    for (std::size_t col = 0; col < std::max(ownWords.size(), builtinWords.size()); ++col) {
      std::string_view a;
      if (next < aside.size() && aside[next].index == rowStart + col) {
        a = grid::CutAtNul(aside[next++].text);
      } else if (col < ownWords.size()) {
        a = ownText(ownWords[col]);
      }
      const std::string_view b =
          col < builtinWords.size() ? builtinText(builtinWords[col]) : std::string_view();
      if (!SameText(a, b)) return false;
    }
    return true;
  }

  const grid::CellStore::Reader builtinText_;
  const Rows builtinRows_;
  const grid::LineNotes& notes_;
};

// The comparison, told as `stages`. The text is the first `textSize` bytes of `bytes`.
Result Compare(const std::shared_ptr<grid::ByteBuffer>& bytes, std::size_t textSize,
               grid::CellGrid& own, grid::CellGrid& builtin, grid::Work work,
               const grid::CompareStages& stages) {
  RequireStartGrid(own);
  RequireStartGrid(builtin);
  // The own load only reads the bytes and the built-in one leaves them as they are, so both
  // grids may point into them. The buffer holds as many bytes again for the built-in load's
  // unquoted texts: only the room they take is ever touched. A file is read with that room
  // from the start; other bytes grow to it here, which may copy them.
  if (bytes->size() < 2 * textSize) bytes->Resize(2 * textSize);
  // The built-in load first, noting what its split met on each line; then the own load, which
  // compares each row with the built-in one as it places it, while its fresh cells are at hand:
  // the built-in grid, the smaller of the two (the own load's has seven columns at least), is
  // the one read back.
  grid::LineNotes notes;
  grid::LoadFromCSVBytes(builtin, bytes, textSize, ',', true, work, stages.builtin, &notes);
  Walk walk(builtin, notes);
  prx472::LoadBytesToStringGrid(own, bytes, textSize, work, stages.own, &walk, &notes.counted);
  Result result;
  result.counts.lines = notes.LineCount();
  // No line left for the built-in load: its grid kept its start, and every line is dropped.
  result.builtinCols = static_cast<int>(notes.cols);
  for (const PartFindings& f : walk.found) {
    result.counts.same += f.same;
    result.counts.differ += f.differing.size();
    for (std::size_t r = 0; r < kReasonCount; ++r) result.counts.reasons[r] += f.perReason[r];
  }
  for (const std::vector<Line>& d : notes.dropped) result.counts.dropped += d.size();
  result.counts.reasons[static_cast<std::size_t>(Reason::Blank)] = result.counts.dropped;
  result.index = LineIndex(Lists(walk.found, &PartFindings::differing),
                           Lists(walk.found, &PartFindings::reasons), std::move(notes.dropped));
  return result;
}

}  // namespace

Result CompareLoads(const std::shared_ptr<grid::ByteBuffer>& bytes, grid::CellGrid& own,
                    grid::CellGrid& builtin, grid::Work work) {
  return Compare(bytes, bytes->size(), own, builtin, work, grid::kCompareStages);
}

Result CompareFile(const std::string& fileName, grid::CellGrid& own, grid::CellGrid& builtin,
                   grid::Work work) {
  grid::BeginStage(work.control, grid::kCompareFileStages.read, grid::kUnitsToCome);
  std::optional<grid::ByteBuffer> read = grid::ReadWholeFileWithRoom(fileName, work);
  if (!read) throw grid::EFOpenError::ForFile(fileName);
  const std::size_t textSize = read->size() / 2;
  return Compare(std::make_shared<grid::ByteBuffer>(std::move(*read)), textSize, own, builtin,
                 work, grid::kCompareFileStages.compare);
}

}  // namespace compare
