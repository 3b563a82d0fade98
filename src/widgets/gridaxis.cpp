/*
 * Turns items into pixel positions and back, by multiplying for uniform items and otherwise from a
 * table of block starts plus a scan inside one block. A change of widths just lowers the mark
 * dirtyBlock_; the next Start or ItemAt sums again from there. So SizesChanged has to follow a
 * change of widths, and SetColumns a change in the number of columns, or old positions are served.
 */
#include "widgets/gridaxis.h"

#include <algorithm>

namespace prx472 {

void GridAxis::SetUniform(int count, int size) {
  cells_ = nullptr;
  count_ = std::max(count, 0);
  size_ = std::max(size, 0);
}

void GridAxis::SetColumns(const grid::CellGrid& cells) {
  cells_ = &cells;
  count_ = cells.ColCount();
  blockStart_.assign(static_cast<std::size_t>(count_ / kBlock) + 2, 0);
  dirtyBlock_ = 0;
}

void GridAxis::SizesChanged(int item) noexcept {
  // The block's own start still holds, since no width before it changed: for item 3000, summing
  // resumes in block 2 from the start already stored.
  dirtyBlock_ = std::min(dirtyBlock_, static_cast<std::size_t>(std::max(item, 0) / kBlock));
}

int GridAxis::Size(int item) const noexcept {
  if (item < 0 || item >= count_) return 0;
  return cells_ == nullptr ? size_ : cells_->ColWidths(item);
}

void GridAxis::Sum() const {
  const std::size_t blocks = (static_cast<std::size_t>(count_) + kBlock - 1) / kBlock;
  for (std::size_t b = dirtyBlock_; b < blocks; ++b) {
    const int first = static_cast<int>(b * kBlock);
    const int end = std::min(count_, first + kBlock);
    std::int64_t x = blockStart_[b];
    for (int c = first; c < end; ++c) x += cells_->ColWidths(c);
    blockStart_[b + 1] = x;
  }
  dirtyBlock_ = std::max(dirtyBlock_, blocks);
}

std::int64_t GridAxis::Start(int item) const {
  item = std::clamp(item, 0, count_);
  if (cells_ == nullptr) return std::int64_t{item} * size_;
  Sum();
  const int block = item / kBlock;
  std::int64_t x = blockStart_[static_cast<std::size_t>(block)];
  for (int c = block * kBlock; c < item; ++c) x += cells_->ColWidths(c);
  return x;
}

int GridAxis::ItemAt(std::int64_t pos) const {
  if (pos < 0 || pos >= Length()) return -1;
  // size_ can't be 0 here: the length would be 0 and the test above would have returned.
  if (cells_ == nullptr) return static_cast<int>(pos / size_);
  const std::size_t blocks = (static_cast<std::size_t>(count_) + kBlock - 1) / kBlock;
  // Length() has just brought the table up to date. Blocks without width share their start with
  // the next one, and upper_bound steps past them.
  const auto after = std::upper_bound(blockStart_.begin(), blockStart_.begin() + static_cast<std::ptrdiff_t>(blocks) + 1, pos);
  const int block = static_cast<int>(after - blockStart_.begin()) - 1;
  std::int64_t x = blockStart_[static_cast<std::size_t>(block)];
  for (int c = block * kBlock; c < count_; ++c) {
    x += cells_->ColWidths(c);
    if (pos < x) return c;
  }
  return -1;
}

int GridAxis::FittingAtEnd(int extent) const {
  int fitting = 0;
  if (cells_ == nullptr) {
    fitting = size_ == 0 ? count_ : std::min<std::int64_t>(count_, extent / size_);
  } else {
    std::int64_t used = 0;
    for (int c = count_ - 1; c >= 0; --c) {
      used += cells_->ColWidths(c);
      if (used > extent) break;
      ++fitting;
    }
  }
  return std::max(fitting, 1);
}

int GridAxis::FirstShowingWhole(int item, int extent) const {
  // With columns of 100, item 5 and extent 250, from is 350; column 3 covers it but starts at 300,
  // so the answer is 4.
  const std::int64_t from = Start(item + 1) - extent;
  if (from <= 0) return 0;
  int first = ItemAt(from);
  if (first < 0) return item;
  if (Start(first) < from) {
    ++first;  // that one would be cut
  } else {
    while (first > 0 && Size(first - 1) == 0) --first;
  }
  // An item wider than the extent would push first past it.
  return std::min(first, item);
}

std::int64_t GridAxis::OffsetOf(int value, bool byPixel) const {
  return byPixel ? std::int64_t{value} : Start(value);
}

int GridAxis::ValueOf(std::int64_t offset, bool byPixel) const {
  if (byPixel) return static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
  if (offset <= 0) return 0;
  const int item = ItemAt(offset);
  return item < 0 ? std::max(count_ - 1, 0) : item;
}

}  // namespace prx472
