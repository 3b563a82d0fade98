// The own loader: one row per line, comma fields trimmed, the grid never cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "builtinload/builtinload.h"
#include "lineloads.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "text/stringlist.h"
#include "ownload/ownload.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using grid::CellGrid;
using prxtest::CellsOf;
using prxtest::Rows;
using prxtest::WidthsOf;

// The window's grid before any load, with "old" in every cell so that untouched cells show.
class OwnLoad : public testing::Test {
 protected:
  // Runs before every test of the fixture, filling the 8 by 10 grid, so a cell that still reads
  // "old" afterwards was kept by the load rather than written.
  OwnLoad() {
    for (int r = 0; r < g.RowCount(); ++r) {
      for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, r, "old");
    }
  }
  // Each call rewrites the same file and loads it into the same grid, so a second Load in one test
  // meets whatever the first one left.
  void Load(std::string_view bytes) {
    prx472::LoadFileToStringGrid(g, dir.Write("TestDataPRX472.txt", bytes), workers);
  }
  // Pads the leading cells to a full row: Row({"a", "b"}) is a, b and five times "old". A front
  // longer than cols would be cut, so wide rows must pass their own cols.
  static std::vector<std::string> Row(std::vector<std::string> front, int cols = 7,
                                      const std::string& rest = "old") {
    front.resize(static_cast<std::size_t>(cols), rest);
    return front;
  }
  grid::WorkerPool workers;
  CellGrid g{8, 10};
  prxtest::TempDir dir;
};

struct OwnCase {
  const char* name;
  std::string bytes;
  Rows rows;  // the leading cells of each row; the rest of the 7 keep "old"
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

// Has to stay above kOwnCases, whose initializer reads it: objects of one file are initialized in
// the order they are defined.
const std::string kBom = "\xEF\xBB\xBF";

// Texts holding a NUL need the s suffix, since a plain literal would end at it. In NulCutsTheCell
// the NUL inside "a\0b" ends the cell at "a", while the leading NUL and blank of "\0 x" are
// trimmed away, leaving "x".
const OwnCase kOwnCases[] = {
    {"RowPerLineEmptyLineKept", "a,b\n\nc", {{"a", "b"}, {""}, {"c"}}},
    {"FieldsTrimmed", " a ,\tb \n   \n", {{"a", "b"}, {""}}},
    {"TrailingCommaWritesEmptyCell", "a,b,", {{"a", "b", ""}}},
    {"FinalBreakAddsNoRow", "a\n", {{"a"}}},
    {"TwoFinalBreaksGiveEmptyRow", "a\n\n", {{"a"}, {""}}},
    {"LFCRGivesEmptyLineBetween", "a\n\rb", {{"a"}, {""}, {"b"}}},
    {"BomStaysInFrontOfFirstField", kBom + "a,b", {{kBom + "a", "b"}}},
    {"NulCutsTheCell", "a\0b,c\n\0 x"s, {{"a", "c"}, {"x"}}},
    {"QuotesAreOrdinary", "\"x,y\",z", {{"\"x", "y\"", "z"}}},
    {"SevenFields", "1,2,3,4,5,6,7", {{"1", "2", "3", "4", "5", "6", "7"}}},
    {"HighBytesNotTrimmed", "\xA0x\xA0,\xC3\xA9", {{"\xA0x\xA0", "\xC3\xA9"}}},
};

class OwnLoadCases : public OwnLoad, public testing::WithParamInterface<OwnCase> {};

TEST_P(OwnLoadCases, RowsAndCells) {
  Load(GetParam().bytes);
  Rows want;
  for (const auto& row : GetParam().rows) want.push_back(Row(row));
  // Compares the whole grid, so it also proves that the 10 rows shrank to one per line and the 8
  // columns to 7.
  EXPECT_EQ(CellsOf(g), want);
  EXPECT_EQ(WidthsOf(g), std::vector<int>(7, 128));
}

// GoogleTest builds the test names from these, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(OwnLoad, OwnLoadCases, testing::ValuesIn(kOwnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no line to place, the row count stays at 12, but every cell is emptied and the width of 300
// returns to 128.
TEST_F(OwnLoad, EmptyFileAfterALargerGridKeepsItsRowsAllEmpty) {
  g.SetRowCount(12);
  g.SetCells(0, 11, "x");
  g.SetColWidths(0, 300);
  Load("");
  EXPECT_EQ(CellsOf(g), Rows(12, std::vector<std::string>(7)));
  EXPECT_EQ(WidthsOf(g), std::vector<int>(7, 128));
}

TEST_F(OwnLoad, WidthsOfRemainingColumnsKept) {
  g.SetColWidths(0, 40);
  g.SetColWidths(6, 60);
  // Column 7 is dropped by the load, and its width of 80 goes with it.
  g.SetColWidths(7, 80);
  Load("a\nb");
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{40, 128, 128, 128, 128, 128, 60}));
}

TEST_F(OwnLoad, MoreThanSevenFieldsWidenTheGridAndLoseNothing) {
  Load("1,2,3,4,5,6,7,8,9,10\na\n,,,,,,,,");
  // Row 1 keeps "old" up to column 7, the last the grid had, so the grid may not be narrowed to 7
  // columns before it is widened; columns 8 and 9 are new and empty.
  EXPECT_EQ(CellsOf(g), (Rows{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
                              {"a", "old", "old", "old", "old", "old", "old", "old", "", ""},
                              Row(std::vector<std::string>(9, ""), 10, "")}));
  EXPECT_EQ(WidthsOf(g), (std::vector<int>(10, 128)));
}

TEST_F(OwnLoad, LongLinesGetAColumnForEveryField) {
  // Long enough for the comma count to run over many blocks of the line.
  for (const int fields : {15, 16, 17, 2040, 2041, 4100, 9000}) {
    SCOPED_TRACE(fields);
    std::string line = "f0";
    // Each field carries its own index, so a shifted cell shows, and every seventh has a leading
    // blank that must be trimmed.
    for (int i = 1; i < fields; ++i) line += (i % 7 == 0 ? ", f" : ",f") + std::to_string(i);
    Load("a\n" + line + "\n" + std::string(5000, ' ') + ",b");
    ASSERT_EQ(g.ColCount(), std::max(fields, 7));
    ASSERT_EQ(g.RowCount(), 3);
    for (int c = 0; c < fields; ++c) ASSERT_EQ(g.Cells(c, 1), "f" + std::to_string(c)) << c;
    EXPECT_EQ(g.Cells(1, 2), "b");
  }
}

TEST_F(OwnLoad, LineOfOnlyCommas) {
  for (const std::size_t commas : {4079u, 4080u, 4096u, 10000u}) {
    SCOPED_TRACE(commas);
    // Commas alone make one field more than there are commas, and each of these empty fields must
    // overwrite what its cell held.
    Load(std::string(commas, ','));
    ASSERT_EQ(g.ColCount(), static_cast<int>(commas + 1));
    EXPECT_EQ(CellsOf(g), (Rows{std::vector<std::string>(commas + 1)}));
  }
}

TEST_F(OwnLoad, AfterTheGridWasEmptied) {
  // Dropping the rows drops their "old" texts too, so cells the new rows don't reach are expected
  // empty.
  g.SetRowCount(0);
  Load("a,b\nc");
  EXPECT_EQ(CellsOf(g), (Rows{Row({"a", "b"}, 7, ""), Row({"c"}, 7, "")}));
  EXPECT_EQ(WidthsOf(g), std::vector<int>(7, 128));
}

TEST_F(OwnLoad, NarrowerFileAfterWideOneGoesBackToSevenColumns) {
  Load("1,2,3,4,5,6,7,8,9");
  Load("a");
  // The second load writes only the first cell; 2 to 7 remain from the first load, and 8 and 9 go
  // with their columns.
  EXPECT_EQ(CellsOf(g), (Rows{{"a", "2", "3", "4", "5", "6", "7"}}));
}

TEST_F(OwnLoad, TwiceIsLikeOnce) {
  const std::string bytes = " a,b,\n\nc,\"d\"\r\nx,y,z,w\n";
  Load(bytes);
  const prxtest::Snapshot once(g);
  Load(bytes);
  EXPECT_EQ(prxtest::Snapshot(g), once);
}

TEST_F(OwnLoad, AfterBuiltinLoadWithMoreColumnsKeepsUnreachedCells) {
  grid::LoadFromCSVFile(g, dir.Write("wide.txt", "a,b,c,d,e,f,g,h,i\n1,2,3,4,5,6,7,8,9\nq,r\ns,t"), ',', true, workers);
  Load("x\ny,z\n\n");
  // The empty third line clears only its first cell, so "r" survives; the fourth row goes, as the
  // file has three lines.
  EXPECT_EQ(CellsOf(g), (Rows{{"x", "b", "c", "d", "e", "f", "g"},
                              {"y", "z", "3", "4", "5", "6", "7"},
                              {"", "r", "", "", "", "", ""}}));
}

TEST_F(OwnLoad, MissingFileFailsWithGridUnchanged) {
  g.SetColWidths(2, 55);
  const prxtest::Snapshot before(g);
  const std::string name = (dir.path() / "TestDataPRX472.txt").string();
  try {
    prx472::LoadFileToStringGrid(g, name, workers);
    // Reached only if the load returns normally; the catch below then has nothing to handle, so
    // the missing error must be reported here.
    ADD_FAILURE() << "no error";
  } catch (const grid::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + name + "\"");
  }
  EXPECT_EQ(prxtest::Snapshot(g), before);
  // An update begun and not ended on the way out of the error would show here.
  EXPECT_FALSE(g.Updating());
}

TEST_F(OwnLoad, ObserverSeesOneCompleteChange) {
  prxtest::RecordingObserver seen;
  g.SetObserver(&seen);
  Load("a,b\nc");
  // Rows, columns and cells all change in this load, yet the observer must get a single pair of
  // events.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"changing", "changed"}));
  EXPECT_FALSE(g.Updating());
}

TEST(OwnLoadLines, CellsStayValidAfterTheListIsGone) {
  grid::WorkerPool workers;
  CellGrid g(8, 10);
  for (const char* text : {"a,b\nc", "d\ne,f\ng", "h"}) {
    // The list ends with each round while the grid lives on, so kept cells must not depend on it.
    // The "b" expected at the end comes from the first round's list: row 0 goes from a, b to d, b
    // to h, b.
    grid::TStringList lines;
    lines.SetText(text, workers);
    prxtest::LoadLinesToStringGrid(g, lines, workers);
  }
  EXPECT_EQ(CellsOf(g), (Rows{{"h", "b", "", "", "", "", ""}}));
}

}  // namespace
