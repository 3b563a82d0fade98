// The table of text cells behind the on-screen grid: counts, cells, column widths and the
// update mode. Free of any GUI toolkit; the widget layer observes it.
//
// The parts behind this face: the count rules (countrules.h), the cells' texts and their
// encoding (cellstore.h), and the batch and block write that prepare a change aside and commit
// it without fail (batch.h). The loads that fill it live beside it: the built-in one in
// builtinload/, the program's own in ownload/.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "grid/cellstore.h"
#include "grid/countrules.h"

namespace grid {

class ByteBuffer;

// Told of every change, so that a view can follow. Inside the update mode only the bracket
// GridChanging/GridChanged is sent, once, around the whole update.
class GridObserver {
 public:
  virtual ~GridObserver() = default;
  virtual void GridChanging() = 0;  // counts or many cells are about to change
  virtual void GridChanged() = 0;   // ... and have changed
  virtual void CellChanged(int col, int row) = 0;
  // The cells of the block [left, right] x [top, bottom] may have changed; nothing else did.
  virtual void CellsChanged(int left, int top, int right, int bottom) = 0;
  virtual void ColWidthChanged(int col) = 0;
};

// How a batch starts out.
struct BatchOptions {
  // False: every cell of the result starts empty (widths follow the count rules all the same).
  bool keepText = true;
  // The buffer the batch's texts mostly come from: they are kept as spans of it, not copies.
  std::shared_ptr<ByteBuffer> source = {};
  // The source holds no NUL byte, so that writes from it need not look for one.
  bool sourceHasNoNul = false;
  // The new table is left untouched: Batch::FillRows sets it up, row range by row range, on
  // the threads that fill it.
  bool deferRows = false;
};

class CellGrid {
 public:
  static constexpr int kDefaultColWidth = 128;

  CellGrid(int colCount, int rowCount);
  CellGrid(const CellGrid&) = delete;
  CellGrid& operator=(const CellGrid&) = delete;
  ~CellGrid();

  [[nodiscard]] int ColCount() const noexcept { return shape_.cols; }
  [[nodiscard]] int RowCount() const noexcept { return shape_.rows; }
  // Keeps the cells inside both the old and the new counts and drops the rest for good.
  // RowCount 0 empties the grid completely; the next positive ColCount brings back the
  // remembered row count with every cell empty and every column DefaultColWidth wide.
  void SetColCount(int count);
  void SetRowCount(int count);

  // The text of a cell; empty for a cell never written and for one outside the counts. The
  // view stays valid until the grid next changes: any cell written, count set or batch
  // committed (a short text written anywhere may move the strings it lives among).
  [[nodiscard]] std::string_view Cells(int col, int row) const noexcept;
  // Writes a cell, keeping the text up to its first NUL byte. Throws EGridException, with
  // nothing changed, for a cell outside the counts.
  void SetCells(int col, int row, std::string_view text);
  // Changes a cell's text where it stands: the `removed` bytes at `at` give way to `inserted`.
  // The same as SetCells of the changed text, but once the cell holds a string of its own the
  // cost is that of the change, not of the text: an edit box writes each keystroke so. Throws
  // EGridException outside the counts, or when the bytes to remove are not all in the text.
  void ReplaceInCell(int col, int row, std::size_t at, std::size_t removed,
                     std::string_view inserted);
  // For a pass that reads many rows: the words of a row inside the counts (one per column),
  // and what turns them into the texts Cells gives. Both stay valid until the grid next
  // changes.
  [[nodiscard]] std::span<const CellStore::Cell> RowWords(int row) const noexcept {
    return {store_.Cells().data() + IndexOf(0, row), static_cast<std::size_t>(shape_.cols)};
  }
  [[nodiscard]] CellStore::Reader WordReader() const noexcept { return store_.MakeReader(); }

  [[nodiscard]] int DefaultColWidth() const noexcept { return kDefaultColWidth; }
  [[nodiscard]] int ColWidths(int col) const noexcept;
  void SetColWidths(int col, int width);
  [[nodiscard]] int FixedRows() const noexcept { return fixedRows_; }

  // Puts off the observer's layout work until the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  [[nodiscard]] bool Updating() const noexcept { return updateCount_ > 0; }

  // The width rule of fitting: every column becomes the widest text's width plus 8 pixels,
  // or DefaultColWidth when it holds no text (`widest` 0). One width per column, as one change.
  void SetFittedWidths(const std::vector<int>& widest);
  // Sets the given widths, one per column, as one change.
  void SetAllColWidths(const std::vector<int>& widths);

  void SetObserver(GridObserver* observer) noexcept { observer_ = observer; }

  // A change of counts and cells prepared aside and committed in one step, so that a load
  // that fails (out of memory, say) leaves the grid exactly as it was.
  using Count = grid::Count;
  using CountChange = grid::CountChange;
  class Batch;
  // Plans the given count changes, applied in order as SetColCount/SetRowCount would.
  [[nodiscard]] Batch BeginBatch(std::initializer_list<CountChange> changes,
                                 BatchOptions options = {});
  void Commit(Batch&& batch) noexcept;

  // New texts for some cells of one block, prepared aside and written over the grid in one
  // step that cannot fail; the counts stay, and the observer hears of the block alone. The
  // cost is that of the block, not of the grid: for pastes and cuts. `source` is as in
  // BatchOptions. Throws EGridException when the block does not lie inside the counts.
  class BlockWrite;
  [[nodiscard]] BlockWrite BeginBlockWrite(int left, int top, int cols, int rows,
                                           std::shared_ptr<ByteBuffer> source = {},
                                           bool sourceHasNoNul = false);
  void Commit(BlockWrite&& write) noexcept;

 private:
  void Changing() noexcept;
  void Changed() noexcept;
  [[nodiscard]] std::size_t IndexOf(int col, int row) const noexcept {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(shape_.cols) +
           static_cast<std::size_t>(col);
  }

  GridShape shape_;
  CellStore store_;
  std::vector<int> widths_;  // up to the last column given a width; -1 follows DefaultColWidth
  int fixedRows_ = 0;
  int updateCount_ = 0;
  GridObserver* observer_ = nullptr;

  friend class Batch;
  friend class BlockWrite;
};

// The grid's update mode for the life of a scope, left on every way out.
class UpdateScope {
 public:
  explicit UpdateScope(CellGrid& grid) : grid_(grid) { grid_.BeginUpdate(); }
  ~UpdateScope() { grid_.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  CellGrid& grid_;
};

}  // namespace grid
