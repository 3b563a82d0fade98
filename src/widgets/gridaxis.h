// One direction of the grid on screen: where each row or column starts, in 64-bit pixels, so
// that grids longer than 2^31 pixels are laid out like short ones, and how a scroll bar (whose
// values are int) maps onto that length. Rows share one height. Columns take the grid's
// widths, summed once per block of columns, so that a position costs a scan of at most one
// block and a change of widths costs one pass, not one per column.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "grid/cellgrid.h"

namespace prx472 {

class GridAxis {
 public:
  // Every item is `size` pixels (the rows).
  void SetUniform(int count, int size);
  // The items are the grid's columns, as wide as the grid says.
  void SetColumns(const grid::CellGrid& cells);
  // The widths of the columns from `item` on have changed; their starts are summed again when
  // next asked for.
  void SizesChanged(int item) noexcept;

  [[nodiscard]] int Count() const noexcept { return count_; }
  [[nodiscard]] int Size(int item) const noexcept;
  // Where an item starts; Start(Count()) is the whole length.
  [[nodiscard]] std::int64_t Start(int item) const;
  [[nodiscard]] std::int64_t Length() const { return Start(count_); }
  // The item covering a position, or -1 outside [0, Length()). Items of size 0 cover nothing.
  [[nodiscard]] int ItemAt(std::int64_t pos) const;
  // How many items, counted back from the last, fit whole in `extent` pixels; at least 1.
  [[nodiscard]] int FittingAtEnd(int extent) const;
  // The first item to show so that `item` ends at or before `extent` pixels further on: the
  // smallest such, and never past `item` itself.
  [[nodiscard]] int FirstShowingWhole(int item, int extent) const;

  // A scroll bar moves by pixels while the whole length fits its int values, else by items.
  [[nodiscard]] bool ByPixel() const { return Length() <= INT_MAX; }
  // The pixel offset a scroll bar value stands for, and the value for an offset, with the bar
  // counting pixels or items.
  [[nodiscard]] std::int64_t OffsetOf(int value, bool byPixel) const;
  [[nodiscard]] int ValueOf(std::int64_t offset, bool byPixel) const;

 private:
  static constexpr int kBlock = 1024;  // columns per running sum
  void Sum() const;

  const grid::CellGrid* cells_ = nullptr;  // null for uniform items
  int count_ = 0;
  int size_ = 0;
  // The start of each block of columns and, last, the whole length; valid below dirtyBlock_.
  mutable std::vector<std::int64_t> blockStart_{0};
  mutable std::size_t dirtyBlock_ = 0;
};

}  // namespace prx472
