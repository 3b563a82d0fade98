// Load throughput of both loaders, from the file on disk to a filled table of cells, and the
// steps below them (reading the file, cutting it into lines) for comparison.
//
//   load_bench [benchmark flags] FILE        (or PRX472_BENCH_FILE=FILE load_bench ...)
//
// bytes_per_second is the file's size over the wall time of one load. grid_x is the memory
// the grid holds after the load (resident growth, the line list already gone) over the
// file's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "grid/cellgrid.h"
#include "grid/fileaccess.h"
#include "grid/stringlist.h"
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
    lines.LoadFromFile(g_file, workers);
    benchmark::DoNotOptimize(lines.Count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_size);
}

void BM_OwnLoad(benchmark::State& state) {
  grid::WorkerPool workers;
  RunLoad(state, [&](grid::CellGrid& g) { prx472::LoadFileToStringGrid(g, g_file, workers); });
}

void BM_BuiltinLoad(benchmark::State& state) {
  grid::WorkerPool workers;
  RunLoad(state, [&](grid::CellGrid& g) { g.LoadFromCSVFile(g_file, ',', true, workers); });
}

}  // namespace

BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinesFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuiltinLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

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
