#include "grid/cellgrid.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

#include "grid/delimited.h"
#include "grid/errors.h"
#include "grid/stringlist.h"

namespace grid {
namespace {

// A cell is one 64-bit word, so that a million-row grid costs no heap object per cell:
//   0                       the empty text
//   top bit clear           a span of a loaded buffer: length in bits 39..62, offset in 0..38
//                           of the grid's address space, in which every buffer has a base
//   top bit set             an index into the grid's own strings (edits, very long fields)
constexpr std::uint64_t kSideFlag = std::uint64_t{1} << 63;
constexpr int kOffsetBits = 39;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << kOffsetBits;
constexpr std::uint64_t kMaxSpanLength = (std::uint64_t{1} << 24) - 1;

std::string_view CutAtNul(std::string_view text) noexcept {
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul == nullptr ? text : text.substr(0, static_cast<const char*>(nul) - text.data());
}

std::size_t CellCount(int cols, int rows) {
  const auto c = static_cast<std::size_t>(cols);
  const auto r = static_cast<std::size_t>(rows);
  if (r != 0 && c > std::vector<std::uint64_t>().max_size() / r) throw EOutOfMemory();
  return c * r;
}

void CheckCount(int count) {
  if (count < 0) throw EGridException("Invalid count " + std::to_string(count));
}

}  // namespace

CellGrid::CellGrid(int colCount, int rowCount) {
  SetRowCount(rowCount);
  SetColCount(colCount);
}

CellGrid::~CellGrid() = default;

std::size_t CellGrid::SegmentOf(std::uint64_t offset) const noexcept {
  // Most cells point into the newest buffer.
  const std::size_t last = segments_.size() - 1;
  if (offset >= segments_[last].base) return last;
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), offset,
                                      [](std::uint64_t o, const Segment& s) { return o < s.base; });
  return static_cast<std::size_t>(after - segments_.begin()) - 1;
}

std::string_view CellGrid::Decode(Cell cell) const noexcept {
  if (cell == 0) return {};
  if ((cell & kSideFlag) != 0) return side_[cell & ~kSideFlag];
  const std::uint64_t offset = cell & kOffsetMask;
  const std::size_t length = cell >> kOffsetBits;
  const Segment& seg = segments_[SegmentOf(offset)];
  return {seg.buffer->data() + (offset - seg.base), length};
}

std::string_view CellGrid::Cells(int col, int row) const noexcept {
  if (col < 0 || row < 0 || col >= state_.cols || row >= state_.rows) return {};
  return Decode(state_.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(state_.cols) +
                             static_cast<std::size_t>(col)]);
}

void CellGrid::ReleaseCell(Cell cell) noexcept {
  if ((cell & kSideFlag) == 0) return;
  const std::uint64_t index = cell & ~kSideFlag;
  std::string().swap(side_[index]);
  try {
    freeSide_.push_back(index);
  } catch (...) {
    // The slot stays unused until the next collection finds it.
  }
}

void CellGrid::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0 || col >= state_.cols || row >= state_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  text = CutAtNul(text);
  Cell& cell = state_.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(state_.cols) +
                            static_cast<std::size_t>(col)];
  if (text.empty()) {
    ReleaseCell(cell);
    cell = 0;
  } else {
    std::string copy(text);  // may alias the cell's own text, so copy before anything changes
    if ((cell & kSideFlag) != 0) {
      side_[cell & ~kSideFlag] = std::move(copy);
    } else if (!freeSide_.empty()) {
      const std::uint64_t index = freeSide_.back();
      side_[index] = std::move(copy);
      freeSide_.pop_back();
      cell = kSideFlag | index;
    } else {
      side_.push_back(std::move(copy));
      cell = kSideFlag | (side_.size() - 1);
    }
  }
  if (!Updating() && observer_ != nullptr) observer_->CellChanged(col, row);
}

int CellGrid::ColWidths(int col) const noexcept {
  if (col < 0 || col >= state_.cols) return kDefaultColWidth;
  const int width = state_.widths[static_cast<std::size_t>(col)];
  return width < 0 ? kDefaultColWidth : width;
}

void CellGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= state_.cols) {
    throw EGridException("Index Out of range Col=" + std::to_string(col));
  }
  state_.widths[static_cast<std::size_t>(col)] = std::max(width, 0);
  if (!Updating() && observer_ != nullptr) observer_->ColWidthChanged(col);
}

void CellGrid::SetAllColWidths(const std::vector<int>& widths) {
  const std::size_t n = std::min(widths.size(), static_cast<std::size_t>(state_.cols));
  for (std::size_t c = 0; c < n; ++c) state_.widths[c] = std::max(widths[c], 0);
  if (!Updating() && observer_ != nullptr) {
    for (std::size_t c = 0; c < n; ++c) observer_->ColWidthChanged(static_cast<int>(c));
  }
}

void CellGrid::AutoSizeColumns(const MeasureText& measure) {
  std::vector<int> widths(static_cast<std::size_t>(state_.cols));
  for (int c = 0; c < state_.cols; ++c) {
    int widest = 0;
    for (int r = 0; r < state_.rows; ++r) {
      const std::string_view text = Cells(c, r);
      if (!text.empty()) widest = std::max(widest, measure(text, r < state_.fixedRows));
    }
    widths[static_cast<std::size_t>(c)] = widest == 0 ? kDefaultColWidth : widest + 8;
  }
  SetAllColWidths(widths);
}

void CellGrid::BeginUpdate() {
  if (updateCount_++ == 0 && observer_ != nullptr) observer_->GridChanging();
}

void CellGrid::EndUpdate() {
  assert(updateCount_ > 0);
  if (--updateCount_ == 0 && observer_ != nullptr) observer_->GridChanged();
}

void CellGrid::Changing() noexcept {
  if (!Updating() && observer_ != nullptr) observer_->GridChanging();
}

void CellGrid::Changed() noexcept {
  if (!Updating() && observer_ != nullptr) observer_->GridChanged();
}

void CellGrid::SetColCount(int count) {
  CheckCount(count);
  if (count == state_.cols) return;
  Commit(BeginBatch({{Count::Cols, count}}, true, nullptr, false));
}

void CellGrid::SetRowCount(int count) {
  CheckCount(count);
  if (count == state_.rows) return;
  Commit(BeginBatch({{Count::Rows, count}}, true, nullptr, false));
}

std::uint64_t CellGrid::ReserveSpace(std::uint64_t size) {
  if (size >= kAddressSpace) throw EOutOfMemory();
  if (nextBase_ + size > kAddressSpace) {
    CollectGarbage();
    if (nextBase_ + size > kAddressSpace) Rebase();
    if (nextBase_ + size > kAddressSpace) throw EOutOfMemory();
  }
  return nextBase_;
}

void CellGrid::Rebase() {
  // Close the gaps that dropped buffers left in the address space.
  std::vector<std::uint64_t> newBase(segments_.size());
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    newBase[i] = next;
    next += segments_[i].buffer->size();
  }
  for (Cell& cell : state_.cells) {
    if (cell == 0 || (cell & kSideFlag) != 0) continue;
    const std::uint64_t offset = cell & kOffsetMask;
    const std::size_t i = SegmentOf(offset);
    cell = (cell & ~kOffsetMask) | (offset - segments_[i].base + newBase[i]);
  }
  for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i].base = newBase[i];
  nextBase_ = next;
}

void CellGrid::CollectGarbage() noexcept {
  // Drops the buffers and own strings that no cell refers to any more.
  if (segments_.empty() && side_.empty()) return;
  try {
    std::vector<char> segmentUsed(segments_.size());
    std::vector<char> sideUsed(side_.size());
    for (const Cell cell : state_.cells) {
      if (cell == 0) continue;
      if ((cell & kSideFlag) != 0) {
        sideUsed[cell & ~kSideFlag] = 1;
        continue;
      }
      segmentUsed[SegmentOf(cell & kOffsetMask)] = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      if (segmentUsed[i] != 0) segments_[kept++] = std::move(segments_[i]);
    }
    segments_.resize(kept);
    if (segments_.empty()) nextBase_ = 0;
    while (!side_.empty() && sideUsed[side_.size() - 1] == 0) side_.pop_back();
    freeSide_.clear();
    for (std::size_t i = 0; i < side_.size(); ++i) {
      if (sideUsed[i] == 0) {
        std::string().swap(side_[i]);
        freeSide_.push_back(i);
      }
    }
  } catch (...) {
    // Nothing is lost: the unused memory stays until a later collection.
  }
}

CellGrid::Batch CellGrid::BeginBatch(std::initializer_list<CountChange> changes, bool keepText,
                                     std::shared_ptr<ByteBuffer> source, bool sourceHasNoNul,
                                     bool deferRows) {
  // Work out the shape first, as the count changes one after another would leave it.
  const State& s = state_;
  int cols = s.cols, rows = s.rows;
  int keepCols = keepText ? s.cols : 0, keepRows = keepText ? s.rows : 0;
  int keepWidths = s.cols;
  bool emptied = s.emptied;
  int remembered = s.rememberedRows;
  for (const CountChange& change : changes) {
    CheckCount(change.count);
    const int n = change.count;
    if (change.which == Count::Rows) {
      if (n == rows) continue;
      if (n == 0) {
        if (!emptied) remembered = rows;
        emptied = true;
        cols = rows = keepCols = keepRows = keepWidths = 0;
      } else {
        rows = n;
        keepRows = std::min(keepRows, n);
        emptied = false;
      }
    } else if (emptied && n > 0) {
      cols = n;
      rows = remembered;
      emptied = false;
      keepCols = keepRows = keepWidths = 0;
    } else if (n != cols) {
      cols = n;
      keepCols = std::min(keepCols, n);
      keepWidths = std::min(keepWidths, n);
    }
  }

  Batch batch;
  batch.grid_ = this;
  batch.keptText_ = keepCols > 0 && keepRows > 0;
  if (source && source->size() > 0) {
    // A batch that keeps no text replaces every buffer, so its own may start at 0.
    if (batch.keptText_) {
      batch.sourceBase_ = ReserveSpace(source->size());
    } else if (source->size() >= kAddressSpace) {
      throw EOutOfMemory();
    }
    segments_.reserve(segments_.size() + 1);
    batch.source_ = std::move(source);
  }
  batch.sourceHasNoNul_ = sourceHasNoNul;
  batch.sideBase_ = batch.keptText_ ? side_.size() : 0;

  State& n = batch.state_;
  n.cols = cols;
  n.rows = rows;
  const std::size_t cellCount = CellCount(cols, rows);
  n.cells.reserve(cellCount);
  AdviseLargePages(n.cells.data(), cellCount * sizeof(Cell));
  batch.keepCols_ = keepCols;
  batch.keepRows_ = keepRows;
  if (deferRows) {
    n.cells.resize(cellCount);  // not touched yet: see PrepareRows
    batch.deferred_ = true;
  } else {
    n.cells.assign(cellCount, 0);
    for (int r = 0; r < keepRows; ++r) {
      std::copy_n(s.cells.begin() + static_cast<std::ptrdiff_t>(r) * s.cols, keepCols,
                  n.cells.begin() + static_cast<std::ptrdiff_t>(r) * cols);
    }
  }
  n.widths.assign(static_cast<std::size_t>(cols), -1);
  std::copy_n(s.widths.begin(), keepWidths, n.widths.begin());
  n.fixedRows = s.fixedRows;
  n.emptied = emptied;
  n.rememberedRows = remembered;
  return batch;
}

void CellGrid::Batch::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0 || col >= state_.cols || row >= state_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  SetCellUnchecked(static_cast<std::size_t>(col), static_cast<std::size_t>(row), text);
}

bool CellGrid::Batch::TrySetSpan(std::size_t col, std::size_t row,
                                 std::string_view text) noexcept {
  const bool fromSource = source_ && text.data() >= source_->data() &&
                          text.data() + text.size() <= source_->data() + source_->size();
  if (!(fromSource && sourceHasNoNul_)) text = CutAtNul(text);
  Cell& cell = state_.cells[row * static_cast<std::size_t>(state_.cols) + col];
  if (text.empty()) {
    cell = 0;  // a dropped own string of the grid is collected on commit
  } else if (fromSource && text.size() <= kMaxSpanLength) {
    cell = (static_cast<std::uint64_t>(text.size()) << kOffsetBits) |
           (sourceBase_ + static_cast<std::uint64_t>(text.data() - source_->data()));
  } else {
    return false;
  }
  return true;
}

void CellGrid::Batch::SetCellUnchecked(std::size_t col, std::size_t row, std::string_view text) {
  if (!TrySetSpan(col, row, text)) {
    text = CutAtNul(text);
    // Make room in the grid now, so that the commit cannot fail.
    const std::size_t needed = sideBase_ + side_.size() + 1;
    std::vector<std::string>& gridSide = grid_->side_;
    if (gridSide.capacity() < needed) gridSide.reserve(std::max(needed, 2 * gridSide.capacity()));
    side_.emplace_back(text);
    state_.cells[row * static_cast<std::size_t>(state_.cols) + col] = kSideFlag | (needed - 1);
  }
}

void CellGrid::Batch::PrepareRows(std::size_t begin, std::size_t end) noexcept {
  const auto cols = static_cast<std::size_t>(state_.cols);
  Cell* const cells = state_.cells.data();
  std::fill(cells + begin * cols, cells + end * cols, Cell{0});
  const auto keepRows = static_cast<std::size_t>(keepRows_);
  if (keepCols_ <= 0 || begin >= keepRows) return;
  const State& old = grid_->state_;
  const auto oldCols = static_cast<std::size_t>(old.cols);
  for (std::size_t r = begin; r < end && r < keepRows; ++r) {
    std::copy_n(old.cells.data() + r * oldCols, keepCols_, cells + r * cols);
  }
}

void CellGrid::Batch::RowWriter::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0 || col >= batch_.state_.cols || row >= batch_.state_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  SetCellUnchecked(static_cast<std::size_t>(col), static_cast<std::size_t>(row), text);
}

void CellGrid::Batch::FillRows(WorkerPool& workers, const ParallelPlan& plan, std::size_t filledRows,
                               const std::function<void(RowWriter&, std::size_t)>& fillRow) {
  assert(deferred_);
  // Rows are set up a block at a time just before they are filled, while still in the cache.
  constexpr std::size_t kBlock = 512;
  const auto rows = static_cast<std::size_t>(state_.rows);
  std::vector<std::vector<RowWriter::Later>> later(plan.parts);
  workers.Run(plan, [&](std::size_t part) {
    RowWriter writer(*this, later[part]);
    const std::size_t end = PartBegin(rows, plan.parts, part + 1);
    for (std::size_t block = PartBegin(rows, plan.parts, part); block < end; block += kBlock) {
      const std::size_t blockEnd = std::min(end, block + kBlock);
      PrepareRows(block, blockEnd);
      for (std::size_t row = block; row < blockEnd && row < filledRows; ++row) fillRow(writer, row);
    }
  });
  deferred_ = false;
  // The parts cover the rows in order, so this is row order, as a single pass writes them.
  for (const auto& texts : later) {
    for (const RowWriter::Later& t : texts) SetCellUnchecked(t.col, t.row, t.text);
  }
}

void CellGrid::Commit(Batch&& batch) noexcept {
  assert(batch.grid_ == this);
  assert(!batch.deferred_);
  Changing();
  const bool hadText = !segments_.empty() || !side_.empty();
  if (!batch.keptText_) {
    side_.clear();
    freeSide_.clear();
    segments_.clear();
    nextBase_ = 0;
  }
  for (std::string& text : batch.side_) side_.push_back(std::move(text));  // room was made
  if (batch.source_) {
    segments_.push_back({batch.sourceBase_, std::move(batch.source_)});  // room was made
    nextBase_ = batch.sourceBase_ + segments_.back().buffer->size();
  }
  state_ = std::move(batch.state_);
  if (batch.keptText_ && hadText) CollectGarbage();
  Changed();
}

void CellGrid::LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader,
                               WorkerPool& workers) {
  const UpdateScope update(*this);
  TStringList lines;
  lines.LoadFromFile(fileName, workers);
  LoadFromCSVLines(lines, delimiter, withHeader, workers);
}

void CellGrid::LoadFromCSVLines(TStringList& lines, char delimiter, bool /*withHeader*/,
                                WorkerPool& workers) {
  // The header line fixes the column count and is otherwise ordinary data: this grid has
  // no fixed rows to put it in.
  const UpdateScope update(*this);
  lines.DeleteBlankLines(workers);
  const std::size_t lineCount = lines.Count();
  if (lineCount == 0) return;
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  const std::size_t fieldCount = CountDelimitedFields(lines[0], delimiter);
  if (fieldCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many fields for the grid: " + std::to_string(fieldCount));
  }
  Batch batch = BeginBatch({{Count::Cols, static_cast<int>(fieldCount)},
                            {Count::Rows, static_cast<int>(lineCount)}},
                           false, lines.Buffer(), lines.HasNoNul(), true);
  // Rows are independent, and each line is unquoted in its own bytes: ranges of rows can be
  // split on several threads.
  batch.FillRows(workers, workers.PlanForBytes(lines.Buffer()->size()), lineCount,
                 [&](Batch::RowWriter& writer, std::size_t row) {
                   std::size_t col = 0;
                   SplitDelimitedInPlace(lines.MutableData(row), lines[row].size(), delimiter,
                                         [&](std::string_view field) {
                                           writer.SetCellUnchecked(col, row, field);
                                           return ++col < fieldCount;
                                         });
                 });
  Commit(std::move(batch));
}

}  // namespace grid
