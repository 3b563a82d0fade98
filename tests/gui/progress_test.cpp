// Long work in the real window: the loads, the fit, copy, cut and paste show the progress
// dialog only when they last, a cancel leaves the grid and the clipboard as they were, and an
// error still reaches the report, after the dialog has gone. The pool's tuning slows the work
// down (a pause before every part) so that small data lasts long enough.
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "autosize/autosize.h"
#include "base/errors.h"
#include "work/work.h"
#include "guitest.h"
#include "prx472u1.h"
#include "widgets/gridclipboard.h"
#include "widgets/longwork.h"

using guitest::BoxSeen;
using guitest::Key;
using guitest::OnNextMessageBox;
using guitest::ScratchDir;

namespace {

constexpr int kLines = 100000;

std::string DataFile() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += std::to_string(i) + ",name " + std::to_string(i) + ",x\n";
  return text;
}

// Counts, widths and every cell: "nothing changed" compares two of these.
struct GridState {
  int cols = 0, rows = 0;
  std::vector<int> widths;
  std::vector<std::string> cells;
  explicit GridState(const grid::CellGrid& g) : cols(g.ColCount()), rows(g.RowCount()) {
    for (int c = 0; c < cols; ++c) widths.push_back(g.ColWidths(c));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) cells.emplace_back(g.Cells(c, r));
    }
  }
  bool operator==(const GridState&) const = default;
};

QProgressDialog* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QProgressDialog*>(w); d != nullptr && d->isVisible()) return d;
  }
  return nullptr;
}

// Runs `probe` every few milliseconds for as long as it lives.
class Probe {
 public:
  explicit Probe(std::function<void()> probe) {
    QObject::connect(&timer_, &QTimer::timeout, std::move(probe));
    timer_.start(5);
  }

 private:
  QTimer timer_;
};

// What the dialog showed while it was up.
struct DialogSeen {
  bool seen = false;
  QString title, label;
  std::vector<int> values;
  bool reportWhileUp = false;
  bool typed = false;
  qint64 firstSeenMs = -1;  // after the command started
  qint64 tookMs = 0;        // the whole command
};

}  // namespace

class ProgressTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Tprx472f1> w_;
  std::unique_ptr<ScratchDir> dir_;

  // Slow parts: a pause before each, few threads.
  void SlowDown(std::function<void(std::size_t)> alsoBeforePart = {}) {
    grid::ParallelTuning tuning;
    tuning.minParallelBytes = 1;
    tuning.partBytes = 128 * 1024;
    tuning.maxThreads = 1;
    tuning.beforePart = [also = std::move(alsoBeforePart)](std::size_t part) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (also) also(part);
    };
    w_->sgData->SetWorkerTuning(std::move(tuning));
  }

  // Starts a command by its name: a button's, or one of the grid's keys.
  void Start(const QString& command) {
    if (command == "copy" || command == "cut" || command == "paste") {
      w_->sgData->setFocus();
      QTest::keyClick(w_->sgData, command == "copy" ? Qt::Key_C : command == "cut" ? Qt::Key_X : Qt::Key_V,
                      Qt::ControlModifier);
      return;
    }
    QTest::mouseClick(w_->findChild<QPushButton*>(command), Qt::LeftButton);
  }

  // Watches the dialog; when `cancelBy` is not empty, cancels it once the bar has moved.
  DialogSeen Watch(const QString& command, const QString& cancelBy) {
    DialogSeen seen;
    QElapsedTimer started;
    const Probe probe([&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen.reportWhileUp |= VisibleDialog() != nullptr;
        (void)box;
      }
      QProgressDialog* dialog = VisibleDialog();
      if (dialog == nullptr) return;
      if (!seen.seen) seen.firstSeenMs = started.elapsed();
      seen.seen = true;
      seen.title = dialog->windowTitle();
      seen.label = dialog->labelText();
      seen.values.push_back(dialog->value());
      if (cancelBy == "Esc" && seen.values.size() == 3) QTest::keyClick(dialog, Qt::Key_Escape);
      if (cancelBy == "Cancel" && seen.values.size() == 3) {
        QTest::mouseClick(dialog->findChildren<QPushButton*>().first(), Qt::LeftButton);
      }
      // The main window had the keyboard; Esc there, or typed once the dialog has taken the
      // keyboard (or it is clear that it does not), cancels too.
      if (cancelBy == "Esc in the window" && seen.values.size() == 3) {
        QTest::keyClick(w_->sgData, Qt::Key_Escape);
      }
      if (cancelBy == "Esc typed" && !seen.typed &&
          (QApplication::activeWindow() == dialog || seen.values.size() == 100)) {
        seen.typed = true;
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
      }
    });
    started.start();
    Start(command);
    seen.tookMs = started.elapsed();
    return seen;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<ScratchDir>();
    dir_->Write("TestDataPRX472.txt", DataFile());
    guitest::ShowMainWindow(w_);
  }
  void cleanup() {
    w_.reset();
    dir_.reset();
  }

  void shortWorkShowsNoDialog() {
#if defined(__SANITIZE_THREAD__)
    // Its loads, short elsewhere, can outlast the dialog's delay under ThreadSanitizer.
    QSKIP("the loads are not short under ThreadSanitizer");
#endif
    // Short here is shorter than the dialog's delay, which a sanitized build on a busy machine
    // can outlast: then the dialog may show, but never before the delay.
    for (const char* command : {"buLoadSGWay", "buLoadLazWay", "buAdjColWidth"}) {
      const DialogSeen seen = Watch(command, {});
      if (seen.tookMs < prx472::LongWork::kDialogDelayMs) QVERIFY2(!seen.seen, command);
      QVERIFY2(!seen.seen || seen.firstSeenMs >= prx472::LongWork::kDialogDelayMs, command);
    }
    QCOMPARE(w_->sgData->Cells().RowCount(), kLines);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  void cancelledWorkChangesNothing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("cancelBy");
    QTest::addColumn<QString>("label");
    const QString rows = QStringLiteral("100,000 rows");
    for (const char* by : {"Cancel", "Esc", "Esc in the window", "Esc typed"}) {
      QTest::addRow("own load, %s", by) << "buLoadSGWay" << by << "Loading TestDataPRX472.txt";
      QTest::addRow("built-in load, %s", by) << "buLoadLazWay" << by << "Loading TestDataPRX472.txt";
      QTest::addRow("fit, %s", by) << "buAdjColWidth" << by << "Fitting column widths";
      QTest::addRow("copy, %s", by) << "copy" << by << "Copying " + rows;
      QTest::addRow("cut, %s", by) << "cut" << by << "Cutting " + rows;
      QTest::addRow("paste, %s", by) << "paste" << by << "Pasting " + rows;
    }
  }
  void cancelledWorkChangesNothing() {
    QFETCH(QString, command);
    QFETCH(QString, cancelBy);
    QFETCH(QString, label);
    // A grid that every command changes: another load's text, all selected.
    QTest::mouseClick(w_->buLoadLazWay, Qt::LeftButton);
    w_->sgData->Cells().SetCells(0, 0, "edited");
    w_->sgData->selectAll();
    QClipboard* clipboard = QGuiApplication::clipboard();
    QString before;
    for (int i = 0; i < kLines; ++i) before += QStringLiteral("p\tq\r\n");
    clipboard->setText(before);
    const GridState grid(w_->sgData->Cells());
    SlowDown();
    QElapsedTimer age;
    age.start();
    const DialogSeen seen = Watch(command, cancelBy);
    QVERIFY(seen.seen);
    QVERIFY(age.elapsed() >= 400);
    QCOMPARE(seen.title, QStringLiteral("PRX472"));
    // A paste learns its rows once it has cut the text into lines.
    QVERIFY2(seen.label == label || (command == "paste" && seen.label == "Pasting"),
             qPrintable(seen.label));
    QVERIFY(!seen.reportWhileUp);
    QVERIFY(QApplication::activeModalWidget() == nullptr);  // no report for a cancel
    QVERIFY(VisibleDialog() == nullptr);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(GridState(w_->sgData->Cells()) == grid);
    QCOMPARE(clipboard->text(), before);
    QTRY_VERIFY(w_->isActiveWindow());  // the keyboard is back
  }

  // Run to the end, the bar moves forward only and the work's result is there.
  void longWorkRunsToTheEnd() {
    SlowDown();
    const DialogSeen seen = Watch("buLoadSGWay", {});
    QVERIFY(seen.seen);
    QVERIFY(seen.values.size() >= 3);
    QVERIFY(std::is_sorted(seen.values.begin(), seen.values.end()));
    QVERIFY(seen.values.back() > seen.values.front());
    QCOMPARE(w_->sgData->Cells().RowCount(), kLines);
    QCOMPARE(w_->sgData->Cells().Cells(1, kLines - 1), "name " + std::to_string(kLines - 1));
  }

  // Every command that completes ends with its share done at the whole, so its bar is full
  // before it closes: on a block of one row (one piece, nothing to join), of many pieces, and
  // for a paste that has nothing to fill.
  void everyCommandEndsAtTheWhole_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("rows");
    for (const char* command : {"fit", "copy", "cut", "paste"}) {
      for (const int rows : {1, 30000}) QTest::addRow("%s, %d rows", command, rows) << command << rows;
    }
    QTest::addRow("paste, nothing to fill") << "paste" << 0;
  }
  void everyCommandEndsAtTheWhole() {
    QFETCH(QString, command);
    QFETCH(int, rows);
    grid::CellGrid cells(3, std::max(rows, 1));
    for (int r = 0; r < rows; ++r) cells.SetCells(1, r, "cell " + std::to_string(r));
    const QRect block(0, 0, 3, std::max(rows, 1));
    grid::WorkerPool workers;
    grid::WorkControl control;
    {
      const grid::Work work(workers, &control);
      if (command == "fit") prx472::FitColumnWidths(cells, w_->font(), w_->font(), work);
      if (command == "copy") QVERIFY(!prx472::BlockText(cells, block, work).isEmpty());
      if (command == "cut") {
        QString text;
        prx472::CutBlock(cells, block, work, [&](const QString& t) { text = t; });
        QVERIFY(!text.isEmpty());
      }
      if (command == "paste") {
        QString text;
        for (int r = 0; r < rows; ++r) text += QStringLiteral("p\tq\r\n");
        // Nothing to fill: the text lands below the last row.
        const QPoint at(0, rows == 0 ? cells.RowCount() : 0);
        prx472::PasteText(cells, at, rows == 0 ? QStringLiteral("p\tq") : text, work);
      }
    }
    QCOMPARE(control.Fraction(), 1.0);
  }

  // An error on a worker during long work reaches the one report, once the dialog has gone,
  // and the grid is as it was.
  void anErrorReachesTheReportAfterTheDialog() {
    const GridState grid(w_->sgData->Cells());
    SlowDown([](std::size_t part) {
      if (part == 10) throw std::bad_alloc();
    });
    BoxSeen box;
    bool dialogWithReport = false;
    OnNextMessageBox(box, [&](QMessageBox& report) {
      dialogWithReport = VisibleDialog() != nullptr;
      QTest::keyClick(&report, Qt::Key_Return);
    });
    const DialogSeen seen = Watch("buLoadLazWay", {});
    QVERIFY(seen.seen);
    QVERIFY(box.seen);
    QVERIFY(!dialogWithReport);
    QVERIFY(box.text.startsWith(QStringLiteral("Out of memory.\n\n")));
    QVERIFY(GridState(w_->sgData->Cells()) == grid);
  }
};

PRX472_TEST_MAIN(ProgressTest)
#include "progress_test.moc"
