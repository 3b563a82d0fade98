// The string grid widget: its look, what opens the edit box, how edits reach the cells, the
// moves, and the clipboard keys.
#include <QAccessible>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <memory>

#include "guitest.h"
#include "widgets/celleditor.h"
#include "widgets/stringgrid.h"

using guitest::Q;
using prx472::TStringGrid;

namespace {

using CellList = QList<std::tuple<int, int, QString>>;  // column, row, text

// The order of these values matters: the data function numbers its starts 0 to 2 as indexes into
// its tables, and the test casts that int back to this enum to build the start. A new value needs
// an entry at the same place in each of those tables.
enum class Start { Lone, StretchedDown, CornerOfRange };  // where a move key starts from

}  // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each row of a
// _data function, so the widget and its cells carry nothing from one run to the next. The
// clipboard is the exception: it belongs to the application, so a test that reads it first fills
// it itself.
class GridTest : public QObject {
  Q_OBJECT

 private:
  // Set by init() and emptied by cleanup(); the helpers below dereference it without a check, so
  // they work only between the two.
  std::unique_ptr<TStringGrid> grid_;

  // A reference into the widget's own cell store, so writing through it changes cells without
  // going through keys or the edit box.
  grid::CellGrid& Cells() { return grid_->Cells(); }
  QString Cell(int col, int row) { return Q(Cells().Cells(col, row)); }
  // Takes the column first, like the cell store, while the model's index() takes the row first;
  // the swap happens here. Coordinates in this class are column then row unless they go to
  // index().
  void MakeCurrent(int col, int row) {
    grid_->setCurrentIndex(grid_->model()->index(row, col));
  }
  // The point is in viewport coordinates, so mouse events that use it must go to grid_->viewport()
  // and not to the grid itself.
  QPoint CellCentre(int col, int row) {
    return grid_->visualRect(grid_->model()->index(row, col)).center();
  }
  // Null while no edit box is open, which is how the tests tell open from closed.
  QWidget* Editor() { return grid_->Editor(); }
  // Call it only while Editor() is not null; the tests open the box first.
  prx472::EditBox Box() { return grid_->Box(); }
  // Makes the top left cell current first and then selects the block. The selection model's
  // select() leaves the current cell where it is, while making a cell current can reset the
  // selection, so the reverse order could lose the block.
  void Select(int left, int top, int right, int bottom) {
    MakeCurrent(left, top);
    const QItemSelection block(grid_->model()->index(top, left), grid_->model()->index(bottom, right));
    grid_->selectionModel()->select(block, QItemSelectionModel::ClearAndSelect);
  }

 private slots:
  void init() {
    grid_ = std::make_unique<TStringGrid>();
    grid_->resize(700, 300);
    guitest::ShowFocused(*grid_);
    // Many tests count on this cell: its text is three characters long, so the caret's ends are 0
    // and 3, and it has neighbours on all four sides to move to.
    Cells().SetCells(2, 3, "old");
    MakeCurrent(2, 3);
  }
  void cleanup() { grid_.reset(); }

  void looksLikeThePlatformGrid() {
    // No header row or column: the first cell starts in the view's top left corner.
    for (const QWidget* child : grid_->findChildren<QWidget*>()) {
      // A table view keeps its header widgets as children even when they are hidden, so the check
      // is that they are not visible rather than that they are absent.
      if (child->inherits("QHeaderView")) QVERIFY(!child->isVisible());
    }
    QCOMPARE(grid_->visualRect(grid_->model()->index(0, 0)).topLeft(), QPoint(0, 0));
    // Grid lines along each cell's right and bottom edge.
    const QImage shot = grid_->viewport()->grab().toImage();
    const int h = grid_->rowHeight(0);
    const QRgb silver = qRgb(192, 192, 192);
    // Columns are 128 pixels wide and the line is the last pixel of the cell: column 0 ends at x =
    // 127 and column 1 at x = 255. Rows work the same way, with row 0 ending at h - 1 and row 1 at
    // 2 * h - 1. The other coordinate of each sample lies well inside a cell, so that it cannot
    // hit a crossing line by chance.
    QCOMPARE(shot.pixel(127, 5), silver);
    QCOMPARE(shot.pixel(255, h + 5), silver);
    QCOMPARE(shot.pixel(5, h - 1), silver);
    QCOMPARE(shot.pixel(130, 2 * h - 1), silver);
    // Guards against a shot that is silver all over, which would pass the four checks above.
    QVERIFY(shot.pixel(5, 5) != silver);
    QCOMPARE(grid_->rowHeight(5), QFontMetrics(grid_->font()).height() + 7);
    QCOMPARE(grid_->rowHeight(0), grid_->DefaultRowHeight());
    // A style hint is an int, so the colour is compared as its 32-bit value, opaque alpha
    // included.
    QCOMPARE(grid_->style()->styleHint(QStyle::SH_Table_GridLineColor, nullptr, grid_.get()),
             static_cast<int>(qRgb(192, 192, 192)));
    QVERIFY(!grid_->tabKeyNavigation());
  }

  void columnWidthsFollowTheCellGrid() {
    // The width set here has to survive adding columns, while the new columns get the default of
    // 128.
    Cells().SetColWidths(2, 9);
    QCOMPARE(grid_->columnWidth(2), 9);
    Cells().SetColCount(10);
    QCOMPARE(grid_->columnWidth(2), 9);
    QCOMPARE(grid_->columnWidth(9), 128);
    // After the rows go to 0 and the columns to 3, the model is expected to report 10 rows, not 0,
    // and column 2 to be back at 128 although a column 2 still exists.
    Cells().SetRowCount(0);
    Cells().SetColCount(3);
    QCOMPARE(grid_->model()->rowCount(), 10);
    QCOMPARE(grid_->columnWidth(2), 128);
  }

  void theseKeysOpenTheEditBox_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("selected");  // selected text once the box is open
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("cellAfter");  // the cell right after the key
    // Selecting all leaves the caret behind the last character, hence 3 for "old".
    QTest::newRow("Enter selects all") << int(Qt::Key_Return) << "old" << 3 << "old";
    QTest::newRow("F2 puts the caret at the end") << int(Qt::Key_F2) << "" << 3 << "old";
    // The cell already reads "x" when the key returns, since the key both opens the box and counts
    // as its first edit.
    QTest::newRow("a letter replaces the text") << int(Qt::Key_X) << "" << 1 << "x";
    QTest::newRow("Backspace empties it") << int(Qt::Key_Backspace) << "" << 0 << "";
  }
  void theseKeysOpenTheEditBox() {
    QFETCH(int, key);
    QFETCH(QString, selected);
    QFETCH(int, cursor);
    QFETCH(QString, cellAfter);
    // Makes sure the box found below was opened by the key and not by the setup.
    QVERIFY(Editor() == nullptr);
    QTest::keyClick(grid_.get(), Qt::Key(key));
    QVERIFY(Editor() != nullptr);
    QCOMPARE(Box().selectedText(), selected);
    QCOMPARE(Box().cursorPosition(), cursor);
    QCOMPARE(Cell(2, 3), cellAfter);
  }

  void everyKeystrokeReachesTheCellAtOnce() {
    // The first key goes to the grid, which opens the box and replaces "old"; the following ones
    // go to the box, as they would once it has the focus.
    QTest::keyClick(grid_.get(), 'n');
    QCOMPARE(Cell(2, 3), QStringLiteral("n"));
    QTest::keyClick(Editor(), 'e');
    QCOMPARE(Cell(2, 3), QStringLiteral("ne"));
    QTest::keyClick(Editor(), 'w');
    QCOMPARE(Cell(2, 3), QStringLiteral("new"));
    // Inside an open box Backspace takes off one character, whereas pressed on the grid it empties
    // the whole cell.
    QTest::keyClick(Editor(), Qt::Key_Backspace);
    QCOMPARE(Cell(2, 3), QStringLiteral("ne"));
    QCOMPARE(Box().text(), QStringLiteral("ne"));
    // Storing the text at each key must not write it back in a way that moves the caret.
    QCOMPARE(Box().cursorPosition(), 2);
  }

  // A screen reader edits the open box through its accessible interface; the cell follows.
  void editsByAssistiveTechnologyReachTheCell() {
    Cells().SetCells(2, 3, "old");
    QTest::keyClick(grid_.get(), Qt::Key_F2);
    QVERIFY(qobject_cast<QLineEdit*>(Editor()) != nullptr);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(Editor());
    // Both pointers are used without a further check below, so the test has to stop here if either
    // is missing.
    QVERIFY(box != nullptr && box->editableTextInterface() != nullptr);
    box->editableTextInterface()->insertText(1, QStringLiteral("\u00e9"));
    // Compared as bytes, because the cell store holds UTF-8: the inserted letter is one character
    // but the two bytes C3 A9, so four characters make five bytes.
    QCOMPARE(std::string(Cells().Cells(2, 3)), std::string("o\xC3\xA9ld"));
    // The positions count characters, not bytes: 0 to 2 removes the "o" and the whole accented
    // letter and leaves "ld". Counted in bytes, the cut would fall in the middle of that letter.
    box->editableTextInterface()->deleteText(0, 2);
    QCOMPARE(Cell(2, 3), QStringLiteral("ld"));
    QCOMPARE(Box().text(), QStringLiteral("ld"));
  }

  void nonAsciiTextIsStoredAsUtf8() {
    // Typed as the platform delivers it: key events carrying the text.
    for (const QChar c : QString::fromUtf8("\xC3\xA9t\xC3\xA9")) {
      // The key code says nothing here, so the typed character can come only from the event's
      // text.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      // The grid receives the first event and opens the box; from then on Editor() is not null and
      // the box receives the rest.
      QApplication::sendEvent(Editor() != nullptr ? static_cast<QWidget*>(Editor()) : grid_.get(), &press);
    }
    QCOMPARE(std::string(Cells().Cells(2, 3)), std::string("\xC3\xA9t\xC3\xA9"));
  }

  void invalidUtf8IsShownWithoutHarm() {
    // The literal is split because a hex escape takes in as many hex digits as follow, and "b" is
    // one: unsplit, it would be read as the single escape FFb.
    Cells().SetCells(0, 0, "a\xFF" "b");
    const QString shown = grid_->model()->index(0, 0).data().toString();
    // The invalid byte is shown as one character in its place, neither dropped nor the end of the
    // text.
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown.startsWith('a') && shown.endsWith('b'));
  }

  void escapeKeepsTheBoxOpenWithTheTypedText() {
    QTest::keyClick(grid_.get(), 'a');
    QTest::keyClick(Editor(), 'b');
    // Escape does not bring "old" back either: both letters were already in the cell when it was
    // pressed.
    QTest::keyClick(Editor(), Qt::Key_Escape);
    QVERIFY(Editor() != nullptr);
    QVERIFY(Editor()->isVisible());
    QCOMPARE(Cell(2, 3), QStringLiteral("ab"));
  }

  void enterClosesTheBoxAndMovesSideways_data() {
    QTest::addColumn<int>("startCol");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("endCol");
    QTest::newRow("Enter moves right") << 2 << int(Qt::NoModifier) << 3;
    QTest::newRow("Shift+Enter moves left") << 2 << int(Qt::ShiftModifier) << 1;
    // Column 7 is the last of 8: the move does not wrap to the next row, and the first column does
    // not wrap back.
    QTest::newRow("last column only closes") << 7 << int(Qt::NoModifier) << 7;
    QTest::newRow("first column only closes") << 0 << int(Qt::ShiftModifier) << 0;
  }
  void enterClosesTheBoxAndMovesSideways() {
    QFETCH(int, startCol);
    QFETCH(int, modifiers);
    QFETCH(int, endCol);
    MakeCurrent(startCol, 3);
    QTest::keyClick(grid_.get(), Qt::Key_F2);
    QVERIFY(Editor() != nullptr);
    QTest::keyClick(Editor(), Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
    // Polls instead of checking once, since the box may go away only after control returns to the
    // event loop.
    QTRY_VERIFY(Editor() == nullptr);
    QCOMPARE(grid_->currentIndex().column(), endCol);
    QCOMPARE(grid_->currentIndex().row(), 3);
    // Without the focus back on the grid, the user's next key would not reach it.
    QVERIFY(grid_->hasFocus());
  }

  void leftAndRightAtTheTextEndsMoveToTheNeighbour_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("endCol");
    QTest::addColumn<bool>("open");
    // The text is "old", so 3 is its end and 0 its start; at 1 and 2 the key has room to move the
    // caret and the box stays open.
    QTest::newRow("Right at the end") << int(Qt::Key_Right) << 3 << 3 << false;
    QTest::newRow("Left at the start") << int(Qt::Key_Left) << 0 << 1 << false;
    QTest::newRow("Left inside the text") << int(Qt::Key_Left) << 2 << 2 << true;
    QTest::newRow("Right inside the text") << int(Qt::Key_Right) << 1 << 2 << true;
  }
  void leftAndRightAtTheTextEndsMoveToTheNeighbour() {
    QFETCH(int, key);
    QFETCH(int, cursor);
    QFETCH(int, endCol);
    QFETCH(bool, open);
    QTest::keyClick(grid_.get(), Qt::Key_F2);
    // F2 leaves the caret at the end, so the other positions have to be set by hand before the
    // key.
    Box().setCursorPosition(cursor);
    QTest::keyClick(Editor(), Qt::Key(key));
    QCOMPARE(grid_->currentIndex().column(), endCol);
    QTRY_COMPARE(Editor() != nullptr, open);
    QCOMPARE(Cell(2, 3), QStringLiteral("old"));
  }

  void clickOnTheCurrentCellOpensTheBoxClickElsewhereOnlyMoves() {
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, CellCentre(4, 5));
    QCOMPARE(grid_->currentIndex(), grid_->model()->index(5, 4));
    QVERIFY(Editor() == nullptr);
    // The same click as before, but (4,5) is now the current cell, and that alone makes the
    // difference.
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, CellCentre(4, 5));
    QVERIFY(Editor() != nullptr);
    // A click on another cell closes the box and only moves.
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, CellCentre(1, 1));
    QTRY_VERIFY(Editor() == nullptr);
    QCOMPARE(grid_->currentIndex(), grid_->model()->index(1, 1));
  }

  // What a press becomes decides whether it opens the box: a click on the current cell does,
  // on its release; a drag from there selects; a double click opens it once. The mouse goes as
  // Qt delivers it (a double click: press, release, double click, release), the first move
  // always a few pixels inside the pressed cell, which is not yet a drag. The current cell is
  // (2,3); no box may open while the button is down.
  void whatAPressOnACellBecomes_data() {
    QTest::addColumn<QPoint>("pressed");
    QTest::addColumn<QList<QPoint>>("path");  // the cells the mouse moves to, the last one released on
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("boxOpen");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QRect>("range");  // columns as x, rows as y
    const QPoint here(2, 3), other(4, 5);
    const int left = Qt::LeftButton, plain = Qt::NoModifier;
    // QRect(x, y, w, h) takes a size, while QRect(QPoint, QPoint) takes two corners that both
    // belong to it: from (2,3) to (3,5) is 2 columns by 3 rows. Both forms are used in the rows
    // below.
    const QRect lone(2, 3, 1, 1);
    QTest::newRow("click on the current cell") << here << QList<QPoint>{} << left << plain << false << true << here << lone;
    QTest::newRow("drag from the current cell") << here << QList<QPoint>{{3, 4}, {3, 5}} << left << plain << false << false
                                                << QPoint(3, 5) << QRect(QPoint(2, 3), QPoint(3, 5));
    // The range is written from its top left corner whichever way the drag went, while the current
    // cell is where the mouse ended.
    QTest::newRow("drag up and left from it") << here << QList<QPoint>{{1, 1}} << left << plain << false << false
                                              << QPoint(1, 1) << QRect(QPoint(1, 1), QPoint(2, 3));
    // The button comes up on the cell it went down on, yet this is no click: having left the cell
    // is enough to keep the box closed.
    QTest::newRow("drag away and back") << here << QList<QPoint>{{3, 5}, {2, 3}} << left << plain << false << false
                                        << here << lone;
    QTest::newRow("right click on it") << here << QList<QPoint>{} << int(Qt::RightButton) << plain << false << false
                                       << here << lone;
    QTest::newRow("shift+click on it") << here << QList<QPoint>{} << left << int(Qt::ShiftModifier) << false << false
                                       << here << lone;
    QTest::newRow("ctrl+click on it") << here << QList<QPoint>{} << left << int(Qt::ControlModifier) << false << false
                                      << here << lone;
    // The first release already opens the box, and the double click that follows must leave it
    // open.
    QTest::newRow("double click on it") << here << QList<QPoint>{} << left << plain << true << true << here << lone;
    QTest::newRow("click on another cell") << other << QList<QPoint>{} << left << plain << false << false << other
                                           << QRect(4, 5, 1, 1);
    // Here the first press and release only make the cell current; the double click opens the box.
    QTest::newRow("double click on another cell") << other << QList<QPoint>{} << left << plain << true << true << other
                                                  << QRect(4, 5, 1, 1);
    QTest::newRow("drag from another cell") << other << QList<QPoint>{{2, 3}} << left << plain << false << false
                                            << here << QRect(QPoint(2, 3), QPoint(4, 5));
  }
  void whatAPressOnACellBecomes() {
    QFETCH(QPoint, pressed);
    QFETCH(QList<QPoint>, path);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(bool, doubleClick);
    QFETCH(bool, boxOpen);
    QFETCH(QPoint, current);
    QFETCH(QRect, range);
    QWidget* vp = grid_->viewport();
    const auto b = Qt::MouseButton(button);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    QTest::mousePress(vp, b, mods, CellCentre(pressed.x(), pressed.y()));
    QVERIFY(Editor() == nullptr);
    if (b == Qt::LeftButton) QTest::mouseMove(vp, CellCentre(pressed.x(), pressed.y()) + QPoint(4, 2));
    QVERIFY(Editor() == nullptr);
    // With an empty path the button is released on the pressed cell, which makes it a plain click.
    QPoint last = pressed;
    for (const QPoint& cell : path) {
      QTest::mouseMove(vp, CellCentre(cell.x(), cell.y()));
      QVERIFY(Editor() == nullptr);
      last = cell;
    }
    QTest::mouseRelease(vp, b, mods, CellCentre(last.x(), last.y()));
    if (doubleClick) {
      QTest::mouseDClick(vp, b, mods, CellCentre(last.x(), last.y()));
      QTest::mouseRelease(vp, b, mods, CellCentre(last.x(), last.y()));
    }
    QCOMPARE(Editor() != nullptr, boxOpen);
    QCOMPARE(grid_->currentIndex(), grid_->model()->index(current.y(), current.x()));
    QCOMPARE(grid_->SelectedRange(), range);
    if (boxOpen) {
      // Open as a click opens it: the caret at the end, the text as it was.
      QCOMPARE(Box().selectedText(), QString());
      // The length comes from the cell itself, since the rows differ: 3 for "old" at (2,3), 0 for
      // the empty cell (4,5).
      QCOMPARE(Box().cursorPosition(), int(Cell(current.x(), current.y()).size()));
    }
  }

  // Every move key, with and without Shift and Ctrl, from three starts: a lone current cell,
  // a range stretched from (2,3) down to (2,4), and the top left corner at the end of a range
  // stretched up and left from (1,1). With Shift a move stretches the range from its anchor;
  // without, the range is the new current cell; a key that cannot move changes nothing.
  void everyMoveKeyWithAndWithoutShiftAndCtrl_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QRect>("range");  // columns as x, rows as y
    struct Move {
      const char* name;
      Qt::Key key;
      QPoint plain[3];  // where the key goes from each start, without Ctrl ...
      QPoint ctrl[3];   // ... and with it
    };
    // The grid is 8 x 10 and all its rows fit the view, so a page goes to the first or last row.
    const Move moves[] = {
        {"Up", Qt::Key_Up, {{2, 2}, {2, 3}, {0, 0}}, {{2, 2}, {2, 3}, {0, 0}}},
        {"Down", Qt::Key_Down, {{2, 4}, {2, 5}, {0, 1}}, {{2, 4}, {2, 5}, {0, 1}}},
        {"Left", Qt::Key_Left, {{1, 3}, {1, 4}, {0, 0}}, {{1, 3}, {1, 4}, {0, 0}}},
        {"Right", Qt::Key_Right, {{3, 3}, {3, 4}, {1, 0}}, {{3, 3}, {3, 4}, {1, 0}}},
        {"Home", Qt::Key_Home, {{0, 3}, {0, 4}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}},
        {"End", Qt::Key_End, {{7, 3}, {7, 4}, {7, 0}}, {{7, 9}, {7, 9}, {7, 9}}},
        {"PgUp", Qt::Key_PageUp, {{2, 0}, {2, 0}, {0, 0}}, {{2, 0}, {2, 0}, {0, 0}}},
        {"PgDn", Qt::Key_PageDown, {{2, 9}, {2, 9}, {0, 9}}, {{2, 9}, {2, 9}, {0, 9}}},
    };
    // These tables share the index start: the current cell before the key, the fixed end of the
    // range, and the selected range. The third start has its current cell at (0,0) and its anchor
    // at (1,1), so its range is 2 by 2.
    const QPoint from[] = {{2, 3}, {2, 4}, {0, 0}};
    const QPoint anchor[] = {{2, 3}, {2, 3}, {1, 1}};
    const QRect before[] = {{2, 3, 1, 1}, {2, 3, 1, 2}, {0, 0, 2, 2}};
    const char* startName[] = {"", " after Shift+Down", " in the corner of a range"};
    const struct {
      const char* name;
      Qt::KeyboardModifiers mods;
    } combos[] = {{"", Qt::NoModifier},
                  {"Shift+", Qt::ShiftModifier},
                  {"Ctrl+", Qt::ControlModifier},
                  {"Ctrl+Shift+", Qt::ControlModifier | Qt::ShiftModifier}};
    // Three starts, eight keys and four modifier combinations make 96 rows.
    for (int start = 0; start < 3; ++start) {
      for (const Move& move : moves) {
        for (const auto& combo : combos) {
          const QPoint to = combo.mods.testFlag(Qt::ControlModifier) ? move.ctrl[start] : move.plain[start];
          // Without Shift the anchor is the destination itself, so the range below shrinks to one
          // cell.
          const QPoint a = combo.mods.testFlag(Qt::ShiftModifier) ? anchor[start] : to;
          // Sorts the two corners, as the destination may lie on any side of the anchor. Shift+End
          // from the lone (2,3) goes to (7,3) and gives columns 2 to 7 of row 3; Shift+Up gives
          // (2,2) to (2,3).
          QRect range(QPoint(std::min(a.x(), to.x()), std::min(a.y(), to.y())),
                      QPoint(std::max(a.x(), to.x()), std::max(a.y(), to.y())));
          // A key that cannot move keeps the old range even without Shift: plain Up at (0,0) in
          // the corner start leaves the 2 by 2 range, where the formula above would give a single
          // cell.
          if (to == from[start]) range = before[start];
          const QByteArray name = QByteArray(combo.name) + move.name + startName[start];
          QTest::newRow(name.constData()) << start << int(move.key) << int(combo.mods) << to << range;
        }
      }
    }
  }
  void everyMoveKeyWithAndWithoutShiftAndCtrl() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QPoint, current);
    QFETCH(QRect, range);
    switch (Start(start)) {
      case Start::Lone:
        break;
      case Start::StretchedDown:
        // Starts from the current cell (2,3) that init() set, which thereby becomes the anchor.
        QTest::keyClick(grid_.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(grid_->SelectedRange(), QRect(2, 3, 1, 2));
        break;
      case Start::CornerOfRange:
        // Up and then Left take the current cell from (1,1) over (1,0) to (0,0) while the anchor
        // stays behind. The check after them tells a failed setup from a failure of the key under
        // test.
        MakeCurrent(1, 1);
        QTest::keyClick(grid_.get(), Qt::Key_Up, Qt::ShiftModifier);
        QTest::keyClick(grid_.get(), Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(grid_->SelectedRange(), QRect(0, 0, 2, 2));
        break;
    }
    QTest::keyClick(grid_.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(grid_->currentIndex(), grid_->model()->index(current.y(), current.x()));
    QCOMPARE(grid_->SelectedRange(), range);
    QVERIFY(Editor() == nullptr);
    // What Ctrl+C then copies is that range.
    QTest::keyClick(grid_.get(), Qt::Key_C, Qt::ControlModifier);
    // Each copied row ends in CR LF, the last one too, so the number of line ends is the height of
    // the range.
    QCOMPARE(QGuiApplication::clipboard()->text().count(QStringLiteral("\r\n")), range.height());
  }

  void shiftClickSelectsARange() {
    // No press comes before it: the anchor is the current cell (2,3) from init().
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(4, 5));
    QCOMPARE(grid_->SelectedRange(), QRect(QPoint(2, 3), QPoint(4, 5)));
  }

  void draggingSelectsARange() {
    // A press without Shift drops the old anchor (2,3) and starts the range at (1,1).
    QTest::mousePress(grid_->viewport(), Qt::LeftButton, {}, CellCentre(1, 1));
    QTest::mouseMove(grid_->viewport(), CellCentre(3, 4));
    QTest::mouseRelease(grid_->viewport(), Qt::LeftButton, {}, CellCentre(3, 4));
    QCOMPARE(grid_->SelectedRange(), QRect(QPoint(1, 1), QPoint(3, 4)));
    QVERIFY(Editor() == nullptr);
  }

  void shiftWithADragStretchesFromTheAnchor() {
    // With Shift the press alone already stretches the range, before the mouse has moved.
    QTest::mousePress(grid_->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(4, 5));
    QCOMPARE(grid_->SelectedRange(), QRect(QPoint(2, 3), QPoint(4, 5)));
    // The drag crosses to the other side of the anchor: (2,3) turns from the top left corner of
    // the range into its bottom right one, and the cells out to (4,5) drop out.
    QTest::mouseMove(grid_->viewport(), CellCentre(0, 1));
    QTest::mouseRelease(grid_->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(0, 1));
    QCOMPARE(grid_->SelectedRange(), QRect(QPoint(0, 1), QPoint(2, 3)));
    QCOMPARE(grid_->currentIndex(), grid_->model()->index(1, 0));
  }

  void copyPutsTabsAndCrLfOnTheClipboard() {
    Cells().SetCells(0, 0, "a");
    Cells().SetCells(1, 0, "b");
    Cells().SetCells(1, 1, "d");
    // Cell (0,1) was left empty on purpose: it must still give its place before the tab, so the
    // second line begins with one.
    Select(0, 0, 1, 1);
    QTest::keyClick(grid_.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\tb\r\n\td\r\n"));
    QCOMPARE(Cell(0, 0), QStringLiteral("a"));
  }

  void cutCopiesThenEmptiesTheCells() {
    Cells().SetCells(3, 3, "x");
    Select(2, 3, 3, 3);
    QTest::keyClick(grid_.get(), Qt::Key_X, Qt::ControlModifier);
    // Holds the text from before the cells were emptied, so the copy has to come first.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("old\tx\r\n"));
    QCOMPARE(Cell(2, 3), QString());
    QCOMPARE(Cell(3, 3), QString());
    QVERIFY(Editor() == nullptr);
  }

  void pasteWritesFromTheTopLeftAndDropsTheRest_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<CellList>("expected");
    // The last entry checks that the closing line end puts no text into the row below.
    QTest::newRow("CRLF and tabs") << "1\t2\r\n3\t4\r\n" << QPoint(0, 0)
                                   << CellList{{0, 0, "1"}, {1, 0, "2"}, {0, 1, "3"}, {1, 1, "4"}, {0, 2, ""}};
    QTest::newRow("CR only") << "1\r2" << QPoint(5, 0) << CellList{{5, 0, "1"}, {5, 1, "2"}};
    QTest::newRow("LF only") << "1\n2" << QPoint(5, 0) << CellList{{5, 0, "1"}, {5, 1, "2"}};
    // The empty line falls on (2,3), which init() filled with "old", so the expected empty text
    // shows that it is written and not skipped.
    QTest::newRow("empty line inside") << "1\n\n3" << QPoint(2, 2)
                                       << CellList{{2, 2, "1"}, {2, 3, ""}, {2, 4, "3"}};
    QTest::newRow("empty piece at a trailing tab") << "a\t" << QPoint(2, 3)
                                                   << CellList{{2, 3, "a"}, {3, 3, ""}};
    // From (6,8) in a grid of 8 by 10 only columns 6 and 7 and rows 8 and 9 are left, so "3", "6"
    // and "7" have no cell to go to.
    QTest::newRow("outside the grid dropped") << "1\t2\t3\n4\t5\t6\n7" << QPoint(6, 8)
                                              << CellList{{6, 8, "1"}, {7, 8, "2"}, {6, 9, "4"}, {7, 9, "5"}};
  }
  void pasteWritesFromTheTopLeftAndDropsTheRest() {
    QFETCH(QString, clipboard);
    QFETCH(QPoint, topLeft);
    QFETCH(CellList, expected);
    // Gives the row with the trailing tab something to clear: its empty second piece lands on this
    // cell.
    Cells().SetCells(3, 3, "untouched?");
    QGuiApplication::clipboard()->setText(clipboard);
    MakeCurrent(topLeft.x(), topLeft.y());
    QTest::keyClick(grid_.get(), Qt::Key_V, Qt::ControlModifier);
    for (const auto& [col, row, text] : expected) {
      QCOMPARE(Cell(col, row), text);
      // The model is asked too, because a cell could be stored correctly and still be shown with
      // its old text.
      QCOMPARE(grid_->model()->index(row, col).data().toString(), text);
    }
    // Text that does not fit must not make the grid grow.
    QCOMPARE(Cells().ColCount(), 8);
    QCOMPARE(Cells().RowCount(), 10);
  }

  void pasteLeavesCellsBeyondTheLineAlone() {
    Cells().SetCells(3, 3, "keep");
    QGuiApplication::clipboard()->setText("new");
    // The line has one piece and no tab, so the neighbour is left as it is; a trailing tab would
    // have emptied it.
    QTest::keyClick(grid_.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(Cell(2, 3), QStringLiteral("new"));
    QCOMPARE(Cell(3, 3), QStringLiteral("keep"));
  }

  void reshapingTheGridUnderAnOpenBoxIsHarmless() {
    // The last cell of the grid, so that both cuts below take away the cell under the open box.
    MakeCurrent(7, 9);
    QTest::keyClick(grid_.get(), Qt::Key_F2);
    QVERIFY(Editor() != nullptr);
    Cells().SetRowCount(2);
    Cells().SetColCount(2);
    QTRY_VERIFY(Editor() == nullptr);
    // The current cell ends up at the last one that is left, so there is still a valid cell for
    // the next key.
    QCOMPARE(grid_->currentIndex(), grid_->model()->index(1, 1));
    // Shows that typing works after the reshape and goes to the new current cell instead of the
    // one that is gone.
    QTest::keyClick(grid_.get(), 'z');
    QCOMPARE(Cell(1, 1), QStringLiteral("z"));
  }
};


PRX472_TEST_MAIN(GridTest)
#include "grid_test.moc"
