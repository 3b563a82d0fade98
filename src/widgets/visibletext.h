// The part of a cell's text that a cell can show. Laying out a text costs time and memory in
// proportion to its length, and a cell 128 pixels wide shows a few dozen characters of it, so
// the view lays out only a start of the text that draws exactly the same pixels as the whole.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QStyleOptionViewItem>

#include <string_view>

class QModelIndex;
class QStyledItemDelegate;

namespace prx472 {

// The start of the UTF-8 text `bytes` that draws the same pixels as the whole text in a cell
// of `cell` pixels, as the view's style draws cells: left-aligned, not wrapped, not elided, the
// first lines of the text as many as fit in the cell's height. Cut only between grapheme
// clusters, never inside a character, and only where what follows cannot change what shows:
// far enough past the cell's right edge, and not inside a right-to-left run whose visible part
// is its logical end (such a run is kept from its start and its end), nor before every
// embedding and isolate opened has been closed and a left-to-right character has followed.
// Short texts come back whole. A cell of no width or height gets the whole text. A line with
// an embedding or isolate open up to where it could be cut is kept whole up to 65,536
// characters; past that only its start is drawn, which may differ from what the whole line
// shows.
[[nodiscard]] QString VisibleText(std::string_view bytes, const QFont& font, QSize cell);

// The narrowest advance among the font's printable ASCII characters, at least one pixel: how
// many characters a width may hold at most, as a first guess.
[[nodiscard]] double NarrowestAdvance(const QFont& font);

// Fills `option` as the stock item delegate does for an item that has only a text, but with
// only the visible part of `bytes` as its text: so that painting a cell, and placing its edit
// box, never decode or lay out more of a long cell than can show.
void InitCellOption(QStyleOptionViewItem& option, const QModelIndex& index, std::string_view bytes,
                    const QStyledItemDelegate& delegate);

}  // namespace prx472
