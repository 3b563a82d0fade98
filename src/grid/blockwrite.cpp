// The block write: new texts for cells of one block, prepared aside and written over the grid
// in one step that cannot fail, for the same reasons as the batch's commit (see batch.cpp):
// the source buffer's room in the store and each own string's room are reserved while the
// write is prepared, so that the commit only moves and pushes into reserved room.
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
  write.cells_.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows),
                      CellStore::kKeep);
  if (source && source->size() > 0) {
    write.sourceBase_ = store_.ReserveSpace(source->size());
    store_.ReserveBuffer();
    write.source_ = std::move(source);
  }
  write.sourceHasNoNul_ = sourceHasNoNul;
  write.ownBase_ = store_.OwnStringCount();
  return write;
}

void CellGrid::BlockWrite::RowWriter::Set(std::size_t col, std::string_view text) {
  BlockWrite& w = write_;
  if (col >= static_cast<std::size_t>(w.cols_)) return;
  const std::size_t index = row_ * static_cast<std::size_t>(w.cols_) + col;
  const bool fromSource = w.source_ && text.data() >= w.source_->data() &&
                          text.data() + text.size() <= w.source_->data() + w.source_->size();
  if (!(fromSource && w.sourceHasNoNul_)) text = CutAtNul(text);
  if (text.empty()) {
    w.cells_[index] = 0;
  } else if (fromSource && text.size() <= CellStore::kMaxSpanLength) {
    w.cells_[index] = CellStore::SpanCell(
        w.sourceBase_ + static_cast<std::uint64_t>(text.data() - w.source_->data()), text.size());
  } else {
    later_.push_back({index, text});
  }
}

void CellGrid::BlockWrite::SetLater(std::size_t index, std::string_view text) {
  text = CutAtNul(text);
  if (text.empty()) {
    cells_[index] = 0;
    return;
  }
  // Room in the store first, so that the commit cannot fail.
  const std::size_t number = ownBase_ + own_.size();
  grid_->store_.ReserveOwnStrings(number + 1);
  own_.emplace_back(text);
  cells_[index] = CellStore::OwnStringCell(number);
}

void CellGrid::BlockWrite::FillRows(WorkerPool& workers,
                                    const std::function<void(RowWriter&, std::size_t)>& fillRow) {
  const auto rows = static_cast<std::size_t>(rows_);
  const std::size_t parts = (rows + kRowsPerPart - 1) / kRowsPerPart;
  std::vector<std::vector<RowWriter::Later>> later(parts);
  WorkControl* const control = workers.Control();
  const ParallelPlan plan = cells_.size() < kRowsPerPart * 8 ? ParallelPlan{1, parts}
                                                             : workers.PlanForParts(parts);
  workers.Run(plan, [&](std::size_t part) {
    const std::size_t end = std::min(rows, (part + 1) * kRowsPerPart);
    for (std::size_t row = part * kRowsPerPart; row < end; ++row) {
      RowWriter writer(*this, row, later[part]);
      fillRow(writer, row);
    }
    if (control != nullptr) control->Advance(end - part * kRowsPerPart);
  });
  // The parts cover the rows in order, so this is row order, as a single pass writes them.
  for (const auto& texts : later) {
    for (const RowWriter::Later& t : texts) SetLater(t.index, t.text);
  }
}

void CellGrid::BlockWrite::ClearAll() noexcept { std::fill(cells_.begin(), cells_.end(), 0); }

void CellGrid::Commit(BlockWrite&& write) noexcept {
  assert(write.grid_ == this);
  if (write.cells_.empty()) return;
  store_.Patch(write.cells_, IndexOf(write.left_, write.top_),
               static_cast<std::size_t>(shape_.cols), static_cast<std::size_t>(write.cols_),
               std::move(write.own_), std::move(write.source_), write.sourceBase_);
  if (!Updating() && observer_ != nullptr) {
    observer_->CellsChanged(write.left_, write.top_, write.left_ + write.cols_ - 1,
                            write.top_ + write.rows_ - 1);
  }
}

}  // namespace grid
