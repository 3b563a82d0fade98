// Times what the user waits for with a million rows: a load button's click until the grid has
// painted the result, a jump to the last row until it is painted, and Ctrl+C of 10,000 rows.
// Figures only; nothing here judges them.
#include <benchmark/benchmark.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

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

BENCHMARK(BM_OwnLoadClickToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInLoadClickToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollToLastRowToPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy10000Rows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  FixtureSlot().reset();
  benchmark::Shutdown();
  return 0;
}
