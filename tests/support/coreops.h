// Operations on the core's types that only tests and benchmarks call, written with the core's
// public interface: the program itself never needs them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grid/cellgrid.h"
#include "base/errors.h"
#include "files/fileaccess.h"
#include "text/stringlist.h"

namespace prxtest {

// Reads the whole file into the list and cuts it into lines. Throws EFOpenError, naming the
// file exactly as passed, when it cannot be opened, and EReadError when a read fails; the list
// is then unchanged.
inline void LoadFromFile(grid::TStringList& list, const std::string& fileName,
                         grid::Work work, const grid::FileSeams& seams = {}) {
  std::optional<grid::ByteBuffer> bytes = grid::ReadWholeFile(fileName, work, seams);
  if (!bytes) throw grid::EFOpenError::ForFile(fileName);
  list.Assign(std::move(*bytes), work);
}

// Removes every blank line, keeping the order of the others. No line holds a line break and a
// line that is not blank is not empty, so the lines that stay, one to a line, are the text.
inline void DeleteBlankLines(grid::TStringList& list, grid::Work work) {
  std::string text;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (grid::IsBlank(list[i])) continue;
    if (!text.empty()) text += '\n';
    text += list[i];
  }
  list.SetText(text, work);
}

// Fits the columns by measuring every cell, the plain way: `measure` gives a text's width in
// pixels in the grid's font, or in its title font when `titleFont` is set (rows above
// FixedRows).
using MeasureText = std::function<int(std::string_view text, bool titleFont)>;
inline void AutoSizeColumns(grid::CellGrid& grid, const MeasureText& measure) {
  std::vector<int> widest(static_cast<std::size_t>(grid.ColCount()), 0);
  for (int c = 0; c < grid.ColCount(); ++c) {
    for (int r = 0; r < grid.RowCount(); ++r) {
      const std::string_view text = grid.Cells(c, r);
      if (!text.empty()) {
        widest[static_cast<std::size_t>(c)] =
            std::max(widest[static_cast<std::size_t>(c)], measure(text, r < grid.FixedRows()));
      }
    }
  }
  grid.SetFittedWidths(widest);
}

}  // namespace prxtest
