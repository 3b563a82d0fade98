// The checks the fuzz targets share, against the plain restatement of the rules in
// oracle.h. A failed check prints what differed and aborts, which libFuzzer and the corpus
// replay both report as a finding.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cellgrid.h"
#include "work/parallel.h"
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

// The program's own pool, as small inputs are loaded: one part, no thread.
template <class Check>
void InPlainMode(Check&& check) {
  // The core count asked once: the pool asks the system for it on every run, which would cost
  // a small input more than its loads.
  static const unsigned cores = grid::WorkerPool().MaxThreads();
  grid::WorkerPool workers({.maxThreads = cores});
  check(workers);
}

// A pool that cuts the passes into a few parts whose edges move with the input's length (one
// byte each for tiny inputs). A second thread is used for one input in `secondThreadEvery`
// (by its length): every run that uses it waits for it to be woken and done, which under the
// sanitizers (and more so on a busy machine) can take longer than the run.
template <class Check>
void InPartsMode(std::size_t size, Check&& check, std::size_t secondThreadEvery) {
  grid::ParallelTuning tuning;
  tuning.minParallelBytes = 1;
  tuning.maxThreads = size % secondThreadEvery == 0 ? 2 : 1;
  tuning.partBytes = size < 16 ? 1 : size / (2 + size % 7);
  grid::WorkerPool workers(std::move(tuning));
  check(workers);
}

template <class Check>
void InBothModes(std::size_t size, Check&& check, std::size_t secondThreadEvery = 8) {
  if (size > kLargeInput) {
    grid::WorkerPool workers;
    check(workers);
    return;
  }
  InPlainMode(check);
  InPartsMode(size, check, secondThreadEvery);
}

// For targets whose checks of one input cost many loads: while fuzzing, each input runs in one
// of the two modes, picked by `pick` (a byte of the input, so that a mutation moves an input
// to the other mode and the corpus keeps inputs of both); a replay of the corpus (the test
// suite) runs every input in both.
template <class Check>
void InOneMode(std::size_t size, unsigned char pick, Check&& check, std::size_t secondThreadEvery) {
#ifdef PRX472_FUZZING
  if (size <= kLargeInput) {
    if (pick & 1) {
      InPartsMode(size, check, secondThreadEvery);
    } else {
      InPlainMode(check);
    }
    return;
  }
#else
  (void)pick;
#endif
  InBothModes(size, check, secondThreadEvery);
}

// The loads an input's checks run: a load and the same load again, a load then the other load
// then the first again, or both. While fuzzing, each input runs one, picked by `pick` like the
// pool mode (by another bit of it, so that all four pairs come up); a replay runs both.
enum class Sequences { kAgain, kAcross, kBoth };

inline Sequences PickSequences(std::size_t size, unsigned char pick) {
#ifdef PRX472_FUZZING
  if (size <= kLargeInput) return pick & 2 ? Sequences::kAcross : Sequences::kAgain;
#else
  (void)size;
  (void)pick;
#endif
  return Sequences::kBoth;
}

inline bool RunsAgain(Sequences s) { return s != Sequences::kAcross; }
inline bool RunsAcross(Sequences s) { return s != Sequences::kAgain; }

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

// What a grid must hold at one step, worked out once from the model and compared with every
// run that should reach it: the counts, every cell row by row, the widths. The cells' texts
// are kept end to end in one string, so that taking a step costs few allocations.
struct Expected {
  int cols = 0;
  int rows = 0;
  std::string texts;
  std::vector<std::size_t> ends;  // of each cell's text in `texts`, row by row
  std::vector<int> widths;

  explicit Expected(const Model& m) : cols(m.cols), rows(m.rows), widths(m.widths) {
    ends.reserve(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        // So a grid equal to it holds no NUL either.
        FUZZ_CHECK(m.cells[r][c].find('\0') == std::string::npos);
        texts += m.cells[r][c];
        ends.push_back(texts.size());
      }
    }
  }
  [[nodiscard]] std::string_view Cell(int c, int r) const {
    const std::size_t i =
        static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c);
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(texts).substr(begin, ends[i] - begin);
  }
};

// Every cell inside the counts as expected, nothing outside them, the widths as expected. The
// differences are gathered and checked once, so that the cost per cell is the grid's own.
inline void ExpectSame(const grid::CellGrid& g, const Expected& e) {
  FUZZ_CHECK(g.ColCount() == e.cols);
  FUZZ_CHECK(g.RowCount() == e.rows);
  bool same = true;
  const std::string_view texts = e.texts;
  std::size_t begin = 0;
  const std::size_t* end = e.ends.data();
  for (int r = 0; r < e.rows; ++r) {
    for (int c = 0; c < e.cols; ++c, ++end) {
      same &= g.Cells(c, r) == std::string_view(texts.data() + begin, *end - begin);
      begin = *end;
    }
  }
  if (!same) {
    // Which cell, for whoever looks at the finding.
    const long long cells = static_cast<long long>(e.rows) * e.cols;
    for (long long i = 0; i < cells; ++i) {
      const int c = static_cast<int>(i % e.cols), r = static_cast<int>(i / e.cols);
      if (g.Cells(c, r) == e.Cell(c, r)) continue;
      const std::string_view got = g.Cells(c, r), want = e.Cell(c, r);
      std::fprintf(stderr, "cell (%d, %d) holds \"%.*s\" (%zu bytes), expected \"%.*s\" (%zu)\n",
                   c, r, static_cast<int>(std::min<std::size_t>(got.size(), 60)), got.data(),
                   got.size(), static_cast<int>(std::min<std::size_t>(want.size(), 60)),
                   want.data(), want.size());
      break;
    }
  }
  FUZZ_CHECK(same);
  for (int c = 0; c < e.cols; ++c) same &= g.ColWidths(c) == e.widths[c];
  FUZZ_CHECK(same);
  const int outside[][2] = {{-1, 0},        {0, -1},         {e.cols, 0},     {0, e.rows},
                            {e.cols, e.rows}, {-2147483647 - 1, 0}, {2147483647, 2147483647}};
  for (const auto& at : outside) FUZZ_CHECK(g.Cells(at[0], at[1]).empty());
}

// The tag of a cell in the prepared state, made once: every run of every input starts there.
inline const std::string& Tag(int c, int r) {
  static std::vector<std::vector<std::string>> tags;  // [row][col]
  if (static_cast<std::size_t>(r) >= tags.size()) tags.resize(static_cast<std::size_t>(r) + 1);
  std::vector<std::string>& row = tags[static_cast<std::size_t>(r)];
  while (row.size() <= static_cast<std::size_t>(c)) {
    row.push_back("c" + std::to_string(row.size()) + "r" + std::to_string(r));
  }
  return row[static_cast<std::size_t>(c)];
}

// A grid, or its model, in the same non-trivial state: tagged cells and a changed width, as
// the window has it after some editing.
inline void Prepare(grid::CellGrid& g) {
  for (int r = 0; r < g.RowCount(); ++r) {
    for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, r, Tag(c, r));
  }
  g.SetColWidths(1, 50);
}
inline void Prepare(Model& m) {
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) m.SetCell(c, r, Tag(c, r));
  }
  m.widths[1] = 50;
}
inline void Prepare(grid::CellGrid& g, Model& m) {
  Prepare(g);
  Prepare(m);
}

// The grids a target's sequences reach, from the prepared grid on: after the target's load,
// after the other load that follows it, and after the target's load once more. A second load
// of the same bytes must give the grid of the first: that is the rule, so it is not worked
// out. The steps across the loads are worked out only when that sequence runs.
struct Steps {
  Expected first;
  std::optional<Expected> second, firstAgain;
};

// Runs the sequences `runs` names on a prepared grid each: `first(g)` and again; `first(g)`,
// `second(g)` and `first(g)` once more; each load compared with its step.
template <class First, class Second>
void RunSequences(Sequences runs, const Steps& want, First&& first, Second&& second) {
  if (RunsAgain(runs)) {
    grid::CellGrid g(8, 10);
    Prepare(g);
    first(g);
    FUZZ_CHECK(!g.Updating());
    ExpectSame(g, want.first);
    // Loading the same bytes again gives the same grid.
    first(g);
    FUZZ_CHECK(!g.Updating());
    ExpectSame(g, want.first);
  }
  if (RunsAcross(runs)) {
    grid::CellGrid g(8, 10);
    Prepare(g);
    first(g);
    ExpectSame(g, want.first);
    // After the other load, the target's load leaves nothing of it but what its rules keep.
    second(g);
    FUZZ_CHECK(!g.Updating());
    ExpectSame(g, *want.second);
    first(g);
    FUZZ_CHECK(!g.Updating());
    ExpectSame(g, *want.firstAgain);
  }
}

}  // namespace fuzzref
