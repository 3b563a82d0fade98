// The checks the fuzz targets share, against the plain restatement of the rules in
// oracle.h. A failed check prints what differed and aborts, which libFuzzer and the corpus
// replay both report as a finding.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cellgrid.h"
#include "grid/parallel.h"
#include "oracle.h"

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) fuzzref::Fail(#cond, __FILE__, __LINE__);                        \
  } while (0)

namespace fuzzref {

using namespace oracle;  // the rules, by their names in the targets

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

// Runs check(workers) as small inputs are loaded by the program (one part, no thread), then
// again on a pool that cuts the passes over the input into parts, so that every byte pattern
// meets a part's edge somewhere. Inputs above this size (the generated large ones) get the
// checks once, in the mode the program uses for them: the reference model is slow on them,
// and their parts' edges are no different from a small input's.
inline constexpr std::size_t kLargeInput = 64 << 10;

template <class Check>
void InBothModes(std::size_t size, Check&& check) {
  {
    grid::WorkerPool workers;
    check(workers);
  }
  if (size > kLargeInput) return;
  grid::ParallelTuning tuning;
  tuning.minParallelBytes = 1;
  // The parts' edges are where the parallel passes differ from the plain one; a second thread
  // (slow to start under the sanitizers) only for some inputs.
  tuning.maxThreads = size % 8 == 0 ? 2 : 1;
  // A few parts whose edges move with the input's length; one byte each for tiny inputs.
  tuning.partBytes = size < 16 ? 1 : size / (2 + size % 7);
  grid::WorkerPool workers(std::move(tuning));
  check(workers);
}

// Every cell inside the counts as the model says, none holding a NUL, nothing outside them,
// and the widths as the model says.
inline void ExpectSame(const grid::CellGrid& g, const Model& m) {
  FUZZ_CHECK(g.ColCount() == m.cols);
  FUZZ_CHECK(g.RowCount() == m.rows);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      const std::string_view cell = g.Cells(c, r);
      FUZZ_CHECK(cell.find('\0') == std::string_view::npos);
      FUZZ_CHECK(cell == m.cells[r][c]);
    }
  }
  for (int c = 0; c < m.cols; ++c) FUZZ_CHECK(g.ColWidths(c) == m.widths[c]);
  const int outside[][2] = {{-1, 0},        {0, -1},         {m.cols, 0},     {0, m.rows},
                            {m.cols, m.rows}, {-2147483647 - 1, 0}, {2147483647, 2147483647}};
  for (const auto& at : outside) FUZZ_CHECK(g.Cells(at[0], at[1]).empty());
}

// A grid and its model in the same, non-trivial state: tagged cells and a changed width, as
// the window has it after some editing.
inline void Prepare(grid::CellGrid& g, Model& m) {
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      const std::string tag = "c" + std::to_string(c) + "r" + std::to_string(r);
      g.SetCells(c, r, tag);
      m.SetCell(c, r, tag);
    }
  }
  g.SetColWidths(1, 50);
  m.widths[1] = 50;
}

}  // namespace fuzzref
