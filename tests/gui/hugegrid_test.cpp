// The main window on grids past the reach of int pixel positions: more rows than fit in 2^31
// pixels at the default row height, and more columns than fit at their width, before and after
// a fit. The files are written here at run time and deleted after; one grid is held at a time.
// The slots run in order on one window: the rows' slots use the grid the first one loads, the
// columns' slots the one loaded after it.
//   PRX472_HUGE_ROWS=250000000 PRX472_HUGE_COLS=20000000 gui_hugegrid_test   (the largest)
#include <QClipboard>
#include <QScreen>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "guitest.h"
#include "prx472u1.h"
#include "widgets/celleditor.h"
#include "widgets/celleditordelegate.h"
#include "widgets/stringgrid.h"

using guitest::Q;

namespace {

std::int64_t EnvCount(const char* name, std::int64_t fallback) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? fallback : value.toLongLong();
}

// Every cell the grid paints, with the rectangle it was given.
class PaintLog final : public prx472::CellEditorDelegate {
 public:
  using CellEditorDelegate::CellEditorDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painted.push_back({index.column(), index.row(), option.rect});
    CellEditorDelegate::paint(painter, option, index);
  }
  struct Cell {
    int col;
    int row;
    QRect rect;
  };
  mutable std::vector<Cell> painted;
};

// Writes `count` units, unit i being `prefix`, the digit i % 10 and `separator`; without the
// last separator when `lastSeparator` is false.
bool WriteFile(const QString& path, std::int64_t count, const std::string& separator,
               const std::string& prefix, bool lastSeparator) {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += prefix + std::to_string(i % 10) + separator;
  std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (file == nullptr) return false;
  std::int64_t left = count;
  bool ok = true;
  for (; left >= 1000 && ok; left -= 1000) ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
  std::size_t tail = static_cast<std::size_t>(left) * (prefix.size() + 1 + separator.size());
  ok = ok && std::fwrite(block.data(), 1, tail, file) == tail;
  ok = std::fclose(file) == 0 && ok;
  if (ok && !lastSeparator) {
    std::error_code error;
    const std::filesystem::path where(path.toStdString());
    std::filesystem::resize_file(where, std::filesystem::file_size(where) - separator.size(), error);
    ok = !error;
  }
  return ok;
}

}  // namespace

class HugeGridTest : public QObject {
  Q_OBJECT

 private:
  const std::int64_t rows_ = EnvCount("PRX472_HUGE_ROWS", 110'000'000);
  const std::int64_t cols_ = EnvCount("PRX472_HUGE_COLS", 17'000'000);
  std::unique_ptr<QTemporaryDir> dir_;
  QString previousDir_;
  std::unique_ptr<Tprx472f1> w_;
  PaintLog* log_ = nullptr;
  std::string colPrefix_;  // the text before each column's digit, wide enough to stay past the edge

  prx472::TStringGrid* G() const { return w_->sgData; }
  QWidget* Vp() const { return G()->viewport(); }
  QModelIndex Index(int col, int row) const { return G()->model()->index(row, col); }
  QPoint Cur() const { return {G()->currentIndex().column(), G()->currentIndex().row()}; }
  QString Cell(int col, int row) const { return Q(G()->Cells().Cells(col, row)); }
  int LastRow() const { return G()->Cells().RowCount() - 1; }
  int LastCol() const { return G()->Cells().ColCount() - 1; }
  QString RowText(int row) const { return QString::number(row % 10); }
  QString ColText(int col) const { return Q(colPrefix_) + QString::number(col % 10); }

  static void Settle() {
    QCoreApplication::processEvents();
    QTest::qWait(30);
  }

  // Runs `act` and waits for the viewport to be painted after it.
  template <class F>
  bool PaintedAfter(F act) {
    log_->painted.clear();
    act();
    const bool painted = QTest::qWaitFor([this] { return !log_->painted.empty(); }, 10'000);
    Settle();
    return painted;
  }

  // What the grid paints now: every cell lies where visualRect says, the cells from the one
  // at the top left on cover the whole viewport, and on the screen there are grid lines and
  // text where they are.
  void CheckPainted(const char* where) {
    log_->painted.clear();
    Vp()->repaint();
    QVERIFY2(!log_->painted.empty(), where);
    std::set<std::pair<int, int>> seen;
    for (const PaintLog::Cell& c : log_->painted) {
      QCOMPARE(c.rect, G()->visualRect(Index(c.col, c.row)));
      seen.insert({c.row, c.col});
    }
    const QModelIndex first = G()->indexAt(QPoint(0, 0));
    QVERIFY2(first.isValid(), where);
    const QRect vp = Vp()->rect();
    for (int row = first.row(); row <= LastRow() && G()->visualRect(Index(0, row)).top() < vp.height(); ++row) {
      for (int col = first.column(); col <= LastCol() && G()->visualRect(Index(col, row)).left() < vp.width(); ++col) {
        if (!seen.count({row, col})) QFAIL(qPrintable(QStringLiteral("%1: cell (%2,%3) not painted").arg(where).arg(col).arg(row)));
      }
    }
    const QPoint at = Vp()->mapTo(w_.get(), QPoint(0, 0));
    const QImage shot = w_->screen()->grabWindow(w_->winId(), at.x(), at.y(), vp.width(), vp.height()).toImage();
    QCOMPARE(shot.size(), vp.size());
    const QRect cell = G()->visualRect(first).intersected(vp);
    const int lineY = cell.bottom() + 1;
    if (lineY < vp.height()) QCOMPARE(shot.pixel(cell.center().x(), lineY), qRgb(192, 192, 192));
    bool ink = false;
    for (int y = cell.top(); y <= cell.bottom() && !ink; ++y) {
      for (int x = cell.left(); x <= cell.right() && !ink; ++x) ink = qGray(shot.pixel(x, y)) < 128;
    }
    QVERIFY2(ink || G()->Cells().Cells(first.column(), first.row()).empty(), where);
  }

  QStyleOptionSlider BarOption(QScrollBar* bar) const {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    return option;
  }

  // Drags a scroll bar's thumb with the mouse to the middle of its groove.
  void DragThumbToTheMiddle(QScrollBar* bar) {
    const QStyleOptionSlider option = BarOption(bar);
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    QVERIFY(!thumb.isEmpty());
    const QPoint from = thumb.center();
    const QPoint to = groove.center();
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(bar, from + (to - from) * step / 4);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    Settle();
  }

  // Drags the bar's thumb to the middle: the middle rows or columns are shown.
  void DragShowsTheMiddle(QScrollBar* bar, const char* where) {
    QVERIFY(PaintedAfter([&] { DragThumbToTheMiddle(bar); }));
    const bool rows = bar->orientation() == Qt::Vertical;
    const QModelIndex first = G()->indexAt(QPoint(0, 0));
    const int at = rows ? first.row() : first.column();
    const std::int64_t count = rows ? rows_ : cols_;
    QVERIFY2(std::abs(at - count / 2) < count / 50, qPrintable(QStringLiteral("%1: %2").arg(where).arg(at)));
    QCOMPARE(at, bar->value());
    CheckPainted(where);
  }

  void Wheel(QPoint angle) {
    const QPointF at(50, 50);
    QWheelEvent wheel(at, Vp()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Vp(), &wheel);
    Settle();
  }

  void Load(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
  }

  // Drops the huge grid: the next one must not be held beside it.
  void LoadSmall() {
    QVERIFY(WriteFile(dir_->filePath("TestDataPRX472.txt"), 3, "\n", "", true));
    Load(w_->buLoadLazWay);
    QCOMPARE(G()->Cells().RowCount(), 3);
  }

 private slots:
  void initTestCase() {
    previousDir_ = QDir::currentPath();
    // Beside the build, not in a memory-backed temporary folder.
    dir_ = std::make_unique<QTemporaryDir>(QDir::current().filePath("hugegrid-XXXXXX"));
    QVERIFY(dir_->isValid());
    QDir::setCurrent(dir_->path());
    w_ = std::make_unique<Tprx472f1>();
    guitest::ShowFocused(*w_);
    log_ = new PaintLog(*G());
    log_->setParent(G());
    G()->setItemDelegate(log_);
  }
  void cleanupTestCase() {
    w_.reset();
    QDir::setCurrent(previousDir_);
    dir_.reset();
  }

  // ---- rows: one short field a line ----

  void rowsLoadAndDrawFromTheTop() {
    QVERIFY(rows_ * G()->DefaultRowHeight() > INT_MAX);
    QVERIFY(WriteFile(dir_->filePath("TestDataPRX472.txt"), rows_, "\n", "", true));
    QVERIFY(PaintedAfter([this] { Load(w_->buLoadLazWay); }));
    QFile::remove(dir_->filePath("TestDataPRX472.txt"));  // the grid keeps its own copy
    QCOMPARE(qint64(G()->Cells().RowCount()), rows_);
    QCOMPARE(G()->Cells().ColCount(), 1);
    QCOMPARE(qint64(G()->LaidOutRowCount()), rows_);
    QCOMPARE(Cur(), QPoint(0, 0));
    // Past the edge the bar counts rows: it ends where the last rows fill the view.
    QScrollBar* bar = G()->verticalScrollBar();
    const int perPage = Vp()->height() / G()->DefaultRowHeight();
    QCOMPARE(bar->pageStep(), perPage);
    QCOMPARE(qint64(bar->maximum()), rows_ - perPage);
    QCOMPARE(bar->singleStep(), 1);
    QCOMPARE(bar->value(), 0);
    CheckPainted("at the top");
    QCOMPARE(G()->visualRect(Index(0, 0)).topLeft(), QPoint(0, 0));
  }

  void rowsCtrlEndShowsTheLastRow() {
    QVERIFY(PaintedAfter([this] { QTest::keyClick(G(), Qt::Key_End, Qt::ControlModifier); }));
    QCOMPARE(Cur(), QPoint(0, LastRow()));
    QCOMPARE(G()->verticalScrollBar()->value(), G()->verticalScrollBar()->maximum());
    const QRect last = G()->visualRect(Index(0, LastRow()));
    QVERIFY(Vp()->rect().contains(last));
    QVERIFY(last.bottom() + G()->DefaultRowHeight() > Vp()->height());  // nothing below it fits
    CheckPainted("after Ctrl+End");
    QCOMPARE(G()->model()->index(LastRow(), 0).data().toString(), RowText(LastRow()));
  }

  void rowsClickHitsTheCellUnderTheMouse() {
    const int row = LastRow() - 3;
    QTest::mouseClick(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(0, row)).center());
    QCOMPARE(Cur(), QPoint(0, row));
    QCOMPARE(G()->SelectedRange(), QRect(0, row, 1, 1));
    QVERIFY(G()->Editor() == nullptr);
    // Shift with a click stretches from there.
    QTest::mouseClick(Vp(), Qt::LeftButton, Qt::ShiftModifier, G()->visualRect(Index(0, row - 5)).center());
    QCOMPARE(G()->SelectedRange(), QRect(QPoint(0, row - 5), QPoint(0, row)));
  }

  void rowsDragSelectsNearTheEnd() {
    const int from = LastRow() - 6;
    const int to = LastRow() - 1;
    QTest::mousePress(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(0, from)).center());
    QTest::mouseMove(Vp(), G()->visualRect(Index(0, to)).center());
    QTest::mouseRelease(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(0, to)).center());
    QCOMPARE(G()->SelectedRange(), QRect(QPoint(0, from), QPoint(0, to)));
    QCOMPARE(Cur(), QPoint(0, to));
  }

  void rowsCopyCutAndPasteNearTheEnd() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const int last = LastRow();
    G()->setCurrentIndex(Index(0, last - 2));
    QTest::keyClick(G(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(G()->SelectedRange(), QRect(QPoint(0, last - 2), QPoint(0, last)));
    const QString three = RowText(last - 2) + "\r\n" + RowText(last - 1) + "\r\n" + RowText(last) + "\r\n";
    QTest::keyClick(G(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), three);
    QTest::keyClick(G(), Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), three);
    QCOMPARE(Cell(0, last - 1), QString());
    QCOMPARE(Cell(0, last - 3), RowText(last - 3));
    // Back in, and what falls past the last row is dropped.
    clipboard->setText(three + "extra\r\n");
    QVERIFY(PaintedAfter([this] { QTest::keyClick(G(), Qt::Key_V, Qt::ControlModifier); }));
    QCOMPARE(Cell(0, last - 2), RowText(last - 2));
    QCOMPARE(Cell(0, last), RowText(last));
    QCOMPARE(G()->Cells().RowCount(), last + 1);
    CheckPainted("after the paste");
  }

  void rowsEditBoxOpensOverItsCell() {
    const int row = LastRow() - 4;
    G()->setCurrentIndex(Index(0, row));
    QTest::keyClick(G(), Qt::Key_F2);
    QWidget* editor = G()->Editor();
    QVERIFY(qobject_cast<QLineEdit*>(editor) != nullptr);  // a short cell: the stock box
    QTRY_VERIFY(editor->isVisible());
    const QRect cell = G()->visualRect(Index(0, row));
    QVERIFY(Vp()->rect().contains(cell));
    QVERIFY(cell.contains(editor->geometry()));
    QVERIFY(editor->geometry().height() >= cell.height() - 2);
    QCOMPARE(G()->Box().text(), RowText(row));
    QTest::keyClick(editor, 'x');
    QCOMPARE(Cell(0, row), RowText(row) + "x");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(G()->Editor() == nullptr);
  }

  void rowsScrollBarDraggedToTheMiddleShowsTheMiddleRows() {
    DragShowsTheMiddle(G()->verticalScrollBar(), "in the middle");
    const int top = G()->indexAt(QPoint(0, 0)).row();
    QCOMPARE(G()->model()->index(top, 0).data().toString(), RowText(top));
  }

  void rowsWheelScrollsThreeRowsANotch() {
    QScrollBar* bar = G()->verticalScrollBar();
    const int before = bar->value();
    const int lines = QApplication::wheelScrollLines();
    QVERIFY(PaintedAfter([&] { Wheel(QPoint(0, -120)); }));
    QCOMPARE(bar->value(), before + lines);
    QCOMPARE(G()->indexAt(QPoint(0, 0)).row(), before + lines);
    CheckPainted("after the wheel");
    Wheel(QPoint(0, 120));
    QCOMPARE(bar->value(), before);
  }

  void rowsPageKeysMoveByTheView() {
    const int h = G()->DefaultRowHeight();
    const int height = Vp()->height();
    const int start = LastRow() - 1;
    G()->setCurrentIndex(Index(0, start));
    Settle();
    // As below the edge: a view's height up from the cell's bottom, or down from its top.
    const int up = int((qint64(start) * h + h - 2 - height) / h);
    QTest::keyClick(G(), Qt::Key_PageUp);
    QCOMPARE(Cur(), QPoint(0, up));
    QVERIFY(Vp()->rect().contains(G()->visualRect(G()->currentIndex())));
    QTest::keyClick(G(), Qt::Key_PageDown);
    QCOMPARE(Cur(), QPoint(0, int((qint64(up) * h + height) / h)));
    QTest::keyClick(G(), Qt::Key_PageDown);
    QCOMPARE(Cur(), QPoint(0, LastRow()));
    QVERIFY(PaintedAfter([this] { QTest::keyClick(G(), Qt::Key_Home, Qt::ControlModifier); }));
    QCOMPARE(Cur(), QPoint(0, 0));
    QCOMPARE(G()->verticalScrollBar()->value(), 0);
    CheckPainted("after Ctrl+Home");
  }

  void rowsDropped() { LoadSmall(); }

  // ---- columns: one line of wide fields ----

  void columnsLoadAndDrawFromTheLeft() {
    // Each field wider than the default width, so that a fit leaves the grid past the edge.
    const QFontMetrics metrics(G()->font());
    const qint64 needed = INT_MAX / cols_ + 1;
    while (metrics.horizontalAdvance(Q(colPrefix_ + "0")) + 8 <= std::max<qint64>(needed, 130)) colPrefix_ += 'W';
    QVERIFY(cols_ * 128 > INT_MAX);
    QVERIFY(WriteFile(dir_->filePath("TestDataPRX472.txt"), cols_, ",", colPrefix_, false));
    QVERIFY(PaintedAfter([this] { Load(w_->buLoadSGWay); }));
    QFile::remove(dir_->filePath("TestDataPRX472.txt"));
    QCOMPARE(qint64(G()->Cells().ColCount()), cols_);
    QCOMPARE(G()->Cells().RowCount(), 1);
    QCOMPARE(qint64(G()->LaidOutColCount()), cols_);
    QCOMPARE(Cell(LastCol(), 0), ColText(LastCol()));
    QScrollBar* bar = G()->horizontalScrollBar();
    const int perPage = Vp()->width() / 128;
    QCOMPARE(bar->pageStep(), perPage);
    QCOMPARE(qint64(bar->maximum()), cols_ - perPage);
    QCOMPARE(bar->singleStep(), 1);
    CheckPainted("at the left");
  }

  void columnsCtrlEndShowsTheLastColumn() {
    QVERIFY(PaintedAfter([this] { QTest::keyClick(G(), Qt::Key_End, Qt::ControlModifier); }));
    QCOMPARE(Cur(), QPoint(LastCol(), 0));
    QCOMPARE(G()->horizontalScrollBar()->value(), G()->horizontalScrollBar()->maximum());
    QVERIFY(Vp()->rect().contains(G()->visualRect(G()->currentIndex())));
    CheckPainted("after Ctrl+End");
  }

  void columnsClickCopyAndEditNearTheEnd() {
    const int col = LastCol() - 3;
    QTest::mouseClick(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(col, 0)).center());
    QCOMPARE(Cur(), QPoint(col, 0));
    QTest::mouseClick(Vp(), Qt::LeftButton, Qt::ShiftModifier, G()->visualRect(Index(col - 2, 0)).center());
    QCOMPARE(G()->SelectedRange(), QRect(col - 2, 0, 3, 1));
    QTest::keyClick(G(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             ColText(col - 2) + "\t" + ColText(col - 1) + "\t" + ColText(col) + "\r\n");
    // The edit box over the current cell.
    QTest::mouseClick(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(col, 0)).center());
    QTest::mouseClick(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(col, 0)).center());
    QWidget* editor = G()->Editor();
    QVERIFY(qobject_cast<QLineEdit*>(editor) != nullptr);
    QTRY_VERIFY(editor->isVisible());
    QVERIFY(G()->visualRect(Index(col, 0)).contains(editor->geometry()));
    QCOMPARE(G()->Box().text(), ColText(col));
    QTest::keyClick(editor, Qt::Key_Return);  // closes it, one cell to the right
    QTRY_VERIFY(G()->Editor() == nullptr);
    QCOMPARE(Cur(), QPoint(col + 1, 0));
  }

  void columnsScrollBarAndWheel() {
    QScrollBar* bar = G()->horizontalScrollBar();
    DragShowsTheMiddle(bar, "in the middle");
    const int left = G()->indexAt(QPoint(0, 0)).column();
    QVERIFY(PaintedAfter([this] { Wheel(QPoint(-120, 0)); }));
    QCOMPARE(G()->indexAt(QPoint(0, 0)).column(), left + QApplication::wheelScrollLines());
    CheckPainted("after the wheel");
    QTest::keyClick(G(), Qt::Key_Home);
    QCOMPARE(Cur(), QPoint(0, 0));
    QCOMPARE(bar->value(), 0);
  }

  void columnsAfterAFit() {
    const int fitted = QFontMetrics(G()->font()).horizontalAdvance(ColText(0)) + 8;
    QVERIFY(PaintedAfter([this] { QTest::mouseClick(w_->buAdjColWidth, Qt::LeftButton); }));
    G()->setFocus();
    QCOMPARE(G()->columnWidth(0), fitted);
    QCOMPARE(G()->columnWidth(LastCol()), fitted);
    QCOMPARE(G()->visualRect(Index(1, 0)).left(), fitted);
    QScrollBar* bar = G()->horizontalScrollBar();
    QCOMPARE(bar->pageStep(), Vp()->width() / fitted);
    QCOMPARE(qint64(bar->maximum()), cols_ - Vp()->width() / fitted);
    QVERIFY(PaintedAfter([this] { QTest::keyClick(G(), Qt::Key_End, Qt::ControlModifier); }));
    QCOMPARE(Cur(), QPoint(LastCol(), 0));
    QVERIFY(Vp()->rect().contains(G()->visualRect(G()->currentIndex())));
    CheckPainted("after the fit and Ctrl+End");
    const int col = LastCol() - 2;
    QTest::mouseClick(Vp(), Qt::LeftButton, {}, G()->visualRect(Index(col, 0)).center());
    QCOMPARE(Cur(), QPoint(col, 0));
    DragShowsTheMiddle(bar, "after the fit, in the middle");
  }

  // Narrower columns bring the grid back under the edge, and wider ones past it again: the
  // scroll bar changes between pixels and columns and the view stays at the same pixel.
  void columnsCrossTheEdgeBothWays() {
    QScrollBar* bar = G()->horizontalScrollBar();
    const auto widths = [this](int width) {
      G()->Cells().SetAllColWidths(std::vector<int>(static_cast<std::size_t>(cols_), width));
      Settle();
    };
    widths(100);
    QCOMPARE(qint64(bar->maximum()), cols_ * 100 - Vp()->width());
    QCOMPARE(bar->pageStep(), Vp()->width());
    bar->setValue(1'000'000'000);
    Settle();
    QCOMPARE(G()->indexAt(QPoint(0, 0)).column(), 10'000'000);
    QCOMPARE(G()->visualRect(Index(10'000'000, 0)).left(), 0);
    widths(130);
    QCOMPARE(qint64(bar->maximum()), cols_ - Vp()->width() / 130);
    const int col = 1'000'000'000 / 130;  // the column under that pixel now
    QCOMPARE(bar->value(), col);
    QCOMPARE(G()->visualRect(Index(col, 0)).left(), 0);
    CheckPainted("past the edge again");
    widths(100);
    QCOMPARE(bar->value(), col * 130);
    QCOMPARE(G()->visualRect(Index(col * 130 / 100, 0)).left(), -(col * 130 % 100));
    CheckPainted("under the edge");
  }

  void columnsDropped() { LoadSmall(); }
};

PRX472_TEST_MAIN(HugeGridTest)
#include "hugegrid_test.moc"
