#include "compare/compare.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <cstring>
#include <utility>

#include "base/errors.h"
#include "builtinload/builtinload.h"
#include "files/fileaccess.h"
#include "text/lineparts.h"
#include "text/scan.h"
#include "work/stages.h"
#include "text/stringlist.h"
#include "work/work.h"
#include "ownload/ownload.h"

namespace compare {
namespace {

constexpr std::uint64_t kProgressLines = 8192;

struct BlankLines {
  std::size_t blank = 0;
  void Add(std::size_t filled) noexcept { blank += filled == 0 ? 1 : 0; }
};

bool SameText(std::string_view a, std::string_view b) noexcept {
  // Both grids point into the same bytes: a field both loads took alike is the same span.
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What one part of the bytes finds among its lines.
struct PartFindings {
  std::vector<Line> differing;
  std::vector<Reasons> reasons;
  std::vector<Line> dropped;
  std::size_t same = 0;
  std::array<std::size_t, kReasonCount> perReason{};
};

template <class T>
std::vector<T> Joined(std::vector<PartFindings>& parts, std::vector<T> PartFindings::*member) {
  std::size_t total = 0;
  for (const PartFindings& p : parts) total += (p.*member).size();
  std::vector<T> all;
  all.reserve(total);
  for (PartFindings& p : parts) {
    all.insert(all.end(), (p.*member).begin(), (p.*member).end());
    std::vector<T>().swap(p.*member);
  }
  return all;
}

}  // namespace

LineIndex::LineIndex(std::vector<Line> differing, std::vector<Reasons> reasons,
                     std::vector<Line> dropped)
    : differing_(std::move(differing)), reasons_(std::move(reasons)), dropped_(std::move(dropped)) {}

std::optional<Line> LineIndex::NextDiffering(Line line) const noexcept {
  const auto it = std::upper_bound(differing_.begin(), differing_.end(), line);
  if (it == differing_.end()) return std::nullopt;
  return *it;
}

std::optional<Line> LineIndex::PreviousDiffering(Line line) const noexcept {
  const auto it = std::lower_bound(differing_.begin(), differing_.end(), line);
  if (it == differing_.begin()) return std::nullopt;
  return *(it - 1);
}

std::optional<Line> LineIndex::FirstDifferingFrom(Line line) const noexcept {
  const auto it = std::lower_bound(differing_.begin(), differing_.end(), line);
  if (it == differing_.end()) return std::nullopt;
  return *it;
}

bool LineIndex::IsDropped(Line line) const noexcept {
  return std::binary_search(dropped_.begin(), dropped_.end(), line);
}

Reasons LineIndex::ReasonsOf(Line line) const noexcept {
  if (IsDropped(line)) return Bit(Reason::Blank);
  const auto it = std::lower_bound(differing_.begin(), differing_.end(), line);
  if (it == differing_.end() || *it != line) return 0;
  return reasons_[static_cast<std::size_t>(it - differing_.begin())];
}

std::optional<int> LineIndex::BuiltinRow(Line line) const noexcept {
  const auto it = std::lower_bound(dropped_.begin(), dropped_.end(), line);
  if (it != dropped_.end() && *it == line) return std::nullopt;
  return static_cast<int>(line - static_cast<Line>(it - dropped_.begin()));
}

namespace {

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

// The comparison, told as `stages`. The text is the first `textSize` bytes of `bytes`.
Result Compare(const std::shared_ptr<grid::ByteBuffer>& bytes, std::size_t textSize,
               grid::CellGrid& own, grid::CellGrid& builtin, grid::WorkerPool& workers,
               const grid::CompareStages& stages) {
  RequireStartGrid(own);
  RequireStartGrid(builtin);
  // The own load only reads the bytes and the built-in one leaves them as they are, so both
  // grids may point into them. The buffer holds as many bytes again for the built-in load's
  // unquoted texts: only the room they take is ever touched. A file is read with that room
  // from the start; other bytes grow to it here, which may copy them.
  if (bytes->size() < 2 * textSize) bytes->Resize(2 * textSize);
  prx472::LoadBytesToStringGrid(own, bytes, textSize, workers, stages.own);
  grid::LoadFromCSVBytes(builtin, bytes, textSize, ',', true, workers, stages.builtin);

  const char* const begin = bytes->data();
  const char* const end = begin + textSize;
  const grid::ParallelPlan plan = workers.PlanForBytes(textSize);
  grid::BeginStage(workers.Control(), stages.count, textSize);
  grid::LineCount<BlankLines> lines =
      grid::CountLines<true, BlankLines>(workers, plan, begin, end, ' ');
  std::vector<std::size_t> firstLine(plan.parts + 1, 0);
  std::vector<std::size_t> firstRow(plan.parts + 1, 0);
  for (std::size_t part = 0; part < plan.parts; ++part) {
    firstLine[part + 1] = firstLine[part] + lines.lines[part];
    firstRow[part + 1] = firstRow[part] + lines.lines[part] - lines.tallies[part].blank;
  }
  Result result;
  result.counts.lines = firstLine.back();
  // No line left for the built-in load: its grid kept its start, and every line is dropped.
  const bool builtinRead = firstRow.back() > 0;
  result.builtinCols = builtinRead ? builtin.ColCount() : 0;
  const auto firstLineFields = static_cast<std::size_t>(result.builtinCols);

  grid::BeginStage(workers.Control(), stages.walk, result.counts.lines);
  std::vector<PartFindings> found(plan.parts);
  workers.Run(plan, [&](std::size_t part) {
    PartFindings f;
    // Room for the most there can be, so that the lists never grow by copying; only what is
    // written of it takes memory.
    const std::size_t filled = lines.lines[part] - lines.tallies[part].blank;
    f.differing.reserve(filled);
    f.reasons.reserve(filled);
    f.dropped.reserve(lines.tallies[part].blank);
    grid::PartProgress progress(workers.Control(), kProgressLines);
    grid::LineCursor& cursor = lines.cursors[part].cursor;
    auto row = static_cast<int>(firstRow[part]);
    for (std::size_t line = firstLine[part]; line < firstLine[part + 1]; ++line) {
      const std::string_view text = cursor.Next();
      // The own row's cells past the line's fields are empty, since the grid started empty;
      // so are the built-in row's past its column count.
      const int ownFields = static_cast<int>(
          std::min<std::size_t>(grid::CountByte(text.data(), text.data() + text.size(), ',') + 1, INT_MAX));
      if (grid::IsBlank(text)) {
        f.dropped.push_back(static_cast<Line>(line));
      } else if (SameCells(own, static_cast<int>(line), builtin, row++,
                           std::max(ownFields, result.builtinCols))) {
        ++f.same;
      } else {
        const Reasons reasons = LineReasons(text, firstLineFields);
        f.differing.push_back(static_cast<Line>(line));
        f.reasons.push_back(reasons);
        for (std::size_t r = 0; r < kReasonCount; ++r) f.perReason[r] += (reasons >> r) & 1u;
      }
      progress.Add(1);
    }
    found[part] = std::move(f);
  });

  for (const PartFindings& f : found) {
    result.counts.same += f.same;
    result.counts.differ += f.differing.size();
    result.counts.dropped += f.dropped.size();
    for (std::size_t r = 0; r < kReasonCount; ++r) result.counts.reasons[r] += f.perReason[r];
  }
  result.counts.reasons[static_cast<std::size_t>(Reason::Blank)] = result.counts.dropped;
  std::vector<Line> differing = Joined(found, &PartFindings::differing);
  std::vector<Reasons> reasons = Joined(found, &PartFindings::reasons);
  std::vector<Line> dropped = Joined(found, &PartFindings::dropped);
  result.index = LineIndex(std::move(differing), std::move(reasons), std::move(dropped));
  return result;
}

}  // namespace

Result CompareLoads(const std::shared_ptr<grid::ByteBuffer>& bytes, grid::CellGrid& own,
                    grid::CellGrid& builtin, grid::WorkerPool& workers) {
  return Compare(bytes, bytes->size(), own, builtin, workers, grid::kCompareStages);
}

Result CompareFile(const std::string& fileName, grid::CellGrid& own, grid::CellGrid& builtin,
                   grid::WorkerPool& workers) {
  grid::BeginStage(workers.Control(), grid::kCompareFileStages.read, grid::kUnitsToCome);
  std::optional<grid::ByteBuffer> read = grid::ReadWholeFileWithRoom(fileName, workers);
  if (!read) throw grid::EFOpenError::ForFile(fileName);
  const std::size_t textSize = read->size() / 2;
  return Compare(std::make_shared<grid::ByteBuffer>(std::move(*read)), textSize, own, builtin,
                 workers, grid::kCompareFileStages.compare);
}

}  // namespace compare
