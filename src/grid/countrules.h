// The rules for changing a grid's column and row counts, as one pure function of the counts
// before and the changes asked for.
#pragma once

#include <span>

namespace grid {

enum class Count { Cols, Rows };
struct CountChange {
  Count which;
  int count;
};

// The counts of a grid, and what its last RowCount 0 left behind.
struct GridShape {
  int cols = 0;
  int rows = 0;
  bool emptied = false;    // after RowCount 0, until a count is set positive
  int rememberedRows = 0;  // the rows that the next positive ColCount then brings back
  bool operator==(const GridShape&) const = default;
};

// What a grid becomes: its new shape, and what of the old one is kept. The cells with
// col < keepCols and row < keepRows keep their text, the columns below keepWidths their width;
// everything else starts empty and DefaultColWidth wide.
struct CountOutcome {
  GridShape shape;
  int keepCols = 0;
  int keepRows = 0;
  int keepWidths = 0;
  bool operator==(const CountOutcome&) const = default;
};

// The changes applied in order, as SetColCount and SetRowCount apply them one by one:
//   - a count that does not change is no change;
//   - cells and widths inside both the old and the new counts are kept, the rest dropped
//     for good;
//   - RowCount 0 empties the grid completely (no columns either) and remembers the row count
//     it had, unless it was already emptied;
//   - the next positive ColCount brings back the remembered rows, every cell empty and every
//     width the default; a positive RowCount instead just sets the rows.
// Throws EGridException for a negative count.
[[nodiscard]] CountOutcome ApplyCountChanges(const GridShape& shape,
                                             std::span<const CountChange> changes);

}  // namespace grid
