/*
 * Checks and carries out single edits of the grid, and tells the observer of them. Cell edits go
 * straight to the store, while count changes are built as a batch and committed whole. Widths live
 * in a list that may be shorter than the column count, with a negative entry meaning the default.
 * A shared update counter decides who is told: while it is above zero the single notices are held
 * back, and only the outermost begin and end reach the observer.
 */
#include "grid/batch.h"
#include "grid/cellgrid.h"

#include <algorithm>
#include <cassert>

#include "base/errors.h"

namespace grid {

CellGrid::CellGrid(int colCount, int rowCount) {
  SetRowCount(rowCount);
  SetColCount(colCount);
}

CellGrid::~CellGrid() = default;

std::string_view CellGrid::Cells(int col, int row) const noexcept {
  if (col < 0 || row < 0 || col >= shape_.cols || row >= shape_.rows) return {};
  return store_.Text(IndexOf(col, row));
}

void CellGrid::SetCells(int col, int row, std::string_view text) {
  if (col < 0 || row < 0 || col >= shape_.cols || row >= shape_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  store_.Write(IndexOf(col, row), CutAtNul(text));
  if (!Updating() && observer_ != nullptr) observer_->CellChanged(col, row);
}

void CellGrid::ReplaceInCell(int col, int row, std::size_t at, std::size_t removed,
                             std::string_view inserted) {
  if (col < 0 || row < 0 || col >= shape_.cols || row >= shape_.rows) {
    throw EGridException::OutOfRange(col, row);
  }
  const std::size_t index = IndexOf(col, row);
  const std::string_view text = store_.Text(index);
  // Compared by subtraction, because at + removed could wrap around and pass.
  if (at > text.size() || removed > text.size() - at) {
    throw EGridException("Replace out of range in Cell[Col=" + std::to_string(col) +
                         " Row=" + std::to_string(row) + "]");
  }
  // With "abcdef", at 2, removed 1 and "x", NUL, "y" inserted, the cell becomes "abx": the old
  // tail would stand after the NUL, so it goes too. The result is built in a string of its own, as
  // the store's view need not outlive a write.
  if (const std::string_view kept = CutAtNul(inserted); kept.size() < inserted.size()) {
    // The cell ends at the NUL.
    std::string cut(text.substr(0, at));
    cut.append(kept);
    SetCells(col, row, cut);
    return;
  }
  store_.Replace(index, at, removed, inserted);
  if (!Updating() && observer_ != nullptr) observer_->CellChanged(col, row);
}

void CellGrid::SetColCount(int count) {
  // An unchanged count returns before a batch is begun, so the observer hears nothing.
  if (count == shape_.cols && count >= 0) return;
  Commit(BeginBatch({{Count::Cols, count}}));
}

void CellGrid::SetRowCount(int count) {
  if (count == shape_.rows && count >= 0) return;
  Commit(BeginBatch({{Count::Rows, count}}));
}

int CellGrid::ColWidths(int col) const noexcept {
  if (col < 0 || col >= shape_.cols) return kDefaultColWidth;
  const auto c = static_cast<std::size_t>(col);
  const int width = c < widths_.size() ? widths_[c] : -1;
  return width < 0 ? kDefaultColWidth : width;
}

void CellGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= shape_.cols) {
    throw EGridException("Index Out of range Col=" + std::to_string(col));
  }
  const auto c = static_cast<std::size_t>(col);
  // Columns skipped over get -1 and keep following the default: a first width for column 5 makes
  // six entries, five of them -1.
  if (c >= widths_.size()) widths_.resize(c + 1, -1);
  // Negative widths are stored as 0, since a negative entry would read back as the default.
  widths_[c] = std::max(width, 0);
  if (!Updating() && observer_ != nullptr) observer_->ColWidthChanged(col);
}

void CellGrid::SetAllColWidths(const std::vector<int>& widths) {
  // Surplus widths are ignored, and columns past a short list keep what they had.
  const std::size_t n = std::min(widths.size(), static_cast<std::size_t>(shape_.cols));
  if (widths_.size() < n) widths_.resize(n, -1);
  for (std::size_t c = 0; c < n; ++c) widths_[c] = std::max(widths[c], 0);
  if (!Updating() && observer_ != nullptr) {
    for (std::size_t c = 0; c < n; ++c) observer_->ColWidthChanged(static_cast<int>(c));
  }
}

void CellGrid::SetFittedWidths(const std::vector<int>& widest) {
  std::vector<int> widths(widest.size());
  for (std::size_t c = 0; c < widest.size(); ++c) {
    widths[c] = widest[c] == 0 ? kDefaultColWidth : widest[c] + 8;
  }
  SetAllColWidths(widths);
}

void CellGrid::BeginUpdate() {
  if (updateCount_++ == 0 && observer_ != nullptr) observer_->GridChanging();
}

void CellGrid::EndUpdate() {
  assert(updateCount_ > 0);
  // Nested updates only count down; the call that reaches zero sends the closing notice.
  if (--updateCount_ == 0 && observer_ != nullptr) observer_->GridChanged();
}

// Silent inside an update, whose own opening notice has already gone out.
void CellGrid::Changing() noexcept {
  if (!Updating() && observer_ != nullptr) observer_->GridChanging();
}

void CellGrid::Changed() noexcept {
  if (!Updating() && observer_ != nullptr) observer_->GridChanged();
}

}  // namespace grid
