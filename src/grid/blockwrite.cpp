// The block write: new texts for cells of one block, prepared aside and written over the grid
// in one step that cannot fail. It is a case of the batch's staging (CellStore::Staging, see
// batch.cpp), placed as a block over the present table.
#include <algorithm>
#include <cassert>

#include "grid/batch.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "work/work.h"

namespace grid {
namespace {

// Rows a part of FillRows takes; small enough for a cancel to be seen soon.
constexpr std::size_t kRowsPerPart = 4096;

}  // namespace

CellGrid::BlockWrite CellGrid::BeginBlockWrite(int left, int top, int cols, int rows,
                                               std::shared_ptr<ByteBuffer> source,
                                               bool sourceHasNoNul) {
  if (left < 0 || top < 0 || cols < 0 || rows < 0 || cols > shape_.cols - left ||
      rows > shape_.rows - top) {
    throw EGridException::OutOfRange(left + cols - 1, top + rows - 1);
  }
  BlockWrite write;
  write.grid_ = this;
  write.left_ = left;
  write.top_ = top;
  write.cols_ = cols;
  write.rows_ = rows;
  write.staged_ = CellStore::Staging(store_, static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows),
                                     CellStore::kKeep, true, std::move(source), sourceHasNoNul);
  write.staged_.PlaceAsBlock(IndexOf(left, top), static_cast<std::size_t>(shape_.cols),
                             static_cast<std::size_t>(cols));
  return write;
}

void CellGrid::BlockWrite::FillRows(Work work,
                                    const std::function<void(RowWriter&, std::size_t)>& fillRow) {
  const auto rows = static_cast<std::size_t>(rows_);
  const std::size_t parts = (rows + kRowsPerPart - 1) / kRowsPerPart;
  std::vector<std::vector<CellStore::Staging::Later>> later(parts);
  WorkControl* const control = work.control;
  const ParallelPlan plan = staged_.Words().size() < kRowsPerPart * 8 ? ParallelPlan{1, parts}
                                                             : work.PlanForParts(parts);
  work.Run(plan, [&](std::size_t part) {
    const std::size_t end = std::min(rows, (part + 1) * kRowsPerPart);
    for (std::size_t row = part * kRowsPerPart; row < end; ++row) {
      RowWriter writer(*this, row, later[part]);
      fillRow(writer, row);
    }
    if (control != nullptr) control->Advance(end - part * kRowsPerPart);
  });
  // The parts cover the rows in order, so this is row order, as a single pass writes them.
  staged_.SetLater(later);
}

void CellGrid::BlockWrite::ClearAll() noexcept {
  std::fill(staged_.Words().begin(), staged_.Words().end(), 0);
}

void CellGrid::Commit(BlockWrite&& write) noexcept {
  assert(write.grid_ == this);
  if (write.staged_.Words().empty()) return;
  store_.Commit(std::move(write.staged_));
  if (!Updating() && observer_ != nullptr) {
    observer_->CellsChanged(write.left_, write.top_, write.left_ + write.cols_ - 1,
                            write.top_ + write.rows_ - 1);
  }
}

}  // namespace grid
