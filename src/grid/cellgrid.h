// The table of text cells behind the on-screen grid: counts, cells, column widths, the update
// mode and the built-in CSV load. Free of any GUI toolkit; the widget layer observes it.
//
// The parts behind this face: the count rules (countrules.h), the cells' texts and their
// encoding (cellstore.h), the batch that prepares a change aside and commits it without fail
// (batch.cpp), and the built-in load (delimitedload.cpp, beside its field rules in
// delimited.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "grid/cellstore.h"
#include "grid/countrules.h"
#include "files/fileaccess.h"
#include "work/parallel.h"
#include "work/stages.h"

namespace grid {

class TStringList;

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

  [[nodiscard]] int DefaultColWidth() const noexcept { return kDefaultColWidth; }
  [[nodiscard]] int ColWidths(int col) const noexcept;
  void SetColWidths(int col, int width);
  [[nodiscard]] int FixedRows() const noexcept { return fixedRows_; }

  // Puts off the observer's layout work until the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  [[nodiscard]] bool Updating() const noexcept { return updateCount_ > 0; }

  // The built-in CSV load: blank lines dropped, the first remaining line fixing the column
  // count, fields split by the delimited-text rules. Throws EFOpenError when the file cannot
  // be opened and EReadError when a read fails, both with the grid unchanged. Large files are
  // worked on by the pool's threads.
  void LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader,
                       WorkerPool& workers, const FileSeams& seams = {});
  // The same load from a text already read into a list (used by tests and fuzzing): the lines
  // of its whole text, as it was read. The list is used up: quoted fields are unquoted in its
  // bytes. The file load itself makes no list: it places the lines where they lie.
  void LoadFromCSVLines(TStringList&& lines, char delimiter, bool withHeader, WorkerPool& workers);
  // The same load from bytes already read: the first `textSize` bytes are the text, which it
  // leaves as it is, so that another grid may keep pointing into it; the buffer must be at
  // least twice as long (std::invalid_argument otherwise), the rest being room for the texts
  // that unquoting changes. The cells share the buffer. Its stages are `stages` of the work
  // told to the pool's control.
  void LoadFromCSVBytes(const std::shared_ptr<ByteBuffer>& bytes, std::size_t textSize,
                        char delimiter, bool withHeader, WorkerPool& workers,
                        const TextLoadStages& stages = kLinesLoadStages);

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
      if (!batch_.TrySetSpan(col, row, text)) later_.push_back({col, row, text});
    }

   private:
    friend class Batch;
    struct Later {
      std::size_t col;
      std::size_t row;
      std::string_view text;
    };
    RowWriter(Batch& batch, std::vector<Later>& later) : batch_(batch), later_(later) {}
    Batch& batch_;
    std::vector<Later>& later_;
  };
  // For a batch begun with `deferRows`: sets up every row and fills them part by part, the
  // parts of `plan` run on the pool's threads. Part p owns the rows [firstRow[p],
  // firstRow[p + 1]) and calls fillRow(writer, p, row) for each of them, in rising order and
  // on one thread; the rows from firstRow[plan.parts] on are only set up. `firstRow` rises,
  // starts at 0 and has plan.parts + 1 entries. fillRow must write only cells of its own row.
  // The result is the same for every plan. Told to the pool's control as rows set up, in the
  // stage the caller has begun.
  //
  // With `firstCell` (one entry a part, rising, the first 0), a part may begin inside a row,
  // for a line that several parts share: part p owns the cells from index firstCell[p] (row
  // after row) up to the next part's first, sets them up and is called for each row below
  // firstRow[plan.parts] that they reach; it writes only its own cells.
  void FillRows(WorkerPool& workers, const ParallelPlan& plan, std::span<const std::size_t> firstRow,
                const std::function<void(RowWriter&, std::size_t part, std::size_t row)>& fillRow,
                std::span<const std::size_t> firstCell = {});

 private:
  friend class CellGrid;
  Batch() = default;
  // A span write, safe on worker threads for distinct cells; false, with the cell untouched,
  // when the text needs a string of its own.
  bool TrySetSpan(std::size_t col, std::size_t row, std::string_view text) noexcept;
  // Empties the cells [begin, end) (row after row) of a deferred table and copies in the
  // kept old ones.
  void PrepareCells(std::size_t begin, std::size_t end) noexcept;
  [[nodiscard]] CellStore::Cell& At(std::size_t col, std::size_t row) noexcept {
    return cells_[row * static_cast<std::size_t>(shape_.cols) + col];
  }

  CellGrid* grid_ = nullptr;
  GridShape shape_;
  CellStore::Table cells_;
  std::vector<int> widths_;
  int keepCols_ = 0;
  int keepRows_ = 0;
  bool keptText_ = false;  // some cells of the grid's old text are kept
  bool deferred_ = false;
  std::shared_ptr<ByteBuffer> source_;
  std::uint64_t sourceBase_ = 0;
  bool sourceHasNoNul_ = false;
  std::vector<std::string> own_;  // new own strings, numbered on from ownBase_
  std::size_t ownBase_ = 0;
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
    void Set(std::size_t col, std::string_view text);

   private:
    friend class BlockWrite;
    struct Later {
      std::size_t index;
      std::string_view text;
    };
    RowWriter(BlockWrite& write, std::size_t row, std::vector<Later>& later)
        : write_(write), row_(row), later_(later) {}
    BlockWrite& write_;
    std::size_t row_;
    std::vector<Later>& later_;
  };
  // Calls fillRow(writer, row) for every row of the block, ranges of rows on the pool's
  // threads; fillRow must write only its own row. Views of texts put aside must stay valid
  // until the write is committed or dropped.
  void FillRows(WorkerPool& workers, const std::function<void(RowWriter&, std::size_t)>& fillRow);
  // Empties every cell of the block.
  void ClearAll() noexcept;

 private:
  friend class CellGrid;
  BlockWrite() = default;
  void SetLater(std::size_t index, std::string_view text);

  CellGrid* grid_ = nullptr;
  int left_ = 0, top_ = 0, cols_ = 0, rows_ = 0;
  std::vector<CellStore::Cell> cells_;  // the block's new words, row after row; kKeep: unchanged
  std::shared_ptr<ByteBuffer> source_;
  std::uint64_t sourceBase_ = 0;
  bool sourceHasNoNul_ = false;
  std::vector<std::string> own_;  // new own strings, numbered on from ownBase_
  std::size_t ownBase_ = 0;
};

}  // namespace grid
