// The on-screen string grid: an item view over a grid::CellGrid, with the grid's editing,
// selection and clipboard keys. The cells live only in the CellGrid; the view's model
// (CellGridModel) reads them from there and passes their changes on as its signals, which the
// view follows; the delegate (CellEditorDelegate) paints the cells and edits them, and asks the
// view by its signals for what only the view can do. The view lays cells out by row and
// column numbers with 64-bit pixel positions, so that it shows and reaches every cell of grids
// far longer or wider than 2^31 pixels; up to that length it looks and behaves as a table
// view would.
#pragma once

#include <QAbstractItemView>
#include <QBasicTimer>
#include <QBrush>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "grid/cellgrid.h"
#include "work/parallel.h"
#include "widgets/celleditor.h"
#include "widgets/cellgridmodel.h"
#include "widgets/editbox.h"
#include "widgets/gridaxis.h"

class QScrollBar;

namespace prx472 {

class CellEditorDelegate;

class TStringGrid : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit TStringGrid(QWidget* parent = nullptr);
  ~TStringGrid() override;

  [[nodiscard]] grid::CellGrid& Cells() noexcept { return cells_; }
  [[nodiscard]] const grid::CellGrid& Cells() const noexcept { return cells_; }

  // Shows the grid through `layout` (null: as it is); the layout must outlive the view or be
  // replaced first. Tell the view with LayoutChanged when what the layout says has changed.
  void SetLayout(const GridLayout* layout);
  void LayoutChanged();
  // A read-only grid opens no edit box and takes no cut or paste; it still copies.
  void SetReadOnly(bool readOnly);
  [[nodiscard]] bool ReadOnly() const noexcept { return model_->ReadOnly(); }
  // The rows on screen, and the text of a cell on screen (empty in a gap or outside).
  [[nodiscard]] int ShownRowCount() const;
  [[nodiscard]] std::string_view ShownCell(int col, int row) const;
  // The background the layout gives a cell on screen; Qt::NoBrush for the usual one.
  [[nodiscard]] QBrush ShownBackground(int col, int row) const;

  // The grid's built-in CSV load, on the grid's threads; `control` is the command's long work
  // (null: nobody watches the load).
  void LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader,
                       grid::WorkControl* control = nullptr);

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

  // A column's width and a row's height as laid out on screen; 0 outside the grid.
  [[nodiscard]] int columnWidth(int col) const;
  [[nodiscard]] int rowHeight(int row) const;
  // The counts the layout was last made for; the grid's own counts once it has caught up.
  [[nodiscard]] int LaidOutColCount() const { return cols_.Count(); }
  [[nodiscard]] int LaidOutRowCount() const { return rows_.Count(); }

  // The open edit box (a QLineEdit or, for a long text, a CellEditor), or null; read and moved
  // by QLineEdit's names through Box().
  [[nodiscard]] QWidget* Editor() const { return editor_; }
  [[nodiscard]] EditBox Box() const { return EditBox(editor_); }
  enum class EditStart { SelectAll, CaretAtEnd };
  void OpenEditor(EditStart start);

  // The selected block (columns as x, rows as y); the current cell when nothing is selected.
  [[nodiscard]] QRect SelectedRange() const;
  void CopyToClipboard() const;
  void CutToClipboard();
  void PasteFromClipboard();

  [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;
  using QAbstractItemView::edit;

 protected:
  // Every box opens here; the view follows the signals of the delegate that opens it.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  [[nodiscard]] int horizontalOffset() const override;
  [[nodiscard]] int verticalOffset() const override;
  [[nodiscard]] bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  [[nodiscard]] QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const override;

  void paintEvent(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 protected slots:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  // What the model's signals tell: the grid is about to change and has changed as a whole, or
  // a column's width has changed.
  void GridAboutToReset();
  void GridReset();
  // What the delegate's signals tell.
  void FollowDelegate(CellEditorDelegate* delegate);
  void BoxOpened(QWidget* box);

  // Lays the grid out again for its counts and widths: now, or once the changes still
  // coming in the same turn of the event loop are in.
  void LayoutNow();
  void LayoutLater();
  void SyncColumnWidths();
  void SyncColumnWidth(int col);
  void ApplyRowHeight();
  void RememberCurrent();
  void RestoreCurrent();
  // Closes the edit box and makes the cell `dCol` columns away current, when there is one.
  void LeaveEditor(QWidget* editor, int dCol);
  // Moves the focus to the next or previous control of the window.
  void LeaveGrid(bool next);
  // Whether the event is a plain left press or release on the cell that was current before it
  // (`before`) and still is, with no box open.
  [[nodiscard]] bool ClickOnCurrent(const QMouseEvent* event, const QModelIndex& before) const;
  // Opens the box in the clicked cell, which alone stays selected.
  void OpenEditorOn(const QModelIndex& index);
  // Puts a CellEditor in the open QLineEdit's place, with its text, caret and selection.
  // `before` and `change` (the edit that has just made the text long, when there was one)
  // become the new box's one step of undo.
  void SwitchToLongBox(QWidget* line, const std::string* before = nullptr,
                       const CellEditor::Change* change = nullptr);

  // The pixel offsets of the view into the whole grid.
  [[nodiscard]] std::int64_t XOffset() const;
  [[nodiscard]] std::int64_t YOffset() const;
  [[nodiscard]] QRect CellRect(int col, int row) const;  // in the viewport, grid lines left out
  // Between the left-to-right picture and the one shown: the same unless right to left.
  [[nodiscard]] int MirroredX(int x) const;
  [[nodiscard]] QRect Mirrored(const QRect& rect) const;
  void DrawCell(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                const QModelIndex& current, bool focus) const;
  void ScrollAxis(const GridAxis& axis, bool byPixel, QScrollBar& bar, int item, int extent,
                  ScrollHint hint, bool vertical);
  // Sets a bar's range and steps for an axis; when the bar changes between pixels and items
  // it keeps the view where it was, `shown`.
  static void SetScrollBar(QScrollBar& bar, const GridAxis& axis, int extent, bool& byPixel,
                           std::int64_t shown);

  // Selection by keys and mouse: a plain move or click starts a range at the new current
  // cell, a move or click with Shift (or a click with Ctrl) stretches it from its anchor.

  // What a move key does to the current cell; nothing for other keys.
  [[nodiscard]] static std::optional<CursorAction> MoveOf(int key);
  void MoveKey(QKeyEvent* event);
  void MakeCurrent(const QModelIndex& index, bool extend);
  void SelectFromAnchor(const QModelIndex& to);
  // Moves the current cell, leaving the selection and its anchor alone; scrolls to it only
  // when asked to.
  void SetCurrentQuietly(const QModelIndex& index, bool scroll);
  void Press(QMouseEvent* event);
  [[nodiscard]] bool NearEdge(const QPoint& point) const;
  void AutoScrollStep();

  grid::CellGrid cells_{8, 10};
  std::unique_ptr<grid::WorkerPool> workers_ = std::make_unique<grid::WorkerPool>();
  std::unique_ptr<CellGridModel> model_;
  QPointer<QWidget> editor_;
  QPointer<CellEditorDelegate> followed_;  // the delegate whose signals were connected last
  bool switchingBox_ = false;  // one box is closing for another: the grid's focus is passing
  int rememberedCol_ = 0;
  int rememberedRow_ = 0;

  GridAxis cols_;
  GridAxis rows_;
  bool layoutPending_ = false;
  bool inGeometries_ = false;
  bool xByPixel_ = true;  // what the scroll bars' values count
  bool yByPixel_ = true;
  std::int64_t shownX_ = 0;  // the offsets last painted, to scroll the viewport by their change
  std::int64_t shownY_ = 0;

  // Where a range stretched with Shift starts: set by every move, click or setCurrentIndex
  // that starts a range; invalid until then, and the current cell stands in.
  mutable QPersistentModelIndex anchor_;
  QPersistentModelIndex hover_;    // the cell under the mouse, as the style may show it
  QPersistentModelIndex pressed_;  // the cell under the last press
  Qt::KeyboardModifiers pressedModifiers_;
  bool selectOnRelease_ = false;   // the press left the selection for the release to decide
  bool releaseFromDoubleClick_ = false;
  bool clickMayEdit_ = false;      // a plain press on the current cell that has not left it
  std::int64_t dragX_ = 0;         // the mouse while dragging, in the whole grid's pixels
  std::int64_t dragY_ = 0;
  int autoScrollCount_ = 0;
  QBasicTimer autoScroll_;
  QBasicTimer delayedScroll_;      // shows a clicked cell whole, unless a double click follows
};

}  // namespace prx472
