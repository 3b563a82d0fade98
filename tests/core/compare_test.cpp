// The comparison of both loads against the plain model of the rules (tests/oracle): both
// grids, every line's verdict and reasons, the counts and the index, on the loads' edge cases
// and on random files, in one part and cut into many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "base/errors.h"
#include "work/work.h"
#include "oracle.h"
#include "test_support.h"

namespace {

using compare::Line;
using compare::Reason;

std::vector<std::string> Names(compare::Reasons reasons) {
  std::vector<std::string> names;
  for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
    if (compare::Has(reasons, static_cast<Reason>(r))) {
      names.emplace_back(compare::ReasonName(static_cast<Reason>(r)));
    }
  }
  return names;
}

std::string Shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127 || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// A pool that cuts every pass into parts of `partBytes`, so that lines run across parts.
grid::WorkerPool CutPool(std::size_t partBytes) {
  return grid::WorkerPool({.minParallelBytes = 0, .maxByteThreads = 3, .partBytes = partBytes});
}

struct Compared {
  grid::CellGrid own{compare::kStartCols, compare::kStartRows};
  grid::CellGrid builtin{compare::kStartCols, compare::kStartRows};
  std::shared_ptr<grid::ByteBuffer> bytes;
  compare::Result result;
  Compared(std::string_view text, grid::WorkerPool& workers)
      : bytes(std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text))),
        result(compare::CompareLoads(bytes, own, builtin, workers)) {}
};

// Everything the comparison says about a text, checked against the oracle.
void ExpectAsOracle(std::string_view text, grid::WorkerPool& workers) {
  SCOPED_TRACE("text: " + Shown(text));
  const Compared got(text, workers);
  const oracle::Comparison want(text);
  // Both readings are those of the loads' rules, and the bytes they share are untouched.
  EXPECT_EQ(prxtest::CellsOf(got.own), want.own.cells);
  EXPECT_EQ(prxtest::CellsOf(got.builtin), want.builtin.cells);
  EXPECT_EQ(got.bytes->view().substr(0, text.size()), text);

  const compare::Counts& c = got.result.counts;
  ASSERT_EQ(c.lines, want.lines.size());
  EXPECT_EQ(c.same + c.differ + c.dropped, c.lines);
  std::size_t same = 0, differ = 0, dropped = 0;
  std::vector<std::size_t> perReason(compare::kReasonCount);
  std::optional<Line> previous;
  for (std::size_t i = 0; i < want.lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    const oracle::LineVerdict& v = want.lines[i];
    const auto line = static_cast<Line>(i);
    same += v.kind == oracle::LineVerdict::Same;
    differ += v.kind == oracle::LineVerdict::Differ;
    dropped += v.kind == oracle::LineVerdict::Dropped;
    EXPECT_EQ(got.result.index.IsDropped(line), v.kind == oracle::LineVerdict::Dropped);
    EXPECT_EQ(got.result.index.BuiltinRow(line).value_or(-1), v.builtinRow);
    EXPECT_EQ(Names(got.result.index.ReasonsOf(line)), v.reasons);
    // Every line that reads differently is explained.
    if (v.kind != oracle::LineVerdict::Same) {
      EXPECT_FALSE(v.reasons.empty());
    }
    for (const std::string& name : v.reasons) {
      for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
        perReason[r] += compare::ReasonName(static_cast<Reason>(r)) == name;
      }
    }
    // The index steps from every line to the neighbouring differing ones.
    EXPECT_EQ(got.result.index.PreviousDiffering(line), previous);
    if (v.kind == oracle::LineVerdict::Differ) previous = line;
  }
  EXPECT_EQ(c.same, same);
  EXPECT_EQ(c.differ, differ);
  EXPECT_EQ(c.dropped, dropped);
  for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
    EXPECT_EQ(c.reasons[r], perReason[r]) << compare::ReasonName(static_cast<Reason>(r));
  }
  std::optional<Line> next;
  for (std::size_t i = want.lines.size(); i-- > 0;) {
    EXPECT_EQ(got.result.index.NextDiffering(static_cast<Line>(i)), next) << "line " << i;
    if (want.lines[i].kind == oracle::LineVerdict::Differ) next = static_cast<Line>(i);
  }
}

const std::string kMarker = "qvmRogueToIndicateNullFieldAtEndOfRaw";

// The edge cases of both loads, as whole files.
const std::vector<std::string> kEdgeFiles = {
    "",
    "\n",
    "\r\n\r\n \t\n",
    "\n\na,b\nc,d\n",
    "a,b\n\nc\n",
    "Name,Age\nAnn,30\nBob,41\n",
    "a,b\r\n\r\n  \t\r\nc,d",
    "a,b,c\n1,2,3,4,5\nx\n",
    "a,b,\nc,d,\n",
    "New York,NY\nBoston,MA\n",
    "\"New York\",NY\nBoston,MA\n",
    "\xEF\xBB\xBF\"Name\",Age\n",
    "a,\"b\nc\",d\n",
    "\"\"\na,b\n",
    "\"say \"\"hi\"\"\",x\n\"a\"\"b\",c\n",
    "\"abc,def\n",
    "\"ab\"cd,e\n",
    "ab\"cd,e\n",
    std::string("a\0b,c\n\"x\0y\",z\nq\0,r\n", 20),
    std::string("\0\n\0a\n", 5),
    " a , b \n a ,\tb \n",
    ",\n,,\n , ,\n",
    "a\n" + kMarker + "\na," + kMarker + "\n" + kMarker + ",b\n",
    "a,b,c,d,e,f,g,h,i\n1,2,3,4,5,6,7,8,9,10\n",
    "a\n1,2,3,4,5,6,7,8,9\n",
    "a\rb\n\rc\r\n",
    "\"a b\" c,d\n\"a\" b\n",
    // The most commas on a line, which give the own grid its columns, inside quotes.
    "a,b\n\"1,2,3,4,5,6,7,8\",x\n",
    "a\n\"1,2,3,4,5,6,7,8,9,10,11,12,13,14\"\n",
    "a\n\"1,2,3,4,5,6,7,8,9\n",
    "\"a,\"\"b,c,d,e,f,g,h\"\"\",\"i,j\"\n",
};

TEST(CompareLoads, EdgeFilesReadAsTheRulesSay) {
  grid::WorkerPool one;
  for (const std::string& text : kEdgeFiles) {
    ExpectAsOracle(text, one);
    for (std::size_t partBytes : {1u, 3u, 7u}) {
      grid::WorkerPool cut = CutPool(partBytes);
      ExpectAsOracle(text, cut);
    }
  }
}

// Lines with the reasons that the loads' rules give them, spelled out, so that a mistake the
// code and the oracle might share shows too. Each file's first line fixes three columns.
struct ReasonCase {
  std::string line;
  std::vector<std::string> reasons;  // empty: the line reads the same
};
const std::vector<ReasonCase> kReasonCases = {
    {"a,b,c", {}},
    {"a,b", {}},                       // fewer fields: both leave the rest empty
    {"a,b,c,", {}},                    // a fourth field, but empty
    {" a , b ,\tc ", {}},
    {"a,b,c,d", {"more_fields"}},
    {"a,b,c,d,e,f,g,h,i", {"more_fields"}},  // past seven: the own grid widens, nothing lost
    {"\"a\",b,c", {"quotes"}},
    {"\"a,b\",c", {"quotes"}},
    {"\"\"", {"quotes"}},
    {"\"unclosed,x,y", {"quotes"}},
    {"ab\"cd,e", {}},                  // a quote inside a field is ordinary to both
    {"a b,c", {"blanks"}},
    {"a\tb,c", {"blanks"}},
    {"\"a\" b", {"quotes", "blanks"}},
    {"\"a b\",c", {"quotes"}},         // blanks inside quotes split nothing
    {std::string("a\0b,c", 5), {"nul"}},
    {std::string("a\0,b", 4), {}},     // a NUL at a field's end is trimmed and stepped over
    {std::string("a \0b", 4), {"blanks", "nul"}},
    {"a b c d", {"blanks", "more_fields"}},
    {kMarker, {}},                     // the marker is ordinary text to both loads
    {"a," + kMarker, {}},
};

TEST(CompareLoads, EachLineGetsTheReasonsThatApply) {
  grid::WorkerPool workers;
  for (const ReasonCase& rc : kReasonCases) {
    SCOPED_TRACE(Shown(rc.line));
    const Compared got("h1,h2,h3\n" + rc.line + "\n", workers);
    EXPECT_EQ(Names(got.result.index.ReasonsOf(1)), rc.reasons);
    EXPECT_EQ(got.result.counts.differ, rc.reasons.empty() ? 0u : 1u);
  }
}

// A field longer than a cell's span can be is kept as a string of the grid's own, which a load
// writes only once all its rows are placed: the comparison must read it all the same, whether
// the two readings agree on it or not.
TEST(CompareLoads, FieldsTooLongForASpanReadAsTheRulesSay) {
  const std::string longField(grid::CellStore::kMaxSpanLength + 1, 'x');
  grid::WorkerPool one;
  grid::WorkerPool cut = CutPool(std::size_t{1} << 20);
  for (const std::string& text : {"a," + longField + "\nb,c\n",
                                  "h1,h2\n" + longField + ",z\n" + longField + "\n",
                                  "h1,h2\n\"" + longField + "\",z\n",
                                  "h1,h2\n" + longField + " q,z\n"}) {
    ExpectAsOracle(text, one);
    ExpectAsOracle(text, cut);
  }
}

// Random files of the bytes that matter to either load, line breaks of every kind among them.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a", "bc", ",", ",", " ", "\t", "\"", "\"\"", std::string(1, '\0'), "\n", "\n", "\r",
      "\r\n", "\xEF\xBB\xBF", "\xC3\xA9", kMarker};
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
  return text;
}

TEST(CompareLoads, RandomFilesReadAsTheRulesSay) {
  std::mt19937 rng(472);
  grid::WorkerPool one;
  grid::WorkerPool cut = CutPool(5);
  for (int round = 0; round < 400; ++round) {
    const std::string text = RandomText(rng);
    ExpectAsOracle(text, round % 2 == 0 ? one : cut);
  }
}

TEST(CompareFile, ReadsTheFileOnceIntoBothGrids) {
  prxtest::TempDir dir;
  const std::string name = dir.Write("data.csv", "a,b\n\n\"x,y\",z\n");
  grid::WorkerPool workers;
  grid::CellGrid own(8, 10), builtin(8, 10);
  const compare::Result r = compare::CompareFile(name, own, builtin, workers);
  EXPECT_EQ(r.counts.lines, 3u);
  EXPECT_EQ(r.counts.same, 1u);
  EXPECT_EQ(r.counts.dropped, 1u);
  EXPECT_EQ(r.counts.differ, 1u);
  EXPECT_EQ(r.builtinCols, 2);
  EXPECT_EQ(own.Cells(0, 2), "\"x");
  EXPECT_EQ(builtin.Cells(0, 1), "x,y");
}

// A comparison that completes ends with its share done at the whole, from a file or from bytes,
// whatever the text: empty, blank lines only (nothing for the built-in load), one line, many.
TEST(CompareFile, EndsWithTheShareDoneAtTheWhole) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "a" + std::to_string(i) + ",\"b,c\"\n";
  prxtest::TempDir dir;
  for (const std::string& text : {std::string(), std::string(" \n\n"), std::string("a,b"), many}) {
    const std::string name = dir.Write("data.csv", text);
    for (const bool fromFile : {true, false}) {
      grid::WorkerPool workers = CutPool(64);
      grid::WorkControl control;
      grid::CellGrid own(compare::kStartCols, compare::kStartRows);
      grid::CellGrid builtin(compare::kStartCols, compare::kStartRows);
      {
        const grid::Work work(workers, &control);
        const auto bytes = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text));
        const compare::Result r = fromFile ? compare::CompareFile(name, own, builtin, work)
                                           : compare::CompareLoads(bytes, own, builtin, work);
        EXPECT_EQ(r.counts.lines + 0, r.counts.same + r.counts.differ + r.counts.dropped);
      }
      EXPECT_DOUBLE_EQ(control.Fraction(), 1.0)
          << Shown(text.substr(0, 20)) << (fromFile ? " file" : " bytes");
    }
  }
}

TEST(CompareFile, MissingFileFailsWithBothGridsUnchanged) {
  prxtest::TempDir dir;
  const std::string name = (dir.path() / "missing.csv").string();
  grid::WorkerPool workers;
  grid::CellGrid own(8, 10), builtin(8, 10);
  const prxtest::Snapshot before(own);
  try {
    (void)compare::CompareFile(name, own, builtin, workers);
    FAIL() << "no error";
  } catch (const grid::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + name + "\"");
  }
  EXPECT_TRUE(prxtest::Snapshot(own) == before);
  EXPECT_TRUE(prxtest::Snapshot(builtin) == before);
}

// Cancels once the work has reached a share of the whole: at a part's start, so at a point
// that does not hang on timing.
class CancelAt final : public grid::WorkControl {
 public:
  explicit CancelAt(double share) : share_(share) {}
  void Check() {
    if (Fraction() >= share_) Cancel();
  }
 private:
  double share_;
};

TEST(CompareLoads, CancelInAnyStageEndsWithECancelled) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += i % 7 == 0 ? "\n" : "\"a,b\",c d,e\n";
  for (const double share : {0.0, 0.3, 0.6, 0.9, 0.95}) {
    SCOPED_TRACE(share);
    CancelAt control(share);
    grid::WorkerPool workers({.minParallelBytes = 0,
                              .maxByteThreads = 2,
                              .partBytes = 512,
                              .beforePart = [&](std::size_t) { control.Check(); }});
    grid::CellGrid own(8, 10), builtin(8, 10);
    EXPECT_THROW((void)compare::CompareLoads(
                     std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text)), own,
                     builtin, grid::Work(workers, &control)),
                 grid::ECancelled);
  }
}

TEST(CompareLoads, ProgressRunsToTheWholeAcrossTheStages) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "a,b c\n";
  grid::WorkControl control;
  grid::WorkerPool workers({.minParallelBytes = 0, .maxByteThreads = 2, .partBytes = 4096});
  grid::CellGrid own(8, 10), builtin(8, 10);
  (void)compare::CompareLoads(std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy(text)),
                              own, builtin, grid::Work(workers, &control));
  EXPECT_NEAR(control.Fraction(), 1.0, 1e-6);
}

TEST(LineIndex, AnswersFromEveryLine) {
  // Lines 0..9: 2 and 7 differ, 4 and 5 are dropped.
  const compare::LineIndex index({2, 7}, {compare::Bit(Reason::Quotes), compare::Bit(Reason::Blanks)},
                                 {4, 5});
  struct Want {
    Line line;
    std::optional<Line> next, previous;
    int builtinRow;
  };
  for (const Want& w : std::vector<Want>{{0, 2, {}, 0},
                                         {2, 7, {}, 2},
                                         {3, 7, 2, 3},
                                         {4, 7, 2, -1},
                                         {6, 7, 2, 4},
                                         {7, {}, 2, 5},
                                         {9, {}, 7, 7}}) {
    SCOPED_TRACE(w.line);
    EXPECT_EQ(index.NextDiffering(w.line), w.next);
    EXPECT_EQ(index.PreviousDiffering(w.line), w.previous);
    EXPECT_EQ(index.BuiltinRow(w.line).value_or(-1), w.builtinRow);
  }
  EXPECT_EQ(index.ReasonsOf(4), compare::Bit(Reason::Blank));
  EXPECT_EQ(index.ReasonsOf(7), compare::Bit(Reason::Blanks));
  EXPECT_EQ(index.ReasonsOf(3), 0);
}

}  // namespace
