// Long cells in the grid, 1 KB to 40 MB: a repaint with two long cells in view, a click from
// one to the other, and the edit box: F2 (open, caret at the end), a keystroke at the end,
// Home and End. Side by side with what the grid did before at the lengths it can bear: the
// stock item delegate laying out the whole text, and a QLineEdit as the edit box. The counter
// `peak_x` is the peak resident memory the step added, in units of the cell's length.
// Figures only; nothing here judges them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QtTest>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "../core/memstat.h"
#include "widgets/application.h"
#include "widgets/celleditor.h"
#include "widgets/stringgrid.h"

namespace {

const std::string& Text(std::size_t bytes) {
  static std::map<std::size_t, std::string> texts;
  std::string& t = texts[bytes];
  if (t.empty()) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta "};
    for (unsigned i = 0; t.size() < bytes; i = i * 1103515245u + 12345u) t += words[(i >> 16) % 6];
    t.resize(bytes);
  }
  return t;
}

// The most resident memory added since the last Reset, in bytes.
class PeakMemory {
 public:
  void Reset() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);  // resets the peak to what is resident now
      std::fclose(f);
    }
    base_ = prxbench::ResidentBytes();
  }
  [[nodiscard]] double Added() const {
    return static_cast<double>(prxbench::PeakResidentBytes() - base_);
  }

 private:
  std::int64_t base_ = 0;
};

struct Fixture {
  std::unique_ptr<prx472::TStringGrid> grid = std::make_unique<prx472::TStringGrid>();
  QStyledItemDelegate stock;
  QAbstractItemDelegate* own = grid->itemDelegate();
  Fixture() {
    grid->resize(776, 248);
    grid->show();
    if (!QTest::qWaitForWindowExposed(grid.get())) qFatal("grid not shown");
    grid->setFocus();
  }
  void Fill(std::size_t bytes, bool stockDelegate) {
    if (grid->Editor() != nullptr) QTest::keyClick(grid->Editor(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    grid->setItemDelegate(stockDelegate ? static_cast<QAbstractItemDelegate*>(&stock) : own);
    grid->Cells().SetCells(0, 0, Text(bytes));
    grid->Cells().SetCells(1, 0, Text(bytes));
    grid->setCurrentIndex(grid->model()->index(3, 3));
    QCoreApplication::processEvents();
    grid->viewport()->repaint();
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture;  // lives until the process ends, like the window
  return *fixture;
}

template <class F>
void Time(benchmark::State& state, F&& step) {
  QElapsedTimer timer;
  timer.start();
  step();
  state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

void Repaint(benchmark::State& state, bool stock) {
  Fixture& f = TheFixture();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  f.Fill(bytes, stock);
  PeakMemory peak;
  peak.Reset();
  for (auto _ : state) Time(state, [&] { f.grid->viewport()->repaint(); });
  state.counters["peak_x"] = peak.Added() / static_cast<double>(bytes);
}
void BM_Repaint(benchmark::State& state) { Repaint(state, false); }
void BM_RepaintStockDelegate(benchmark::State& state) { Repaint(state, true); }

void Click(benchmark::State& state, bool stock) {
  Fixture& f = TheFixture();
  f.Fill(static_cast<std::size_t>(state.range(0)), stock);
  const QPoint first = f.grid->visualRect(f.grid->model()->index(0, 0)).center();
  const QPoint second = f.grid->visualRect(f.grid->model()->index(0, 1)).center();
  int i = 0;
  for (auto _ : state) {
    Time(state, [&] {
      QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, (i++ % 2) != 0 ? first : second);
      f.grid->viewport()->repaint();
    });
  }
}
void BM_ClickLongToLong(benchmark::State& state) { Click(state, false); }
void BM_ClickLongToLongStockDelegate(benchmark::State& state) { Click(state, true); }

// A keystroke at the end, then Home and End, in an open box, each until painted; the times
// go into the counters, and come back added up with `open`.
double KeyAndMoves(benchmark::State& state, QWidget* box, qint64 open) {
  QElapsedTimer timer;
  timer.start();
  QTest::keyClick(box, '!');
  box->repaint();
  const qint64 key = timer.nsecsElapsed();
  timer.restart();
  QTest::keyClick(box, Qt::Key_Home);
  box->repaint();
  QTest::keyClick(box, Qt::Key_End);
  box->repaint();
  const qint64 moves = timer.nsecsElapsed() / 2;
  state.counters["open_ms"] = static_cast<double>(open) / 1e6;
  state.counters["key_ms"] = static_cast<double>(key) / 1e6;
  state.counters["move_ms"] = static_cast<double>(moves) / 1e6;
  return static_cast<double>(open + key + moves);
}

// The grid's edit box on cell (1, 0): F2, a keystroke at the end, Home and End, Enter.
void BM_EditBox(benchmark::State& state) {
  Fixture& f = TheFixture();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  f.Fill(bytes, false);
  PeakMemory peak;
  double added = 0;
  for (auto _ : state) {
    f.grid->Cells().SetCells(1, 0, Text(bytes));
    f.grid->setCurrentIndex(f.grid->model()->index(0, 1));
    QCoreApplication::processEvents();
    peak.Reset();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(f.grid.get(), Qt::Key_F2);
    QWidget* box = f.grid->Editor();
    if (box == nullptr) {
      state.SkipWithError("no edit box");
      return;
    }
    box->repaint();
    const double steps = KeyAndMoves(state, box, timer.nsecsElapsed());
    timer.restart();
    QTest::keyClick(box, Qt::Key_Return);
    f.grid->viewport()->repaint();
    const qint64 close = timer.nsecsElapsed();
    added = std::max(added, peak.Added());
    if (f.grid->Cells().Cells(1, 0).size() != bytes + 1) state.SkipWithError("the keystroke did not reach the cell");
    // The closed box goes, as it does when the event loop runs on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.SetIterationTime((steps + static_cast<double>(close)) / 1e9);
    state.counters["enter_ms"] = static_cast<double>(close) / 1e6;
  }
  state.counters["peak_x"] = added / static_cast<double>(bytes);
}

// What the grid's box was: a QLineEdit whose every change is written into the cell as UTF-8.
void BM_EditBoxQLineEdit(benchmark::State& state) {
  Fixture& f = TheFixture();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const QString text = QString::fromUtf8(Text(bytes).data(), static_cast<qsizetype>(bytes));
  PeakMemory peak;
  double added = 0;
  for (auto _ : state) {
    peak.Reset();
    QElapsedTimer timer;
    timer.start();
    auto* line = new QLineEdit(f.grid->viewport());
    line->setFrame(false);
    line->setMaxLength(std::numeric_limits<int>::max());
    line->setGeometry(f.grid->visualRect(f.grid->model()->index(0, 1)));
    QObject::connect(line, &QLineEdit::textEdited, line, [&f](const QString& t) {
      const QByteArray utf8 = t.toUtf8();
      f.grid->Cells().SetCells(1, 0, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    });
    line->setText(text);
    line->end(false);
    line->show();
    line->setFocus();
    line->repaint();
    const double steps = KeyAndMoves(state, line, timer.nsecsElapsed());
    delete line;
    added = std::max(added, peak.Added());
    state.SetIterationTime(steps / 1e9);
  }
  state.counters["peak_x"] = added / static_cast<double>(bytes);
}

constexpr std::int64_t kKB = 1000;
constexpr std::int64_t kMB = 1000 * kKB;

void Lengths(benchmark::internal::Benchmark* b, std::int64_t upTo) {
  for (const std::int64_t n : {kKB, 10 * kKB, 100 * kKB, kMB, 10 * kMB, 40 * kMB}) {
    if (n <= upTo) b->Arg(n);
  }
}

BENCHMARK(BM_Repaint)->Apply([](auto* b) { Lengths(b, 40 * kMB); })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintStockDelegate)->Apply([](auto* b) { Lengths(b, kMB); })->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickLongToLong)->Apply([](auto* b) { Lengths(b, 40 * kMB); })->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickLongToLongStockDelegate)->Apply([](auto* b) { Lengths(b, kMB); })->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditBox)->Apply([](auto* b) { Lengths(b, 40 * kMB); })->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// QLineEdit at 1 MB did not open within a minute: 100 KB is as far as it goes here.
BENCHMARK(BM_EditBoxQLineEdit)->Apply([](auto* b) { Lengths(b, 100 * kKB); })->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// Where QLineEdit's open, keystroke or move passes 16 ms, one frame at 60 Hz: the longest text
// it stays fast for.
BENCHMARK(BM_EditBoxQLineEdit)->Name("BM_EditBoxQLineEditThreshold")->Arg(20 * kKB)->Arg(30 * kKB)->Arg(40 * kKB)->Arg(50 * kKB)->Arg(70 * kKB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
