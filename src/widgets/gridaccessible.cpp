/*
 * Presents the grid to screen readers as a table through QAccessible. Factory makes a
 * GridAccessible for a view, and its cellAt makes GridCellAccessible objects on request, registers
 * them with Qt and remembers their ids. Cells hold a position and ask the view for the rest, so
 * they need no updating when texts change; a model reset drops them all. The Notify functions
 * carry changes of the current cell and the selection to the reader, finding cells by the same
 * path. Factory takes part only once InstallGridAccessibility has run.
 */
#include "widgets/gridaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

#include "widgets/celleditoraccessible.h"
#include "widgets/stringgrid.h"
#include "widgets/utf8text.h"

namespace prx472 {
namespace {

// Cell interfaces kept at once; the oldest go first. A screen reader asks for the cells around
// the current one, so a few thousand cover what it holds while using little memory.
constexpr std::size_t kKeptCells = 4096;
// Lists of selected cells, rows or columns name at most this many: a selection of a whole
// column of 250 million rows is told by its counts, not cell by cell.
constexpr qsizetype kListed = 1000;
// A selection change of up to this many cells is also told cell by cell, as a table view does,
// so that a reader hears "selected" on the cell; a larger one only as a change in the table.
constexpr std::int64_t kToldCellByCell = 64;

// Caps counts for Qt's int-sized interfaces: 250 million rows of 20 columns are 5,000,000,000
// cells, told as 2,147,483,647. Only the upper end is capped, as the callers pass counts.
int ClampToInt(std::int64_t n) {
  return static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
}

// The row goes in the upper 32 bits and the column in the lower: row 2, column 3 give 2 *
// 4,294,967,296 + 3 = 8,589,934,595. The step through uint32_t keeps a column's sign from
// spreading into the row's bits. modelChange takes the key apart again.
std::uint64_t KeyOf(int row, int col) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(col);
}

QString NameOf(std::string_view bytes) {
  // A character takes at most four bytes: the first kAccessibleNameLength are in this start.
  const std::size_t take = std::min<std::size_t>(bytes.size(), 4 * std::size_t{kAccessibleNameLength});
  // The cut may fall inside a character, yet in valid UTF-8 that one does not show: even text of
  // three-byte characters gives about a third more units than the limit, so the truncation below
  // removes the end.
  QString name = utf8::Decode(bytes.substr(0, take));
  if (name.size() > kAccessibleNameLength) {
    qsizetype cut = kAccessibleNameLength;
    if (name.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    name.truncate(cut);
  }
  return name;
}

class GridAccessible;

// One cell, known by its position only. Qt's registry owns it once cellAt has registered it, and
// it may outlast the row it was made for, so the public methods that touch the view check it
// first.
class GridCellAccessible final : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  GridCellAccessible(TStringGrid* view, int row, int col) : view_(view), row_(row), col_(col) {}

  // False once the view is gone or has shrunk below this position; a reader may still ask about
  // the cell then.
  [[nodiscard]] bool isValid() const override {
    return view_ != nullptr && row_ < view_->ShownRowCount() && col_ < view_->Cells().ColCount();
  }
  // With no QObject behind it, the registry cannot drop the cell when an object dies;
  // GridAccessible deletes it by id.
  [[nodiscard]] QObject* object() const override { return nullptr; }
  [[nodiscard]] QWindow* window() const override {
    return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }
  [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  [[nodiscard]] QAccessibleInterface* parent() const override {
    return view_ != nullptr ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return NameOf(view_->ShownCell(col_, row_));
  }
  void setText(QAccessible::Text, const QString&) override {}
  [[nodiscard]] QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = view_->visualRect(Index());
    // visualRect is relative to the viewport; a reader expects screen coordinates.
    return {view_->viewport()->mapToGlobal(r.topLeft()), r.size()};
  }
  [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Cell; }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State st;
    if (!isValid()) {
      st.invalid = true;
      return st;
    }
    st.selectable = true;
    st.focusable = true;
    st.editable = !view_->ReadOnly();
    st.readOnly = view_->ReadOnly();
    st.selected = isSelected();
    const bool current = view_->currentIndex() == Index();
    if (current && view_->hasFocus()) st.focused = true;
    // A cell scrolled out of the viewport can still be read; it is only marked as out of sight.
    if (!view_->viewport()->rect().intersects(view_->visualRect(Index()))) {
      st.invisible = true;
      st.offscreen = true;
    }
    return st;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  [[nodiscard]] bool isSelected() const override {
    return isValid() && view_->selectionModel()->isSelected(Index());
  }
  [[nodiscard]] QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  [[nodiscard]] QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  [[nodiscard]] int columnIndex() const override { return col_; }
  [[nodiscard]] int rowIndex() const override { return row_; }
  [[nodiscard]] int columnExtent() const override { return 1; }
  [[nodiscard]] int rowExtent() const override { return 1; }
  [[nodiscard]] QAccessibleInterface* table() const override { return parent(); }

 private:
  // Made afresh at each use, as a QModelIndex does not survive a model reset. It needs a view, so
  // callers check isValid first.
  [[nodiscard]] QModelIndex Index() const { return view_->model()->index(row_, col_); }

  QPointer<TStringGrid> view_;
  int row_;
  int col_;
};

// The table itself. It numbers cells row by row, tells sizes and selection from the view's live
// state, and keeps the ids of the cells it has made in cells_, with their order of making in
// order_.
class GridAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit GridAccessible(TStringGrid* view) : QAccessibleWidget(view, QAccessible::Table) {}
  ~GridAccessible() override { DropCells(); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // The children are the cells, row by row; past int's reach the last ones have no index.
  [[nodiscard]] int childCount() const override {
    return ClampToInt(std::int64_t{rowCount()} * columnCount());
  }
  // With 5 columns child 13 is row 13 / 5 = 2, column 13 % 5 = 3. No columns means no children,
  // and the early return also avoids a division by zero.
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    const int cols = columnCount();
    if (index < 0 || cols == 0) return nullptr;
    return cellAt(index / cols, index % cols);
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr || child->role() != QAccessible::Cell) return -1;
    auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (cell == nullptr || cell->table() != this) return -1;
    // The reverse of child: row 2, column 3 of 5 columns is 2 * 5 + 3 = 13. Computed in 64 bits,
    // so a result too large for int is seen and answered with -1.
    const std::int64_t index = std::int64_t{cell->rowIndex()} * columnCount() + cell->columnIndex();
    return index <= std::numeric_limits<int>::max() ? static_cast<int>(index) : -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint at = View()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = View()->viewport()->rect().contains(at) ? View()->indexAt(at) : QModelIndex();
    if (!index.isValid()) return QAccessibleWidget::childAt(x, y);
    return cellAt(index.row(), index.column());
  }
  [[nodiscard]] QAccessibleInterface* focusChild() const override {
    const QModelIndex current = View()->currentIndex();
    if (!current.isValid()) return nullptr;
    return cellAt(current.row(), current.column());
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.multiSelectable = true;
    st.extSelectable = true;
    return st;
  }

  // ---- the table ----
  [[nodiscard]] QAccessibleInterface* caption() const override { return nullptr; }
  [[nodiscard]] QAccessibleInterface* summary() const override { return nullptr; }
  [[nodiscard]] QString columnDescription(int) const override { return {}; }
  [[nodiscard]] QString rowDescription(int) const override { return {}; }
  [[nodiscard]] int columnCount() const override { return View()->Cells().ColCount(); }
  [[nodiscard]] int rowCount() const override { return View()->ShownRowCount(); }

  // Returns the kept interface for the cell or makes one. Registering passes ownership to Qt; only
  // the id is kept, so an interface that has left the registry is noticed and made again. A
  // position outside the table gives null.
  [[nodiscard]] QAccessibleInterface* cellAt(int row, int col) const override {
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return nullptr;
    const std::uint64_t key = KeyOf(row, col);
    if (const auto found = cells_.constFind(key); found != cells_.cend()) {
      if (QAccessibleInterface* kept = QAccessible::accessibleInterface(*found)) return kept;
    }
    auto* cell = new GridCellAccessible(View(), row, col);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(cell);
    cells_.insert(key, id);
    order_.push_back({key, id});
    // The new cell is at the back and the limit is far above one, so the cell returned below is
    // not among those deleted here.
    while (order_.size() > kKeptCells) {
      const auto [oldest, oldestId] = order_.front();
      order_.pop_front();
      // Only the interface still kept for that cell: one made again later stays.
      if (const auto it = cells_.find(oldest); it != cells_.end() && *it == oldestId) {
        QAccessible::deleteAccessibleInterface(oldestId);
        cells_.erase(it);
      }
    }
    return cell;
  }

  [[nodiscard]] int selectedCellCount() const override {
    std::int64_t n = 0;
    for (const QItemSelectionRange& r : Selection()) n += std::int64_t{r.width()} * r.height();
    return ClampToInt(n);
  }
  [[nodiscard]] QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (const QItemSelectionRange& r : Selection()) {
      for (int row = r.top(); row <= r.bottom(); ++row) {
        for (int col = r.left(); col <= r.right(); ++col) {
          // Ends the whole walk at kListed cells; selectedCellCount still tells the full number.
          if (cells.size() >= kListed) return cells;
          if (QAccessibleInterface* cell = cellAt(row, col)) cells << cell;
        }
      }
    }
    return cells;
  }
  // Whole rows are those whose every column is selected; the selection is one block.
  [[nodiscard]] int selectedRowCount() const override {
    std::int64_t n = 0;
    for (const QItemSelectionRange& r : Selection()) {
      // With 5 columns a range from 0 to 4 over rows 10 to 12 adds 3 rows; one from 1 to 4 adds
      // none.
      if (r.left() == 0 && r.right() == columnCount() - 1) n += r.height();
    }
    return ClampToInt(n);
  }
  [[nodiscard]] int selectedColumnCount() const override {
    std::int64_t n = 0;
    for (const QItemSelectionRange& r : Selection()) {
      if (r.top() == 0 && r.bottom() == rowCount() - 1) n += r.width();
    }
    return ClampToInt(n);
  }
  [[nodiscard]] QList<int> selectedRows() const override {
    QList<int> rows;
    for (const QItemSelectionRange& r : Selection()) {
      if (r.left() != 0 || r.right() != columnCount() - 1) continue;
      for (int row = r.top(); row <= r.bottom() && rows.size() < kListed; ++row) rows << row;
    }
    return rows;
  }
  [[nodiscard]] QList<int> selectedColumns() const override {
    QList<int> cols;
    for (const QItemSelectionRange& r : Selection()) {
      if (r.top() != 0 || r.bottom() != rowCount() - 1) continue;
      for (int col = r.left(); col <= r.right() && cols.size() < kListed; ++col) cols << col;
    }
    return cols;
  }
  [[nodiscard]] bool isRowSelected(int row) const override {
    for (const QItemSelectionRange& r : Selection()) {
      if (r.left() == 0 && r.right() == columnCount() - 1 && row >= r.top() && row <= r.bottom()) return true;
    }
    return false;
  }
  [[nodiscard]] bool isColumnSelected(int col) const override {
    for (const QItemSelectionRange& r : Selection()) {
      if (r.top() == 0 && r.bottom() == rowCount() - 1 && col >= r.left() && col <= r.right()) return true;
    }
    return false;
  }
  // Whole rows and columns become blocks with inclusive corners, the last index being the count
  // less one.
  bool selectRow(int row) override { return SelectBlock(row, 0, row, columnCount() - 1, true); }
  bool selectColumn(int col) override { return SelectBlock(0, col, rowCount() - 1, col, true); }
  bool unselectRow(int row) override { return SelectBlock(row, 0, row, columnCount() - 1, false); }
  bool unselectColumn(int col) override { return SelectBlock(0, col, rowCount() - 1, col, false); }

  void modelChange(QAccessibleTableModelChangeEvent* event) override {
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) {
      DropCells();  // a reset (a load, a new shape): every cell may now be another
      return;
    }
    // Only the cells a reader has asked for can have a name it knows: look through those,
    // not through the changed range, which may be the whole grid.
    const int top = event->firstRow();
    const int bottom = event->lastRow();
    const int left = event->firstColumn();
    const int right = event->lastColumn();
    QList<QAccessible::Id> changed;
    // Ids are gathered first and told afterwards: a reader may answer a notice by asking for
    // cells, and cellAt would then change cells_ under the iterator.
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
      const int row = static_cast<int>(it.key() >> 32);
      const int col = static_cast<int>(it.key() & 0xFFFFFFFFu);
      // A negative first row or column stands for no limit in that direction.
      if ((top < 0 || (row >= top && row <= bottom)) && (left < 0 || (col >= left && col <= right))) {
        changed << it.value();
      }
    }
    for (const QAccessible::Id id : changed) {
      if (QAccessibleInterface* cell = QAccessible::accessibleInterface(id)) {
        QAccessibleEvent named(cell, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
      }
    }
  }

 private:
  [[nodiscard]] TStringGrid* View() const { return static_cast<TStringGrid*>(widget()); }
  [[nodiscard]] QItemSelection Selection() const { return View()->selectionModel()->selection(); }

  // Selecting replaces the former selection, deselecting takes only the block out; false means the
  // position was outside and nothing changed.
  bool SelectBlock(int top, int left, int bottom, int right, bool select) {
    QAbstractItemModel* model = View()->model();
    if (top < 0 || left < 0 || bottom >= rowCount() || right >= columnCount()) return false;
    const QItemSelection block(model->index(top, left), model->index(bottom, right));
    // The grid selects one block at a time.
    View()->selectionModel()->select(block, select ? QItemSelectionModel::ClearAndSelect
                                                   : QItemSelectionModel::Deselect);
    return true;
  }

  // The registry does not tie the cells to this table, so they are deleted here one by one. Both
  // containers are emptied together, as order_ names the same ids.
  void DropCells() {
    for (const QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
    order_.clear();
  }

  // Mutable because cellAt is const in Qt's interface and still has to fill them.
  mutable QHash<std::uint64_t, QAccessible::Id> cells_;
  mutable std::deque<std::pair<std::uint64_t, QAccessible::Id>> order_;  // oldest first
};

// Goes by the object's type, not by the class name passed in. Null leaves other objects to Qt's
// remaining factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (auto* view = qobject_cast<TStringGrid*>(object)) return new GridAccessible(view);
  if (auto* editor = qobject_cast<CellEditor*>(object)) return NewCellEditorAccessible(editor);
  return nullptr;
}

// Asks for the view's interface, which is made on first use, and takes the cell from its table.
// Null at any step gives null, so callers only test the result.
QAccessibleInterface* CellOf(TStringGrid& view, const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&view);
  QAccessibleTableInterface* table = grid != nullptr ? grid->tableInterface() : nullptr;
  return table != nullptr ? table->cellAt(index.row(), index.column()) : nullptr;
}

}  // namespace

void InstallGridAccessibility() {
  // The initializer of a local static runs once, so further calls do not install the factory
  // twice.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
}

void NotifyCurrentCell(TStringGrid& view, const QModelIndex& current) {
  // With no assistive program listening, no cell interface is made here.
  if (!QAccessible::isActive()) return;
  if (QAccessibleInterface* cell = CellOf(view, current)) {
    QAccessibleEvent focus(cell, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
  }
}

void NotifySelectionChanged(TStringGrid& view, const QItemSelection& selected,
                            const QItemSelection& deselected) {
  if (!QAccessible::isActive()) return;
  // Counted from range sizes first, since part.indexes() below makes an entry per cell. Moving
  // from one cell to another is 1 + 1 = 2 cells and is told singly; selecting 1,000 rows of a
  // column is over 64 and gets only the table's event.
  std::int64_t cells = 0;
  for (const QItemSelection* part : {&selected, &deselected}) {
    for (const QItemSelectionRange& r : *part) cells += std::int64_t{r.width()} * r.height();
  }
  if (cells <= kToldCellByCell) {
    const auto tell = [&view](const QItemSelection& part, QAccessible::Event kind) {
      for (const QModelIndex& index : part.indexes()) {
        if (QAccessibleInterface* cell = CellOf(view, index)) {
          QAccessibleEvent event(cell, kind);
          QAccessible::updateAccessibility(&event);
        }
      }
    };
    tell(deselected, QAccessible::SelectionRemove);
    tell(selected, QAccessible::SelectionAdd);
  }
  // Sent for small changes as well, on the view rather than on a cell.
  QAccessibleEvent within(&view, QAccessible::SelectionWithin);
  QAccessible::updateAccessibility(&within);
}

}  // namespace prx472
