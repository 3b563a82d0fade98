// What assistive technology (a screen reader, over AT-SPI or UI Automation) sees of the grid and
// of its long-text edit box: the grid is a table whose cells are made only when asked for and
// dropped again, so that a grid of 250 million rows costs no more than one of ten; the edit box
// serves its text in ranges, never a 40 MB cell at once.
#pragma once

#include <QItemSelection>
#include <QModelIndex>

namespace prx472 {

class TStringGrid;

// Registers the interfaces with Qt's accessibility; once a process, before the first is asked for.
void InstallGridAccessibility();

// A cell's accessible name: the start of its text, at most this many UTF-16 units. A screen
// reader speaks a name whole on every move to the cell, and 1,000 characters already take over
// a minute to hear; past that the user reads on in the edit box, whose text interface serves
// any range. It also keeps every name small on the bus, whatever the cell holds.
inline constexpr int kAccessibleNameLength = 1000;

// Tells assistive technology that `current` became the grid's current cell (or, on focus in,
// that the grid's focus is on it).
void NotifyCurrentCell(TStringGrid& view, const QModelIndex& current);
// Tells it that the selection changed: one event for the table, whatever the selection's size,
// and for a small change one for each cell that joined or left it.
void NotifySelectionChanged(TStringGrid& view, const QItemSelection& selected,
                            const QItemSelection& deselected);

}  // namespace prx472
