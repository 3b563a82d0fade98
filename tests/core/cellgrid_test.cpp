// The table of cells: count rules, cell writes, widths, notifications and batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/bytebuffer.h"
#include "grid/batch.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "test_support.h"

namespace {

using grid::CellGrid;
using prxtest::CellsOf;
using prxtest::Tag;
using prxtest::WidthsOf;

struct CountStep {
  bool rows;  // RowCount, else ColCount
  int count;
};

// The kept counts refer to the starting 3x3 grid. A cell inside the final counts but outside the
// kept region must read empty. Widths have their own limit because they depend on columns alone:
// shrinking to one row keeps all three.
struct CountCase {
  const char* name;
  std::vector<CountStep> steps;
  int cols, rows;
  int keptCols, keptRows;  // the cells (c < keptCols, r < keptRows) keep their text
  int keptWidths;          // columns below this keep their width; the others are 128
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// These stand for CountStep::rows in the table, so {R, 4} sets RowCount to 4 and {C, 4} sets
// ColCount to 4.
constexpr bool R = true, C = false;

// Starts from a 3x3 grid, every cell tagged, widths 50, 60, 70.
const CountCase kCountCases[] = {
    {"ColsGrow", {{C, 5}}, 5, 3, 3, 3, 3},
    {"ColsShrink", {{C, 2}}, 2, 3, 2, 3, 2},
    {"RowsGrow", {{R, 6}}, 3, 6, 3, 3, 3},
    {"RowsShrink", {{R, 1}}, 3, 1, 3, 1, 3},
    {"SameValues", {{C, 3}, {R, 3}}, 3, 3, 3, 3, 3},
    {"RowsDroppedForGood", {{R, 1}, {R, 4}}, 3, 4, 3, 1, 3},
    {"ColsDroppedForGood", {{C, 1}, {C, 4}}, 4, 3, 1, 3, 1},
    {"ColsZeroKeepsRows", {{C, 0}, {C, 2}}, 2, 3, 0, 0, 0},
    {"RowsZeroEmpties", {{R, 0}}, 0, 0, 0, 0, 0},
    {"RowsZeroThenColsBringsBackRows", {{R, 0}, {C, 2}}, 2, 3, 0, 0, 0},
    {"RowsZeroTwiceRemembersFirst", {{R, 0}, {R, 0}, {C, 5}}, 5, 3, 0, 0, 0},
    {"RowsZeroThenSameColsBringsBackRows", {{R, 0}, {C, 3}}, 3, 3, 0, 0, 0},
    {"RowsZeroAfterGrowRemembersNewCount", {{R, 7}, {R, 0}, {C, 1}}, 1, 7, 0, 0, 0},
};

// Two tests run on this table, one through a real grid and one through ApplyCountChanges, so a new
// case checks both and they cannot drift apart unnoticed.
class CountRules : public testing::TestWithParam<CountCase> {};

TEST_P(CountRules, KeepsCellsInsideBothCountsAndWidthsOfRemainingColumns) {
  const CountCase& tc = GetParam();
  CellGrid g(3, 3);
  prxtest::FillTagged(g);
  g.SetColWidths(0, 50);
  g.SetColWidths(1, 60);
  g.SetColWidths(2, 70);
  // The order of the steps matters. Rows 1 then 4 leaves row 0 with its tags and rows 1 to 3
  // empty, though rows 1 and 2 had text at the start. Rows 0 gives a 0x0 grid, and a following
  // ColCount of 2 makes it 2x3: the remembered row count returns, the text does not.
  for (const CountStep& step : tc.steps) {
    if (step.rows) g.SetRowCount(step.count); else g.SetColCount(step.count);
  }
  // The counts are asserted, not just expected, because the loops below run over them and would
  // only add noise if the shape were wrong.
  ASSERT_EQ(g.ColCount(), tc.cols);
  ASSERT_EQ(g.RowCount(), tc.rows);
  for (int r = 0; r < tc.rows; ++r) {
    for (int c = 0; c < tc.cols; ++c) {
      const bool kept = c < tc.keptCols && r < tc.keptRows;
      EXPECT_EQ(g.Cells(c, r), kept ? Tag(c, r) : "") << "cell " << c << "," << r;
    }
  }
  const int original[] = {50, 60, 70};
  for (int c = 0; c < tc.cols; ++c) {
    // The index into original stays in range because keptWidths is at most 3 in the table.
    EXPECT_EQ(g.ColWidths(c), c < tc.keptWidths ? original[c] : 128) << "column " << c;
  }
}

// The rule itself, on the same table: a pure function of the counts and the changes.
TEST_P(CountRules, AsOnePureFunction) {
  const CountCase& tc = GetParam();
  std::vector<grid::CountChange> changes;
  for (const CountStep& step : tc.steps) {
    changes.push_back({step.rows ? grid::Count::Rows : grid::Count::Cols, step.count});
  }
  // The starting shape has the same 3x3 counts as the grid in the test above, so the table's
  // expectations hold for both.
  const grid::CountOutcome out = grid::ApplyCountChanges({3, 3, false, 0}, changes);
  EXPECT_EQ(out.shape.cols, tc.cols);
  EXPECT_EQ(out.shape.rows, tc.rows);
  // The kept cells as a region; every empty region is the same.
  const auto region = [](int cols, int rows) {
    // A region with one side at zero holds no cells, so a result of 2 by 0 must compare equal to
    // the table's 0, 0.
    return cols > 0 && rows > 0 ? std::pair{cols, rows} : std::pair{0, 0};
  };
  EXPECT_EQ(region(out.keepCols, out.keepRows), region(tc.keptCols, tc.keptRows));
  EXPECT_EQ(out.keepWidths, tc.keptWidths);
}

TEST(CountRulesFunction, NegativeCountIsRefused) {
  const grid::CountChange negative{grid::Count::Rows, -1};
  // The braces pass a pointer and a length of 1, so the single change is read as a list of one.
  EXPECT_THROW((void)grid::ApplyCountChanges({3, 3, false, 0}, {&negative, 1}), grid::EGridException);
}

INSTANTIATE_TEST_SUITE_P(CellGrid, CountRules, testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellGrid, StartsEmptyWithDefaultWidths) {
  CellGrid g(8, 10);
  EXPECT_EQ(g.ColCount(), 8);
  EXPECT_EQ(g.RowCount(), 10);
  EXPECT_EQ(g.DefaultColWidth(), 128);
  EXPECT_EQ(WidthsOf(g), std::vector<int>(8, 128));
  EXPECT_EQ(CellsOf(g), prxtest::Rows(10, std::vector<std::string>(8)));
}

TEST(CellGrid, EmptiedGridRefusesEveryCell) {
  CellGrid g(2, 2);
  // This takes the columns to zero along with the rows, so even cell (0,0) is outside the counts.
  g.SetRowCount(0);
  EXPECT_THROW(g.SetCells(0, 0, "x"), grid::EGridException);
}

TEST(CellGrid, EmptiedGridCellsComeBackEmptyAfterReWrite) {
  // Text written after the rows came back must not resurrect anything from before.
  CellGrid g(3, 4);
  prxtest::FillTagged(g);
  g.SetRowCount(0);
  // Setting the columns on the emptied grid brings back its four rows, which makes (1,1) writable
  // again. The expected rows are indexed by row first, while SetCells takes the column first.
  g.SetColCount(3);
  g.SetCells(1, 1, "new");
  prxtest::Rows want(4, std::vector<std::string>(3));
  want[1][1] = "new";
  EXPECT_EQ(CellsOf(g), want);
}

TEST(CellGridCells, KeepTextUpToFirstNul) {
  struct Case {
    std::string in, want;
  };
  // The strings with a NUL are given a length, since a plain literal would already end there and
  // the bytes behind the NUL would not reach the grid.
  const Case cases[] = {
      {"abc", "abc"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0x", 2), ""},
      {std::string("x\0", 2), "x"},
      {"\xC3\xA9\xFF\x01", "\xC3\xA9\xFF\x01"},
      {"", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.in));
    CellGrid g(2, 2);
    // Older text goes in first, so that a write which comes out empty, such as "\0x", is seen to
    // replace it rather than leave it standing.
    g.SetCells(1, 1, "previous");
    g.SetCells(1, 1, tc.in);
    EXPECT_EQ(g.Cells(1, 1), tc.want);
  }
}

TEST(CellGridCells, WriteOfPartOfItsOwnText) {
  CellGrid g(1, 1);
  g.SetCells(0, 0, "abcdef");
  // The new text comes from the very cell being written, so a write must not give up the old text
  // before it has taken what it needs from it.
  g.SetCells(0, 0, g.Cells(0, 0).substr(2));
  EXPECT_EQ(g.Cells(0, 0), "cdef");
}

TEST(CellGridCells, ReadOutsideCountsIsEmpty) {
  CellGrid g(2, 2);
  // The tags expose an index that runs over into a neighbour: in a flat 2x2 layout column 2 of row
  // 0 would land on cell (0,1). Reading outside the counts gives empty text, whereas writing there
  // throws.
  prxtest::FillTagged(g);
  EXPECT_EQ(g.Cells(2, 0), "");
  EXPECT_EQ(g.Cells(0, 2), "");
  EXPECT_EQ(g.Cells(-1, 0), "");
}

TEST(CellGridCells, WriteOutsideCountsIsRefusedWithNothingChanged) {
  struct Case {
    int col, row;
    const char* message;
  };
  // The grid has 3 columns and 2 rows, so column 3 and row 2 are the first ones past the end. The
  // message gives the column and row exactly as passed, negative values included.
  const Case cases[] = {
      {3, 0, "Index Out of range Cell[Col=3 Row=0]"},
      {0, 2, "Index Out of range Cell[Col=0 Row=2]"},
      {7, 5, "Index Out of range Cell[Col=7 Row=5]"},
      {-1, 0, "Index Out of range Cell[Col=-1 Row=0]"},
      {0, -4, "Index Out of range Cell[Col=0 Row=-4]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.message);
    CellGrid g(3, 2);
    prxtest::FillTagged(g);
    const prxtest::Snapshot before(g);
    prxtest::RecordingObserver seen;
    g.SetObserver(&seen);
    try {
      g.SetCells(tc.col, tc.row, "x");
      ADD_FAILURE() << "no error";
    } catch (const grid::EGridException& e) {
      EXPECT_STREQ(e.what(), tc.message);
      EXPECT_EQ(e.ClassName(), "EGridException");
    }
    EXPECT_EQ(prxtest::Snapshot(g), before);
    // The range check has to come before any notification, or the observer would hear of a write
    // that did not happen.
    EXPECT_TRUE(seen.events.empty());
  }
}

TEST(CellGridWidths, SetWidthIsKeptAndOthersFollowDefault) {
  CellGrid g(3, 1);
  g.SetColWidths(1, 40);
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{128, 40, 128}));
  // Two widths for three columns set columns 0 and 1, replacing the earlier 40, and leave column 2
  // at the default of 128.
  g.SetAllColWidths({10, 20});
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{10, 20, 128}));
}

// What the observer hears for each action on a 3x3 grid.
TEST(CellGridObserver, HearsEachChangeOnceAndOnlyBracketInUpdateMode) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and get the grid as
    // their argument.
    void (*act)(CellGrid&);
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"cell", [](CellGrid& g) { g.SetCells(1, 2, "x"); }, {"cell 1 2"}},
      {"cols", [](CellGrid& g) { g.SetColCount(5); }, {"changing", "changed"}},
      {"rows", [](CellGrid& g) { g.SetRowCount(1); }, {"changing", "changed"}},
      {"rows zero", [](CellGrid& g) { g.SetRowCount(0); }, {"changing", "changed"}},
      {"same cols", [](CellGrid& g) { g.SetColCount(3); }, {}},
      {"same rows", [](CellGrid& g) { g.SetRowCount(3); }, {}},
      {"width", [](CellGrid& g) { g.SetColWidths(2, 40); }, {"width 2"}},
      {"update mode",
       [](CellGrid& g) {
         // Two count changes, a cell and a width fall inside this bracket, and the observer hears
         // one pair of events for them together.
         g.BeginUpdate();
         g.SetCells(0, 0, "x");
         g.SetColCount(4);
         g.SetRowCount(2);
         g.SetColWidths(0, 9);
         g.EndUpdate();
       },
       {"changing", "changed"}},
      {"nested update mode",
       [](CellGrid& g) {
         g.BeginUpdate();
         g.BeginUpdate();
         g.SetCells(0, 0, "x");
         g.EndUpdate();
         // Brackets nest, so the first EndUpdate leaves the outer one open. The write of "y" that
         // follows is therefore still not reported on its own, and "changed" comes with the second
         // EndUpdate.
         EXPECT_TRUE(g.Updating());
         g.SetCells(0, 1, "y");
         g.EndUpdate();
         EXPECT_FALSE(g.Updating());
       },
       {"changing", "changed"}},
      {"after update mode",
       [](CellGrid& g) {
         g.BeginUpdate();
         g.EndUpdate();
         g.SetCells(2, 2, "x");
       },
       {"changing", "changed", "cell 2 2"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CellGrid g(3, 3);
    prxtest::RecordingObserver seen;
    g.SetObserver(&seen);
    tc.act(g);
    EXPECT_EQ(seen.events, tc.events);
    EXPECT_FALSE(g.Updating());
  }
}

class CellGridBatch : public testing::Test {
 protected:
  // The observer is attached after the tags and the width are set, so the event list is empty when
  // a test starts.
  CellGridBatch() {
    prxtest::FillTagged(g);
    g.SetColWidths(0, 33);
    g.SetObserver(&seen);
  }
  CellGrid g{3, 3};
  prxtest::RecordingObserver seen;
};

TEST_F(CellGridBatch, ChangesNothingUntilCommitted) {
  const prxtest::Snapshot before(g);
  {
    // The batch works with its own counts of 2 columns and 5 rows while the grid stays 3x3. The
    // inner scope destroys it without a commit, which must drop the changes.
    auto batch = g.BeginBatch({{CellGrid::Count::Rows, 5}, {CellGrid::Count::Cols, 2}});
    EXPECT_EQ(batch.ColCount(), 2);
    EXPECT_EQ(batch.RowCount(), 5);
    batch.SetCells(1, 4, "new");
    // Column 2 exists in the grid but not in the batch, which shows that the batch checks against
    // its own counts.
    EXPECT_THROW(batch.SetCells(2, 0, "x"), grid::EGridException);
  }  // dropped without a commit
  EXPECT_EQ(prxtest::Snapshot(g), before);
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(CellGridBatch, CommitAppliesEverythingAsOneChange) {
  auto batch = g.BeginBatch({{CellGrid::Count::Rows, 4}, {CellGrid::Count::Cols, 2}});
  batch.SetCells(1, 3, "new");
  batch.SetCells(0, 0, "over");
  g.Commit(std::move(batch));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"changing", "changed"}));
  // Column 2 is gone, row 3 is added, and cells not written in the batch keep their tags. Cell
  // (0,3) is new and was not written, so it is empty.
  EXPECT_EQ(CellsOf(g), (prxtest::Rows{{"over", Tag(1, 0)},
                                        {Tag(0, 1), Tag(1, 1)},
                                        {Tag(0, 2), Tag(1, 2)},
                                        {"", "new"}}));
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{33, 128}));
}

// Dropping the text does not touch the widths: column 0 keeps its 33 and the added column 3 gets
// 128, while cells not written in the batch come out empty.
TEST_F(CellGridBatch, WithoutKeepingTextStartsEmptyButKeepsWidths) {
  auto batch = g.BeginBatch({{CellGrid::Count::Cols, 4}}, {.keepText = false});
  batch.SetCells(3, 0, "x");
  g.Commit(std::move(batch));
  prxtest::Rows want(3, std::vector<std::string>(4));
  want[0][3] = "x";
  EXPECT_EQ(CellsOf(g), want);
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{33, 128, 128, 128}));
}

TEST_F(CellGridBatch, CellsFromSourceOutliveTheCallersBuffer) {
  // The length of 17 counts the NUL inside: "alpha" starts at 0, the five bytes of "be\0ta" at 6
  // and "gamma" at 12. The views below are cut at those offsets.
  const std::string text = std::string("alpha,be\0ta,gamma", 17);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    auto source = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text));
    const char* p = source->data();
    auto batch = g.BeginBatch({{CellGrid::Count::Cols, 3}}, {.keepText = keep, .source = source});
    batch.SetCellUnchecked(0, 0, {p, 5});
    batch.SetCellUnchecked(1, 0, {p + 6, 5});  // holds a NUL: cut there
    batch.SetCellUnchecked(2, 0, {p + 12, 5});
    // The caller's reference goes before the commit, so the batch must own a share of the buffer.
    // Without it the cells would point into freed memory.
    source.reset();
    g.Commit(std::move(batch));
    EXPECT_EQ(g.Cells(0, 0), "alpha");
    EXPECT_EQ(g.Cells(1, 0), "be");
    EXPECT_EQ(g.Cells(2, 0), "gamma");
    // Cell (1,1) was not written, so it tells the two modes apart: its tag stays when text is kept
    // and is gone otherwise.
    EXPECT_EQ(g.Cells(1, 1), keep ? Tag(1, 1) : "");
  }
}

TEST(CellGridBatchChain, RepeatedKeptBatchesKeepEveryOlderCell) {
  // Each batch keeps the older cells, which point into earlier buffers that must stay alive.
  CellGrid g(4, 1);
  for (int i = 0; i < 4; ++i) {
    const std::string text = "field" + std::to_string(i);
    auto source = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text));
    // The row count is set to the 1 it already has, so the shape stays as it is. The option that
    // the source has no NUL is the caller's promise, and it holds for texts like "field0".
    auto batch = g.BeginBatch({{CellGrid::Count::Rows, 1}},
                              {.keepText = true, .source = source, .sourceHasNoNul = true});
    batch.SetCellUnchecked(static_cast<std::size_t>(i), 0, source->view());
    g.Commit(std::move(batch));
    // The copy also overwrites what the last round put into column 3: "field3" is written there
    // and then replaced by "field0", which is why the expected row ends with "field0".
    g.SetCells(3, 0, g.Cells(0, 0));  // an own copy mixed with the spans
  }
  EXPECT_EQ(CellsOf(g), (prxtest::Rows{{"field0", "field1", "field2", "field0"}}));
}

}  // namespace

namespace {

// An edit box's keystrokes change a cell where it stands: the result is that of writing the
// changed text, from a loaded span or an own string alike, and the observer hears of the cell.
TEST(CellGridReplace, ChangesTheTextAsWritingTheChangedTextWould) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t at, removed;
    std::string inserted;
    std::string after;
  };
  // The numbers are the position and how many bytes go before the new text comes in: "abcdef" with
  // 1 and 3 keeps "a" and "ef" around "XY". In the NUL case the joined text is "abx", a NUL and
  // "ydef", so the cell ends at "abx" and even the old "def" is lost.
  const Case cases[] = {
      {"typed at the end", "abc", 3, 0, "d", "abcd"},
      {"typed at the start", "abc", 0, 0, "x", "xabc"},
      {"a selection replaced", "abcdef", 1, 3, "XY", "aXYef"},
      {"deleted to empty", "ab", 0, 2, "", ""},
      {"into an empty cell", "", 0, 0, "new", "new"},
      {"a NUL ends the cell", "abcdef", 2, 1, std::string("x\0y", 3), "abx"},
  };
  // The same edits run on both kinds of stored text, since a loaded span lies in a shared buffer
  // while an own string belongs to the cell.
  for (const bool loaded : {false, true}) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(std::string(tc.name) + (loaded ? ", loaded span" : ", own string"));
      CellGrid g(2, 2);
      auto source = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(tc.text));
      if (loaded) {
        // The batch changes no counts. It serves just to place the text as a part of the source
        // buffer.
        CellGrid::Batch batch = g.BeginBatch({}, {.source = source});
        batch.SetCells(1, 1, source->view());
        g.Commit(std::move(batch));
      } else {
        g.SetCells(1, 1, tc.text);
      }
      // The observer is attached after the text is in place, so the one event it hears comes from
      // the edit and not from the setup.
      prxtest::RecordingObserver seen;
      g.SetObserver(&seen);
      g.ReplaceInCell(1, 1, tc.at, tc.removed, tc.inserted);
      EXPECT_EQ(g.Cells(1, 1), tc.after);
      EXPECT_EQ(seen.events, (std::vector<std::string>{"cell 1 1"}));
      g.SetObserver(nullptr);
      // The append goes in at the cell's current size. After the NUL case this gives "abx!", which
      // shows that the cut text is really what the cell holds.
      g.ReplaceInCell(1, 1, g.Cells(1, 1).size(), 0, "!");  // and on from there
      EXPECT_EQ(g.Cells(1, 1), tc.after + "!");
      // The neighbour in the same row must stay empty, so text that grows in place may not spill
      // into it.
      EXPECT_EQ(g.Cells(0, 1), "");
    }
  }
}

TEST(CellGridReplace, OutsideTheCountsOrTheTextIsRefusedWithNothingChanged) {
  CellGrid g(2, 2);
  g.SetCells(0, 0, "abc");
  EXPECT_THROW(g.ReplaceInCell(2, 0, 0, 0, "x"), grid::EGridException);
  // The text has three bytes, so position 4 is past its end, while 3 would be a valid append. In
  // the next call position 2 is fine, but removing two bytes would reach 4.
  EXPECT_THROW(g.ReplaceInCell(0, 0, 4, 0, "x"), grid::EGridException);
  EXPECT_THROW(g.ReplaceInCell(0, 0, 2, 2, "x"), grid::EGridException);
  EXPECT_EQ(g.Cells(0, 0), "abc");
}

}  // namespace
