/*
 * Serves a grid::CellGrid to Qt views as a table model. The model is the grid's observer from its
 * constructor to its destructor and turns the grid's callbacks into signals. Reads go through
 * ShownCell, which maps a row on screen to a grid row when a layout is set; without one the grid's
 * rows are used directly. GridChanging and GridChanged must come as a pair, as they open and close
 * one model reset.
 */
#include "widgets/cellgridmodel.h"

#include "widgets/utf8text.h"

namespace prx472 {

CellGridModel::CellGridModel(grid::CellGrid& cells, QObject* parent)
    : QAbstractTableModel(parent), cells_(cells) {
  cells_.SetObserver(this);
}

CellGridModel::~CellGridModel() { cells_.SetObserver(nullptr); }

void CellGridModel::SetLayout(const GridLayout* layout) {
  layout_ = layout;
  LayoutChanged();
}

void CellGridModel::LayoutChanged() {
  // Nothing has to happen between the two calls: the reset alone makes views drop what they hold
  // and ask again.
  beginResetModel();
  endResetModel();
}

int CellGridModel::ShownRowCount() const { return layout_ != nullptr ? layout_->ShownRows() : cells_.RowCount(); }

std::string_view CellGridModel::ShownCell(int col, int row) const {
  if (layout_ == nullptr) return cells_.Cells(col, row);
  // Checked before GridRow is asked, so the layout only sees rows within its own count.
  if (row < 0 || row >= layout_->ShownRows()) return {};
  const int gridRow = layout_->GridRow(row);
  return gridRow < 0 ? std::string_view() : cells_.Cells(col, gridRow);
}

QBrush CellGridModel::ShownBackground(int col, int row) const {
  if (layout_ == nullptr || row < 0 || row >= layout_->ShownRows()) return Qt::NoBrush;
  return layout_->Background(col, row);
}

int CellGridModel::rowCount(const QModelIndex& parent) const {
  // A table has no tree below its cells, so a valid parent has no rows.
  return parent.isValid() ? 0 : ShownRowCount();
}

int CellGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : cells_.ColCount();
}

QVariant CellGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return utf8::Decode(ShownCell(index.column(), index.row()));
}

bool CellGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  // Named so that the bytes live until SetCells returns; a view into a temporary would dangle.
  const QByteArray bytes = value.toString().toUtf8();
  cells_.SetCells(index.column(), index.row(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return true;
}

Qt::ItemFlags CellGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (readOnly_) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void CellGridModel::GridChanging() { beginResetModel(); }

void CellGridModel::GridChanged() { endResetModel(); }

void CellGridModel::CellChanged(int col, int row) {
  const QModelIndex cell = index(row, col);
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

void CellGridModel::CellsChanged(int left, int top, int right, int bottom) {
  emit dataChanged(index(top, left), index(bottom, right), {Qt::DisplayRole, Qt::EditRole});
}

void CellGridModel::ColWidthChanged(int col) { emit columnWidthChanged(col); }

}  // namespace prx472
