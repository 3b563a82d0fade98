// The block write behind pastes and cuts: new texts for cells of one block, all at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "grid/batch.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "work/parallel.h"
#include "work/work.h"
#include "test_support.h"

namespace {

using grid::CellGrid;
using prxtest::CellsOf;
using prxtest::Tag;

// Row r of the block gets the fields of lines[r], cut at tabs, as a paste writes them.
void FillFromLines(CellGrid::BlockWrite& write, const std::vector<std::string_view>& lines,
                   grid::WorkerPool& workers) {
  write.FillRows(workers, [&](CellGrid::BlockWrite::RowWriter& writer, std::size_t row) {
    if (row >= lines.size()) return;
    std::string_view line = lines[row];
    for (std::size_t col = 0;; ++col) {
      const std::size_t tab = line.find('\t');
      writer.Set(col, line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
  });
}

std::vector<std::string_view> Lines(const grid::ByteBuffer& bytes) {
  std::vector<std::string_view> lines;
  std::string_view rest = bytes.view();
  while (!rest.empty()) {
    const std::size_t brk = rest.find('\n');
    lines.push_back(rest.substr(0, brk));
    if (brk == std::string_view::npos) break;
    rest.remove_prefix(brk + 1);
  }
  return lines;
}

// What the block write gives against the same texts written cell by cell: cells the lines
// reach get their fields, the rest of the block and everything outside it keep their text,
// NUL bytes cut a cell, fields past the block are dropped, texts too long for a span and
// texts from elsewhere become own strings.
TEST(BlockWrite, WritesWhatTheLinesReachAndKeepsTheRest) {
  const std::string longField((std::size_t{1} << 24) + 5, 'L');
  struct Case {
    const char* name;
    std::string text;
    int left, top, cols, rows;
  };
  const Case cases[] = {
      {"one cell", "x", 1, 1, 1, 1},
      {"block", "a\tb\nc\td", 0, 0, 2, 2},
      {"short lines keep the rest", "a\n\nb\tc", 1, 0, 3, 3},
      {"fields past the block dropped", "1\t2\t3\t4\t5", 2, 2, 2, 1},
      {"NUL cuts the cell", std::string("ab\0cd\tef", 8), 0, 1, 2, 1},
      {"empty fields empty their cells", "\t\t", 0, 0, 3, 1},
      {"a field too long for a span", "s\t" + longField, 0, 3, 2, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    grid::WorkerPool workers;
    CellGrid expected(5, 5), g(5, 5);
    prxtest::FillTagged(expected);
    prxtest::FillTagged(g);
    auto bytes = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(tc.text));
    const std::vector<std::string_view> lines = Lines(*bytes);
    for (std::size_t r = 0; r < lines.size() && r < static_cast<std::size_t>(tc.rows); ++r) {
      std::string_view line = lines[r];
      for (int c = 0; c < tc.cols; ++c) {
        const std::size_t tab = line.find('\t');
        expected.SetCells(tc.left + c, tc.top + static_cast<int>(r), line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
      }
    }
    CellGrid::BlockWrite write = g.BeginBlockWrite(tc.left, tc.top, tc.cols, tc.rows, bytes, false);
    FillFromLines(write, lines, workers);
    g.Commit(std::move(write));
    EXPECT_EQ(CellsOf(g), CellsOf(expected));
    bytes.reset();  // the grid keeps what its cells use
    EXPECT_EQ(CellsOf(g), CellsOf(expected));
  }
}

TEST(BlockWrite, TextsFromElsewhereAndClearing) {
  grid::WorkerPool workers;
  CellGrid g(3, 3);
  prxtest::FillTagged(g);
  {
    const std::string elsewhere = "own";
    CellGrid::BlockWrite write = g.BeginBlockWrite(0, 0, 2, 1);
    write.FillRows(workers, [&](CellGrid::BlockWrite::RowWriter& writer, std::size_t) {
      writer.Set(1, elsewhere);
    });
    g.Commit(std::move(write));
  }
  EXPECT_EQ(g.Cells(0, 0), Tag(0, 0));
  EXPECT_EQ(g.Cells(1, 0), "own");
  CellGrid::BlockWrite clear = g.BeginBlockWrite(1, 0, 2, 3);
  clear.ClearAll();
  g.Commit(std::move(clear));
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(g.Cells(0, r), Tag(0, r));
    EXPECT_EQ(g.Cells(1, r), "");
    EXPECT_EQ(g.Cells(2, r), "");
  }
}

// A block outside the counts is refused, a write that is dropped or cancelled changes
// nothing, and the observer hears of the block once, outside the update mode only.
TEST(BlockWrite, RefusedDroppedOrCancelledChangesNothingAndIsHeardOnce) {
  grid::WorkerPool workers;
  CellGrid g(4, 4);
  prxtest::FillTagged(g);
  const prxtest::Rows before = CellsOf(g);
  EXPECT_THROW((void)g.BeginBlockWrite(3, 0, 2, 1), grid::EGridException);
  EXPECT_THROW((void)g.BeginBlockWrite(0, -1, 1, 1), grid::EGridException);
  {
    CellGrid::BlockWrite dropped = g.BeginBlockWrite(0, 0, 4, 4);
    dropped.ClearAll();
  }
  EXPECT_EQ(CellsOf(g), before);

  grid::WorkControl control;
  {
    CellGrid::BlockWrite write = g.BeginBlockWrite(0, 0, 4, 4);
    control.Cancel();
    EXPECT_THROW(write.FillRows(grid::Work(workers, &control), [](CellGrid::BlockWrite::RowWriter& w, std::size_t) {
      w.Set(0, "x");
    }), grid::ECancelled);
  }
  EXPECT_EQ(CellsOf(g), before);

  prxtest::RecordingObserver seen;
  g.SetObserver(&seen);
  CellGrid::BlockWrite write = g.BeginBlockWrite(1, 2, 3, 2);
  write.ClearAll();
  g.Commit(std::move(write));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"cells 1 2 3 3"}));
  g.BeginUpdate();
  CellGrid::BlockWrite quiet = g.BeginBlockWrite(0, 0, 1, 1);
  g.Commit(std::move(quiet));
  g.EndUpdate();
  EXPECT_EQ(seen.events, (std::vector<std::string>{"cells 1 2 3 3", "changing", "changed"}));
  g.SetObserver(nullptr);
}

// Large blocks are filled on several threads, with the result of one pass.
TEST(BlockWrite, ManyThreadsWriteWhatOnePassWrites) {
  constexpr int kRows = 40000, kCols = 3;
  std::string text;
  for (int r = 0; r < kRows; ++r) text += std::to_string(r) + "\t" + std::to_string(r * 7) + "\n";
  auto bytes = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text));
  const std::vector<std::string_view> lines = Lines(*bytes);
  CellGrid one(kCols, kRows + 1), many(kCols, kRows + 1);
  for (CellGrid* g : {&one, &many}) {
    grid::WorkerPool workers({.maxThreads = g == &one ? 1u : 4u});
    CellGrid::BlockWrite write = g->BeginBlockWrite(1, 1, 2, kRows, bytes, true);
    FillFromLines(write, lines, workers);
    g->Commit(std::move(write));
  }
  EXPECT_EQ(CellsOf(one), CellsOf(many));
  EXPECT_EQ(many.Cells(2, kRows), std::to_string((kRows - 1) * 7));
}

}  // namespace
