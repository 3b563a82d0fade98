// griddump --compare and --compare-lines: the exact lines they print and their exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "griddump_run.h"
#include "test_support.h"

namespace {

using prxtest::RunGriddump;
using prxtest::RunResult;

// Checks what griddump prints when it compares its two ways of reading a file, and the exit status
// that goes with it: 0 when no line differs, 1 when one differs or is dropped, 2 for an error or
// refused arguments. A table covers small inputs, each run in its own folder; separate tests cover
// the cap on listed lines and the refusal to mix with operations. kNoReasons has to stay above
// kCases, because both are built at start-up in the order of their definitions.
const std::string kNoReasons =
    R"("reasons": {"blank": 0, "quotes": 0, "blanks": 0, "nul": 0, "more_fields": 0})";

struct Case {
  const char* name;
  std::string file;  // the bytes of TestDataPRX472.txt
  std::string args;
  int exitCode;
  std::vector<std::string> lines;
};

const std::vector<Case> kCases = {
    {"all lines the same", "a,b\nc,d\n", "--compare", 0,
     {R"({"op": "compare", "error": null, "lines": 2, "same": 2, "differ": 0, "dropped": 0, )" +
      kNoReasons + R"(, "first": []})"}},
    {"empty file", "", "--compare", 0,
     {R"({"op": "compare", "error": null, "lines": 0, "same": 0, "differ": 0, "dropped": 0, )" +
      kNoReasons + R"(, "first": []})"}},
    {"a dropped line alone makes it 1", "a,b\n\nc,d\n", "--compare", 1,
     {R"({"op": "compare", "error": null, "lines": 3, "same": 2, "differ": 0, "dropped": 1, )"
      R"("reasons": {"blank": 1, "quotes": 0, "blanks": 0, "nul": 0, "more_fields": 0}, )"
      R"("first": [{"line": 2, "own": [], "builtin": null, "differ_cols": [], "reasons": ["blank"]}]})"}},
    {"differing lines with their rows and reasons", "a,b\n\"x,y\",z\nc d,e,f\n", "--compare", 1,
     {R"({"op": "compare", "error": null, "lines": 3, "same": 1, "differ": 2, "dropped": 0, )"
      R"("reasons": {"blank": 0, "quotes": 1, "blanks": 1, "nul": 0, "more_fields": 1}, "first": [)"
      R"({"line": 2, "own": ["\"x", "y\"", "z"], "builtin": ["x,y", "z"], "differ_cols": [0, 1, 2], "reasons": ["quotes"]}, )"
      R"({"line": 3, "own": ["c d", "e", "f"], "builtin": ["c", "d"], "differ_cols": [0, 1, 2], "reasons": ["blanks", "more_fields"]}]})"}},
    {"every line that reads differently, one each", "a,b\n \n\"x\",y\na,b\n", "--compare-lines", 1,
     {R"({"line": 2, "own": [], "builtin": null, "differ_cols": [], "reasons": ["blank"]})",
      R"({"line": 3, "own": ["\"x\"", "y"], "builtin": ["x", "y"], "differ_cols": [0], "reasons": ["quotes"]})"}},
    {"summary first, then the lines", "a\n\"b\"\n", "--compare --compare-lines", 1,
     {R"({"op": "compare", "error": null, "lines": 2, "same": 1, "differ": 1, "dropped": 0, )"
      R"("reasons": {"blank": 0, "quotes": 1, "blanks": 0, "nul": 0, "more_fields": 0}, "first": [)"
      R"({"line": 2, "own": ["\"b\""], "builtin": ["b"], "differ_cols": [0], "reasons": ["quotes"]}]})",
      R"({"line": 2, "own": ["\"b\""], "builtin": ["b"], "differ_cols": [0], "reasons": ["quotes"]})"}},
    {"no line differs: --compare-lines prints nothing", "a\n", "--compare-lines", 0, {}},
    {"the missing file is an error", "", "--compare --file missing.csv", 2,
     {R"({"op": "compare", "error": {"class": "EFOpenError", "message": "Unable to open file \"missing.csv\""}})"}},
    {"cancelled", "a,b\n", "--compare --cancel-at=0", 2,
     {R"({"op": "compare", "error": {"class": "ECancelled", "message": "Cancelled"}})"}},
};

TEST(GriddumpCompare, PrintsTheCountsAndLinesAndExitsByThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    prxtest::TempDir dir;
    dir.Write("TestDataPRX472.txt", c.file);
    const RunResult run = RunGriddump(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.lines, c.lines);
  }
}

TEST(GriddumpCompare, FirstLinesStopAtTenAndFileNamesTheFile) {
  prxtest::TempDir dir;
  std::string text = "h\n";
  // With the plain first line this makes 26 lines, 25 of which differ by their quotes.
  for (int i = 0; i < 25; ++i) text += "\"q\"\n";
  dir.Write("other.csv", text);
  const RunResult run = RunGriddump(dir, "--compare --file other.csv");
  EXPECT_EQ(run.exitCode, 1);
  // Ends the test if nothing was printed, as run.lines[0] would then be out of range.
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string& line = run.lines[0];
  EXPECT_NE(line.find(R"("lines": 26, "same": 1, "differ": 25)"), std::string::npos);
  std::size_t shown = 0;
  // Counts the listed lines by their opening text, which the summary's own "lines" key does not
  // match.
  for (std::size_t at = line.find("{\"line\": "); at != std::string::npos; at = line.find("{\"line\": ", at + 1)) ++shown;
  EXPECT_EQ(shown, 10u);
  EXPECT_NE(line.find(R"({"line": 11, )"), std::string::npos);
  EXPECT_EQ(line.find(R"({"line": 12, )"), std::string::npos);
  // The cap belongs to the summary; --compare-lines still prints all 25.
  EXPECT_EQ(RunGriddump(dir, "--compare-lines --file other.csv").lines.size(), 25u);
}

TEST(GriddumpCompare, RefusesToMixWithOperations) {
  prxtest::TempDir dir;
  for (const char* args : {"--compare own", "--compare --summary", "--compare-lines builtin"}) {
    SCOPED_TRACE(args);
    const RunResult run = RunGriddump(dir, args);
    EXPECT_EQ(run.exitCode, 2);
    // A failed compare also exits with 2 but prints a line, so empty output and the usage text
    // mark a refusal.
    EXPECT_TRUE(run.lines.empty());
    EXPECT_NE(run.err.find("usage: griddump"), std::string::npos);
  }
}

}  // namespace
