// Fitting the grid's column widths to the widest text of each column.
#pragma once

#include <QFont>

#include "grid/cellgrid.h"
#include "grid/parallel.h"

namespace prx472 {

struct FitOptions {
  bool summing = true;  // false: every distinct text goes to the shaper (for comparisons)
};

// Sets every column of `cells` to the width of its widest text plus 8 pixels, or to
// DefaultColWidth when it holds no text. Rows above FixedRows are measured in `titleFont`,
// the others in `font`. A text's width is QFontMetrics::horizontalAdvance of its UTF-8
// decoding: whole pixels, as the grid lays out its columns. The rows are measured on the
// pool's threads; an error on any of them reaches the caller with the widths unchanged.
void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                     grid::WorkerPool& workers, const FitOptions& options = {});

}  // namespace prx472
