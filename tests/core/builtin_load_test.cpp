// The grid's built-in CSV load.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "builtinload/builtinload.h"
#include "lineloads.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "ownload/ownload.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using grid::CellGrid;
using prxtest::CellsOf;
using prxtest::Rows;
using prxtest::WidthsOf;

// The grid starts as 8 by 10 with a tag in the cells, so text that a load fails to clear shows up
// in the comparison. The members are built before the constructor body runs, so g is ready when it
// is filled.
class BuiltinLoad : public testing::Test {
 protected:
  BuiltinLoad() { prxtest::FillTagged(g); }
  std::string File(std::string_view bytes) { return dir.Write("TestDataPRX472.txt", bytes); }
  void Load(std::string_view bytes) { grid::LoadFromCSVFile(g, File(bytes), ',', true, workers); }
  grid::WorkerPool workers;
  CellGrid g{8, 10};
  prxtest::TempDir dir;
};

struct LoadCase {
  const char* name;
  std::string bytes;
  Rows cells;  // the whole grid after the load
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Keeping these bytes in a string of their own stops the hex escape from running on into a
// following letter such as the "a" in "a,b". The table below reads it while being initialised, so
// it has to come first.
const std::string kBom = "\xEF\xBB\xBF";

// The first row that is kept fixes the columns: after "a,b,c" the line "1,2,3,4,5" loses 4 and 5,
// and "x" gets two empty cells. A blank outside quotes separates fields, so "New York,NY" makes
// three columns. Literals with a NUL need the s suffix, or the text would end at the NUL.
const LoadCase kLoadCases[] = {
    {"HeaderIsOrdinaryRow", "Name,Age\nAnn,30\nBob,41", {{"Name", "Age"}, {"Ann", "30"}, {"Bob", "41"}}},
    {"BlankLinesDropped", "a,b\n\n  \t\nc,d\n", {{"a", "b"}, {"c", "d"}}},
    {"BlankLinesAtStartAndEndDropped", "\r\n \na,b\r\n\n\n \t", {{"a", "b"}}},
    {"MoreFieldsDropped", "a,b,c\n1,2,3,4,5", {{"a", "b", "c"}, {"1", "2", "3"}}},
    {"FewerFieldsFilledEmpty", "a,b,c\nx", {{"a", "b", "c"}, {"x", "", ""}}},
    {"TrailingCommaInHeader", "a,b,\n1,2,3", {{"a", "b", ""}, {"1", "2", "3"}}},
    {"BlankSplitsHeader", "New York,NY", {{"New", "York", "NY"}}},
    {"QuotedHeader", "\"New York\",NY\nBoston MA,x", {{"New York", "NY"}, {"Boston", "MA"}}},
    {"BomBeforeQuote", kBom + "\"Name\",Age", {{kBom + "\"Name\"", "Age"}}},
    {"BomStaysInFirstCell", kBom + "a,b", {{kBom + "a", "b"}}},
    {"NulInsideQuotesCutsCell", "\"a\0b\",c\nd,\"\0e\""s, {{"a", "c"}, {"d", ""}}},
    {"NulOutsideQuotesSeparates", "a\0b,c\nd,e"s, {{"a", "b", "c"}, {"d", "e", ""}}},
    {"QuotedLineBreakGivesTwoRows", "a,\"b\nc\",d", {{"a", "b"}, {"c\"", "d"}}},
    {"TwoQuotesLineIsARowOfEmptyCells", "a,b\n\"\"\nc", {{"a", "b"}, {"", ""}, {"c", ""}}},
    {"OnlyTwoQuotes", "\"\"", {{""}}},
    {"SingleFieldHeader", "x\n1,2,3", {{"x"}, {"1"}}},
    {"DoubledQuotesUnquoted", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
    {"LFCRGivesNoExtraRow", "a\n\rb", {{"a"}, {"b"}}},
};

// The parameter comes in through WithParamInterface because BuiltinLoad already derives from
// testing::Test, and TestWithParam would add a second Test base.
class BuiltinLoadCases : public BuiltinLoad, public testing::WithParamInterface<LoadCase> {};

TEST_P(BuiltinLoadCases, GivesExactlyTheFilesCells) {
  Load(GetParam().bytes);
  // The whole grid is compared, so a wrong row or column count fails here just as wrong text does.
  EXPECT_EQ(CellsOf(g), GetParam().cells);
  EXPECT_FALSE(g.Updating());
}

INSTANTIATE_TEST_SUITE_P(BuiltinLoad, BuiltinLoadCases, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuiltinLoad, NoLinesKeepsTheGrid) {
  g.SetColWidths(1, 77);
  const prxtest::Snapshot before(g);
  // The last entry shows that lines holding just a NUL or the byte 1 count as blank too, so that
  // file has no rows either.
  for (const std::string& bytes : {""s, "\n"s, "\r\n\r\n"s, " \t\n  \n"s, "\0\n\x01"s}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    Load(bytes);
    EXPECT_EQ(prxtest::Snapshot(g), before);
    EXPECT_FALSE(g.Updating());
  }
}

TEST_F(BuiltinLoad, WidthsKeptForRemainingColumnsAndDefaultForAdded) {
  grid::LoadFromCSVFile(g, File("a,b,c"), ',', true, workers);
  g.SetAllColWidths({10, 20, 30});
  Load("1,2,3,4,5");
  // Five columns replace three: the first three keep 10, 20 and 30, and the two added ones get
  // 128. The load below cuts back to two columns and leaves their widths alone.
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{10, 20, 30, 128, 128}));
  Load("1,2");
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{10, 20}));
}

TEST_F(BuiltinLoad, AfterOwnLoadNothingOfItRemains) {
  prx472::LoadFileToStringGrid(g, File("a,b,c,d,e,f,g\n\n1,2,3,4,5,6,7\n"), workers);
  Load("x,y\n\nz");
  EXPECT_EQ(CellsOf(g), (Rows{{"x", "y"}, {"z", ""}}));
}

TEST_F(BuiltinLoad, AfterMoreColumnsNothingOfThemRemains) {
  g.SetColCount(12);
  g.SetRowCount(20);
  prxtest::FillTagged(g);
  // The file is smaller than the grid both ways. Cells (1,1) and (2,1) have no field in the file,
  // so they must turn empty rather than keep their tags.
  Load("a,b,c\n1");
  EXPECT_EQ(CellsOf(g), (Rows{{"a", "b", "c"}, {"1", "", ""}}));
}

TEST_F(BuiltinLoad, AfterTheGridWasEmptied) {
  // Zero rows take the columns to zero as well, so no old widths remain and both new columns come
  // out at 128.
  g.SetRowCount(0);
  Load("a,b\nc");
  EXPECT_EQ(CellsOf(g), (Rows{{"a", "b"}, {"c", ""}}));
  EXPECT_EQ(WidthsOf(g), (std::vector<int>{128, 128}));
}

TEST_F(BuiltinLoad, TwiceIsLikeOnce) {
  const std::string bytes = "\"a,b\",c\n\nd \"\"e\"\"\n\"f\"\"g\",h,i\n";
  Load(bytes);
  const prxtest::Snapshot once(g);
  // The second load starts from the two-column grid that the first one left, not from the tagged 8
  // by 10 grid, and must still end in the same state.
  Load(bytes);
  EXPECT_EQ(prxtest::Snapshot(g), once);
}

TEST_F(BuiltinLoad, ObserverSeesOnlyTheUpdateBracket) {
  prxtest::RecordingObserver seen;
  g.SetObserver(&seen);
  Load("a,b\nc,d");
  EXPECT_EQ(seen.events, (std::vector<std::string>{"changing", "changed"}));
}

TEST_F(BuiltinLoad, FileThatCannotBeOpenedLeavesGridAndUpdateMode) {
  g.SetColWidths(3, 99);
  const prxtest::Snapshot before(g);
  prxtest::RecordingObserver seen;
  g.SetObserver(&seen);
  // Neither name can be opened as a file: the first was not written in this test, and the second
  // is the directory itself.
  for (const std::string& name : {(dir.path() / "TestDataPRX472.txt").string(), dir.path().string()}) {
    SCOPED_TRACE(name);
    seen.events.clear();
    try {
      grid::LoadFromCSVFile(g, name, ',', true, workers);
      ADD_FAILURE() << "no error";
    } catch (const grid::EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + name + "\"");
    }
    EXPECT_EQ(prxtest::Snapshot(g), before);
    EXPECT_FALSE(g.Updating());
    // The bracket is heard although the load fails, so update mode has to be left on the error
    // path too. Otherwise the grid would stay silent from then on.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"changing", "changed"}));
  }
}

TEST(BuiltinLoadLines, CellsStayValidAfterTheListIsGone) {
  grid::WorkerPool workers;
  CellGrid g(8, 10);
  {
    // The list is moved into the load and its scope ends before the cells are read, so the cells
    // must not depend on the list object for their text. The doubled quote and the quoted blank
    // cover fields that differ from their raw bytes.
    grid::TStringList lines;
    lines.SetText("\"a\"\"b\",c\nd,\"e f\"", workers);
    prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, workers);
  }
  EXPECT_EQ(CellsOf(g), (Rows{{"a\"b", "c"}, {"d", "e f"}}));
}

}  // namespace
