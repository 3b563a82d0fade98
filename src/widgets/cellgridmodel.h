// The table model of the on-screen grid: one item per cell, counts and texts straight from a
// grid::CellGrid, whose changes it passes on as the model's signals. It knows nothing of the
// view: a view follows it through modelAboutToBeReset/modelReset, dataChanged and
// columnWidthChanged.
#pragma once

#include <QAbstractTableModel>
#include <QBrush>

#include <string_view>

#include "grid/cellgrid.h"

namespace prx472 {

// How a view shows its grid when the rows on screen are not the grid's rows one for one and
// some cells are marked: the sides of the compare window. A model without one shows its grid
// as it is.
class GridLayout {
 public:
  virtual ~GridLayout() = default;
  // The rows on screen.
  [[nodiscard]] virtual int ShownRows() const = 0;
  // The grid's row shown as row `shown`, or -1 for a gap: an empty row with no grid row.
  [[nodiscard]] virtual int GridRow(int shown) const = 0;
  // The cell's background, or Qt::NoBrush for the usual one.
  [[nodiscard]] virtual QBrush Background(int col, int shown) const = 0;
};

class CellGridModel final : public QAbstractTableModel, public grid::GridObserver {
  Q_OBJECT
 public:
  // Observes `cells` until it goes; the cells must outlive the model.
  explicit CellGridModel(grid::CellGrid& cells, QObject* parent = nullptr);
  ~CellGridModel() override;

  [[nodiscard]] grid::CellGrid& Cells() noexcept { return cells_; }
  [[nodiscard]] const grid::CellGrid& Cells() const noexcept { return cells_; }

  // Shows the grid through `layout` (null: as it is); the layout must outlive the model or be
  // replaced first. LayoutChanged resets the model when what the layout says has changed.
  void SetLayout(const GridLayout* layout);
  void LayoutChanged();
  [[nodiscard]] const GridLayout* Layout() const noexcept { return layout_; }
  // A read-only model's items are not editable.
  void SetReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
  [[nodiscard]] bool ReadOnly() const noexcept { return readOnly_; }

  // The rows on screen, and the text of a cell on screen (empty in a gap or outside).
  [[nodiscard]] int ShownRowCount() const;
  [[nodiscard]] std::string_view ShownCell(int col, int row) const;
  // The background the layout gives a cell on screen; Qt::NoBrush for the usual one.
  [[nodiscard]] QBrush ShownBackground(int col, int row) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The grid's width of a column has changed (a fit sends one for each column in turn).
  void columnWidthChanged(int col);

 private:
  void GridChanging() override;
  void GridChanged() override;
  void CellChanged(int col, int row) override;
  void CellsChanged(int left, int top, int right, int bottom) override;
  void ColWidthChanged(int col) override;

  grid::CellGrid& cells_;
  const GridLayout* layout_ = nullptr;
  bool readOnly_ = false;
};

}  // namespace prx472
