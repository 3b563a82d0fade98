// The on-screen string grid: a table view over a grid::CellGrid, with the grid's editing,
// selection and clipboard keys. The cells live only in the CellGrid; the model reads them
// from there and follows its changes.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTableView>

#include <memory>
#include <string>

#include "grid/cellgrid.h"
#include "grid/parallel.h"
#include "widgets/celleditor.h"

namespace prx472 {

class TStringGrid;

// The table model the view shows: one item per cell, counts and texts straight from the grid.
class CellGridModel final : public QAbstractTableModel, public grid::GridObserver {
  Q_OBJECT
 public:
  CellGridModel(grid::CellGrid& cells, TStringGrid& view);
  ~CellGridModel() override;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Runs `write`, which changes cells inside `range` (columns as x, rows as y), and tells the
  // view once about the whole range instead of once a cell.
  template <class F>
  void WriteRange(const QRect& range, F&& write);

  void GridChanging() override;
  void GridChanged() override;
  void CellChanged(int col, int row) override;
  void ColWidthChanged(int col) override;

 private:
  grid::CellGrid& cells_;
  TStringGrid& view_;
  bool quiet_ = false;
};

// Opens the one-line edit box and writes every change in it into the cell at once.
class CellEditorDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit CellEditorDelegate(TStringGrid& view);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  // Nothing to do: the cell already holds the edited text.
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 protected:
  // Paints (and places the edit box) from the cell's bytes, laying out only what can show.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  TStringGrid& view_;
  mutable bool editorWriting_ = false;  // the open box is writing its text into the cell
};

class TStringGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TStringGrid(QWidget* parent = nullptr);
  ~TStringGrid() override;

  [[nodiscard]] grid::CellGrid& Cells() noexcept { return cells_; }
  [[nodiscard]] const grid::CellGrid& Cells() const noexcept { return cells_; }

  // The grid's built-in CSV load, on the grid's threads.
  void LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader);

  // The threads the grid's loads and pastes run on, and that the window lends to its own
  // load and to fitting the columns; they live as long as the grid.
  [[nodiscard]] grid::WorkerPool& Workers() noexcept { return *workers_; }
  // Replaces the threads with a pool of the given tuning (tests use it to make parts fail).
  // Only between commands.
  void SetWorkerTuning(grid::ParallelTuning tuning);

  // The height of "Fj" in the grid's font plus 7 pixels.
  [[nodiscard]] int DefaultRowHeight() const;
  // The font of fixed rows; this grid has none, and its titles use the grid's own font.
  [[nodiscard]] QFont TitleFont() const { return font(); }

  // The open edit box, or null.
  [[nodiscard]] CellEditor* Editor() const { return editor_; }
  enum class EditStart { SelectAll, CaretAtEnd };
  void OpenEditor(EditStart start);

  // The selected block (columns as x, rows as y); the current cell when nothing is selected.
  [[nodiscard]] QRect SelectedRange() const;
  void CopyToClipboard() const;
  void CutToClipboard();
  void PasteFromClipboard();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class CellGridModel;
  friend class CellEditorDelegate;

  void SyncColumnWidths();
  void SyncColumnWidth(int col);
  void ApplyRowHeight();
  void RememberCurrent();
  void RestoreCurrent();
  // Closes the edit box and makes the cell `dCol` columns away current, when there is one.
  void LeaveEditor(QWidget* editor, int dCol);
  // Moves the focus to the next or previous control of the window.
  void LeaveGrid(bool next);
  void ClickEdits(QMouseEvent* event, const QModelIndex& before);

  grid::CellGrid cells_{8, 10};
  std::unique_ptr<grid::WorkerPool> workers_ = std::make_unique<grid::WorkerPool>();
  std::unique_ptr<CellGridModel> model_;
  QPointer<CellEditor> editor_;
  int rememberedCol_ = 0;
  int rememberedRow_ = 0;
};

template <class F>
void CellGridModel::WriteRange(const QRect& range, F&& write) {
  struct Quiet {
    CellGridModel& model;
    QRect range;
    explicit Quiet(CellGridModel& m, QRect r) : model(m), range(r) { model.quiet_ = true; }
    ~Quiet() {
      model.quiet_ = false;
      if (!range.isEmpty()) {
        emit model.dataChanged(model.index(range.top(), range.left()),
                               model.index(range.bottom(), range.right()));
      }
    }
  } quiet(*this, range);
  write();
}

}  // namespace prx472
