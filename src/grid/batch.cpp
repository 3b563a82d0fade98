// The batch: a change of counts and cells prepared aside and committed in one step.
//
// Why Commit cannot fail. Everything it does is a move, a push into room reserved earlier, or
// work that may not fail (the store's collection of unused memory gives up quietly):
//   - the new table of cells, the new widths and the new shape are built whole in the batch;
//   - the new words are staged in a CellStore::Staging, which a block write uses too: it
//     reserves the source buffer's place in the store's address space (CellStore::ReserveSpace)
//     and a slot for it in the store's list of buffers when it is made;
//   - each text that needs an own string makes room for it in the store's list of own strings
//     when it is staged, before it is kept in the staging, which numbers those strings on from
//     the store's present count; CellStore::Commit only moves and pushes into that room.
// Anything that can fail (memory for the table, an own string, the address space) fails while
// the batch is prepared, and dropping a batch leaves the grid as it was. Between BeginBatch
// and Commit the grid itself must not change.
#include <algorithm>
#include <cassert>

#include "grid/batch.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "work/work.h"

namespace grid {
namespace {

// The rows a part sets up between two reports of its progress and checks for a cancel.
constexpr std::uint64_t kProgressRows = 8192;

std::size_t CellCount(int cols, int rows) {
  const auto c = static_cast<std::size_t>(cols);
  const auto r = static_cast<std::size_t>(rows);
  if (r != 0 && c > CellStore::Table().max_size() / r) throw EOutOfMemory();
  return c * r;
}

}  // namespace

CellGrid::Batch CellGrid::BeginBatch(std::initializer_list<CountChange> changes,
                                     BatchOptions options) {
  const CountOutcome outcome = ApplyCountChanges(shape_, {changes.begin(), changes.size()});
  const int keepCols = options.keepText ? outcome.keepCols : 0;
  const int keepRows = options.keepText ? outcome.keepRows : 0;

  Batch batch;
  batch.grid_ = this;
  batch.shape_ = outcome.shape;
  const bool keptText = keepCols > 0 && keepRows > 0;
  const int cols = outcome.shape.cols;
  const std::size_t cellCount = CellCount(cols, outcome.shape.rows);
  batch.keepCols_ = keepCols;
  batch.keepRows_ = keepRows;
  if (options.deferRows) {
    // Not touched yet: see PrepareCells.
    batch.staged_ = CellStore::Staging(store_, cellCount, CellStore::Staging::Untouched{}, keptText,
                                       std::move(options.source), options.sourceHasNoNul);
    batch.deferred_ = true;
  } else {
    batch.staged_ = CellStore::Staging(store_, cellCount, 0, keptText, std::move(options.source),
                                       options.sourceHasNoNul);
    const CellStore::Table& old = store_.Cells();
    for (int r = 0; r < keepRows; ++r) {
      std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(r) * shape_.cols, keepCols,
                  batch.staged_.Words().begin() + static_cast<std::ptrdiff_t>(r) * cols);
    }
  }
  // Widths are kept up to the last column given one: a line of a billion fields must not
  // cost an int a column besides its cells.
  std::size_t kept = std::min(widths_.size(), static_cast<std::size_t>(outcome.keepWidths));
  while (kept > 0 && widths_[kept - 1] < 0) --kept;
  batch.widths_.assign(widths_.begin(), widths_.begin() + static_cast<std::ptrdiff_t>(kept));
  return batch;
}

void CellGrid::Batch::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0 || col >= shape_.cols || row >= shape_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  SetCellUnchecked(static_cast<std::size_t>(col), static_cast<std::size_t>(row), text);
}

void CellGrid::Batch::SetCellUnchecked(std::size_t col, std::size_t row, std::string_view text) {
  staged_.Set(IndexOf(col, row), text);
}

void CellGrid::Batch::PrepareCells(std::size_t begin, std::size_t end) noexcept {
  const auto cols = static_cast<std::size_t>(shape_.cols);
  CellStore::Cell* const cells = staged_.Words().data();
  std::fill(cells + begin, cells + end, CellStore::Cell{0});
  const auto keepRows = static_cast<std::size_t>(keepRows_);
  const auto keepCols = static_cast<std::size_t>(std::max(keepCols_, 0));
  if (keepCols == 0 || begin >= end) return;
  const CellStore::Cell* const old = grid_->store_.Cells().data();
  const auto oldCols = static_cast<std::size_t>(grid_->shape_.cols);
  for (std::size_t r = begin / cols; r < keepRows && r * cols < end; ++r) {
    const std::size_t from = std::max(begin, r * cols) - r * cols;
    const std::size_t to = std::min(keepCols, end - r * cols);
    if (from < to) std::copy(old + r * oldCols + from, old + r * oldCols + to, cells + r * cols + from);
  }
}

void CellGrid::Batch::RowWriter::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0 || col >= batch_.shape_.cols || row >= batch_.shape_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  SetCellUnchecked(static_cast<std::size_t>(col), static_cast<std::size_t>(row), text);
}

void CellGrid::Batch::FillRows(
    Work work, const ParallelPlan& plan, std::span<const std::size_t> firstRow,
    const std::function<void(RowWriter&, std::size_t, std::size_t)>& fillRow,
    std::span<const std::size_t> firstCell, const Filled& filled) {
  assert(deferred_);
  assert(firstRow.size() == plan.parts + 1 && firstRow.front() == 0);
  assert(firstCell.empty() || firstCell.size() == plan.parts);
  // Cells are set up a block of rows at a time just before they are filled, while still in
  // the cache.
  constexpr std::size_t kBlock = 512;
  const auto rows = static_cast<std::size_t>(shape_.rows);
  const auto cols = static_cast<std::size_t>(shape_.cols);
  const std::size_t lineRows = firstRow.back();
  assert(lineRows <= rows);
  auto startOf = [&](std::size_t part) {
    if (part == plan.parts) return rows * cols;
    return firstCell.empty() ? firstRow[part] * cols : firstCell[part];
  };
  std::vector<std::vector<CellStore::Staging::Later>> later(plan.parts);
  work.Run(plan, [&](std::size_t part) {
    RowWriter writer(*this, later[part]);
    PartProgress progress(work.control, kProgressRows);
    if (cols == 0) {
      const std::size_t end = part + 1 == plan.parts ? rows : firstRow[part + 1];
      for (std::size_t row = firstRow[part]; row < end; ++row) {
        if (row < lineRows) fillRow(writer, part, row);
      }
      if (filled && firstRow[part] < std::min(end, lineRows)) {
        filled(writer, part, firstRow[part], std::min(end, lineRows));
      }
      progress.Add(end - firstRow[part]);
      return;
    }
    const std::size_t begin = startOf(part);
    const std::size_t end = startOf(part + 1);
    if (begin >= end) return;
    // The rows the part's cells reach; a row counts as set up by the part holding its first.
    const std::size_t lastRow = (end - 1) / cols;
    for (std::size_t block = begin / cols; block <= lastRow; block += kBlock) {
      const std::size_t blockEnd = std::min(lastRow + 1, block + kBlock);
      PrepareCells(std::max(begin, block * cols), std::min(end, blockEnd * cols));
      for (std::size_t row = block; row < blockEnd && row < lineRows; ++row) fillRow(writer, part, row);
      if (filled && block < std::min(blockEnd, lineRows)) {
        filled(writer, part, block, std::min(blockEnd, lineRows));
      }
      progress.Add(blockEnd - block - (block * cols < begin ? 1 : 0));
    }
  });
  deferred_ = false;
  // The parts cover the cells in order, so this is the order a single pass writes them in.
  staged_.SetLater(later);
}

void CellGrid::Commit(Batch&& batch) noexcept {
  assert(batch.grid_ == this);
  assert(!batch.deferred_);
  Changing();
  store_.Commit(std::move(batch.staged_));
  shape_ = batch.shape_;
  widths_ = std::move(batch.widths_);
  Changed();
}

}  // namespace grid
