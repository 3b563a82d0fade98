// The compare window's F8 and Shift+F8 on a file of 100 million lines in which only the first
// and the last line read differently: each press jumps across the whole file, and is timed
// until both sides have painted the new line. PRX472_BENCH_COMPARE_LINES makes the file
// shorter for a quick run. Figures only; nothing here judges them.
#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <string>

#include "work/parallel.h"
#include "widgets/application.h"
#include "widgets/comparewindow.h"

namespace {

// Records when a viewport has painted.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* viewport) { viewport->installEventFilter(this); }
  void Arm() { painted_ = false; }
  // Runs the event loop until a paint since Arm() is on record, false after 60 s without one. If
  // the paint has already come, it returns at once.
  bool Wait() {
    const QDeadlineTimer deadline(60'000);
    while (!painted_ && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return painted_;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Paint || inside_) return false;
    inside_ = true;
    object->event(event);
    inside_ = false;
    painted_ = true;
    return true;
  }

 private:
  bool painted_ = false;
  bool inside_ = false;
};

// Members go in reverse order: the watches first, then the window, then the pool its comparison
// was given, and the directory with the data file last.
struct Fixture {
  QTemporaryDir dir;
  grid::WorkerPool workers;
  std::unique_ptr<prx472::CompareWindow> window;
  std::unique_ptr<PaintWatch> ownPaint, builtinPaint;
  std::uint64_t lines = 100'000'000;

  Fixture() {
    // Unset or empty keeps the 100 million.
    if (const QByteArray n = qgetenv("PRX472_BENCH_COMPARE_LINES"); !n.isEmpty()) lines = n.toULongLong();
    const QString path = dir.filePath("TestDataPRX472.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the data file");
    std::string chunk;
    for (std::uint64_t i = 0; i < lines; ++i) {
      // The two ends take 6 bytes and each line between them 4, so the full file has 400,000,004
      // bytes.
      chunk += i == 0 || i + 1 == lines ? "\"q\",x\n" : "a,b\n";
      // Written out about every 1 MiB, so the text is never held whole; what is left over goes out
      // after the loop.
      if (chunk.size() > (1u << 20)) {
        file.write(chunk.data(), static_cast<qint64>(chunk.size()));
        chunk.clear();
      }
    }
    file.write(chunk.data(), static_cast<qint64>(chunk.size()));
    file.close();
    window = std::make_unique<prx472::CompareWindow>(QStringLiteral("TestDataPRX472.txt"));
    window->Compare(path.toStdString(), workers);
    window->resize(1000, 500);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window.get())) qFatal("window not shown");
    window->OwnGrid().setFocus();
    ownPaint = std::make_unique<PaintWatch>(window->OwnGrid().viewport());
    builtinPaint = std::make_unique<PaintWatch>(window->BuiltinGrid().viewport());
  }
};

// Held in a slot rather than as a plain static object, so that main can destroy the widgets while
// the application object still exists.
std::unique_ptr<Fixture>& FixtureSlot() {
  static std::unique_ptr<Fixture> fixture;
  return fixture;
}

void Jump(benchmark::State& state) {
  if (!FixtureSlot()) FixtureSlot() = std::make_unique<Fixture>();
  Fixture& f = *FixtureSlot();
  const auto last = static_cast<compare::Line>(f.lines - 1);
  // Starts on the first difference, with pending events handled before the first Arm(), so the
  // first F8 has the whole file to cross.
  f.window->GoToLine(0);
  QCoreApplication::processEvents();
  bool forward = true;
  for (auto _ : state) {
    // Both are armed before the key press, since a paint may come while the press is still being
    // handled.
    f.ownPaint->Arm();
    f.builtinPaint->Arm();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(f.window.get(), Qt::Key_F8, forward ? Qt::NoModifier : Qt::ShiftModifier);
    // Either wait runs events for both sides, so the time is that of the slower side and not the
    // sum of the two.
    if (!f.ownPaint->Wait() || !f.builtinPaint->Wait()) state.SkipWithError("no paint");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (f.window->CurrentLine() != (forward ? last : 0)) state.SkipWithError("F8 went elsewhere");
    forward = !forward;
  }
  state.counters["lines"] = static_cast<double>(f.lines);
}
// An even count: ten jumps down and ten back up.
BENCHMARK(Jump)->Name("compare F8 first to last differing line")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  FixtureSlot().reset();
  benchmark::Shutdown();
  return 0;
}
