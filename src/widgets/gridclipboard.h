// The grid's cells to and from the clipboard's text: the cells of a row separated by a tab,
// every row ended by CR LF. Large blocks are worked on by the pool's threads, which report the
// rows done to the work's control and stop when it is cancelled.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

#include "grid/cellgrid.h"
#include "work/parallel.h"

namespace prx472 {

// The text of a block of cells (columns as x, rows as y). With `gridRow`, row r of the block
// is the grid's row gridRow(r), or empty cells where that is -1 (a view's layout).
[[nodiscard]] QString BlockText(const grid::CellGrid& cells, const QRect& block,
                                grid::Work work,
                                const std::function<int(int)>& gridRow = nullptr);

// Cuts a block of cells: its text goes to `toClipboard`, then every cell of it is emptied. All
// or nothing: a failure or a cancel before `toClipboard` changes no cell and sends no text.
void CutBlock(grid::CellGrid& cells, const QRect& block, grid::Work work,
              const std::function<void(const QString&)>& toClipboard);

// The text as the grid's cells: lines by the line reader's rules, each cut at every tab, the
// pieces written from `topLeft` on; what falls outside the grid is dropped and no rows or
// columns are added. All or nothing: a failure or a cancel changes no cell. `rowsKnown` is
// told how many rows will be written once the text is cut into lines. Returns the block of
// rows and columns it may have changed (empty when none).
QRect PasteText(grid::CellGrid& cells, QPoint topLeft, const QString& text,
                grid::Work work, const std::function<void(int rows)>& rowsKnown = {});

}  // namespace prx472
