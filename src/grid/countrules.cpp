/*
 * Folds the changes, in order, into one final shape, while narrowing how much of the old grid
 * survives every step.
 */
#include "grid/countrules.h"

#include <algorithm>
#include <string>

#include "base/errors.h"

namespace grid {

CountOutcome ApplyCountChanges(const GridShape& shape, std::span<const CountChange> changes) {
  CountOutcome out{shape, shape.cols, shape.rows, shape.cols};
  GridShape& s = out.shape;
  for (const CountChange& change : changes) {
    const int n = change.count;
    if (n < 0) throw EGridException("Invalid count " + std::to_string(n));
    if (change.which == Count::Rows) {
      if (n == s.rows) continue;
      if (n == 0) {
        if (!s.emptied) s.rememberedRows = s.rows;
        s.emptied = true;
        s.cols = s.rows = 0;
        out.keepCols = out.keepRows = out.keepWidths = 0;
      } else {
        s.rows = n;
        s.emptied = false;
        // A minimum, because regrown rows come back empty: 10 rows set to 4 and then to 8 keep
        // only 4.
        out.keepRows = std::min(out.keepRows, n);
      }
    } else if (s.emptied && n > 0) {
      // From 3 columns by 5 rows, Rows 0 and then Cols 2 give 2 by 5 with nothing kept.
      s.cols = n;
      s.rows = s.rememberedRows;
      s.emptied = false;
      out.keepCols = out.keepRows = out.keepWidths = 0;
    } else if (n != s.cols) {
      s.cols = n;
      out.keepCols = std::min(out.keepCols, n);
      out.keepWidths = std::min(out.keepWidths, n);
    }
  }
  return out;
}

}  // namespace grid
