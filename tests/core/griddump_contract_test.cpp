// griddump's output contract: runs the built tool in a temporary folder and compares its
// output lines exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "griddump_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using prxtest::RunGriddump;
using prxtest::RunResult;
using prxtest::Utf8Path;

// Checks each JSON line griddump prints, one per operation, and the grid state carried from one
// operation to the next. A test writes its input into a temporary folder, runs the tool there and
// compares whole lines, so key order, spacing and escapes all count. Operations in one run share a
// grid that starts at 8 columns by 10 rows, which makes their order part of what is tested. A
// failed or cancelled load is reported in its line and still leaves exit status 0; only bad
// arguments give 2.
std::string Widths(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += i == 0 ? "128" : ", 128";
  return s + "]";
}

// Builds the text of an all-empty grid with the tool's own spacing: 2 columns and 1 row give [["",
// ""]]. One row is made first and then repeated.
std::string EmptyCells(int cols, int rows) {
  std::string row = "[";
  for (int c = 0; c < cols; ++c) row += c == 0 ? "\"\"" : ", \"\"";
  row += "]";
  std::string s = "[";
  for (int r = 0; r < rows; ++r) s += (r == 0 ? "" : ", ") + row;
  return s + "]";
}

// The message holds quotes around the file name, which appear escaped because this is JSON text.
const std::string kOpenError =
    R"({"class": "EFOpenError", "message": "Unable to open file \"TestDataPRX472.txt\""})";

// GoogleTest makes a new fixture object for each test, so each has its own folder. A test that
// does not call Data runs without the default file.
class Griddump : public testing::Test {
 protected:
  void Data(std::string_view bytes) { dir.Write("TestDataPRX472.txt", bytes); }
  prxtest::TempDir dir;
};

TEST_F(Griddump, OwnLoadsTheFileOfItsFolder) {
  Data("a,b\nc\n");
  const RunResult run = RunGriddump(dir, "own");
  EXPECT_EQ(run.exitCode, 0);
  // The own load is expected to show 7 columns even though the longest line has two fields; cells
  // without a field are empty.
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                R"({"op": "own", "error": null, "cols": 7, "rows": 2, "widths": )" + Widths(7) +
                R"(, "cells": [["a", "b", "", "", "", "", ""], ["c", "", "", "", "", "", ""]]})"}));
}

TEST_F(Griddump, MissingFileReportsTheErrorWithTheGridUnchanged) {
  const RunResult run = RunGriddump(dir, "own builtin");
  EXPECT_EQ(run.exitCode, 0);
  const std::string tail = R"(, "cols": 8, "rows": 10, "widths": )" + Widths(8) +
                           R"(, "cells": )" + EmptyCells(8, 10) + "}";
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           R"({"op": "own", "error": )" + kOpenError + tail,
                           R"({"op": "builtin", "error": )" + kOpenError + tail}));
}

// The empty line is a row of its own for own but is skipped by builtin, so the same file gives 3
// rows and then 2. The last line counts without a line end.
TEST_F(Griddump, OwnThenBuiltinOnOneGrid) {
  Data("a,b,c\n\n1,2");
  const RunResult run = RunGriddump(dir, "own builtin");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                R"({"op": "own", "error": null, "cols": 7, "rows": 3, "widths": )" + Widths(7) +
                    R"(, "cells": [["a", "b", "c", "", "", "", ""], ["", "", "", "", "", "", ""], )"
                    R"(["1", "2", "", "", "", "", ""]]})",
                R"({"op": "builtin", "error": null, "cols": 3, "rows": 2, "widths": )" +
                    Widths(3) + R"(, "cells": [["a", "b", "c"], ["1", "2", ""]]})"}));
}

TEST_F(Griddump, BuiltinThenOwnKeepsCellsTheLinesDoNotReach) {
  Data("a,b,c\n\n1,2");
  const RunResult run = RunGriddump(dir, "builtin own");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                R"({"op": "builtin", "error": null, "cols": 3, "rows": 2, "widths": )" +
                    Widths(3) + R"(, "cells": [["a", "b", "c"], ["1", "2", ""]]})",
                R"({"op": "own", "error": null, "cols": 7, "rows": 3, "widths": )" + Widths(7) +
                    R"(, "cells": [["a", "b", "c", "", "", "", ""], ["", "2", "", "", "", "", ""], )"
                    R"(["1", "2", "", "", "", "", ""]]})"}));
}

TEST_F(Griddump, CellBytesAreEscapedOneCharacterPerByte) {
  Data("x\x01\x7f\xC3\xA9\xFF\"\\\ty,\x1f");
  const RunResult run = RunGriddump(dir, "own");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string cell = "\"x\\u0001\\u007f\xC3\x83\xC2\xA9\xC3\xBF\\\"\\\\\\u0009y\"";
  EXPECT_EQ(run.lines[0], R"({"op": "own", "error": null, "cols": 7, "rows": 1, "widths": )" +
                              Widths(7) + R"(, "cells": [[)" + cell +
                              R"(, "", "", "", "", "", ""]]})");
}

TEST_F(Griddump, SummaryLeavesOutWidthsAndCells) {
  Data("a,b\nc");
  // The counts carry over between operations: rowcount=0 makes both read 0, colcount=3 then shows
  // 2 rows again, and rowcount=5 keeps the 2 columns builtin left.
  const RunResult run = RunGriddump(dir, "--summary own rowcount=0 colcount=3 builtin rowcount=5");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           R"({"op": "own", "error": null, "cols": 7, "rows": 2})",
                           R"({"op": "rowcount=0", "error": null, "cols": 0, "rows": 0})",
                           R"({"op": "colcount=3", "error": null, "cols": 3, "rows": 2})",
                           R"({"op": "builtin", "error": null, "cols": 2, "rows": 2})",
                           R"({"op": "rowcount=5", "error": null, "cols": 2, "rows": 5})"}));
}

TEST_F(Griddump, SummaryWithError) {
  // Here --summary follows the operation and still applies to it.
  const RunResult run = RunGriddump(dir, "builtin --summary");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{R"({"op": "builtin", "error": )" + kOpenError +
                                                 R"(, "cols": 8, "rows": 10})"}));
}

// --file names the file both loads read, wherever it stands among the operations; the
// default file in the folder is then left alone.
TEST_F(Griddump, FileOptionNamesTheFileBothLoadsRead) {
  Data("default,file\n");
  std::filesystem::create_directory(dir.path() / "other dir");
  const std::string name = "other dir/Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC.csv";
  // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
  // before griddump starts.
  std::ofstream(dir.path() / Utf8Path(name), std::ios::binary) << "x,\"y,z\"\n1,2\n";
  const std::string file = "--file \"" + name + "\"";
  // Own cuts at the comma inside the quotes and keeps the quote characters; builtin reads y,z as
  // one field.
  const std::string own =
      R"({"op": "own", "error": null, "cols": 7, "rows": 2, "widths": )" + Widths(7) +
      R"(, "cells": [["x", "\"y", "z\"", "", "", "", ""], ["1", "2", "", "", "", "", ""]]})";
  const std::string builtin = R"({"op": "builtin", "error": null, "cols": 2, "rows": 2, "widths": )" +
                              Widths(2) + R"(, "cells": [["x", "y,z"], ["1", "2"]]})";
  for (const std::string& args :
       {file + " own builtin", "own " + file + " builtin", "own builtin " + file}) {
    SCOPED_TRACE(args);
    const RunResult run = RunGriddump(dir, args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{own, builtin}));
  }
  // An absolute name, with a file name that reads like an operation.
  const std::string absolute = dir.Write("own", "q\n");
  const RunResult run = RunGriddump(dir, "--summary --file \"" + absolute + "\" builtin");
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           R"({"op": "builtin", "error": null, "cols": 1, "rows": 1})"}));
}

// The error names the file exactly as given, not resolved or tidied.
TEST_F(Griddump, FileOptionErrorNamesTheFileAsGiven) {
  // The default file exists, so falling back to it would show up as a load without an error.
  Data("a\n");
  const RunResult run = RunGriddump(dir, "--summary --file ./missing/../x.csv own builtin");
  EXPECT_EQ(run.exitCode, 0);
  const std::string error =
      R"({"class": "EFOpenError", "message": "Unable to open file \"./missing/../x.csv\""})";
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           R"({"op": "own", "error": )" + error + R"(, "cols": 8, "rows": 10})",
                           R"({"op": "builtin", "error": )" + error + R"(, "cols": 8, "rows": 10})"}));
}

// --progress leaves the output as it was and tells each load's share done on standard error,
// rising to 100 for a load that completes; a load that fails tells no 100.
TEST_F(Griddump, ProgressTellsEachLoadsShareDoneOnStandardError) {
  Data("a,b\n\nc\n");
  const RunResult plain = RunGriddump(dir, "own builtin rowcount=2");
  const RunResult told = RunGriddump(dir, "own --progress builtin rowcount=2");
  EXPECT_EQ(told.exitCode, 0);
  EXPECT_EQ(told.lines, plain.lines);
  std::vector<std::pair<std::string, int>> seen;
  std::istringstream err(told.err);
  for (std::string line; std::getline(err, line);) {
    std::istringstream words(line);
    std::string word, op;
    int percent = -1;
    ASSERT_TRUE(words >> word >> op >> percent) << line;
    ASSERT_EQ(word, "progress");
    // Percentages must rise strictly within one load. The check is skipped when the operation
    // changes, since builtin starts low again after own has reached 100.
    if (!seen.empty() && seen.back().first == op) {
      ASSERT_GT(percent, seen.back().second) << line;
    }
    seen.emplace_back(op, percent);
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (std::pair<std::string, int>("own", 0)));
  // The last report is builtin's although rowcount=2 runs after it, so only loads tell progress.
  EXPECT_EQ(seen.back(), (std::pair<std::string, int>("builtin", 100)));
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<std::string, int>("own", 100)), seen.end());

  const RunResult missing = RunGriddump(dir, "--progress --file missing.csv own");
  EXPECT_EQ(missing.err.find("progress own 100"), std::string::npos) << missing.err;
}

// A load cancelled ends with ECancelled and the grid as it was; the operations after it run.
TEST_F(Griddump, CancelAtZeroCancelsEachLoadWithTheGridUnchanged) {
  Data("a,b\nc\n");
  // The option stands after own yet cancels it too. The rowcount between the loads still works, so
  // the cancelled builtin finds 8 by 3 rather than 8 by 10.
  const RunResult run = RunGriddump(dir, "--summary own --cancel-at=0 rowcount=3 builtin");
  EXPECT_EQ(run.exitCode, 0);
  const std::string cancelled = R"("error": {"class": "ECancelled", "message": "Cancelled"})";
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           R"({"op": "own", )" + cancelled + R"(, "cols": 8, "rows": 10})",
                           R"({"op": "rowcount=3", "error": null, "cols": 8, "rows": 3})",
                           R"({"op": "builtin", )" + cancelled + R"(, "cols": 8, "rows": 3})"}));
}

TEST_F(Griddump, BadArgumentsExitWithUsage) {
  // Covers missing operations, unknown words, missing or malformed values, repeated options and
  // numbers out of range: 99999999999 does not fit a 32-bit int, and 101 is above 100 percent. In
  // "own bogus" the valid first operation must print nothing either, so the arguments have to be
  // checked before the first line is output.
  for (const char* args : {"", "--summary", "bogus", "own bogus", "rowcount=", "rowcount=-1",
                           "colcount=x", "colcount=3x", "rowcount=99999999999", "--help",
                           "--file", "own --file", "--file a.csv", "--file a --file b own",
                           "--progress", "--cancel-at=", "--cancel-at=101", "--cancel-at=x own",
                           "--cancel-at=1 --cancel-at=2 own", "--cancel-at own"}) {
    SCOPED_TRACE(args);
    const RunResult run = RunGriddump(dir, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_NE(run.err.find("usage: griddump"), std::string::npos);
  }
}

}  // namespace
