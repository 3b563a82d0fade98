// Both loads from a text already read into a line list, as tests and fuzzing feed them: the
// lines of the list's whole text, as it was read. The program loads files and bytes only.
#pragma once

#include "builtinload/builtinload.h"
#include "grid/cellgrid.h"
#include "ownload/ownload.h"
#include "text/stringlist.h"
#include "work/parallel.h"
#include "work/stages.h"

namespace prxtest {

// The own load of the list's text; the list stays as it is.
inline void LoadLinesToStringGrid(grid::CellGrid& grid, const grid::TStringList& lines,
                                  grid::Work work) {
  prx472::LoadBytesToStringGrid(grid, lines.Buffer(), lines.Buffer()->size(), work,
                                grid::kLinesLoadStages);
}

// The built-in load of the list's text. The list is used up: quoted fields are unquoted in its
// bytes.
inline void LoadFromCSVLines(grid::CellGrid& grid, grid::TStringList&& lines, char delimiter,
                             bool withHeader, grid::Work work) {
  grid::LoadFromCSVText(grid, lines.Buffer(), delimiter, withHeader, work,
                        grid::kLinesLoadStages);
}

}  // namespace prxtest
