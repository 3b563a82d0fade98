// The main window with two cells of 40 MB each, generated here: the load and the first paint,
// moving between the long cells, a click on one, F2, a keystroke at the end, Enter, the
// clipboard keys on a whole long cell and a paste of 50 MB into the edit box. Each step must
// finish within a generous bound (the figures are in bench/gui); the edited cell must hold its
// whole text plus the keystroke; the long cells must be drawn as their start is drawn.
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "guitest.h"
#include "prx472u1.h"
#include "widgets/celleditor.h"

using guitest::Q;
using guitest::ScratchDir;

namespace {

constexpr std::size_t kCellBytes = 40'000'000;
// A step that takes longer than this has lost its bound on the cell's length; the sanitizers
// make every step several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kBoundMs = 60'000;
#else
constexpr qint64 kBoundMs = 15'000;
#endif

std::string Words(std::size_t bytes, unsigned seed) {
  static const char* const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    out += words[rng() % 8];
    out += ' ';
  }
  out.resize(bytes);
  out.back() = 'z';
  return out;
}

// The width of a text of one left-to-right script run, as Qt measures it whole: the sum of
// its items, each at most 4096 UTF-16 units, measured on several threads (each with a font
// of its own) and summed in 64 bits, as Qt's 32-bit sum would wrap.
int WidthOfItems(const QFont& font, std::string_view text) {
  const QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  constexpr qsizetype kItem = 4096;
  const qsizetype items = (units.size() + kItem - 1) / kItem;
  const unsigned threads = 8;
  std::vector<long long> sums(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      QFont own(font);
      own.setKerning(!font.kerning());
      own.setKerning(font.kerning());
      const QFontMetricsF metrics(own);
      for (qsizetype i = t; i < items; i += threads) {
        sums[t] += std::llround(metrics.horizontalAdvance(units.mid(i * kItem, kItem)) * 64);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  long long total = 0;
  for (const long long s : sums) total += s;
  return static_cast<int>((total + 32) >> 6);
}

// Runs `step` and returns how long it took, paints included.
template <class F>
qint64 Timed(F&& step) {
  QElapsedTimer timer;
  timer.start();
  step();
  QCoreApplication::processEvents();
  return timer.elapsed();
}

}  // namespace

class LongCellsTest : public QObject {
  Q_OBJECT

 private:
  ScratchDir* dir_ = nullptr;
  std::unique_ptr<Tprx472f1> w_;
  std::string first_;
  std::string second_;

  prx472::TStringGrid* G() const { return w_->sgData; }
  std::string_view Cell(int col, int row) const { return G()->Cells().Cells(col, row); }
  void MakeCurrent(int col, int row) { G()->setCurrentIndex(G()->model()->index(row, col)); }
  QImage CellImage(int col, int row) const {
    const QRect rect = G()->visualRect(G()->model()->index(row, col));
    return G()->viewport()->grab(rect).toImage();
  }
  void Report(const char* step, qint64 ms) const {
    qInfo("%s: %lld ms", step, static_cast<long long>(ms));
  }

 private slots:
  void initTestCase() {
    first_ = Words(kCellBytes, 1);
    second_ = Words(kCellBytes, 2);
    dir_ = new ScratchDir;
    dir_->Write("TestDataPRX472.txt", first_ + ",short,x\n" + second_ + ",y,z\n");
    w_ = std::make_unique<Tprx472f1>();
    w_->show();
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
  }
  void cleanupTestCase() {
    w_.reset();
    delete dir_;
  }

  void loadAndFirstPaint() {
    const qint64 ms = Timed([&] {
      QTest::mouseClick(w_->buLoadSGWay, Qt::LeftButton);
      G()->viewport()->repaint();
    });
    Report("own load and first paint", ms);
    QCOMPARE(Cell(0, 0).size(), kCellBytes);
    QVERIFY(Cell(0, 1) == second_);
    QVERIFY(ms < kBoundMs);
    const qint64 paint = Timed([&] { G()->viewport()->repaint(); });
    Report("repaint", paint);
    QVERIFY(paint < kBoundMs);
  }

  void longCellsAreDrawnAsTheirStart() {
    // Off the current cell, so that both cells are drawn alike; a third row with the start.
    G()->Cells().SetRowCount(3);
    G()->Cells().SetCells(0, 2, std::string_view(first_).substr(0, 300));
    MakeCurrent(2, 1);
    G()->viewport()->repaint();
    const QImage whole = CellImage(0, 0);
    const QImage start = CellImage(0, 2);
    QVERIFY(!whole.isNull());
    QCOMPARE(whole, start);
    // And something is drawn: the cell is not blank.
    QImage blank(whole.size(), whole.format());
    blank.fill(whole.pixel(whole.width() - 2, 1));
    QVERIFY(whole != blank);
    G()->Cells().SetRowCount(2);
  }

  void movingBetweenTheLongCells() {
    G()->setFocus();
    MakeCurrent(0, 0);
    QCoreApplication::processEvents();
    const qint64 down = Timed([&] {
      QTest::keyClick(G(), Qt::Key_Down);
      G()->viewport()->repaint();
    });
    QCOMPARE(G()->currentIndex().row(), 1);
    const qint64 up = Timed([&] {
      QTest::keyClick(G(), Qt::Key_Up);
      G()->viewport()->repaint();
    });
    QCOMPARE(G()->currentIndex().row(), 0);
    Report("move down", down);
    Report("move up", up);
    QVERIFY(down < kBoundMs && up < kBoundMs);
  }

  void clickOnALongCell() {
    const QPoint at = G()->visualRect(G()->model()->index(1, 0)).center();
    const qint64 ms = Timed([&] {
      QTest::mouseClick(G()->viewport(), Qt::LeftButton, {}, at);
      G()->viewport()->repaint();
    });
    Report("click on a long cell", ms);
    QCOMPARE(G()->currentIndex(), G()->model()->index(1, 0));
    QVERIFY(G()->Editor() == nullptr);
    QVERIFY(ms < kBoundMs);
  }

  void f2TypeAndEnterAtTheEnd() {
    MakeCurrent(0, 1);
    G()->setFocus();
    const qint64 open = Timed([&] {
      QTest::keyClick(G(), Qt::Key_F2);
      if (G()->Editor() != nullptr) G()->Editor()->repaint();
    });
    Report("F2", open);
    auto* box = qobject_cast<prx472::CellEditor*>(G()->Editor());
    QVERIFY(box != nullptr);  // a long cell: the own box
    QVERIFY(box->AtEnd());
    QCOMPARE(box->Bytes().size(), kCellBytes);
    const qint64 key = Timed([&] {
      QTest::keyClick(box, '!');
      box->repaint();
    });
    Report("a keystroke at the end", key);
    QCOMPARE(Cell(0, 1).size(), kCellBytes + 1);
    QVERIFY(Cell(0, 1).substr(0, kCellBytes) == second_);
    QCOMPARE(Cell(0, 1).back(), '!');
    const qint64 left = Timed([&] {
      QTest::keyClick(box, Qt::Key_Left);
      QTest::keyClick(box, Qt::Key_Home);
      QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
      box->repaint();
    });
    Report("Left, Home, Shift+End", left);
    QVERIFY(box->hasSelectedText());
    QTest::keyClick(box, Qt::Key_End);
    const qint64 enter = Timed([&] {
      QTest::keyClick(box, Qt::Key_Return);
      G()->viewport()->repaint();
    });
    Report("Enter", enter);
    QTRY_VERIFY(G()->Editor() == nullptr);
    QCOMPARE(G()->currentIndex(), G()->model()->index(1, 1));
    QCOMPARE(Cell(0, 1).size(), kCellBytes + 1);
    QVERIFY(open < kBoundMs && key < kBoundMs && left < kBoundMs && enter < kBoundMs);
  }

  void copyAndPasteAWholeLongCell() {
    MakeCurrent(0, 0);
    const qint64 copy = Timed([&] { QTest::keyClick(G(), Qt::Key_C, Qt::ControlModifier); });
    Report("Ctrl+C of a 40 MB cell", copy);
    QCOMPARE(QGuiApplication::clipboard()->text().size(), qsizetype(kCellBytes + 2));  // and CR LF
    MakeCurrent(2, 0);
    const qint64 paste = Timed([&] {
      QTest::keyClick(G(), Qt::Key_V, Qt::ControlModifier);
      G()->viewport()->repaint();
    });
    Report("Ctrl+V of it", paste);
    QVERIFY(Cell(2, 0) == first_);
    QVERIFY(copy < kBoundMs && paste < kBoundMs);
  }

  void pasteFiftyMegabytesIntoTheEditBox() {
    std::string big = Words(50'000'000, 3);
    QGuiApplication::clipboard()->setText(Q(big));
    MakeCurrent(1, 0);  // "short"
    QTest::keyClick(G(), Qt::Key_F2);
    QWidget* box = G()->Editor();
    QVERIFY(qobject_cast<QLineEdit*>(box) != nullptr);
    const qint64 paste = Timed([&] {
      QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
      box = G()->Editor();  // the long box took over, and pasted
      box->repaint();
    });
    QVERIFY(qobject_cast<prx472::CellEditor*>(box) != nullptr);
    Report("Ctrl+V of 50 MB into the edit box", paste);
    QCOMPARE(Cell(1, 0).size(), big.size() + 5);
    QVERIFY(Cell(1, 0).substr(0, 5) == "short");
    QVERIFY(Cell(1, 0).substr(5) == big);
    const qint64 type = Timed([&] {
      QTest::keyClick(box, 'x');
      box->repaint();
    });
    Report("a keystroke after it", type);
    QCOMPARE(Cell(1, 0).size(), big.size() + 6);
    const qint64 undo = Timed([&] {
      QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
      QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
      box->repaint();
    });
    Report("undo of both", undo);
    QVERIFY(Cell(1, 0) == "short");
    QVERIFY(paste < kBoundMs && type < kBoundMs && undo < kBoundMs);
    QTest::keyClick(box, Qt::Key_Return);
    QGuiApplication::clipboard()->clear();
  }

  void fitAColumnOfLongCells_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("to the end") << false;
  }
  void fitAColumnOfLongCells() {
    // The column of the two long cells: cancelled once the dialog shows, and the widths stay;
    // let run, and the column gets the width Qt gives the wider text. Last of all the steps:
    // the edit box in a column wider than the screen is not what the others measure.
    QFETCH(bool, cancel);
    // A fit of these cells may be over before the dialog's 400 ms. The cancelled one is slowed
    // down (a pause before each part of its runs) so that its dialog shows; the other one's
    // parts wait until the dialog is up, then run at full speed, so that the bar has all of the
    // work still to show.
    std::atomic<bool> dialogUp{false};
    grid::ParallelTuning slow;
    if (cancel) {
      slow.maxThreads = 2;
      slow.beforePart = [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    } else {
      slow.beforePart = [&dialogUp](std::size_t) {
        while (!dialogUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
    }
    G()->SetWorkerTuning(std::move(slow));
    std::vector<int> before;
    for (int c = 0; c < G()->Cells().ColCount(); ++c) before.push_back(G()->Cells().ColWidths(c));
    QTimer probe;
    bool cancelled = false;
    std::vector<int> shown;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QProgressDialog*>(w);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        dialogUp = true;
        shown.push_back(dialog->value());
        if (cancel && !cancelled) {
          cancelled = true;
          QTest::mouseClick(dialog->findChildren<QPushButton*>().first(), Qt::LeftButton);
        }
      }
    });
    probe.start(5);
    const qint64 ms = Timed([&] { QTest::mouseClick(w_->buAdjColWidth, Qt::LeftButton); });
    probe.stop();
    Report(cancel ? "fit, cancelled" : "fit", ms);
    QVERIFY(ms < kBoundMs);
    std::vector<int> after;
    for (int c = 0; c < G()->Cells().ColCount(); ++c) after.push_back(G()->Cells().ColWidths(c));
    if (cancel) {
      QVERIFY2(cancelled, "the fit ended before its dialog showed");
      QCOMPARE(after, before);
      return;
    }
    const QFont font = G()->font();
    QCOMPARE(after[0], std::max(WidthOfItems(font, Cell(0, 0)), WidthOfItems(font, Cell(0, 1))) + 8);
    QCOMPARE(after[1], QFontMetrics(font).horizontalAdvance(QStringLiteral("short")) + 8);
    // The bar moved while the two cells were measured.
    QVERIFY2(shown.size() > 2, "the fit ended before its dialog showed");
    QVERIFY(shown.back() > shown.front());
    G()->SetWorkerTuning({});
  }
};

PRX472_TEST_MAIN(LongCellsTest)
#include "longcells_test.moc"
