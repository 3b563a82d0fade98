#include "widgets/stringgrid.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QStyleFactory>

#include <algorithm>
#include <limits>
#include <string_view>

#include "grid/stringlist.h"
#include "widgets/application.h"
#include "widgets/visibletext.h"

namespace prx472 {
namespace {

constexpr QRgb kGridLineColor = qRgb(192, 192, 192);  // silver

// The platform's look, with silver grid lines.
class GridStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_Table_GridLineColor) return static_cast<int>(kGridLineColor);
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QString CellText(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

bool IsTypedText(const QKeyEvent& event) {
  const QString text = event.text();
  // By code point: a character outside the BMP arrives as a surrogate pair.
  if (text.isEmpty() || !QChar::isPrint(text.toUcs4().value(0))) return false;
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool ctrl = mods.testFlag(Qt::ControlModifier);
  const bool alt = mods.testFlag(Qt::AltModifier);
  // Ctrl+Alt is AltGr on Windows, which types characters.
  return ctrl == alt && !mods.testFlag(Qt::MetaModifier);
}

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

// ---- model ----

CellGridModel::CellGridModel(grid::CellGrid& cells, TStringGrid& view)
    : cells_(cells), view_(view) {
  cells_.SetObserver(this);
}

CellGridModel::~CellGridModel() { cells_.SetObserver(nullptr); }

int CellGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : cells_.RowCount();
}

int CellGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : cells_.ColCount();
}

QVariant CellGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return CellText(cells_.Cells(index.column(), index.row()));
}

bool CellGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  cells_.SetCells(index.column(), index.row(), View(value.toString().toUtf8()));
  return true;
}

Qt::ItemFlags CellGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void CellGridModel::GridChanging() {
  view_.RememberCurrent();
  beginResetModel();
}

void CellGridModel::GridChanged() {
  endResetModel();
  view_.SyncColumnWidths();
  view_.RestoreCurrent();
}

void CellGridModel::CellChanged(int col, int row) {
  if (quiet_) return;
  const QModelIndex cell = index(row, col);
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

void CellGridModel::ColWidthChanged(int col) { view_.SyncColumnWidth(col); }

// ---- edit box ----

CellEditorDelegate::CellEditorDelegate(TStringGrid& view) : QStyledItemDelegate(&view), view_(view) {}

QWidget* CellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
  auto* editor = new CellEditor(parent);
  const QPersistentModelIndex cell(index);
  TStringGrid* view = &view_;
  // Every keystroke goes into the cell at once, so what the grid holds is what is shown.
  connect(editor, &CellEditor::textEdited, editor, [this, view, cell, editor] {
    Guarded([&] {
      if (!cell.isValid()) return;  // the grid was reshaped under the open box
      const QScopedValueRollback writing(editorWriting_, true);
      view->Cells().SetCells(cell.column(), cell.row(), editor->Bytes());
    })();
  });
  view_.editor_ = editor;
  return editor;
}

void CellEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // The box's own keystrokes come back here as cell changes; leave its caret alone then.
  if (editorWriting_) return;
  auto* box = static_cast<CellEditor*>(editor);
  const std::string_view cell = view_.Cells().Cells(index.column(), index.row());
  if (box->Bytes() != cell) box->SetBytes(cell);
}

void CellEditorDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CellEditorDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  InitCellOption(*option, index, view_.Cells().Cells(index.column(), index.row()), *this);
}

bool CellEditorDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* editor = qobject_cast<CellEditor*>(object);
  if (editor == nullptr || event->type() != QEvent::KeyPress) {
    return QStyledItemDelegate::eventFilter(object, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (key->key()) {
    case Qt::Key_Escape:
      return true;  // the box stays open with what was typed
    case Qt::Key_Return:
    case Qt::Key_Enter:
      view_.LeaveEditor(editor, key->modifiers().testFlag(Qt::ShiftModifier) ? -1 : 1);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      emit closeEditor(editor, NoHint);
      view_.LeaveGrid(key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier));
      return true;
    case Qt::Key_Left:
      if (plain && editor->AtStart() && view_.currentIndex().column() > 0) {
        view_.LeaveEditor(editor, -1);
        return true;
      }
      break;
    case Qt::Key_Right:
      if (plain && editor->AtEnd() && view_.currentIndex().column() + 1 < view_.Cells().ColCount()) {
        view_.LeaveEditor(editor, 1);
        return true;
      }
      break;
    default:
      break;
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

// ---- view ----

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent) {
  auto* style = new GridStyle(QStyleFactory::create(QApplication::style()->name()));
  style->setParent(this);
  setStyle(style);

  model_ = std::make_unique<CellGridModel>(cells_, *this);
  setModel(model_.get());
  setItemDelegate(new CellEditorDelegate(*this));

  horizontalHeader()->hide();
  verticalHeader()->hide();
  // Uniform sizes, so that a million rows cost nothing per row.
  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    header->setMinimumSectionSize(0);
    header->setSectionResizeMode(QHeaderView::Fixed);
  }
  horizontalHeader()->setDefaultSectionSize(grid::CellGrid::kDefaultColWidth);
  ApplyRowHeight();
  SyncColumnWidths();

  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);  // opened by the keys and clicks below
  setTabKeyNavigation(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCurrentIndex(model_->index(0, 0));
}

TStringGrid::~TStringGrid() {
  // The view must stop reading the cells before they go.
  setModel(nullptr);
  model_.reset();
}

void TStringGrid::LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader) {
  cells_.LoadFromCSVFile(fileName, delimiter, withHeader, *workers_);
}

void TStringGrid::SetWorkerTuning(grid::ParallelTuning tuning) {
  workers_ = std::make_unique<grid::WorkerPool>(std::move(tuning));
}

int TStringGrid::DefaultRowHeight() const {
  return QFontMetrics(font()).size(Qt::TextSingleLine, QStringLiteral("Fj")).height() + 7;
}

void TStringGrid::ApplyRowHeight() { verticalHeader()->setDefaultSectionSize(DefaultRowHeight()); }

void TStringGrid::SyncColumnWidths() {
  for (int col = 0; col < cells_.ColCount(); ++col) SyncColumnWidth(col);
}

void TStringGrid::SyncColumnWidth(int col) {
  horizontalHeader()->resizeSection(col, cells_.ColWidths(col));
}

void TStringGrid::RememberCurrent() {
  const QModelIndex current = currentIndex();
  rememberedCol_ = current.isValid() ? current.column() : 0;
  rememberedRow_ = current.isValid() ? current.row() : 0;
}

void TStringGrid::RestoreCurrent() {
  if (cells_.ColCount() == 0 || cells_.RowCount() == 0) return;
  setCurrentIndex(model_->index(std::min(rememberedRow_, cells_.RowCount() - 1),
                                std::min(rememberedCol_, cells_.ColCount() - 1)));
}

void TStringGrid::OpenEditor(EditStart start) {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  if (editor_ == nullptr) edit(current);
  if (editor_ == nullptr) return;
  if (start == EditStart::SelectAll) {
    editor_->selectAll();
  } else {
    editor_->deselect();
    editor_->end(false);
  }
}

void TStringGrid::LeaveEditor(QWidget* editor, int dCol) {
  const QModelIndex current = currentIndex();
  closeEditor(editor, QAbstractItemDelegate::NoHint);
  const int col = current.column() + dCol;
  if (current.isValid() && col >= 0 && col < cells_.ColCount()) {
    setCurrentIndex(model_->index(current.row(), col));
  }
}

void TStringGrid::LeaveGrid(bool next) { focusNextPrevChild(next); }

QRect TStringGrid::SelectedRange() const {
  QRect range;
  for (const QItemSelectionRange& part : selectionModel()->selection()) {
    range |= QRect(QPoint(part.left(), part.top()), QPoint(part.right(), part.bottom()));
  }
  if (range.isEmpty() && currentIndex().isValid()) {
    range = QRect(currentIndex().column(), currentIndex().row(), 1, 1);
  }
  return range;
}

void TStringGrid::CopyToClipboard() const {
  const QRect range = SelectedRange();
  if (range.isEmpty()) return;
  std::string text;
  for (int row = range.top(); row <= range.bottom(); ++row) {
    for (int col = range.left(); col <= range.right(); ++col) {
      if (col > range.left()) text += '\t';
      text += cells_.Cells(col, row);
    }
    text += "\r\n";
  }
  QGuiApplication::clipboard()->setText(CellText(text));
}

void TStringGrid::CutToClipboard() {
  CopyToClipboard();
  const QRect range = SelectedRange();
  model_->WriteRange(range, [&] {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      for (int col = range.left(); col <= range.right(); ++col) cells_.SetCells(col, row, {});
    }
  });
}

void TStringGrid::PasteFromClipboard() {
  const QRect range = SelectedRange();
  if (range.isEmpty()) return;
  const QByteArray bytes = QGuiApplication::clipboard()->text().toUtf8();
  grid::TStringList lines;
  lines.SetText(View(bytes), *workers_);
  const int rowsToWrite =
      static_cast<int>(std::min<std::size_t>(lines.Count(), static_cast<std::size_t>(cells_.RowCount() - range.top())));
  if (rowsToWrite <= 0) return;
  const QRect touched(range.left(), range.top(), cells_.ColCount() - range.left(), rowsToWrite);
  model_->WriteRange(touched, [&] {
    for (int i = 0; i < rowsToWrite; ++i) {
      std::string_view line = lines[static_cast<std::size_t>(i)];
      for (int col = range.left(); col < cells_.ColCount(); ++col) {
        const std::size_t tab = line.find('\t');
        cells_.SetCells(col, range.top() + i, line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
      }
    }
  });
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  if (state() == EditingState) {
    QTableView::keyPressEvent(event);
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    CopyToClipboard();
  } else if (event->matches(QKeySequence::Cut)) {
    CutToClipboard();
  } else if (event->matches(QKeySequence::Paste)) {
    PasteFromClipboard();
  } else if (IsEnter(event->key())) {
    OpenEditor(EditStart::SelectAll);
  } else if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier) {
    OpenEditor(EditStart::CaretAtEnd);
  } else if (event->key() == Qt::Key_Escape) {
    // nothing to cancel
  } else if (event->key() == Qt::Key_Backspace || IsTypedText(*event)) {
    OpenEditor(EditStart::SelectAll);
    if (editor_ != nullptr) QCoreApplication::sendEvent(editor_, event);
  } else {
    QTableView::keyPressEvent(event);
    return;
  }
  event->accept();
}

void TStringGrid::ClickEdits(QMouseEvent* event, const QModelIndex& before) {
  if (event->button() != Qt::LeftButton || event->modifiers() != Qt::NoModifier) return;
  const QModelIndex at = indexAt(event->position().toPoint());
  if (at.isValid() && at == before && currentIndex() == at && editor_ == nullptr) {
    // A plain click leaves only the clicked cell selected, also when it opens the box (the
    // view would otherwise keep an earlier range, which Ctrl+C and Ctrl+X then act on).
    selectionModel()->select(at, QItemSelectionModel::ClearAndSelect);
    OpenEditor(EditStart::CaretAtEnd);
  }
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex before = currentIndex();
  QTableView::mousePressEvent(event);
  ClickEdits(event, before);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a click on the cell the first one made current.
  const QModelIndex before = currentIndex();
  QTableView::mouseDoubleClickEvent(event);
  ClickEdits(event, before);
}

void TStringGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) ApplyRowHeight();
}

}  // namespace prx472
