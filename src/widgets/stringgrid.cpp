#include "widgets/stringgrid.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QBitArray>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleFactory>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "builtinload/builtinload.h"
#include "text/stringlist.h"
#include "widgets/application.h"
#include "widgets/celleditordelegate.h"
#include "widgets/gridaccessible.h"
#include "widgets/gridclipboard.h"
#include "widgets/longwork.h"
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

// "Copying 11,664,976 rows": the program's texts are English, and so are its numbers.
QString RowsLabel(const char* verb, qsizetype rows) {
  return QStringLiteral("%1 %2 %3")
      .arg(QLatin1String(verb), QLocale(QLocale::English).toString(rows),
           rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
}

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// A position in the viewport from one in 64 bits: far enough outside to stay outside, and
// small enough that a rectangle's sums cannot overflow.
int ToViewport(std::int64_t pos) {
  constexpr std::int64_t kFar = std::int64_t{1} << 24;
  return static_cast<int>(std::clamp(pos, -kFar, kFar));
}

}  // namespace

// ---- view ----

TStringGrid::TStringGrid(QWidget* parent) : QAbstractItemView(parent) {
  InstallGridAccessibility();
  auto* style = new GridStyle(QStyleFactory::create(QApplication::style()->name()));
  style->setParent(this);
  setStyle(style);

  model_ = std::make_unique<CellGridModel>(cells_);
  setModel(model_.get());
  // After setModel: the item view's own reset comes first.
  connect(model_.get(), &CellGridModel::modelAboutToBeReset, this, &TStringGrid::GridAboutToReset);
  connect(model_.get(), &CellGridModel::modelReset, this, &TStringGrid::GridReset);
  connect(model_.get(), &CellGridModel::columnWidthChanged, this, &TStringGrid::SyncColumnWidth);
  setItemDelegate(new CellEditorDelegate(*this));
  cols_.SetColumns(cells_);
  rows_.SetUniform(ShownRowCount(), DefaultRowHeight());

  setTextElideMode(Qt::ElideNone);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);  // opened by the keys and clicks below
  setTabKeyNavigation(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  LayoutNow();
  setCurrentIndex(model_->index(0, 0));
}

TStringGrid::~TStringGrid() {
  // The view must stop reading the cells before they go.
  setModel(nullptr);
  model_.reset();
}

void TStringGrid::LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader,
                                  grid::WorkControl* control) {
  grid::LoadFromCSVFile(cells_, fileName, delimiter, withHeader, grid::Work(*workers_, control));
}

void TStringGrid::SetLayout(const GridLayout* layout) { model_->SetLayout(layout); }

void TStringGrid::LayoutChanged() { model_->LayoutChanged(); }

void TStringGrid::SetReadOnly(bool readOnly) {
  if (readOnly && editor_ != nullptr) closeEditor(editor_, QAbstractItemDelegate::NoHint);
  model_->SetReadOnly(readOnly);
}

int TStringGrid::ShownRowCount() const { return model_->ShownRowCount(); }

std::string_view TStringGrid::ShownCell(int col, int row) const { return model_->ShownCell(col, row); }

QBrush TStringGrid::ShownBackground(int col, int row) const { return model_->ShownBackground(col, row); }

void TStringGrid::SetWorkerTuning(grid::ParallelTuning tuning) {
  workers_ = std::make_unique<grid::WorkerPool>(std::move(tuning));
}

int TStringGrid::DefaultRowHeight() const {
  return QFontMetrics(font()).size(Qt::TextSingleLine, QStringLiteral("Fj")).height() + 7;
}

void TStringGrid::ApplyRowHeight() {
  rows_.SetUniform(ShownRowCount(), DefaultRowHeight());
  LayoutLater();
}

int TStringGrid::columnWidth(int col) const {
  return static_cast<int>(cols_.Start(col + 1) - cols_.Start(col));
}

int TStringGrid::rowHeight(int row) const { return rows_.Size(row); }

void TStringGrid::SyncColumnWidths() {
  cols_.SetColumns(cells_);
  rows_.SetUniform(ShownRowCount(), DefaultRowHeight());
  LayoutNow();
}

void TStringGrid::SyncColumnWidth(int col) {
  // A fit changes every column, one by one: sum them once, after the last.
  cols_.SizesChanged(col);
  LayoutLater();
}

void TStringGrid::LayoutLater() {
  if (layoutPending_) return;
  layoutPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    if (layoutPending_) LayoutNow();
  }, Qt::QueuedConnection);
}

void TStringGrid::LayoutNow() {
  layoutPending_ = false;
  updateGeometries();
  shownX_ = XOffset();
  shownY_ = YOffset();
  viewport()->update();
}

std::int64_t TStringGrid::XOffset() const { return cols_.OffsetOf(horizontalScrollBar()->value(), xByPixel_); }
std::int64_t TStringGrid::YOffset() const { return rows_.OffsetOf(verticalScrollBar()->value(), yByPixel_); }

int TStringGrid::horizontalOffset() const { return ToViewport(XOffset()); }
int TStringGrid::verticalOffset() const { return ToViewport(YOffset()); }

bool TStringGrid::isIndexHidden(const QModelIndex&) const { return false; }

QRect TStringGrid::CellRect(int col, int row) const {
  // The grid lines on the right and at the bottom belong to the cell but are not its inside.
  return Mirrored(QRect(ToViewport(cols_.Start(col) - XOffset()), ToViewport(rows_.Start(row) - YOffset()),
                        cols_.Size(col) - 1, rows_.Size(row) - 1));
}

// Right to left the whole picture is the left-to-right one mirrored, pixel for pixel, as a
// table view draws it: column 0 at the right, each cell's grid line at its left.
int TStringGrid::MirroredX(int x) const { return isRightToLeft() ? viewport()->width() - 1 - x : x; }

QRect TStringGrid::Mirrored(const QRect& rect) const {
  if (!isRightToLeft()) return rect;
  return {viewport()->width() - rect.x() - rect.width(), rect.y(), rect.width(), rect.height()};
}

QRect TStringGrid::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model_.get()) return {};
  return CellRect(index.column(), index.row());
}

QModelIndex TStringGrid::indexAt(const QPoint& point) const {
  const int row = rows_.ItemAt(point.y() + YOffset());
  const int col = cols_.ItemAt(MirroredX(point.x()) + XOffset());
  if (row < 0 || col < 0) return {};
  return model_->index(row, col);
}

void TStringGrid::updateGeometries() {
  if (inGeometries_) return;
  {
    inGeometries_ = true;
    const auto done = qScopeGuard([this] { inGeometries_ = false; });
    // Showing a scroll bar takes room from the cells; when all cells fit in the largest
    // viewport, no bar is needed.
    QSize size = viewport()->size();
    const QSize largest = maximumViewportSize();
    if (largest.width() >= cols_.Length() && largest.height() >= rows_.Length()) size = largest;
    SetScrollBar(*horizontalScrollBar(), cols_, size.width(), xByPixel_, shownX_);
    SetScrollBar(*verticalScrollBar(), rows_, size.height(), yByPixel_, shownY_);
  }
  QAbstractItemView::updateGeometries();
}

void TStringGrid::SetScrollBar(QScrollBar& bar, const GridAxis& axis, int extent, bool& byPixel,
                               std::int64_t shown) {
  const int fitting = axis.FittingAtEnd(extent);
  const bool pixel = axis.ByPixel();
  if (pixel) {
    bar.setPageStep(extent);
    bar.setRange(0, static_cast<int>(std::max<std::int64_t>(0, axis.Length() - extent)));
    bar.setSingleStep(std::max(extent / (fitting + 1), 2));
  } else {
    // Past the reach of int pixels, the bar moves by rows or columns.
    bar.setRange(0, axis.Count() - fitting);
    bar.setPageStep(fitting);
    bar.setSingleStep(1);
  }
  if (pixel != byPixel) {
    byPixel = pixel;
    bar.setValue(axis.ValueOf(shown, pixel));
  }
}

void TStringGrid::scrollContentsBy(int, int) {
  delayedScroll_.stop();  // the user scrolled: a click no longer needs its cell shown
  const std::int64_t x = XOffset();
  const std::int64_t y = YOffset();
  const std::int64_t dx = shownX_ - x;
  const std::int64_t dy = shownY_ - y;
  shownX_ = x;
  shownY_ = y;
  if (dx == 0 && dy == 0) return;
  QWidget* vp = viewport();
  if (std::abs(dx) >= vp->width() || std::abs(dy) >= vp->height()) {
    vp->update();
    updateEditorGeometries();
    return;
  }
  vp->scroll(static_cast<int>(isRightToLeft() ? -dx : dx), static_cast<int>(dy));  // moves the edit box along
  // The line above the first row and left of the first column is drawn with the rows.
  if (dy > 0) vp->update(0, static_cast<int>(dy), vp->width(), static_cast<int>(dy));
  if (dx > 0) vp->update(Mirrored(QRect(static_cast<int>(dx), 0, static_cast<int>(dx), vp->height())));
}

void TStringGrid::ScrollAxis(const GridAxis& axis, bool byPixel, QScrollBar& bar, int item,
                             int extent, ScrollHint hint, bool vertical) {
  const std::int64_t pos = axis.Start(item);
  const std::int64_t offset = axis.OffsetOf(bar.value(), byPixel);
  const int size = axis.Size(item);
  enum class To { Stay, Start, End, Centre } to = To::Stay;
  if (hint == PositionAtCenter) {
    to = To::Centre;
  } else if (!vertical || hint == EnsureVisible) {
    // Sideways every hint but the centre only makes sure the cell is seen.
    if (pos < offset || size > extent) {
      to = To::Start;
    } else if (pos - offset + size > extent) {
      to = To::End;
    }
  } else {
    to = hint == PositionAtTop ? To::Start : To::End;
  }
  if (to == To::Stay) return;
  if (byPixel) {
    const std::int64_t value = to == To::Start ? pos
                               : to == To::End ? pos - extent + size
                                               : pos - (extent - size) / 2;
    bar.setValue(static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX)));
  } else {
    bar.setValue(to == To::Start ? item
                 : to == To::End ? axis.FirstShowingWhole(item, extent)
                                 : axis.ValueOf(pos - (extent - size) / 2, byPixel));
  }
}

void TStringGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model_.get()) return;
  ScrollAxis(cols_, xByPixel_, *horizontalScrollBar(), index.column(), viewport()->width(), hint, false);
  ScrollAxis(rows_, yByPixel_, *verticalScrollBar(), index.row(), viewport()->height(), hint, true);
  update(index);
}

QModelIndex TStringGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  const int lastRow = ShownRowCount() - 1;
  const int lastCol = cells_.ColCount() - 1;
  if (lastRow < 0 || lastCol < 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model_->index(0, 0);
  int row = std::min(current.row(), lastRow);
  int col = std::min(current.column(), lastCol);
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  const int height = viewport()->height();
  switch (cursorAction) {
    case MoveUp: row = std::max(row - 1, 0); break;
    case MoveDown: row = std::min(row + 1, lastRow); break;
    // Left and Right move as they look: right to left, Left goes to the next column.
    case MoveLeft: col = isRightToLeft() ? std::min(col + 1, lastCol) : std::max(col - 1, 0); break;
    case MoveRight: col = isRightToLeft() ? std::max(col - 1, 0) : std::min(col + 1, lastCol); break;
    case MovePrevious:
      if (col > 0) {
        --col;
      } else if (row > 0) {
        --row;
        col = lastCol;
      }
      break;
    case MoveNext:
      if (col < lastCol) {
        ++col;
      } else if (row < lastRow) {
        ++row;
        col = 0;
      }
      break;
    case MoveHome:
      col = 0;
      if (ctrl) row = 0;
      break;
    case MoveEnd:
      col = lastCol;
      if (ctrl) row = lastRow;
      break;
    case MovePageUp: {
      // The row a view's height above the cell's bottom (inside its grid line).
      const int up = rows_.ItemAt(rows_.Start(row) + rows_.Size(row) - 2 - height);
      row = up < 0 ? 0 : up;
      break;
    }
    case MovePageDown: {
      const int down = rows_.ItemAt(rows_.Start(row) + height);
      row = down < 0 ? lastRow : down;
      break;
    }
  }
  return model_->index(row, col);
}

void TStringGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const QModelIndex topLeft = indexAt(QPoint(std::min(rect.left(), rect.right()), std::min(rect.top(), rect.bottom())));
  const QModelIndex bottomRight = indexAt(QPoint(std::max(rect.left(), rect.right()), std::max(rect.top(), rect.bottom())));
  if (!topLeft.isValid() || !bottomRight.isValid()) return;
  selectionModel()->select(QItemSelection(topLeft, bottomRight), command);
}

QRegion TStringGrid::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect shown = viewport()->rect();
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.model() != model_.get()) continue;
    // The cells without their grid lines on the right and at the bottom, as visualRect.
    const QRect rect(QPoint(ToViewport(cols_.Start(range.left()) - XOffset()),
                            ToViewport(rows_.Start(range.top()) - YOffset())),
                     QPoint(ToViewport(cols_.Start(range.right() + 1) - XOffset()) - 2,
                            ToViewport(rows_.Start(range.bottom() + 1) - YOffset()) - 2));
    const QRect mirrored = Mirrored(rect);
    if (shown.intersects(mirrored)) region += mirrored.intersected(shown.adjusted(-1, -1, 1, 1));
  }
  return region;
}

void TStringGrid::initViewItemOption(QStyleOptionViewItem* option) const {
  QAbstractItemView::initViewItemOption(option);
  option->showDecorationSelected = true;  // a selected cell is filled whole
}

QItemSelectionModel::SelectionFlags TStringGrid::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
  const QItemSelectionModel::SelectionFlags command = QAbstractItemView::selectionCommand(index, event);
  // Without an event it is setCurrentIndex: a range started there, unless Shift is held.
  if (event == nullptr && !(command & QItemSelectionModel::Current)) anchor_ = index;
  return command;
}

// ---- painting ----

void TStringGrid::DrawCell(QPainter& painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index, const QModelIndex& current, bool focus) const {
  QStyleOptionViewItem cell = option;
  if (selectionModel()->isSelected(index)) cell.state |= QStyle::State_Selected;
  if (index == hover_) cell.state |= QStyle::State_MouseOver;
  if (option.state & QStyle::State_Enabled) {
    const bool enabled = (model_->flags(index) & Qt::ItemIsEnabled) != 0;
    if (!enabled) cell.state &= ~QStyle::State_Enabled;
    cell.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
  }
  if (focus && index == current) cell.state |= QStyle::State_HasFocus;
  style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
  itemDelegateForIndex(index)->paint(&painter, cell, index);
}

void TStringGrid::paintEvent(QPaintEvent* event) {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const auto gridHint = static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this));
  // As wide in device pixels as a table view's lines, the scale rounded down, and every line
  // alike: a pen of one logical pixel is 1 and 2 device pixels in turn at a scale of 1.5.
  QPen gridPen(QColor::fromRgba(gridHint), std::max(1, static_cast<int>(viewport()->devicePixelRatioF())),
               Qt::SolidLine);
  gridPen.setCosmetic(true);
  const bool lineAtTopLeft = style()->styleHint(QStyle::SH_Table_AlwaysDrawLeftTopGridLines, &option, this) != 0;

  QPainter painter(viewport());
  if (cols_.Length() == 0 || rows_.Length() == 0) return;
  const std::int64_t xOffset = XOffset();
  const std::int64_t yOffset = YOffset();
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const auto colX = [&](int col) { return ToViewport(cols_.Start(col) - xOffset); };
  const auto rowY = [&](int row) { return ToViewport(rows_.Start(row) - yOffset); };
  // The last pixel with cells on it.
  const int lastX = ToViewport(cols_.Length() - xOffset - 1);
  const int lastY = ToViewport(rows_.Length() - yOffset - 1);
  const auto colAt = [&](int x) { return cols_.ItemAt(x + xOffset); };
  const auto rowAt = [&](int y) { return rows_.ItemAt(y + yOffset); };

  // Each cell is painted once, also where the dirty rectangles overlap it.
  const int firstRow = std::max(rowAt(0), 0);
  int lastRow = rowAt(viewport()->height());
  if (lastRow < 0) lastRow = rows_.Count() - 1;
  const int firstCol = std::max(colAt(0), 0);
  int lastCol = colAt(viewport()->width());
  if (lastCol < 0) lastCol = cols_.Count() - 1;
  const int shownCols = lastCol - firstCol + 1;
  QBitArray drawn(static_cast<qsizetype>(lastRow - firstRow + 1) * shownCols);

  // The work is done in the left-to-right picture; what is drawn is mirrored right to left.
  const auto mx = [this](int x) { return MirroredX(x); };
  for (const QRect& shownDirty : event->region()) {
    QRect dirty = Mirrored(shownDirty);
    dirty.setBottom(std::min(dirty.bottom(), lastY));
    dirty.setRight(std::min(dirty.right(), lastX));
    if (!dirty.isValid()) continue;
    int left = colAt(dirty.left());
    int right = colAt(dirty.right());
    if (left < 0) left = 0;
    if (right < 0) right = cols_.Count() - 1;
    int bottom = rowAt(dirty.bottom());
    if (bottom < 0) bottom = rows_.Count() - 1;
    const int top = rowAt(dirty.top());
    if (top < 0 || top > bottom) continue;

    for (int row = top; row <= bottom; ++row) {
      const int y = rowY(row);
      const int height = rows_.Size(row) - 1;
      for (int col = left; col <= right; ++col) {
        const qsizetype bit = static_cast<qsizetype>(row - firstRow) * shownCols + (col - firstCol);
        if (bit < 0 || bit >= drawn.size() || drawn.testBit(bit)) continue;
        drawn.setBit(bit);
        option.rect = Mirrored(QRect(colX(col), y, cols_.Size(col) - 1, height));
        DrawCell(painter, option, model_->index(row, col), current, focus);
      }
    }

    // Silver lines along the bottom and the right edge of each cell.
    const QPen old = painter.pen();
    painter.setPen(gridPen);
    for (int row = top; row <= bottom; ++row) {
      const int y = rowY(row) + rows_.Size(row) - 1;
      painter.drawLine(QLineF(mx(dirty.left()), y, mx(dirty.right()), y).translated(0.5, 0.5));
    }
    for (int col = left; col <= right; ++col) {
      const int x = colX(col) + cols_.Size(col) - 1;
      painter.drawLine(QLineF(mx(x), dirty.top(), mx(x), dirty.bottom()).translated(0.5, 0.5));
    }
    if (lineAtTopLeft) {
      if (rowY(top) == dirty.top()) painter.drawLine(mx(dirty.left()), dirty.top(), mx(dirty.right()), dirty.top());
      if (colX(left) == dirty.left()) painter.drawLine(mx(dirty.left()), dirty.top(), mx(dirty.left()), dirty.bottom());
    }
    painter.setPen(old);
  }
}

bool TStringGrid::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      hover_ = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
      break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
      hover_ = QModelIndex();
      break;
    default:
      break;
  }
  return QAbstractItemView::viewportEvent(event);
}

void TStringGrid::GridAboutToReset() { RememberCurrent(); }

void TStringGrid::GridReset() {
  SyncColumnWidths();
  RestoreCurrent();
}

bool TStringGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  FollowDelegate(qobject_cast<CellEditorDelegate*>(itemDelegateForIndex(index)));
  return QAbstractItemView::edit(index, trigger, event);
}

// A delegate set later (a test's) is followed from its first box on. The item view calls
// edit for every change of the current cell, so the usual case is the one delegate again.
void TStringGrid::FollowDelegate(CellEditorDelegate* delegate) {
  if (delegate == nullptr || delegate == followed_) return;
  followed_ = delegate;
  connect(delegate, &CellEditorDelegate::boxOpened, this, &TStringGrid::BoxOpened, Qt::UniqueConnection);
  connect(delegate, &CellEditorDelegate::leaveCellRequested, this, &TStringGrid::LeaveEditor,
          Qt::UniqueConnection);
  connect(delegate, &CellEditorDelegate::leaveGridRequested, this, &TStringGrid::LeaveGrid, Qt::UniqueConnection);
  connect(delegate, &CellEditorDelegate::longBoxNeeded, this, &TStringGrid::SwitchToLongBox, Qt::UniqueConnection);
}

void TStringGrid::BoxOpened(QWidget* box) { editor_ = box; }

void TStringGrid::RememberCurrent() {
  const QModelIndex current = currentIndex();
  rememberedCol_ = current.isValid() ? current.column() : 0;
  rememberedRow_ = current.isValid() ? current.row() : 0;
}

void TStringGrid::RestoreCurrent() {
  if (cells_.ColCount() == 0 || ShownRowCount() == 0) return;
  setCurrentIndex(model_->index(std::min(rememberedRow_, ShownRowCount() - 1),
                                std::min(rememberedCol_, cells_.ColCount() - 1)));
}

void TStringGrid::OpenEditor(EditStart start) {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || ReadOnly()) return;
  if (editor_ == nullptr) edit(current);
  if (editor_ == nullptr) return;
  EditBox box(editor_);
  if (start == EditStart::SelectAll) {
    box.selectAll();
  } else {
    box.deselect();
    box.end(false);
  }
}

void TStringGrid::SwitchToLongBox(QWidget* line, const std::string* before, const CellEditor::Change* change) {
  const EditBox old(line);
  const QModelIndex current = currentIndex();
  if (old.Line() == nullptr || editor_ != line || !current.isValid()) return;
  const int caret = old.Line()->cursorPosition();
  const int start = old.Line()->selectionStart();
  const int anchor = start < 0 ? caret : (caret == start ? start + old.Line()->selectionLength() : start);
  {
    const QScopedValueRollback switching(switchingBox_, true);
    auto* delegate = qobject_cast<CellEditorDelegate*>(itemDelegateForIndex(current));
    if (delegate != nullptr) delegate->SetOpenLong(true);
    const auto done = qScopeGuard([delegate] {
      if (delegate != nullptr) delegate->SetOpenLong(false);
    });
    closeEditor(line, QAbstractItemDelegate::NoHint);
    edit(current);
  }
  auto* box = qobject_cast<CellEditor*>(editor_.data());
  if (box == nullptr) return;
  if (before != nullptr && change != nullptr) {
    // The edit again, made in the new box so that its undo takes it back; the cell has it.
    const std::string after(box->Bytes());
    const QSignalBlocker quiet(box);
    box->SetBytes(*before);
    box->SelectBytes(change->at + change->removed, change->at);
    box->ReplaceBytes(change->at, change->at + change->removed,
                      std::string_view(after).substr(change->at, change->inserted));
  }
  box->SelectBytes(box->ByteOfUtf16(anchor), box->ByteOfUtf16(caret));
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
  RunLongWork(*window(), *workers_, RowsLabel("Copying", range.height()), [&](grid::Work work) {
    const GridLayout* layout = model_->Layout();
    const std::function<int(int)> gridRow = [layout](int row) { return layout->GridRow(row); };
    QGuiApplication::clipboard()->setText(
        BlockText(cells_, range, work, layout != nullptr ? gridRow : nullptr));
  });
}

void TStringGrid::CutToClipboard() {
  const QRect range = SelectedRange();
  if (range.isEmpty() || ReadOnly()) return;
  RunLongWork(*window(), *workers_, RowsLabel("Cutting", range.height()), [&](grid::Work work) {
    CutBlock(cells_, range, work,
             [](const QString& text) { QGuiApplication::clipboard()->setText(text); });
  });
}

void TStringGrid::PasteFromClipboard() {
  const QRect range = SelectedRange();
  if (range.isEmpty() || ReadOnly()) return;
  const QString text = QGuiApplication::clipboard()->text();
  RunLongWork(*window(), *workers_, QStringLiteral("Pasting"), [&](grid::Work work, LongWork& longWork) {
    PasteText(cells_, range.topLeft(), text, work,
              [&](int rows) { longWork.SetLabel(RowsLabel("Pasting", rows)); });
  });
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  if (MoveOf(event->key())) {
    MoveKey(event);
    return;
  }
  if (state() == EditingState) {
    QAbstractItemView::keyPressEvent(event);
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
    if (editor_ != nullptr) QCoreApplication::sendEvent(editor_, event);  // the box it opened
  } else {
    QAbstractItemView::keyPressEvent(event);
    return;
  }
  event->accept();
}

// ---- selection by keys and mouse ----

std::optional<QAbstractItemView::CursorAction> TStringGrid::MoveOf(int key) {
  using V = TStringGrid;
  switch (key) {
    case Qt::Key_Up: return V::MoveUp;
    case Qt::Key_Down: return V::MoveDown;
    case Qt::Key_Left: return V::MoveLeft;
    case Qt::Key_Right: return V::MoveRight;
    case Qt::Key_Home: return V::MoveHome;
    case Qt::Key_End: return V::MoveEnd;
    case Qt::Key_PageUp: return V::MovePageUp;
    case Qt::Key_PageDown: return V::MovePageDown;
    default: return std::nullopt;
  }
}

void TStringGrid::MoveKey(QKeyEvent* event) {
  delayedScroll_.stop();
  const QModelIndex target = moveCursor(*MoveOf(event->key()), event->modifiers());
  // A key that cannot move leaves the current cell and the range as they are.
  if (!target.isValid() || target == currentIndex()) {
    event->ignore();
    return;
  }
  MakeCurrent(target, event->modifiers().testFlag(Qt::ShiftModifier));
  event->accept();
}

void TStringGrid::MakeCurrent(const QModelIndex& index, bool extend) {
  if (!extend) {
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    anchor_ = index;
    return;
  }
  if (!anchor_.isValid()) anchor_ = currentIndex();
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  SelectFromAnchor(index);
}

void TStringGrid::SelectFromAnchor(const QModelIndex& to) {
  if (!anchor_.isValid() || !to.isValid()) return;
  const QModelIndex topLeft = model_->index(std::min(anchor_.row(), to.row()), std::min(anchor_.column(), to.column()));
  const QModelIndex bottomRight = model_->index(std::max(anchor_.row(), to.row()), std::max(anchor_.column(), to.column()));
  selectionModel()->select(QItemSelection(topLeft, bottomRight), QItemSelectionModel::ClearAndSelect);
}

void TStringGrid::SetCurrentQuietly(const QModelIndex& index, bool scroll) {
  const bool autoScroll = hasAutoScroll();
  setAutoScroll(autoScroll && scroll);
  const auto done = qScopeGuard([this, autoScroll] { setAutoScroll(autoScroll); });
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TStringGrid::Press(QMouseEvent* event) {
  delayedScroll_.stop();
  const QPersistentModelIndex index = indexAt(event->position().toPoint());
  // A press inside the open edit box's cell is the box's.
  if (state() == EditingState && editor_ != nullptr && index == currentIndex()) return;
  pressed_ = index;
  pressedModifiers_ = event->modifiers();
  const bool right = event->button() == Qt::RightButton;
  const bool stretch = pressedModifiers_ & (Qt::ShiftModifier | Qt::ControlModifier);
  // Shift or Ctrl with a click stretches the range from its anchor; a plain press on a cell of
  // the range leaves it to the release, which keeps only that cell unless a drag came between;
  // a plain press on no cell clears the range on release.
  const bool leave = !index.isValid() || (stretch && right) ||
                     (!stretch && selectionModel()->isSelected(index));
  selectOnRelease_ = leave;
  if (!stretch || leave) {
    anchor_ = index;
  } else if (!anchor_.isValid()) {
    anchor_ = currentIndex();
  }
  if (!index.isValid()) return;
  SetCurrentQuietly(index, false);  // the cell stays where it was clicked
  if (!leave) {
    if (stretch) {
      SelectFromAnchor(index);
    } else {
      selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }
  }
  emit pressed(index);
  // Then show the cell whole, once it is clear that no double click follows.
  if (hasAutoScroll()) delayedScroll_.start(QApplication::doubleClickInterval() + 100, this);
}

bool TStringGrid::NearEdge(const QPoint& point) const {
  if (!hasAutoScroll()) return false;
  const QRect area = viewport()->rect();
  const int margin = autoScrollMargin();
  return point.y() - area.top() < margin || area.bottom() - point.y() < margin ||
         point.x() - area.left() < margin || area.right() - point.x() < margin;
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex before = currentIndex();
  Press(event);
  // A press on the current cell may begin the click that opens the box, or a drag that selects
  // from there: the release tells.
  clickMayEdit_ = ClickOnCurrent(event, before);
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) {
    QAbstractItemView::mouseMoveEvent(event);
    return;
  }
  const QPoint point = event->position().toPoint();
  dragX_ = MirroredX(point.x()) + XOffset();
  dragY_ = point.y() + YOffset();
  if (state() == EditingState && editor_ != nullptr) return;  // the box is open under the press
  const QModelIndex index = indexAt(point);
  if (index != pressed_) clickMayEdit_ = false;  // a drag, no longer a click
  if (!index.isValid() || !anchor_.isValid()) return;
  setState(DragSelectingState);
  SelectFromAnchor(index);
  if (index != currentIndex()) {
    // Shows the cell, unless the view scrolls by itself already.
    SetCurrentQuietly(index, !autoScroll_.isActive());
  } else if (NearEdge(point) && !autoScroll_.isActive()) {
    autoScrollCount_ = 0;
    autoScroll_.start(50, this);
  }
}

void TStringGrid::AutoScrollStep() {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  // Faster the longer it goes, up to a page a step.
  if (autoScrollCount_ < std::max(v->pageStep(), h->pageStep())) ++autoScrollCount_;
  const int vBefore = v->value();
  const int hBefore = h->value();
  // Where the mouse is in the left-to-right picture: near its start the view scrolls back.
  const QPoint point(ToViewport(dragX_ - XOffset()), ToViewport(dragY_ - YOffset()));
  const QRect area = viewport()->rect();
  const int margin = autoScrollMargin();
  if (point.y() - area.top() < margin) {
    v->setValue(vBefore - autoScrollCount_);
  } else if (area.bottom() - point.y() < margin) {
    v->setValue(vBefore + autoScrollCount_);
  }
  if (point.x() - area.left() < margin) {
    h->setValue(hBefore - autoScrollCount_);
  } else if (area.right() - point.x() < margin) {
    h->setValue(hBefore + autoScrollCount_);
  }
  if (vBefore == v->value() && hBefore == h->value()) {
    autoScroll_.stop();
    autoScrollCount_ = 0;
  } else if (state() == DragSelectingState) {
    // The mouse stands still over new cells: select on as a move there would.
    const QPoint shown(MirroredX(point.x()), point.y());
    const QPoint global = viewport()->mapToGlobal(shown);
    QMouseEvent move(QEvent::MouseMove, shown, window()->mapFromGlobal(global), global, Qt::NoButton,
                     Qt::LeftButton, pressedModifiers_, Qt::MouseEventSynthesizedByQt);
    QCoreApplication::sendEvent(viewport(), &move);
  }
  viewport()->update();
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
  const bool afterDoubleClick = releaseFromDoubleClick_;
  releaseFromDoubleClick_ = false;
  const bool mayEdit = clickMayEdit_;
  clickMayEdit_ = false;
  if (state() == EditingState) return;
  const QPersistentModelIndex index = indexAt(event->position().toPoint());
  if (selectOnRelease_) {
    selectOnRelease_ = false;
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    const bool onPressed = index == pressed_ && selectionModel()->isSelected(index);
    if ((onPressed || !index.isValid()) && state() != DragSelectingState && plain &&
        (event->button() != Qt::RightButton || !index.isValid())) {
      anchor_ = index;
      selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }
  }
  setState(NoState);
  const bool click = index.isValid() && index == pressed_ && !afterDoubleClick && event->button() == Qt::LeftButton;
  // A click on the current cell opens the box; the double click has opened it already.
  if (click && mayEdit && ClickOnCurrent(event, index)) OpenEditorOn(index);
  if (click) emit clicked(index);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex before = currentIndex();
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid() || index != pressed_) {
    // Not the cell of the first press: a press like any other.
    QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(),
                      event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                      event->source(), event->pointingDevice());
    mousePressEvent(&press);
  } else {
    emit doubleClicked(index);
    releaseFromDoubleClick_ = true;
  }
  // The second press of a double click is a click on the cell the first one made current; the
  // release that ends it opens nothing.
  if (ClickOnCurrent(event, before)) OpenEditorOn(before);
  clickMayEdit_ = false;
}

void TStringGrid::timerEvent(QTimerEvent* event) {
  if (event->timerId() == delayedScroll_.timerId()) {
    delayedScroll_.stop();
    if (pressed_.isValid() && pressed_ == currentIndex()) scrollTo(pressed_);
  } else if (event->timerId() == autoScroll_.timerId()) {
    AutoScrollStep();
  } else {
    QAbstractItemView::timerEvent(event);
  }
}

bool TStringGrid::ClickOnCurrent(const QMouseEvent* event, const QModelIndex& before) const {
  if (event->button() != Qt::LeftButton || event->modifiers() != Qt::NoModifier) return false;
  const QModelIndex at = indexAt(event->position().toPoint());
  return at.isValid() && at == before && currentIndex() == at && editor_ == nullptr;
}

void TStringGrid::OpenEditorOn(const QModelIndex& index) {
  // A plain click leaves only the clicked cell selected, also when it opens the box (the view
  // would otherwise keep an earlier range, which Ctrl+C and Ctrl+X then act on).
  selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  OpenEditor(EditStart::CaretAtEnd);
}

void TStringGrid::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() == QEvent::FontChange) ApplyRowHeight();
}

// ---- what assistive technology is told ----

void TStringGrid::focusInEvent(QFocusEvent* event) {
  QAbstractItemView::focusInEvent(event);
  if (hasFocus() && !switchingBox_) NotifyCurrentCell(*this, currentIndex());
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  if (hasFocus()) NotifyCurrentCell(*this, current);
}

void TStringGrid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);
  NotifySelectionChanged(*this, selected, deselected);
}

}  // namespace prx472
