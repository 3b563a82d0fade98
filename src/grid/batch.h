// The batch and the block write of a CellGrid: a change of counts and cells, or new texts for
// one block, prepared aside (row ranges on the pool's threads) and committed in one step that
// cannot fail (batch.cpp says what that rests on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "grid/cellgrid.h"
#include "work/parallel.h"

namespace grid {

class CellGrid::Batch {
 public:
  [[nodiscard]] int ColCount() const noexcept { return shape_.cols; }
  [[nodiscard]] int RowCount() const noexcept { return shape_.rows; }
  // Writes a cell of the prepared table; throws EGridException outside its counts.
  void SetCells(int col, int row, std::string_view text);
  // Unchecked write for loads that stay inside the counts they asked for.
  void SetCellUnchecked(std::size_t col, std::size_t row, std::string_view text);

  // Writes one row's cells from a worker thread; texts that cannot be a span of the source
  // (very long ones) are put aside and written in row order once all rows are done. Their
  // views must stay valid until then.
  class RowWriter {
   public:
    // Throws EGridException for a cell outside the counts.
    void SetCells(int col, int row, std::string_view text);
    void SetCellUnchecked(std::size_t col, std::size_t row, std::string_view text) {
      batch_.staged_.SetOrLater(batch_.IndexOf(col, row), text, later_);
    }
    // For a caller that reads rows back as soon as they are written: a row's words so far
    // (one per column), and what turns them into their texts. A text put aside is not among
    // them yet (its word is still empty): it is among PutAside, this writer's so far, in order.
    [[nodiscard]] std::span<const CellStore::Cell> RowWords(std::size_t row) const noexcept {
      return {batch_.staged_.Words().data() + batch_.IndexOf(0, row),
              static_cast<std::size_t>(batch_.shape_.cols)};
    }
    [[nodiscard]] CellStore::Staging::SpanReader WordTexts() const noexcept {
      return batch_.staged_.Spans();
    }
    [[nodiscard]] std::span<const CellStore::Staging::Later> PutAside() const noexcept {
      return later_;
    }

   private:
    friend class Batch;
    RowWriter(Batch& batch, std::vector<CellStore::Staging::Later>& later)
        : batch_(batch), later_(later) {}
    Batch& batch_;
    std::vector<CellStore::Staging::Later>& later_;
  };
  // For a batch begun with `deferRows`: sets up every row and fills them part by part, the
  // parts of `plan` run on the pool's threads. Part p owns the rows [firstRow[p],
  // firstRow[p + 1]) and calls fillRow(writer, p, row) for each of them, in rising order and
  // on one thread; the rows from firstRow[plan.parts] on are only set up. `firstRow` rises,
  // starts at 0 and has plan.parts + 1 entries. fillRow must write only cells of its own row.
  // The result is the same for every plan. Told to the work's control as rows set up, in the
  // stage the caller has begun.
  //
  // With `firstCell` (one entry a part, rising, the first 0), a part may begin inside a row,
  // for a line that several parts share: part p owns the cells from index firstCell[p] (row
  // after row) up to the next part's first, sets them up and is called for each row below
  // firstRow[plan.parts] that they reach; it writes only its own cells.
  //
  // Given `filled`, each part calls filled(writer, p, begin, end) after each block of rows
  // [begin, end) that it called fillRow for, while they are still in the cache: for a caller
  // that reads them back.
  using Filled = std::function<void(const RowWriter&, std::size_t part, std::size_t begin,
                                    std::size_t end)>;
  void FillRows(Work work, const ParallelPlan& plan, std::span<const std::size_t> firstRow,
                const std::function<void(RowWriter&, std::size_t part, std::size_t row)>& fillRow,
                std::span<const std::size_t> firstCell = {}, const Filled& filled = {});

 private:
  friend class CellGrid;
  Batch() = default;
  // Empties the cells [begin, end) (row after row) of a deferred table and copies in the
  // kept old ones.
  void PrepareCells(std::size_t begin, std::size_t end) noexcept;
  [[nodiscard]] std::size_t IndexOf(std::size_t col, std::size_t row) const noexcept {
    return row * static_cast<std::size_t>(shape_.cols) + col;
  }

  CellGrid* grid_ = nullptr;
  GridShape shape_;
  CellStore::Staging staged_;  // the new table
  std::vector<int> widths_;
  int keepCols_ = 0;
  int keepRows_ = 0;
  bool deferred_ = false;
};

class CellGrid::BlockWrite {
 public:
  [[nodiscard]] int Left() const noexcept { return left_; }
  [[nodiscard]] int Top() const noexcept { return top_; }
  [[nodiscard]] int ColCount() const noexcept { return cols_; }
  [[nodiscard]] int RowCount() const noexcept { return rows_; }

  // Writes the cells of one row of the block from a worker thread, columns counted from the
  // block's left edge; cells not written keep their text. Texts that cannot be a span of the
  // source are put aside and written in row order once all rows are done.
  class RowWriter {
   public:
    // Cells outside the block are dropped: a paste writes what fits.
    void Set(std::size_t col, std::string_view text) {
      if (col >= static_cast<std::size_t>(write_.cols_)) return;
      write_.staged_.SetOrLater(row_ * static_cast<std::size_t>(write_.cols_) + col, text, later_);
    }

   private:
    friend class BlockWrite;
    RowWriter(BlockWrite& write, std::size_t row, std::vector<CellStore::Staging::Later>& later)
        : write_(write), row_(row), later_(later) {}
    BlockWrite& write_;
    std::size_t row_;
    std::vector<CellStore::Staging::Later>& later_;
  };
  // Calls fillRow(writer, row) for every row of the block, ranges of rows on the pool's
  // threads; fillRow must write only its own row. Views of texts put aside must stay valid
  // until the write is committed or dropped.
  void FillRows(Work work, const std::function<void(RowWriter&, std::size_t)>& fillRow);
  // Empties every cell of the block.
  void ClearAll() noexcept;

 private:
  friend class CellGrid;
  BlockWrite() = default;

  CellGrid* grid_ = nullptr;
  int left_ = 0, top_ = 0, cols_ = 0, rows_ = 0;
  CellStore::Staging staged_;  // the block's new words, row after row; kKeep: unchanged
};

}  // namespace grid
