// Fitting the grid's column widths to the widest text of each column.
#pragma once

#include <QFont>

#include "grid/cellgrid.h"

namespace prx472 {

struct FitOptions {
  unsigned threads = 0;  // 0: one per core, at most 16
  bool summing = true;   // false: every distinct text goes to the shaper (for comparisons)
};

// Sets every column of `cells` to the width of its widest text plus 8 pixels, or to
// DefaultColWidth when it holds no text. Rows above FixedRows are measured in `titleFont`,
// the others in `font`. A text's width is QFontMetrics::horizontalAdvance of its UTF-8
// decoding: whole pixels, as the grid lays out its columns.
void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                     const FitOptions& options = {});

}  // namespace prx472
