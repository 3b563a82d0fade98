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
#include "builtinload/linewatch.h"
#include "text/scan.h"
#include "work/stages.h"
#include "text/stringlist.h"
#include "work/work.h"
#include "ownload/ownload.h"

namespace compare {
namespace {

constexpr std::uint64_t kProgressLines = 8192;

bool SameText(std::string_view a, std::string_view b) noexcept {
  // Both grids point into the same bytes: a field both loads took alike is the same span.
  // An empty text may have no bytes at all to point to.
  return a.size() == b.size() &&
         (a.empty() || a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What one part of the bytes finds among its lines; alone in its cache lines, since the
// threads of neighbouring parts write theirs all the time.
struct alignas(64) PartFindings {
  std::vector<Line> differing;
  std::vector<Reasons> reasons;
  std::vector<Line> dropped;
  std::size_t same = 0;
  std::array<std::size_t, kReasonCount> perReason{};
  std::size_t nextLine = 0;  // the part's first line not yet looked at
};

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

// Compares each line the built-in load places with the own load's row of it, and notes the
// lines that read differently and the dropped ones, part by part.
class Walk final : public grid::LineWatch {
 public:
  explicit Walk(const grid::CellGrid& own) : own_(own) {}

  void Counted(const grid::ParallelPlan& plan, std::span<const std::size_t> lines,
               std::span<const std::size_t> blank, std::size_t cols) override {
    cols_ = cols;
    firstLine_.assign(plan.parts + 1, 0);
    found.resize(plan.parts);
    for (std::size_t part = 0; part < plan.parts; ++part) {
      firstLine_[part + 1] = firstLine_[part] + lines[part];
      PartFindings& f = found[part];
      f.nextLine = firstLine_[part];
      // Room for the most there can be, so that the lists never grow by copying; only what
      // is written of it takes memory.
      f.differing.reserve(lines[part] - blank[part]);
      f.reasons.reserve(lines[part] - blank[part]);
      f.dropped.reserve(blank[part]);
    }
  }

  void Placed(std::size_t part, std::size_t line, std::size_t /*row*/, std::string_view /*text*/,
              std::span<const std::string_view> cells, const grid::detail::SplitSeen& seen) override {
    PartFindings& f = found[part];
    DropUpTo(f, line);
    f.nextLine = line + 1;
    if (SameLine(static_cast<int>(line), seen.delimiters, cells)) {
      ++f.same;
      return;
    }
    const Reasons reasons = ReasonsOfNotes(seen.notes);
    f.differing.push_back(static_cast<Line>(line));
    f.reasons.push_back(reasons);
    for (std::size_t r = 0; r < kReasonCount; ++r) f.perReason[r] += (reasons >> r) & 1u;
  }

  // The lines of a part before `line` not yet looked at: blank ones, which got no row.
  void DropUpTo(PartFindings& f, std::size_t line) {
    for (; f.nextLine < line; ++f.nextLine) f.dropped.push_back(static_cast<Line>(f.nextLine));
  }

  [[nodiscard]] std::size_t LineCount() const noexcept { return firstLine_.empty() ? 0 : firstLine_.back(); }
  [[nodiscard]] std::size_t FirstLine(std::size_t part) const noexcept { return firstLine_[part]; }
  [[nodiscard]] std::size_t Cols() const noexcept { return cols_; }

  std::vector<PartFindings> found;

 private:
  // The own row of a line holds the texts of its built-in row: the first cells as given, the
  // rest of the built-in row's columns empty, and, since the own grid started empty, the own
  // row's cells past the line's fields empty too (its fields: its commas, all of which the
  // split counted, plus one).
  bool SameLine(int line, std::size_t commas, std::span<const std::string_view> cells) const {
    const int given = static_cast<int>(cells.size());
    for (int col = 0; col < given; ++col) {
      if (!SameText(own_.Cells(col, line), cells[static_cast<std::size_t>(col)])) return false;
    }
    auto emptyUpTo = [&](int from, int to) {
      for (int col = from; col < to; ++col) {
        if (!own_.Cells(col, line).empty()) return false;
      }
      return true;
    };
    const int cols = static_cast<int>(cols_);
    if (!emptyUpTo(given, cols)) return false;
    if (own_.ColCount() <= cols) return true;
    const int ownFields = static_cast<int>(std::min<std::size_t>(commas + 1, INT_MAX));
    return emptyUpTo(cols, ownFields);
  }

  const grid::CellGrid& own_;
  std::size_t cols_ = 0;
  std::vector<std::size_t> firstLine_;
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
  prx472::LoadBytesToStringGrid(own, bytes, textSize, work, stages.own);
  // Each line is compared as the built-in load places it, while its text and its fresh cells
  // are at hand, and its reasons are what that load's split met on it.
  Walk walk(own);
  grid::LoadFromCSVBytes(builtin, bytes, textSize, ',', true, work, stages.builtin, &walk);
  grid::BeginStage(work.control, stages.count, textSize);
  Result result;
  result.counts.lines = walk.LineCount();
  // No line left for the built-in load: its grid kept its start, and every line is dropped.
  result.builtinCols = static_cast<int>(walk.Cols());

  // The blank lines after each part's last row, which no placed line showed.
  grid::BeginStage(work.control, stages.walk, result.counts.lines);
  std::vector<PartFindings>& found = walk.found;
  work.Run(work.PlanForParts(found.size()), [&](std::size_t part) {
    grid::PartProgress progress(work.control, kProgressLines);
    walk.DropUpTo(found[part], walk.FirstLine(part + 1));
    progress.Add(walk.FirstLine(part + 1) - walk.FirstLine(part));
  });
  for (const PartFindings& f : found) {
    result.counts.same += f.same;
    result.counts.differ += f.differing.size();
    result.counts.dropped += f.dropped.size();
    for (std::size_t r = 0; r < kReasonCount; ++r) result.counts.reasons[r] += f.perReason[r];
  }
  result.counts.reasons[static_cast<std::size_t>(Reason::Blank)] = result.counts.dropped;
  result.index = LineIndex(Lists(found, &PartFindings::differing), Lists(found, &PartFindings::reasons),
                           Lists(found, &PartFindings::dropped));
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
