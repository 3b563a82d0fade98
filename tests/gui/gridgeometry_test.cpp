// The grid's geometry on grids that fit the view's pixel range comfortably: where each cell
// lies and what a point hits, the scroll bars' ranges and steps, where scrolling to a cell
// leaves the view, what the wheel and the page keys do, and what clicks and drags select.
// These cases were first run on the grid's former view (a table view with header sections),
// so they pin down the behaviour that the view for grids past that range keeps.
#include <QApplication>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

#include "guitest.h"
#include "widgets/stringgrid.h"

using prx472::TStringGrid;

namespace {

using Widths = QList<int>;  // the first columns' widths; the others keep the default

// Press leaves the left button down while the results are checked; the other kinds have let it go
// by then. Drag starts in the cell (1,1).
enum class Mouse { Click, RightClick, Press, DoubleClick, Drag };

}  // namespace

// QTest keeps the values of a data row by metatype, so a type used in addColumn and QFETCH has to
// be known to Qt. The macro specialises a template of Qt's and so stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(QAbstractItemView::ScrollHint)
Q_DECLARE_METATYPE(Mouse)

class GridGeometryTest : public QObject {
  Q_OBJECT

 private:
  // Made anew by init() and dropped by cleanup(), which QTest calls around each data row, so no
  // scroll position, width or selection carries over from one case to the next.
  std::unique_ptr<TStringGrid> grid_;

  grid::CellGrid& Cells() { return grid_->Cells(); }
  int H() const { return grid_->DefaultRowHeight(); }
  int VpW() const { return grid_->viewport()->width(); }
  int VpH() const { return grid_->viewport()->height(); }
  QScrollBar* HBar() const { return grid_->horizontalScrollBar(); }
  QScrollBar* VBar() const { return grid_->verticalScrollBar(); }
  // Takes the column first, to match the points (x is the column, y the row) in the data tables,
  // while the model wants the row first.
  QModelIndex Index(int col, int row) const { return grid_->model()->index(row, col); }
  // With no current cell this is (-1, -1), as an invalid index has -1 for both.
  QPoint Cur() const { return {grid_->currentIndex().column(), grid_->currentIndex().row()}; }

  // Lets the view lay itself out, as the event loop does between two user actions.
  static void Settle() {
    // Handles what is already queued; the short wait after it keeps the event loop running for
    // events and short timers which that work sets off in turn.
    QCoreApplication::processEvents();
    QTest::qWait(20);
  }

  // Brings the grid to a known shape. The counts go before the widths, since a width is set on a
  // column that must exist: `widths` may not be longer than `cols`. The layout is settled on
  // return, so the bars and the viewport can be read at once.
  void Shape(int cols, int rows, const Widths& widths, QSize size = {700, 300}) {
    grid_->resize(size);
    Cells().SetColCount(cols);
    Cells().SetRowCount(rows);
    for (int c = 0; c < widths.size(); ++c) Cells().SetColWidths(c, widths[c]);
    Settle();
  }

  // The left edge of a column in the whole grid, worked out from the widths.
  qint64 Left(int col) {
    // Adds up the columns before `col`, so Left(0) is 0 and Left(ColCount()) is the width of all
    // the cells. With widths 9, 0 and 300, Left(2) is 9 and Left(3) is 309.
    qint64 x = 0;
    for (int c = 0; c < col; ++c) x += Cells().ColWidths(c);
    return x;
  }
  // How many whole columns (rows) fit in the view, counted back from the last one; at least 1.
  int ColumnsFittingAtEnd() {
    // Columns of width 0 count as fitting. With widths 10, 10 and 2000 in a view 700 wide the
    // first step already breaks off, n stays 0 and the result is raised to 1.
    int n = 0;
    qint64 used = 0;
    for (int c = Cells().ColCount() - 1; c >= 0; --c) {
      used += Cells().ColWidths(c);
      if (used > VpW()) break;
      ++n;
    }
    return std::max(n, 1);
  }
  // The division drops a row that is partly shown. The inner max keeps the upper bound from
  // falling below 1 in a grid without rows, as std::clamp is undefined when its bounds are
  // crossed.
  int RowsFittingAtEnd() { return std::clamp(VpH() / H(), 1, std::max(1, Cells().RowCount())); }

  // Where the view's scroll bars must stand after scrolling to `cell` with `hint` from `from`.
  QPoint ExpectedScroll(QPoint from, QPoint cell, QAbstractItemView::ScrollHint hint) {
    // Works out the target from the widths and the row height alone, without asking the view where
    // its cells lie, so an error in the view's own geometry can't hide in the expected value. Only
    // the limits at the end come from the scroll bars.
    const qint64 left = Left(cell.x());
    const int width = Cells().ColWidths(cell.x());
    qint64 h = from.x();
    // Of the hints only PositionAtCenter matters sideways; top and bottom speak of rows, so with
    // them the columns move the least needed, as with EnsureVisible.
    if (hint == QAbstractItemView::PositionAtCenter) {
      h = left - (VpW() - width) / 2;
    } else if (left < from.x() || width > VpW()) {
      // A column wider than the view can't be shown whole, so its left edge wins, even when part
      // of it is in view. With widths 60 and 1000, scrolling from 0 to column 1 gives 60.
      h = left;
    } else if (left - from.x() + width > VpW()) {
      // Puts the column's right edge on the view's right edge. In a view 680 wide, a column at 600
      // with width 128 ends at 728, so the offset becomes 48.
      h = left - VpW() + width;
    }
    const qint64 top = qint64(cell.y()) * H();
    qint64 v = from.y();
    // EnsureVisible is turned into top or bottom here and then handled by the lines below. If the
    // row is wholly in view the hint stays as it is, none of those lines applies, and v keeps its
    // starting value.
    if (hint == QAbstractItemView::EnsureVisible) {
      if (top < from.y() || H() > VpH()) {
        hint = QAbstractItemView::PositionAtTop;
      } else if (top - from.y() + H() > VpH()) {
        hint = QAbstractItemView::PositionAtBottom;
      }
    }
    if (hint == QAbstractItemView::PositionAtTop) v = top;
    if (hint == QAbstractItemView::PositionAtBottom) v = top - VpH() + H();
    if (hint == QAbstractItemView::PositionAtCenter) v = top - (VpH() - H()) / 2;
    // The bars can't pass their ends, so the sums are cut to the range. The last of 100 rows asked
    // to the top gives 99 * H(), more than the maximum of 100 * H() - VpH() when the view is
    // taller than a row. The maxima are read here, so the layout must be settled before the call.
    return {int(std::clamp<qint64>(h, 0, HBar()->maximum())), int(std::clamp<qint64>(v, 0, VBar()->maximum()))};
  }

  // In viewport coordinates at the present scroll position, so it is to be taken after any
  // scrolling and goes stale with the next.
  QPoint Centre(int col, int row) { return grid_->visualRect(Index(col, row)).center(); }

 private slots:
  // The grid has to be on screen: a scroll bar's isVisible() is false while its window is hidden,
  // and the key test needs the focus.
  void init() {
    grid_ = std::make_unique<TStringGrid>();
    grid_->resize(700, 300);
    guitest::ShowFocused(*grid_);
    Settle();
  }
  void cleanup() { grid_.reset(); }

  void scrollBarsFollowTheCells_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<Widths>("widths");
    QTest::addColumn<QSize>("size");
    QTest::newRow("the starting grid") << 8 << 10 << Widths{} << QSize(700, 300);
    QTest::newRow("a thousand rows") << 8 << 1000 << Widths{} << QSize(700, 300);
    QTest::newRow("everything fits") << 3 << 5 << Widths{} << QSize(700, 300);
    // The bar must appear once the cells are wider than the viewport, not when they are as wide.
    // 349 + 349 is 698 and the next row makes it 699, which lie on both sides of that limit when
    // the frame takes two of the 700 pixels.
    QTest::newRow("fits the width exactly") << 2 << 5 << Widths{349, 349} << QSize(700, 300);
    QTest::newRow("one pixel too wide") << 2 << 5 << Widths{349, 350} << QSize(700, 300);
    QTest::newRow("mixed widths") << 40 << 200 << Widths{9, 0, 300, 50, 1, 700, 2} << QSize(700, 300);
    QTest::newRow("one column wider than the view") << 1 << 3 << Widths{2000} << QSize(700, 300);
    QTest::newRow("last column wider than the view") << 3 << 3 << Widths{10, 10, 2000} << QSize(700, 300);
    // Brings in the lower bounds of the expected steps: in a view lower than a row VpH() / H() is
    // 0, which RowsFittingAtEnd() raises to 1.
    QTest::newRow("a tiny grid") << 8 << 10 << Widths{} << QSize(30, 20);
    QTest::newRow("a large window") << 8 << 50 << Widths{} << QSize(1500, 1100);
  }
  void scrollBarsFollowTheCells() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(Widths, widths);
    QFETCH(QSize, size);
    Shape(cols, rows, widths, size);
    // Left() of the column count is the full width, as the sum stops before that column.
    const qint64 totalW = Left(cols);
    const qint64 totalH = qint64(rows) * H();
    QCOMPARE(HBar()->minimum(), 0);
    QCOMPARE(VBar()->minimum(), 0);
    // The maximum is the part of the cells that doesn't fit, so at the far end the last cell's
    // edge meets the view's edge. Without the max a grid that fits would give a negative number.
    QCOMPARE(qint64(HBar()->maximum()), std::max<qint64>(0, totalW - VpW()));
    QCOMPARE(qint64(VBar()->maximum()), std::max<qint64>(0, totalH - VpH()));
    // Each bar is shown only when the cells do not fit.
    QCOMPARE(HBar()->isVisible(), totalW > VpW());
    QCOMPARE(VBar()->isVisible(), totalH > VpH());
    // One page is the whole viewport, partly shown cells included.
    QCOMPARE(HBar()->pageStep(), VpW());
    QCOMPARE(VBar()->pageStep(), VpH());
    // The wheel and the arrows of the bars move by these steps.
    QCOMPARE(HBar()->singleStep(), std::max(VpW() / (ColumnsFittingAtEnd() + 1), 2));
    // One more than the whole rows that fit divides the height: a view 290 high with rows of 24
    // fits 12, so the step is 290 / 13 = 22, a little less than a row. It is never under 2.
    QCOMPARE(VBar()->singleStep(), std::max(VpH() / (RowsFittingAtEnd() + 1), 2));
  }

  void cellsLieWhereTheWidthsPutThem_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<Widths>("widths");
    QTest::addColumn<QPoint>("scrollTo");  // a cell
    QTest::addColumn<QAbstractItemView::ScrollHint>("hint");
    using V = QAbstractItemView;
    QTest::newRow("the starting grid") << 8 << 10 << Widths{} << QPoint(0, 0) << V::EnsureVisible;
    QTest::newRow("the far corner") << 8 << 1000 << Widths{} << QPoint(7, 999) << V::EnsureVisible;
    QTest::newRow("the middle, centred") << 8 << 1000 << Widths{} << QPoint(4, 500) << V::PositionAtCenter;
    QTest::newRow("mixed widths") << 40 << 200 << Widths{9, 0, 300, 50, 1, 700, 2} << QPoint(20, 50)
                                  << V::PositionAtCenter;
    // Empty columns share their left edge with the next column and take up no pixel, so they have
    // a place but nothing to hit.
    QTest::newRow("empty columns") << 5 << 10 << Widths{0, 0, 10, 0, 128} << QPoint(0, 0) << V::EnsureVisible;
    QTest::newRow("a column wider than the view") << 3 << 30 << Widths{128, 2000, 50} << QPoint(1, 20)
                                                  << V::PositionAtTop;
    QTest::newRow("past the wide column") << 3 << 30 << Widths{128, 2000, 50} << QPoint(2, 29)
                                          << V::PositionAtBottom;
  }
  void cellsLieWhereTheWidthsPutThem() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(Widths, widths);
    QFETCH(QPoint, scrollTo);
    QFETCH(QAbstractItemView::ScrollHint, hint);
    Shape(cols, rows, widths);
    // Both lines must run before scrollTo(), as the expected position depends on where the view
    // stood.
    const QPoint from(HBar()->value(), VBar()->value());
    const QPoint expected = ExpectedScroll(from, scrollTo, hint);
    grid_->scrollTo(Index(scrollTo.x(), scrollTo.y()), hint);
    Settle();
    QCOMPARE(QPoint(HBar()->value(), VBar()->value()), expected);
    // From here on the offsets are those the view really has; a cell lies at its place in the
    // whole grid less these.
    const qint64 hOff = HBar()->value();
    const qint64 vOff = VBar()->value();
    int hits = 0;
    for (int row = 0; row < rows; ++row) {
      const qint64 top = qint64(row) * H() - vOff;
      // Rows just outside the view are still checked, up to about two row heights away, so that
      // visualRect() is tested for hidden cells too. Going further would only make the test
      // slower. The columns get a margin of 300 pixels for the same reason.
      if (top < -2 * H() || top > VpH() + 2 * H()) continue;
      for (int col = 0; col < cols; ++col) {
        const qint64 left = Left(col) - hOff;
        const int w = Cells().ColWidths(col);
        if (left + w < -300 || left > VpW() + 300) continue;
        // A cell's rectangle leaves out its grid lines on the right and at the bottom...
        QCOMPARE(grid_->visualRect(Index(col, row)), QRect(int(left), int(top), w - 1, H() - 1));
        // For an empty column left + w - 1 lies before left, in another cell, so there is no point
        // to try.
        if (w == 0) continue;
        // ... which a click still hits it with.
        for (const QPoint p : {QPoint(int(left), int(top)), QPoint(int(left + w - 1), int(top + H() - 1))}) {
          // A corner outside the viewport can't be clicked; cells cut by an edge may still have
          // their other corner tested.
          if (!grid_->viewport()->rect().contains(p)) continue;
          QCOMPARE(grid_->indexAt(p), Index(col, row));
          ++hits;
        }
      }
    }
    // Guards against a loop that skipped every point and so proved nothing.
    QVERIFY(hits > 0);
    // Right of the last column and below the last row there is no cell.
    const qint64 pastRight = Left(cols) - hOff;
    // Left(cols) is the first pixel after the last column, tested only if the cells end inside the
    // view. The check below does the same for the rows.
    if (pastRight < VpW()) QVERIFY(!grid_->indexAt(QPoint(int(pastRight), 0)).isValid());
    const qint64 pastBottom = qint64(rows) * H() - vOff;
    if (pastBottom < VpH()) QVERIFY(!grid_->indexAt(QPoint(0, int(pastBottom))).isValid());
    // Left of the view lie the cells scrolled out of it, if any.
    const QModelIndex leftOfView = grid_->indexAt(QPoint(-1, 0));
    // The point at x = -1 is pixel hOff - 1 of the whole grid, which exists only if the view is
    // scrolled.
    QCOMPARE(leftOfView.isValid(), hOff > 0);
    // The column found must hold pixel hOff - 1. With widths 128, 2000 and 50 scrolled to column 1
    // the offset is 128: pixel 127 is in column 0, as Left(0) = 0 is below 128 and Left(1) = 128
    // is not.
    if (hOff > 0) QVERIFY(Left(leftOfView.column()) < hOff && Left(leftOfView.column() + 1) >= hOff);
  }

  void scrollingToACellMovesTheLeastNeeded_data() {
    QTest::addColumn<Widths>("widths");
    QTest::addColumn<QPoint>("start");  // scroll bar values
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<QAbstractItemView::ScrollHint>("hint");
    using V = QAbstractItemView;
    // The left edges are 0, 60, 560, 688, 1588, 1618, 1618 and 1818. Column 3 is wider than the
    // view, so it is reached at 688; the empty column 5 is brought to the right edge, at 1618 -
    // VpW().
    const Widths mixed{60, 500, 128, 900, 30, 0, 200};
    QTest::newRow("already visible") << Widths{} << QPoint(0, 0) << QPoint(1, 2) << V::EnsureVisible;
    QTest::newRow("below") << Widths{} << QPoint(0, 0) << QPoint(0, 40) << V::EnsureVisible;
    QTest::newRow("above") << Widths{} << QPoint(0, 2000) << QPoint(0, 10) << V::EnsureVisible;
    QTest::newRow("half shown at the bottom") << Widths{} << QPoint(0, 5) << QPoint(0, 13) << V::EnsureVisible;
    QTest::newRow("half shown at the top") << Widths{} << QPoint(0, 25) << QPoint(0, 1) << V::EnsureVisible;
    QTest::newRow("to the right") << mixed << QPoint(0, 0) << QPoint(3, 0) << V::EnsureVisible;
    QTest::newRow("to the left") << mixed << QPoint(1500, 0) << QPoint(1, 0) << V::EnsureVisible;
    QTest::newRow("wider than the view") << Widths{60, 1000} << QPoint(0, 0) << QPoint(1, 0) << V::EnsureVisible;
    QTest::newRow("an empty column") << mixed << QPoint(0, 0) << QPoint(5, 0) << V::EnsureVisible;
    QTest::newRow("at the top") << Widths{} << QPoint(0, 0) << QPoint(2, 30) << V::PositionAtTop;
    QTest::newRow("at the bottom") << Widths{} << QPoint(0, 0) << QPoint(2, 30) << V::PositionAtBottom;
    QTest::newRow("centred") << mixed << QPoint(0, 0) << QPoint(3, 30) << V::PositionAtCenter;
    // Centring a cell this close to the origin asks for negative offsets in a view larger than the
    // cell and what lies before it; both bars must stop at 0.
    QTest::newRow("centred near the start") << Widths{} << QPoint(300, 300) << QPoint(0, 1) << V::PositionAtCenter;
    QTest::newRow("the last row at the top") << Widths{} << QPoint(0, 0) << QPoint(7, 99) << V::PositionAtTop;
  }
  void scrollingToACellMovesTheLeastNeeded() {
    QFETCH(Widths, widths);
    QFETCH(QPoint, start);
    QFETCH(QPoint, cell);
    QFETCH(QAbstractItemView::ScrollHint, hint);
    Shape(8, 100, widths);
    HBar()->setValue(start.x());
    VBar()->setValue(start.y());
    Settle();
    // Read back rather than taken from `start`, because a bar cuts a value beyond its maximum.
    const QPoint from(HBar()->value(), VBar()->value());
    const QPoint expected = ExpectedScroll(from, cell, hint);
    grid_->scrollTo(Index(cell.x(), cell.y()), hint);
    Settle();
    QCOMPARE(QPoint(HBar()->value(), VBar()->value()), expected);
  }

  void pageKeysMoveByTheViewsHeight_data() {
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::newRow("Page Down from the top") << 0 << int(Qt::Key_PageDown);
    QTest::newRow("Page Down in the middle") << 400 << int(Qt::Key_PageDown);
    QTest::newRow("Page Down near the end") << 995 << int(Qt::Key_PageDown);
    QTest::newRow("Page Down at the end") << 999 << int(Qt::Key_PageDown);
    QTest::newRow("Page Up near the top") << 3 << int(Qt::Key_PageUp);
    QTest::newRow("Page Up in the middle") << 400 << int(Qt::Key_PageUp);
    QTest::newRow("Page Up at the top") << 0 << int(Qt::Key_PageUp);
  }
  void pageKeysMoveByTheViewsHeight() {
    QFETCH(int, startRow);
    QFETCH(int, key);
    Shape(8, 1000, {});
    grid_->setCurrentIndex(Index(3, startRow));
    Settle();
    // The top of the starting row in the whole grid; where the view is scrolled plays no part in
    // the expected row.
    const qint64 top = qint64(startRow) * H();
    // The row a view's height further on, measured from the cell's far edge going up.
    qint64 y = key == Qt::Key_PageDown ? top + VpH() : top + H() - 2 - VpH();
    // With rows of 24 and a view 290 high, Page Down from row 400 gives 9600 + 290 = 9890, row
    // 412. Page Up starts from the last pixel of the cell's rectangle, which leaves out the grid
    // line: 9600 + 22 - 290 = 9332, row 388.
    int expected = int(y / H());
    // Tested on y, not left to the division: from row 3 with the same sizes y is 72 + 22 - 290 =
    // -196, which would give row -8.
    if (y < 0) expected = 0;
    // Past the last row the key goes to that row, so at row 999 Page Down changes nothing.
    if (y >= qint64(1000) * H()) expected = 999;
    QTest::keyClick(grid_.get(), Qt::Key(key));
    Settle();
    QCOMPARE(Cur(), QPoint(3, expected));
    // The selection follows the current cell and shrinks to it.
    QCOMPARE(grid_->SelectedRange(), QRect(3, expected, 1, 1));
    // The new current cell is in view.
    QVERIFY(grid_->viewport()->rect().contains(grid_->visualRect(grid_->currentIndex())));
  }

  void theWheelScrollsThreeStepsANotch_data() {
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<int>("modifiers");
    // Counted for the usual three lines a notch; the test scales them to the system's setting.
    QTest::addColumn<QPoint>("steps");  // expected movement in single steps of each bar
    // An angle of 120 is one notch, in eighths of a degree; a negative one moves towards the end
    // of the rows or columns.
    QTest::newRow("down") << QPoint(0, 0) << QPoint(0, -120) << int(Qt::NoModifier) << QPoint(0, 3);
    QTest::newRow("two notches down") << QPoint(0, 0) << QPoint(0, -240) << int(Qt::NoModifier) << QPoint(0, 6);
    QTest::newRow("up") << QPoint(0, 500) << QPoint(0, 120) << int(Qt::NoModifier) << QPoint(0, -3);
    QTest::newRow("up at the top") << QPoint(0, 0) << QPoint(0, 120) << int(Qt::NoModifier) << QPoint(0, 0);
    QTest::newRow("right") << QPoint(0, 0) << QPoint(-120, 0) << int(Qt::NoModifier) << QPoint(3, 0);
    QTest::newRow("left") << QPoint(200, 0) << QPoint(120, 0) << int(Qt::NoModifier) << QPoint(-3, 0);
  }
  void theWheelScrollsThreeStepsANotch() {
    QFETCH(QPoint, start);
    QFETCH(QPoint, angle);
    QFETCH(int, modifiers);
    QFETCH(QPoint, steps);
    Shape(12, 1000, {});
    HBar()->setValue(start.x());
    VBar()->setValue(start.y());
    Settle();
    const QPoint before(HBar()->value(), VBar()->value());
    const QPointF at(100, 100);
    // The pixel delta is left empty, so the movement can only come from the angle.
    QWheelEvent wheel(at, grid_->viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton,
                      Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid_->viewport(), &wheel);
    Settle();
    // With a step of 22, one notch down moves 3 * 22 * 3 / 3 = 66 pixels at three lines and 22 at
    // one. The result is held at 0 but not at the bars' maximum, so a data row must stay clear of
    // the far end.
    const int lines = QApplication::wheelScrollLines();
    QCOMPARE(QPoint(HBar()->value(), VBar()->value()),
             QPoint(std::max(0, before.x() + steps.x() * HBar()->singleStep() * lines / 3),
                    std::max(0, before.y() + steps.y() * VBar()->singleStep() * lines / 3)));
  }

  void clicksAndDragsSelect_data() {
    QTest::addColumn<QRect>("selected");  // before: a range (columns as x) ...
    QTest::addColumn<QPoint>("current");  // ... and the current cell, set in this order
    QTest::addColumn<Mouse>("mouse");
    QTest::addColumn<QPoint>("cell");     // where the mouse acts (a drag goes from (1,1) to there)
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("currentAfter");
    QTest::addColumn<QRect>("rangeAfter");
    // A null rectangle tells the test to make no range of its own and leave what setting the
    // current cell selects.
    const QRect none;
    QTest::newRow("click") << none << QPoint(2, 3) << Mouse::Click << QPoint(4, 5) << int(Qt::NoModifier)
                           << QPoint(4, 5) << QRect(4, 5, 1, 1);
    // A QRect made from two points includes both, so this range is three columns by three rows,
    // from the old current cell to the clicked one.
    QTest::newRow("shift+click") << none << QPoint(2, 3) << Mouse::Click << QPoint(4, 5) << int(Qt::ShiftModifier)
                                 << QPoint(4, 5) << QRect(QPoint(2, 3), QPoint(4, 5));
    QTest::newRow("shift+click above and left") << none << QPoint(2, 3) << Mouse::Click << QPoint(0, 1)
                                                << int(Qt::ShiftModifier) << QPoint(0, 1) << QRect(QPoint(0, 1), QPoint(2, 3));
    QTest::newRow("ctrl+click extends too") << none << QPoint(2, 3) << Mouse::Click << QPoint(4, 5)
                                            << int(Qt::ControlModifier) << QPoint(4, 5) << QRect(QPoint(2, 3), QPoint(4, 5));
    QTest::newRow("click inside a range") << QRect(1, 1, 3, 4) << QPoint(1, 1) << Mouse::Click << QPoint(2, 2)
                                          << int(Qt::NoModifier) << QPoint(2, 2) << QRect(2, 2, 1, 1);
    // Compare the click above: the press alone moves the current cell but leaves the range, and
    // only the release reduces it to one cell.
    QTest::newRow("a press inside a range keeps it") << QRect(1, 1, 3, 4) << QPoint(1, 1) << Mouse::Press
                                                     << QPoint(2, 2) << int(Qt::NoModifier) << QPoint(2, 2) << QRect(1, 1, 3, 4);
    QTest::newRow("a press outside a range drops it") << QRect(1, 1, 3, 4) << QPoint(1, 1) << Mouse::Press
                                                      << QPoint(5, 6) << int(Qt::NoModifier) << QPoint(5, 6) << QRect(5, 6, 1, 1);
    // Row 11 doesn't exist in a grid of 10 rows. The current cell stays, yet the range is reduced
    // to it.
    QTest::newRow("click below the last row") << QRect(1, 1, 3, 4) << QPoint(1, 1) << Mouse::Click << QPoint(1, 11)
                                              << int(Qt::NoModifier) << QPoint(1, 1) << QRect(1, 1, 1, 1);
    QTest::newRow("right click") << none << QPoint(2, 3) << Mouse::RightClick << QPoint(4, 5) << int(Qt::NoModifier)
                                 << QPoint(4, 5) << QRect(4, 5, 1, 1);
    // Unlike a left click, this keeps the range, so a command on the selection still finds it.
    QTest::newRow("right click inside a range") << QRect(1, 1, 3, 4) << QPoint(1, 1) << Mouse::RightClick
                                                << QPoint(2, 2) << int(Qt::NoModifier) << QPoint(2, 2) << QRect(1, 1, 3, 4);
    QTest::newRow("double click elsewhere") << none << QPoint(2, 3) << Mouse::DoubleClick << QPoint(4, 5)
                                            << int(Qt::NoModifier) << QPoint(4, 5) << QRect(4, 5, 1, 1);
    QTest::newRow("drag down and right") << none << QPoint(2, 3) << Mouse::Drag << QPoint(3, 4) << int(Qt::NoModifier)
                                         << QPoint(3, 4) << QRect(QPoint(1, 1), QPoint(3, 4));
    QTest::newRow("drag up and left") << none << QPoint(2, 3) << Mouse::Drag << QPoint(0, 0) << int(Qt::NoModifier)
                                      << QPoint(0, 0) << QRect(QPoint(0, 0), QPoint(1, 1));
    QTest::newRow("drag back to its start") << QRect(4, 4, 2, 2) << QPoint(2, 3) << Mouse::Drag << QPoint(1, 1)
                                            << int(Qt::NoModifier) << QPoint(1, 1) << QRect(1, 1, 1, 1);
    // The moves end where there is no cell, so the range stays at the cell where the drag began.
    QTest::newRow("drag below the last row") << none << QPoint(2, 3) << Mouse::Drag << QPoint(3, 11)
                                             << int(Qt::NoModifier) << QPoint(1, 1) << QRect(1, 1, 1, 1);

  }
  void clicksAndDragsSelect() {
    QFETCH(QRect, selected);
    QFETCH(QPoint, current);
    QFETCH(Mouse, mouse);
    QFETCH(QPoint, cell);
    QFETCH(int, modifiers);
    QFETCH(QPoint, currentAfter);
    QFETCH(QRect, rangeAfter);
    Shape(8, 10, {});
    // The current cell is set before the range: setting it also changes the selection and would
    // replace a range made earlier.
    grid_->setCurrentIndex(Index(current.x(), current.y()));
    if (!selected.isNull()) {
      grid_->selectionModel()->select(QItemSelection(Index(selected.left(), selected.top()),
                                                     Index(selected.right(), selected.bottom())),
                                      QItemSelectionModel::ClearAndSelect);
    }
    Settle();
    // The view takes its mouse events through the viewport, and Centre() gives points in that
    // widget's coordinates.
    QWidget* vp = grid_->viewport();
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // Below the last row there is no cell to take the centre of.
    const QPoint at = cell.y() >= Cells().RowCount() ? QPoint(Centre(cell.x(), 0).x(), Cells().RowCount() * H() + 10)
                                                     : Centre(cell.x(), cell.y());
    switch (mouse) {
      case Mouse::Click: QTest::mouseClick(vp, Qt::LeftButton, mods, at); break;
      case Mouse::RightClick: QTest::mouseClick(vp, Qt::RightButton, mods, at); break;
      case Mouse::Press: QTest::mousePress(vp, Qt::LeftButton, mods, at); break;
      case Mouse::DoubleClick: QTest::mouseDClick(vp, Qt::LeftButton, mods, at); break;
      case Mouse::Drag: {
        const QPoint from = Centre(1, 1);
        QTest::mousePress(vp, Qt::LeftButton, mods, from);
        QTest::mouseMove(vp, at);
        // A second move a pixel along, within the same cell, so the drag's end cell doesn't
        // change.
        QTest::mouseMove(vp, at + QPoint(1, 0));
        QTest::mouseRelease(vp, Qt::LeftButton, mods, at);
        break;
      }
    }
    Settle();
    QCOMPARE(Cur(), currentAfter);
    QCOMPARE(grid_->SelectedRange(), rangeAfter);
    // Let go after the comparisons, because the release would itself change the range being
    // checked.
    if (mouse == Mouse::Press) QTest::mouseRelease(vp, Qt::LeftButton, mods, at);
  }

  void reshapingShowsTheCurrentCell_data() {
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QPoint>("start");  // scroll bar values
    // The width holds the columns and the height the rows.
    QTest::addColumn<QSize>("counts");  // columns and rows after the change
    QTest::newRow("more rows, current in view") << QPoint(3, 500) << QPoint(0, 10000) << QSize(8, 2000);
    QTest::newRow("fewer rows, current out of view") << QPoint(3, 500) << QPoint(0, 0) << QSize(8, 600);
    // Row 500 is gone once 400 are left, so the current cell is expected in the last one, 399,
    // with its column kept.
    QTest::newRow("the current row dropped") << QPoint(3, 500) << QPoint(0, 10000) << QSize(8, 400);
    QTest::newRow("the current column dropped") << QPoint(7, 20) << QPoint(400, 0) << QSize(6, 1000);
    QTest::newRow("more columns") << QPoint(2, 20) << QPoint(300, 200) << QSize(20, 1000);
  }
  void reshapingShowsTheCurrentCell() {
    QFETCH(QPoint, current);
    QFETCH(QPoint, start);
    QFETCH(QSize, counts);
    Shape(8, 1000, {});
    grid_->setCurrentIndex(Index(current.x(), current.y()));
    // The bars are set after the current cell, since making a cell current may scroll to it.
    HBar()->setValue(start.x());
    VBar()->setValue(start.y());
    Settle();
    Cells().SetColCount(counts.width());
    Cells().SetRowCount(counts.height());
    Settle();
    const QPoint cur(std::min(current.x(), counts.width() - 1), std::min(current.y(), counts.height() - 1));
    QCOMPARE(Cur(), cur);
    // Two steps in this order: the old offsets are first cut to the new ranges, then moved the
    // least needed to show the current cell. For row 500 from offset 0 that means its bottom edge
    // on the view's, at 501 * H() - VpH().
    const QPoint kept(std::min(start.x(), HBar()->maximum()), std::min(start.y(), VBar()->maximum()));
    QCOMPARE(QPoint(HBar()->value(), VBar()->value()), ExpectedScroll(kept, cur, QAbstractItemView::EnsureVisible));
  }

  void aNarrowerColumnKeepsTheOffsetInRange() {
    Shape(8, 1000, {});
    grid_->setCurrentIndex(Index(3, 5));
    HBar()->setValue(300);
    Settle();
    Cells().SetColWidths(0, 20);
    Settle();
    QCOMPARE(qint64(HBar()->maximum()), Left(8) - VpW());
    // The offset stays where the user left it unless the smaller range forces it back; the view
    // doesn't scroll to the current cell for a change of width.
    QCOMPARE(HBar()->value(), std::min(300, HBar()->maximum()));
    // Column 1 now begins 20 pixels into the grid. At an offset of 300 its left edge is at -280,
    // so the cells must have moved along with the width.
    QCOMPARE(grid_->visualRect(Index(1, 0)).left(), 20 - HBar()->value());
  }

  void clickOnAHalfShownCellBringsItIntoViewAfterAWhile() {
    Shape(8, 100, {});
    // With rows of 24 in a view 290 high this is row 12, from 288 to 311. The click two pixels
    // above the bottom edge, at 288, finds it only if at least two pixels of the row show.
    const int row = VpH() / H();  // the row cut by the bottom edge
    QVERIFY(qint64(row + 1) * H() > VpH());
    const QPoint at(Centre(1, row).x(), VpH() - 2);
    QCOMPARE(grid_->indexAt(at), Index(1, row));
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, at);
    // Not at once: a double click must find the cell where the first click left it.
    QCOMPARE(VBar()->value(), 0);
    // The row's bottom edge comes to the view's: 13 * 24 - 290 = 22 with those sizes. The wait
    // spans the double click interval, with two seconds to spare.
    QTRY_COMPARE_WITH_TIMEOUT(VBar()->value(), (row + 1) * H() - VpH(),
                              QGuiApplication::styleHints()->mouseDoubleClickInterval() + 2000);
    QCOMPARE(Cur(), QPoint(1, row));
  }

  void draggingPastTheBottomScrollsAndSelectsOn() {
    Shape(8, 1000, {});
    QWidget* vp = grid_->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, Centre(1, 1));
    // Close enough to the edge to set off scrolling, yet still inside the viewport, and one column
    // right of the start so the range grows sideways too.
    const QPoint nearBottom(Centre(2, 0).x(), VpH() - 3);
    QTest::mouseMove(vp, nearBottom);
    // The first move makes the cell there current; the next, on the same cell, starts the scroll.
    QTest::mouseMove(vp, nearBottom + QPoint(1, 0));
    // The mouse stands still from here; the scrolling goes on by itself while this wait runs the
    // event loop.
    QTRY_VERIFY_WITH_TIMEOUT(VBar()->value() > 3 * H(), 5000);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, nearBottom);
    Settle();
    const QModelIndex under = grid_->indexAt(nearBottom);
    QVERIFY(under.isValid());
    // Lies beyond the rows first shown, so the drag has reached cells that only scrolling could
    // bring up.
    QVERIFY(under.row() > VpH() / H());
    QCOMPARE(grid_->SelectedRange().topLeft(), QPoint(1, 1));
    QCOMPARE(grid_->SelectedRange().right(), 2);
    // A row of slack, as the view may have scrolled once more after the selection was last
    // extended. The next check allows none: the range must end at the current cell.
    QVERIFY(grid_->SelectedRange().bottom() >= under.row() - 1);
    QCOMPARE(grid_->SelectedRange().bottom(), grid_->currentIndex().row());
  }
};

PRX472_TEST_MAIN(GridGeometryTest)
#include "gridgeometry_test.moc"
