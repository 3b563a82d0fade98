// Load throughput of both loaders, from the file on disk to a filled table of cells, and the
// steps below them (reading the file, cutting it into lines) for comparison.
//
//   load_bench [benchmark flags] FILE        (or PRX472_BENCH_FILE=FILE load_bench ...)
//
// bytes_per_second is the file's size over the wall time of one load. grid_x is the memory
// the grid holds after the load (resident growth, the line list already gone) over the
// file's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "coreops.h"
#include "builtinload/builtinload.h"
#include "grid/cellgrid.h"
#include "files/fileaccess.h"
#include "text/stringlist.h"
#include "work/work.h"
#include "memstat.h"
#include "ownload/ownload.h"

namespace {

std::string g_file;
long long g_size = 0;

template <class Load>
void RunLoad(benchmark::State& state, Load&& load) {
  double gridBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto grid = std::make_unique<grid::CellGrid>(8, 10);
    const auto before = prxbench::ResidentBytes();
    state.ResumeTiming();
    load(*grid);
    state.PauseTiming();
    gridBytes = static_cast<double>(prxbench::ResidentBytes() - before);
    state.counters["rows"] = grid->RowCount();
    state.counters["cols"] = grid->ColCount();
    grid.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_size);
  state.counters["grid_x"] = gridBytes / static_cast<double>(g_size);
}

// Each benchmark has a pool of its own for all its loads, as the window has one for its life.
void BM_ReadWholeFile(benchmark::State& state) {
  grid::WorkerPool workers;
  for (auto _ : state) {
    auto bytes = grid::ReadWholeFile(g_file, workers);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_size);
}

void BM_LinesFromFile(benchmark::State& state) {
  grid::WorkerPool workers;
  for (auto _ : state) {
    grid::TStringList lines;
    prxtest::LoadFromFile(lines, g_file, workers);
    benchmark::DoNotOptimize(lines.Count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_size);
}

// Long work as the window runs it: the calling thread takes no part but waits, woken when the
// parts are done and every 15 ms to read the share done, as the progress dialog does.
class Shown final : public grid::WorkControl {
 public:
  [[nodiscard]] bool KeepsDriverFree() const noexcept override { return true; }
  void WaitUntil(const std::function<bool()>& finished) override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished()) {
      woken_.wait_for(lock, std::chrono::milliseconds(15));
      benchmark::DoNotOptimize(Fraction());
    }
  }
  void Wake() noexcept override { woken_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
};

// `shown`: the load's progress is told to a control as the window's dialog has it.
template <class Load>
void LoadWithOrWithoutProgress(benchmark::State& state, Load&& load) {
  grid::WorkerPool workers;
  const bool shown = state.range(0) != 0;
  RunLoad(state, [&](grid::CellGrid& g) {
    if (!shown) {
      load(g, workers);
      return;
    }
    Shown control;
    load(g, grid::Work(workers, &control));
  });
}

void BM_OwnLoad(benchmark::State& state) {
  LoadWithOrWithoutProgress(state, [](grid::CellGrid& g, grid::Work work) {
    prx472::LoadFileToStringGrid(g, g_file, work);
  });
}

void BM_BuiltinLoad(benchmark::State& state) {
  LoadWithOrWithoutProgress(state, [](grid::CellGrid& g, grid::Work work) {
    grid::LoadFromCSVFile(g, g_file, ',', true, work);
  });
}

}  // namespace

BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinesFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 0: no progress told; 1: told to a control as the window's dialog has it.
BENCHMARK(BM_OwnLoad)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuiltinLoad)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    g_file = argv[1];
  } else if (const char* env = std::getenv("PRX472_BENCH_FILE")) {
    g_file = env;
  }
  struct stat st {};
  if (g_file.empty() || ::stat(g_file.c_str(), &st) != 0) {
    std::fputs("usage: load_bench [benchmark flags] FILE  (or set PRX472_BENCH_FILE)\n", stderr);
    return 2;
  }
  g_size = static_cast<long long>(st.st_size);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
