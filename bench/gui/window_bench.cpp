// Times what the user waits for with a million rows: a load button's click until the grid has
// painted the result, a jump to the last row until it is painted, and Ctrl+C of 10,000 rows.
// Then the same on grids past the reach of int pixel positions, 250 million rows and one line
// of 20 million fields, each load beside the same load without the window (its peer, in the
// same iteration): click to first paint, Ctrl+End, scrolling to anywhere, and the fit.
// Figures only; nothing here judges them. PRX472_BENCH_HUGE_ROWS and PRX472_BENCH_HUGE_COLS
// make the huge grids smaller for a quick run.
#include <benchmark/benchmark.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "builtinload/builtinload.h"
#include "grid/cellgrid.h"
#include "ownload/ownload.h"
#include "prx472u1.h"
#include "widgets/application.h"

namespace {

constexpr int kRows = 1'000'000;

// Records when the grid's viewport has finished painting.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* viewport) { viewport->installEventFilter(this); }
  void Arm() { painted_ = false; }
  // Runs the event loop until the next paint has been done; false after 60 s without one.
  bool Wait() {
    const QDeadlineTimer deadline(60'000);
    while (!painted_ && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return painted_;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Paint || inside_) return false;
    inside_ = true;
    object->event(event);  // let the viewport paint, then take the time
    inside_ = false;
    painted_ = true;
    return true;
  }

 private:
  bool painted_ = false;
  bool inside_ = false;
};

// One window and one data file for all benchmarks.
struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<Tprx472f1> window;
  std::unique_ptr<PaintWatch> watch;

  Fixture() {
    QDir::setCurrent(dir.path());
    QFile file(dir.filePath("TestDataPRX472.txt"));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the data file");
    std::string line;
    for (int row = 0; row < kRows; ++row) {
      line = "Name " + std::to_string(row) + ",City " + std::to_string(row % 977) +
             ",Country,19" + std::to_string(row % 90 + 10) + "," + std::to_string(row % 101) +
             ",\"quoted, text\",last\r\n";
      file.write(line.data(), static_cast<qint64>(line.size()));
    }
    file.close();
    window = std::make_unique<Tprx472f1>();
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window.get())) qFatal("window not shown");
    watch = std::make_unique<PaintWatch>(window->sgData->viewport());
  }
};

// Made on first use, gone before the application object is.
std::unique_ptr<Fixture>& FixtureSlot() {
  static std::unique_ptr<Fixture> fixture;
  return fixture;
}

Fixture& TheFixture() {
  if (!FixtureSlot()) FixtureSlot() = std::make_unique<Fixture>();
  return *FixtureSlot();
}

// Seconds from `act` until the grid has painted after it; negative when it never did.
template <class F>
double SecondsToPaint(PaintWatch& watch, F act) {
  watch.Arm();
  QElapsedTimer timer;
  timer.start();
  act();
  if (!watch.Wait()) return -1;
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void ClickToPaint(benchmark::State& state, QPushButton* Tprx472f1::*button) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    f.window->sgData->Cells().SetRowCount(10);  // start from a small grid every time
    QCoreApplication::processEvents();
    f.watch->Arm();
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(f.window.get()->*button, Qt::LeftButton);
    if (!f.watch->Wait()) state.SkipWithError("no paint after the load");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["rows"] = f.window->sgData->Cells().RowCount();
}

void BM_OwnLoadClickToFirstPaint(benchmark::State& state) {
  ClickToPaint(state, &Tprx472f1::buLoadSGWay);
}
void BM_BuiltInLoadClickToFirstPaint(benchmark::State& state) {
  ClickToPaint(state, &Tprx472f1::buLoadLazWay);
}

void EnsureLoaded(Fixture& f) {
  if (f.window->sgData->Cells().RowCount() < kRows) {
    QTest::mouseClick(f.window->buLoadLazWay, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
}

void BM_ScrollToLastRowToPaint(benchmark::State& state) {
  Fixture& f = TheFixture();
  EnsureLoaded(f);
  prx472::TStringGrid* grid = f.window->sgData;
  for (auto _ : state) {
    grid->setCurrentIndex(grid->model()->index(0, 0));
    grid->scrollToTop();
    QCoreApplication::processEvents();  // the top painted, if it was not shown already
    f.watch->Arm();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);  // to the last row
    if (!f.watch->Wait()) state.SkipWithError("no paint after the scroll");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["lastRow"] = grid->currentIndex().row();
}

void BM_Copy10000Rows(benchmark::State& state) {
  Fixture& f = TheFixture();
  EnsureLoaded(f);
  prx472::TStringGrid* grid = f.window->sgData;
  const int lastCol = grid->Cells().ColCount() - 1;
  grid->selectionModel()->select(
      QItemSelection(grid->model()->index(0, 0), grid->model()->index(9'999, lastCol)),
      QItemSelectionModel::ClearAndSelect);
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["chars"] = static_cast<double>(QGuiApplication::clipboard()->text().size());
}

// ---- past the reach of int pixels ----

std::int64_t HugeCount(const char* name, std::int64_t fallback) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? fallback : value.toLongLong();
}

// Writes `count` fields, the digit i % 10 after `prefix`, each ended by `separator` but the last.
void WriteHugeFile(const QString& path, std::int64_t count, char separator, const std::string& prefix) {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += prefix + std::to_string(i % 10) + separator;
  std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (file == nullptr) qFatal("cannot write %s", qPrintable(path));
  for (std::int64_t left = count; left > 0; left -= 1000) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, 1000)) * (prefix.size() + 2);
    std::fwrite(block.data(), 1, left > 1000 ? n : n - 1, file);
  }
  if (std::fclose(file) != 0) qFatal("cannot write %s", qPrintable(path));
}

// The window of the fixture, with its data file swapped for a huge one while it lives.
class HugeData {
 public:
  HugeData(Fixture& f, std::int64_t count, char separator, const std::string& prefix) : f_(f) {
    QDir::setCurrent(dir_.path());
    WriteHugeFile(dir_.filePath("TestDataPRX472.txt"), count, separator, prefix);
  }
  ~HugeData() {
    Shrink();
    QDir::setCurrent(f_.dir.path());
  }
  HugeData(const HugeData&) = delete;
  HugeData& operator=(const HugeData&) = delete;
  // Back to a small grid, so that the next load is not held beside the last one.
  void Shrink() {
    // The long side first, so that no step makes a grid larger than the one before.
    grid::CellGrid& cells = f_.window->sgData->Cells();
    if (cells.RowCount() > cells.ColCount()) {
      cells.SetRowCount(10);
      cells.SetColCount(8);
    } else {
      cells.SetColCount(8);
      cells.SetRowCount(10);
    }
    QCoreApplication::processEvents();
  }

 private:
  Fixture& f_;
  QTemporaryDir dir_{QDir(f_.dir.path()).filePath("huge-XXXXXX")};
};

const std::int64_t kHugeRows = HugeCount("PRX472_BENCH_HUGE_ROWS", 250'000'000);
const std::int64_t kHugeCols = HugeCount("PRX472_BENCH_HUGE_COLS", 20'000'000);

// A load button's click until the first paint, beside the same load into a grid without a
// window; the two take turns at going first. The window keeps the grid at the end.
template <class Headless>
void LoadBesidePeer(benchmark::State& state, HugeData& data, QPushButton* button, Headless headless) {
  Fixture& f = TheFixture();
  const auto peer = [&] {
    grid::CellGrid cells(8, 10);
    QElapsedTimer timer;
    timer.start();
    headless(cells);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
  };  // the grid is let go before the window loads, and not timed
  // The view's own share: from the model's reset at the end of the load to the first paint.
  double viewSum = 0;
  const auto window = [&] {
    data.Shrink();
    QElapsedTimer sinceReset;
    const QMetaObject::Connection reset = QObject::connect(
        f.window->sgData->model(), &QAbstractItemModel::modelReset, [&] { sinceReset.start(); });
    const double seconds = SecondsToPaint(*f.watch, [&] { QTest::mouseClick(button, Qt::LeftButton); });
    QObject::disconnect(reset);
    if (sinceReset.isValid()) viewSum += static_cast<double>(sinceReset.nsecsElapsed()) / 1e9;
    return seconds;
  };
  double peerSum = 0;
  double ratioSum = 0;
  bool windowFirst = false;
  for (auto _ : state) {
    double alone = 0;
    double shown = 0;
    if (windowFirst) {
      shown = window();
      data.Shrink();
      alone = peer();
    } else {
      alone = peer();
      shown = window();
    }
    windowFirst = !windowFirst;
    if (shown < 0) state.SkipWithError("no paint after the load");
    state.SetIterationTime(shown);
    peerSum += alone;
    ratioSum += shown / alone;
  }
  if (!windowFirst) window();  // the last turn went to the peer
  state.counters["headless_ms"] = peerSum * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ratioSum / static_cast<double>(state.iterations());
  state.counters["view_ms"] = viewSum * 1000 / static_cast<double>(state.iterations() + (windowFirst ? 0 : 1));
}

// Keys or scroll bar values, one a timed repaint; the slowest is a counter too.
template <class Act>
void Repaints(benchmark::State& state, Act act) {
  Fixture& f = TheFixture();
  double slowest = 0;
  int i = 0;
  for (auto _ : state) {
    const double seconds = SecondsToPaint(*f.watch, [&] { act(i++); });
    if (seconds < 0) state.SkipWithError("no paint");
    slowest = std::max(slowest, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["slowest_ms"] = slowest * 1000;
}

void ScrollAnywhere(benchmark::State& state, QScrollBar* bar) {
  std::mt19937 random(472);
  Repaints(state, [&](int) {
    bar->setValue(std::uniform_int_distribution<int>(bar->minimum(), bar->maximum())(random));
  });
}

// The headless peer's threads, kept from load to load as the window's grid keeps its own.
grid::WorkerPool& PeerWorkers() {
  static grid::WorkerPool workers;
  return workers;
}

// Each keeps its grid loaded for the ones after it; the last one lets it go.
std::unique_ptr<HugeData>& HugeSlot() {
  static std::unique_ptr<HugeData> data;
  return data;
}

void BM_HugeRowsLoadClickToFirstPaint(benchmark::State& state) {
  Fixture& f = TheFixture();
  HugeSlot() = std::make_unique<HugeData>(f, kHugeRows, '\n', "");
  LoadBesidePeer(state, *HugeSlot(), f.window->buLoadLazWay,
                 [](grid::CellGrid& cells) { grid::LoadFromCSVFile(cells, "TestDataPRX472.txt", ',', true, PeerWorkers()); });
  state.counters["rows"] = f.window->sgData->Cells().RowCount();
}

void BM_HugeColumnsLoadClickToFirstPaint(benchmark::State& state) {
  Fixture& f = TheFixture();
  HugeSlot().reset();
  // Fields wider than the default column, so that the fit widens the grid.
  HugeSlot() = std::make_unique<HugeData>(f, kHugeCols, ',', std::string(12, 'W'));
  LoadBesidePeer(state, *HugeSlot(), f.window->buLoadSGWay,
                 [](grid::CellGrid& cells) { prx472::LoadFileToStringGrid(cells, "TestDataPRX472.txt", PeerWorkers()); });
  state.counters["columns"] = f.window->sgData->Cells().ColCount();
}

void BM_HugeColumnsFitClickToPaint(benchmark::State& state) {
  Fixture& f = TheFixture();
  prx472::TStringGrid* grid = f.window->sgData;
  for (auto _ : state) {
    grid->Cells().SetColWidths(0, 1);  // a change, so that every fit has work to show
    QCoreApplication::processEvents();
    const double seconds = SecondsToPaint(*f.watch, [&] { QTest::mouseClick(f.window->buAdjColWidth, Qt::LeftButton); });
    if (seconds < 0) state.SkipWithError("no paint after the fit");
    state.SetIterationTime(seconds);
  }
  state.counters["width"] = grid->columnWidth(0);
}

void BM_HugeCtrlEnd(benchmark::State& state) {
  prx472::TStringGrid* grid = TheFixture().window->sgData;
  Repaints(state, [&](int i) {
    QTest::keyClick(grid, i % 2 == 0 ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
  });
}

void BM_HugeScrollAnywhere(benchmark::State& state, bool vertical) {
  prx472::TStringGrid* grid = TheFixture().window->sgData;
  ScrollAnywhere(state, vertical ? grid->verticalScrollBar() : grid->horizontalScrollBar());
}

void BM_HugeDone(benchmark::State& state) {
  for (auto _ : state) HugeSlot().reset();
}

BENCHMARK(BM_OwnLoadClickToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInLoadClickToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollToLastRowToPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy10000Rows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// In this order: each of these works on the grid the load before it made.
BENCHMARK(BM_HugeRowsLoadClickToFirstPaint)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeCtrlEnd)->Name("BM_HugeRowsCtrlEnd")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HugeScrollAnywhere, rows, true)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeColumnsLoadClickToFirstPaint)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeCtrlEnd)->Name("BM_HugeColumnsCtrlEnd")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HugeScrollAnywhere, columns, false)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeColumnsFitClickToPaint)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeCtrlEnd)->Name("BM_HugeColumnsFittedCtrlEnd")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HugeScrollAnywhere, fitted_columns, false)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeDone)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  HugeSlot().reset();
  FixtureSlot().reset();
  benchmark::Shutdown();
  return 0;
}
