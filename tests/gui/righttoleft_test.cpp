// The grid right to left: the picture, the hit-testing, the keys and the edit box's place are
// those of the same grid left to right, mirrored, as a table view mirrors itself; column 0 is at
// the right, and the horizontal scroll bar agrees with what it shows. Two grids of one shape
// and state, one each way, are compared pixel for pixel (cells without text, whose drawing is
// symmetric; text is aligned, not mirrored).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <array>
#include <memory>

#include "guitest.h"
#include "widgets/celleditor.h"
#include "widgets/stringgrid.h"

using prx472::TStringGrid;

namespace {

struct Pair {
  std::unique_ptr<TStringGrid> ltr = std::make_unique<TStringGrid>();
  std::unique_ptr<TStringGrid> rtl = std::make_unique<TStringGrid>();
  std::array<TStringGrid*, 2> Both() { return {ltr.get(), rtl.get()}; }
};

void Settle() {
  QCoreApplication::processEvents();
  QTest::qWait(20);
}

QImage Picture(TStringGrid& g) {
  g.viewport()->repaint();
  return g.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the X server shows of the viewport: what was scrolled and drawn in strips.
QImage OnScreen(TStringGrid& g) {
  const QPoint at = g.viewport()->mapTo(&g, QPoint(0, 0));
  const QSize size = g.viewport()->size();
  return g.screen()->grabWindow(g.winId(), at.x(), at.y(), size.width(), size.height())
      .toImage().convertToFormat(QImage::Format_RGB32);
}

QRect SliderRect(QScrollBar& bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.subControls = QStyle::SC_None;
  option.activeSubControls = QStyle::SC_None;
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.singleStep = bar.singleStep();
  option.pageStep = bar.pageStep();
  option.upsideDown = bar.invertedAppearance();
  return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
}

QRect MirrorIn(const QRect& r, int width) { return {width - r.x() - r.width(), r.y(), r.width(), r.height()}; }

}  // namespace

class RightToLeftTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Pair> p_;

  // Both grids: `cols` columns of `width` pixels (the first one wider), 40 rows, the current
  // cell (col, row), the block up to (toCol, toRow) selected, scrolled by `scroll` pixels.
  void Shape(int cols, int width, QPoint current, QPoint to, int scroll) {
    for (TStringGrid* g : p_->Both()) {
      g->Cells().SetColCount(cols);
      g->Cells().SetRowCount(40);
      for (int c = 0; c < cols; ++c) g->Cells().SetColWidths(c, c == 0 ? width + 37 : width);
      Settle();
      g->setCurrentIndex(g->model()->index(current.y(), current.x()));
      if (to != current) {
        g->selectionModel()->select(QItemSelection(g->model()->index(std::min(current.y(), to.y()), std::min(current.x(), to.x())),
                                                   g->model()->index(std::max(current.y(), to.y()), std::max(current.x(), to.x()))),
                                    QItemSelectionModel::ClearAndSelect);
      }
      // In small steps, so that the viewport is scrolled and only the strips redrawn.
      for (int v = g->horizontalScrollBar()->value(); v != std::min(scroll, g->horizontalScrollBar()->maximum());) {
        v += std::clamp(scroll - v, -23, 23);
        g->horizontalScrollBar()->setValue(v);
        QCoreApplication::processEvents();
      }
      Settle();
    }
  }

 private slots:
  void init() {
    // As -reverse makes it: the application right to left before the grid is made.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    p_ = std::make_unique<Pair>();
    p_->ltr->setLayoutDirection(Qt::LeftToRight);
    // Side by side, so that what each shows on the screen is its own.
    p_->ltr->move(0, 0);
    p_->rtl->move(700, 0);
    for (TStringGrid* g : p_->Both()) {
      g->resize(640, 300);
      guitest::ShowFocused(*g);
    }
    Settle();
  }
  void cleanup() {
    p_.reset();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  }

  void mirroredPicture_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("width");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("scroll");
    QTest::newRow("fits, first cell") << 3 << 100 << QPoint(0, 0) << QPoint(0, 0) << 0;
    QTest::newRow("wider, a block") << 12 << 90 << QPoint(1, 2) << QPoint(3, 5) << 0;
    QTest::newRow("scrolled by steps") << 12 << 90 << QPoint(4, 1) << QPoint(6, 3) << 211;
    QTest::newRow("scrolled to the end") << 12 << 90 << QPoint(11, 3) << QPoint(11, 3) << 100000;
    QTest::newRow("scrolled back") << 30 << 77 << QPoint(2, 0) << QPoint(2, 0) << 1500;
  }
  void mirroredPicture() {
    QFETCH(int, cols);
    QFETCH(int, width);
    QFETCH(QPoint, current);
    QFETCH(QPoint, to);
    QFETCH(int, scroll);
    Shape(cols, width, current, to, scroll);
    if (QTest::currentDataTag() == QByteArray("scrolled back")) {
      for (TStringGrid* g : p_->Both()) {
        for (int v = g->horizontalScrollBar()->value(); v > 300; v -= 31) {
          g->horizontalScrollBar()->setValue(v - 31);
          QCoreApplication::processEvents();
        }
      }
      Settle();
    }
    TStringGrid& l = *p_->ltr;
    TStringGrid& r = *p_->rtl;
    QCOMPARE(r.horizontalScrollBar()->value(), l.horizontalScrollBar()->value());
    // What the screen shows after scrolling by steps is what a whole repaint draws.
    QCOMPARE(OnScreen(l), Picture(l));
    QCOMPARE(OnScreen(r), Picture(r));
    // The style draws the focus frame on the current cell as it draws it, not mirrored (a
    // table view's is the same): that cell is left out.
    const auto masked = [](QImage image, const QRect& cell) {
      QPainter(&image).fillRect(cell.adjusted(-1, -1, 1, 1), Qt::black);
      return image;
    };
    const QRect currentR = r.visualRect(r.currentIndex());
    QCOMPARE(masked(Picture(r), currentR), masked(Picture(l).mirrored(true, false), currentR));
    // Column 0 is at the right when it shows.
    const int vpW = r.viewport()->width();
    for (int c = 0; c < cols; ++c) {
      for (int row : {0, 7}) {
        const QRect rl = l.visualRect(l.model()->index(row, c));
        QCOMPARE(r.visualRect(r.model()->index(row, c)), MirrorIn(rl, vpW));
      }
    }
    // The scroll bar's handle is mirrored too: it agrees with the columns it shows.
    QCOMPARE(SliderRect(*r.horizontalScrollBar()), MirrorIn(SliderRect(*l.horizontalScrollBar()), r.horizontalScrollBar()->width()));
  }

  void mirroredHits_data() {
    QTest::addColumn<int>("scroll");
    QTest::newRow("at the start") << 0;
    QTest::newRow("scrolled") << 333;
  }
  void mirroredHits() {
    QFETCH(int, scroll);
    Shape(12, 90, QPoint(0, 0), QPoint(0, 0), scroll);
    TStringGrid& l = *p_->ltr;
    TStringGrid& r = *p_->rtl;
    const int vpW = r.viewport()->width();
    for (int x = 0; x < vpW; x += 7) {
      for (int y : {1, 40, 150}) {
        QCOMPARE(r.indexAt(QPoint(vpW - 1 - x, y)), r.model()->index(l.indexAt(QPoint(x, y)).row(), l.indexAt(QPoint(x, y)).column()));
      }
    }
    // A click selects the cell under the mouse.
    const QModelIndex target = r.model()->index(3, 2);
    QTest::mouseClick(r.viewport(), Qt::LeftButton, {}, r.visualRect(target).center());
    QCOMPARE(r.currentIndex(), target);
  }

  void keysMoveAsTheyLook_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("ltrCol");
    QTest::addColumn<int>("rtlCol");
    QTest::newRow("Left") << int(Qt::Key_Left) << 2 << 4;
    QTest::newRow("Right") << int(Qt::Key_Right) << 4 << 2;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 0;
    QTest::newRow("End") << int(Qt::Key_End) << 11 << 11;
  }
  void keysMoveAsTheyLook() {
    QFETCH(int, key);
    QFETCH(int, ltrCol);
    QFETCH(int, rtlCol);
    Shape(12, 90, QPoint(3, 1), QPoint(3, 1), 0);
    QTest::keyClick(p_->ltr.get(), Qt::Key(key));
    QTest::keyClick(p_->rtl.get(), Qt::Key(key));
    QCOMPARE(p_->ltr->currentIndex().column(), ltrCol);
    QCOMPARE(p_->rtl->currentIndex().column(), rtlCol);
    // The current cell is shown: its rectangle lies in the viewport.
    QVERIFY(p_->rtl->viewport()->rect().intersects(p_->rtl->visualRect(p_->rtl->currentIndex())));
  }

  void editBoxOverItsCell() {
    Shape(12, 90, QPoint(2, 3), QPoint(2, 3), 57);
    for (TStringGrid* g : p_->Both()) {
      g->setFocus();
      QTest::keyClick(g, Qt::Key_F2);
      QVERIFY(g->Editor() != nullptr);
    }
    const QRect el = p_->ltr->Editor()->geometry();
    const QRect er = p_->rtl->Editor()->geometry();
    QCOMPARE(er, MirrorIn(el, p_->rtl->viewport()->width()));
    QVERIFY(er.intersects(p_->rtl->visualRect(p_->rtl->currentIndex())));
    // Leaving the box by the key towards the next column: Left, right to left.
    QTest::keyClick(p_->rtl->Editor(), Qt::Key_Left);
    QCOMPARE(p_->rtl->currentIndex().column(), 3);
  }
};

PRX472_TEST_MAIN(RightToLeftTest)
#include "righttoleft_test.moc"
