// The loads' passes on several threads: cut into many tiny parts, so that every kind of part
// edge (inside a CR LF, right after a break, inside a long line) comes up on small inputs,
// they must give exactly what the single pass gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coreops.h"
#include "builtinload/builtinload.h"
#include "lineloads.h"
#include "grid/batch.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "files/fileaccess.h"
#include "text/lineparts.h"
#include "work/parallel.h"
#include "work/stages.h"
#include "text/stringlist.h"
#include "work/work.h"
#include "oracle.h"
#include "ownload/ownload.h"
#include "test_support.h"

namespace {

using grid::CellGrid;
using grid::TStringList;
using grid::ParallelTuning;
using grid::WorkerPool;
using prxtest::Snapshot;

// A pool that cuts every pass, however small, into parts of `partBytes` on `threads` threads.
ParallelTuning Tuned(std::size_t partBytes, unsigned threads) {
  return {.minParallelBytes = 0, .maxByteThreads = threads, .partBytes = partBytes};
}

struct Split {
  std::size_t partBytes;
  unsigned threads;
};
// Tiny parts on a few threads, parts that hold several lines, and more threads than parts.
constexpr Split kSplits[] = {{1, 2}, {1, 8}, {2, 3}, {3, 4}, {5, 2}, {7, 8}, {16, 3}, {64, 5}, {1000, 8}};
// Fewer for the many random texts: every pool starts its threads anew.
constexpr Split kFewSplits[] = {{1, 3}, {3, 2}, {7, 4}, {64, 3}};

std::string Describe(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes.substr(0, 120)) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b < 127) {
      out += ch;
    } else {
      out += "\\x" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
    }
  }
  return out;
}

// Texts that lean on the bytes the loads care about: breaks of every kind, commas, quotes,
// blanks, NUL, bytes above 127; now and then a long line or a run of blank lines.
std::string RandomText(std::mt19937& rng) {
  static constexpr char kBytes[] = {'a', 'b', 'Z', '1', ',', ',', ',', '"', '"', ' ', '\t',
                                    '\r', '\n', '\r', '\n', '\0', '\xef', '\xbb', ';'};
  std::uniform_int_distribution<int> pick(0, sizeof kBytes - 1);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> shape(0, 9);
  std::string text;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    switch (shape(rng)) {
      case 0:
        if (std::uniform_int_distribution<int>(0, 20)(rng) == 0) {
          text.append(std::uniform_int_distribution<std::size_t>(100, 3000)(rng), 'x');
        } else {
          text += "\r\n";
        }
        break;
      case 1:
        text += std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? "\n\r" : "  \n\n";
        break;
      default:
        text += kBytes[pick(rng)];
    }
  }
  return text;
}

std::vector<std::string> LinesOf(const TStringList& list) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

template <class Splits = decltype(kSplits)>
void ExpectSameLines(std::string_view text, const Splits& splits = kSplits) {
  WorkerPool plain;
  TStringList single;
  single.SetText(text, plain);
  const std::vector<std::string> want = oracle::LineTexts(text);
  ASSERT_EQ(LinesOf(single), want) << Describe(text);
  TStringList singleWithoutBlanks;
  singleWithoutBlanks.SetText(text, plain);
  prxtest::DeleteBlankLines(singleWithoutBlanks, plain);
  for (const Split& split : splits) {
    WorkerPool tuned(Tuned(split.partBytes, split.threads));
    TStringList list;
    list.SetText(text, tuned);
    EXPECT_EQ(LinesOf(list), want) << Describe(text) << " parts of " << split.partBytes;
    EXPECT_EQ(list.HasNoNul(), single.HasNoNul()) << Describe(text);
    prxtest::DeleteBlankLines(list, tuned);
    EXPECT_EQ(LinesOf(list), LinesOf(singleWithoutBlanks)) << Describe(text);
  }
}

TEST(ParallelLines, BreaksAtEveryPartEdge) {
  const char* const cases[] = {"",          "a",         "\r",       "\n",       "\r\n",
                               "\n\r",      "\r\r",      "\n\n",     "a\r\nb",   "a\n\rb",
                               "a\r\r\nb",  "\r\n\r\n",  "ab\r\n",   "ab\r\n\r", "\r\na",
                               "x\ry\nz",   "  \n \r\n", "a,b\r\n,", "\"a\r\nb\"\n"};
  for (const char* text : cases) ExpectSameLines(text);
  static constexpr char kWithNul[] = "a\0b\r\n\0\n";
  ExpectSameLines(std::string_view(kWithNul, sizeof kWithNul - 1));
}

TEST(ParallelLines, RandomTextsCutAsInOnePass) {
  std::mt19937 rng(4721);
  for (int i = 0; i < 150; ++i) ExpectSameLines(RandomText(rng), kFewSplits);
}

// A grid as the window may hold it before a load: wider and taller than many loads, every
// cell tagged, some widths set.
void Prefill(CellGrid& g) {
  g.SetColCount(9);
  g.SetRowCount(12);
  prxtest::FillTagged(g);
  g.SetColWidths(1, 40);
  g.SetColWidths(8, 70);
}

Snapshot OwnLoadOf(std::string_view text, WorkerPool& workers) {
  CellGrid g(8, 10);
  Prefill(g);
  TStringList lines;
  lines.SetText(text, workers);
  prxtest::LoadLinesToStringGrid(g, lines, workers);
  return Snapshot(g);
}

Snapshot BuiltinLoadOf(std::string_view text, WorkerPool& workers) {
  CellGrid g(8, 10);
  Prefill(g);
  TStringList lines;
  lines.SetText(text, workers);
  prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, workers);
  return Snapshot(g);
}

// What the rules make of the prefilled grid.
Snapshot ModelOf(std::string_view text, bool own) {
  oracle::Model m(8, 10);
  m.SetColCount(9);
  m.SetRowCount(12);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) m.SetCell(c, r, prxtest::Tag(c, r));
  }
  m.widths[1] = 40;
  m.widths[8] = 70;
  if (own) {
    m.OwnLoad(text);
  } else {
    m.BuiltinLoad(text, ',');
  }
  CellGrid shape(m.cols, m.rows);
  Snapshot snapshot(shape);
  snapshot.widths = m.widths;
  snapshot.cells = m.cells;
  return snapshot;
}

template <class Splits = decltype(kSplits)>
void ExpectSameLoads(std::string_view text, const Splits& splits = kSplits) {
  WorkerPool plain;
  const Snapshot own = OwnLoadOf(text, plain);
  const Snapshot builtin = BuiltinLoadOf(text, plain);
  EXPECT_TRUE(own == ModelOf(text, true)) << Describe(text);
  EXPECT_TRUE(builtin == ModelOf(text, false)) << Describe(text);
  for (const Split& split : splits) {
    WorkerPool tuned(Tuned(split.partBytes, split.threads));
    EXPECT_TRUE(OwnLoadOf(text, tuned) == own) << Describe(text) << " parts of " << split.partBytes;
    EXPECT_TRUE(BuiltinLoadOf(text, tuned) == builtin) << Describe(text) << " parts of " << split.partBytes;
  }
}

TEST(ParallelLoads, TableOfEdgesGivesTheSameGrids) {
  const char* const cases[] = {"",
                               "\n",
                               "\r\n\r\n",
                               "a,b\n\nc",
                               "a,b,\r\n,,\n\r1,2,3,4,5,6,7,8,9",
                               " a , b \n\t\n  \n\"x,y\",z\r\"un\"\"closed",
                               "id,name\n1,\"Smith, J\"\n2,Li\n\n\n3",
                               // CR alone, and nothing but breaks
                               "a,b\rc\r\rd,e,f\r",
                               "\r\n\n\r\r\n\r",
                               // blank lines before the line that fixes the columns
                               " \t\n\n  \r\n x , y ,z\n1\n\n",
                               // a final line without a break, a blank one
                               "a,b\r\n \t "};
  for (const char* text : cases) ExpectSameLoads(text);
  static constexpr char kWithNul[] = "a \0b,c\r\n\0,\"q\0\"\n \0 ,x";
  ExpectSameLoads(std::string_view(kWithNul, sizeof kWithNul - 1));
  static constexpr char kNulLines[] = "\0\n\0\0\r\n,\0";
  ExpectSameLoads(std::string_view(kNulLines, sizeof kNulLines - 1));
}

// Lines longer than a part, so that parts hold no line start at all, with breaks of every kind
// on both sides of the 64-byte blocks the loads count lines in.
TEST(ParallelLoads, LongLinesAndBlockEdgesGiveTheSameGrids) {
  for (const std::size_t at : {62u, 63u, 64u, 65u, 127u, 128u}) {
    for (const char* brk : {"\r\n", "\r", "\n", "\n\r"}) {
      ExpectSameLoads(std::string(at, 'x') + brk + std::string(at, ',') + brk + "  " + brk +
                      "\"" + std::string(at, ' ') + "\"," + brk + "z");
    }
  }
}

// Lines many parts long, which every part they span splits and places its share of: cut at
// every byte (parts of 1) and into pieces that hold several fields (the longer parts), so that
// a cut falls inside fields, at commas, inside quotes, between the halves of a doubled quote,
// at NUL, inside blank runs and between CR and LF, in both loads.
TEST(ParallelLoads, LongLinesCutAnywhereGiveTheSameGrids) {
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string nuls(300, '\0');
  const std::string blanks(200, ' ');
  const std::string cases[] = {
      // short fields, a comma at the end
      times("x,", 300),
      // blanks around and inside unquoted fields, empty fields between blanks
      times(" a , b  c ,, d \t", 40),
      // quoted fields holding commas and blanks, text right after a closing quote
      times("\"a, b\",\"c  d\" \"e\"f,", 30),
      // doubled quotes, a field of quotes only, a quote inside an unquoted field
      times("\"say \"\"hi\"\"\",x,\"\"\"\"\"\",ab\"cd,", 25),
      // a quote that is never closed runs to the line's end over every later comma
      "a,\"" + times("b,c \"\"d ", 60) + "\nnext,line",
      // leading blanks many parts long before the first field; blanks around a long field
      blanks + "first," + blanks + "x" + blanks + ",last" + blanks + "\r\n" + blanks + "\r\nz",
      // NUL: runs of it inside fields, as a whole field, inside quotes, a line of NUL only
      "a," + nuls + ",b" + nuls + "c,\"q" + nuls + "\"," + nuls + "\n" + nuls + "\nend",
      // long lines ended by every kind of break, a CR LF among them
      times("p,q ", 50) + "\r\n" + times("r,", 70) + "\r" + times("\"s\",", 40) + "\n\r" +
          times("t ", 80) + "\r\n",
      // the header short, later lines long with more fields than it (dropped by the built-in
      // load) and fewer; the own load widens the grid to the longest
      "h1,h2,h3\n" + times("v,", 200) + "\n" + times("w ", 150) + "\n\"" + times("u,", 100) + "\"",
      // a long header, then short lines
      times("col ,", 150) + "\nshort\n,\n",
      // blank long lines before the header and between rows; a long line of only a marker's text
      blanks + "\n\t" + blanks + "\r\n" + times("k,", 90) + "\n" + blanks + "\na," +
          std::string(prx472::kEndOfRowMarker) + "," + std::string(prx472::kEndOfRowMarker),
  };
  constexpr Split kLongSplits[] = {{1, 3}, {2, 8}, {3, 4}, {7, 5}, {13, 6}, {31, 4}, {64, 3}, {100, 8}};
  for (const std::string& text : cases) ExpectSameLoads(text, kLongSplits);
}

TEST(ParallelLoads, RandomTextsGiveTheSameGrids) {
  std::mt19937 rng(472);
  for (int i = 0; i < 100; ++i) ExpectSameLoads(RandomText(rng), kFewSplits);
}

TEST(ParallelLoads, FromFilesTheSameGrids) {
  prxtest::TempDir dir;
  std::mt19937 rng(47);
  for (int i = 0; i < 20; ++i) {
    std::string text;
    while (text.size() < 20000) text += RandomText(rng);
    const std::string file = dir.Write("TestDataPRX472.txt", text);
    WorkerPool plain;
    CellGrid own(8, 10);
    CellGrid builtin(8, 10);
    prx472::LoadFileToStringGrid(own, file, plain);
    grid::LoadFromCSVFile(builtin, file, ',', true, plain);
    WorkerPool tuned(Tuned(997, 4));
    CellGrid ownParallel(8, 10);
    CellGrid builtinParallel(8, 10);
    prx472::LoadFileToStringGrid(ownParallel, file, tuned);
    grid::LoadFromCSVFile(builtinParallel, file, ',', true, tuned);
    EXPECT_TRUE(Snapshot(ownParallel) == Snapshot(own)) << i;
    EXPECT_TRUE(Snapshot(builtinParallel) == Snapshot(builtin)) << i;
  }
}

// Fields too long to be a span of the file get strings of their own, written after the rows;
// they must land in the right cells, before and after other text, in either load.
TEST(ParallelLoads, VeryLongFieldsLandInTheirCells) {
  std::string text = "a,b\n";
  for (int i = 0; i < 40; ++i) text += "row" + std::to_string(i) + ",x\r\n";
  const std::string huge(std::size_t{17} << 20, 'h');
  text += "first," + huge + ",last\n";
  for (int i = 0; i < 40; ++i) text += "\"q" + std::to_string(i) + "\",y\n";
  text += "\"" + huge + "\"\n" + huge + "\nend";
  WorkerPool plain;
  const Snapshot own = OwnLoadOf(text, plain);
  const Snapshot builtin = BuiltinLoadOf(text, plain);
  ASSERT_EQ(own.cells[41][1], huge);
  ASSERT_EQ(own.cells[82][0], "\"" + huge + "\"");
  ASSERT_EQ(own.cells[83][0], huge);
  ASSERT_EQ(builtin.cells[82][0], huge);
  ASSERT_EQ(builtin.cells[83][0], huge);
  for (const std::size_t partBytes : {std::size_t{1} << 20, std::size_t{3} << 20}) {
    WorkerPool tuned(Tuned(partBytes, 4));
    EXPECT_TRUE(OwnLoadOf(text, tuned) == own) << partBytes;
    EXPECT_TRUE(BuiltinLoadOf(text, tuned) == builtin) << partBytes;
  }
}

// Memory running out in any part of any pass of a load (counting the lines or placing them)
// reaches the caller, and the grid is as it was: nothing is committed before every part is done.
TEST(ParallelLoads, APartThatRunsOutOfMemoryLeavesTheGridUnchanged) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += " a" + std::to_string(i) + ", b\r\n\n\"q,\"\"r\",s\rt";
  for (const bool own : {true, false}) {
    // The list's own passes and the loads that check the result do not fail.
    std::atomic<bool> armed{false};
    std::atomic<std::size_t> calls{0};
    std::atomic<std::size_t> failAt{0};
    ParallelTuning tuning = Tuned(7, 4);
    tuning.beforePart = [&](std::size_t) {
      if (armed && calls.fetch_add(1) == failAt) throw std::bad_alloc();
    };
    WorkerPool workers(std::move(tuning));
    CellGrid g(8, 10);
    Prefill(g);
    const Snapshot before(g);
    bool failed = true;
    for (; failed; ++failAt) {
      TStringList lines;
      lines.SetText(text, workers);
      calls = 0;
      armed = true;
      try {
        if (own) {
          prxtest::LoadLinesToStringGrid(g, lines, workers);
        } else {
          prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, workers);
        }
        failed = false;
      } catch (const std::bad_alloc&) {
        ASSERT_TRUE(Snapshot(g) == before) << own << " part call " << failAt;
        EXPECT_FALSE(g.Updating());
      }
      armed = false;
    }
    // Both passes were cut into many parts, and every one of them could fail.
    EXPECT_GT(failAt, 2 * text.size() / 7) << own;
    EXPECT_TRUE(Snapshot(g) == (own ? OwnLoadOf(text, workers) : BuiltinLoadOf(text, workers)));
  }
}

TEST(ParallelLoads, WriteOutsideTheCountsInAWorkerReachesTheCallerWithTheGridUnchanged) {
  CellGrid g(8, 10);
  prxtest::FillTagged(g);
  const Snapshot before(g);
  auto source = std::make_shared<grid::ByteBuffer>(grid::ByteBuffer::Copy("abc"));
  auto batch = g.BeginBatch({{CellGrid::Count::Rows, 2000}},
                            {.keepText = true, .source = source, .sourceHasNoNul = true, .deferRows = true});
  WorkerPool workers;
  const grid::ParallelPlan plan{4, 16};
  std::vector<std::size_t> firstRow(plan.parts + 1);
  for (std::size_t part = 0; part <= plan.parts; ++part) firstRow[part] = grid::PartBegin(2000, plan.parts, part);
  EXPECT_THROW(batch.FillRows(workers, plan, firstRow,
                              [&](CellGrid::Batch::RowWriter& writer, std::size_t, std::size_t row) {
                                writer.SetCells(row == 1500 ? 8 : 0, static_cast<int>(row),
                                                source->view());
                              }),
               grid::EGridException);
  EXPECT_TRUE(Snapshot(g) == before);
}

TEST(WorkerPool, EveryPartRunsOnceOnAnyPlan) {
  WorkerPool workers;
  const grid::ParallelPlan plans[] = {{1, 1}, {1, 7}, {2, 2}, {3, 100}, {8, 5}, {8, 1000}, {4, 0}};
  for (const auto& plan : plans) {
    std::vector<std::atomic<int>> runs(plan.parts);
    workers.Run(plan, [&](std::size_t part) { runs[part].fetch_add(1); });
    for (std::size_t part = 0; part < plan.parts; ++part) EXPECT_EQ(runs[part].load(), 1) << part;
  }
}

// Whatever fails, on the calling thread or a helper, out of memory included, reaches the
// caller once every thread is done with the run, and the pool goes on serving.
TEST(WorkerPool, TheEarliestFailingPartsErrorReachesTheCallerAfterTheRun) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    WorkerPool workers;
    for (int round = 0; round < 3; ++round) {
      std::atomic<int> running{0};
      std::atomic<bool> overlapped{false};
      try {
        workers.Run(grid::ParallelPlan{threads, 50}, [&](std::size_t part) {
          running.fetch_add(1);
          if (part == 7) {
            running.fetch_sub(1);
            throw std::runtime_error("part 7");
          }
          if (part == 30) {
            running.fetch_sub(1);
            throw std::bad_alloc();
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          running.fetch_sub(1);
        });
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 7");
        overlapped = running.load() != 0;
      }
      EXPECT_FALSE(overlapped.load()) << "a part still ran after the error reached the caller";
      std::atomic<std::size_t> sum{0};
      workers.Run(grid::ParallelPlan{threads, 64}, [&](std::size_t part) { sum.fetch_add(part); });
      EXPECT_EQ(sum.load(), 64u * 63u / 2);
    }
  }
}

// A failure on a helper thread alone (the calling thread's parts all succeed) reaches the
// caller too; the tuning's hook is how tests choose the thread.
TEST(WorkerPool, AFailureOnAHelperThreadReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> failedOnHelper{false};
  ParallelTuning tuning;
  tuning.beforePart = [&](std::size_t) {
    if (std::this_thread::get_id() != caller) {
      failedOnHelper = true;
      throw std::bad_alloc();
    }
    // The calling thread waits for a helper to fail, so that one surely does.
    for (int i = 0; i < 20000 && !failedOnHelper; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  WorkerPool workers(std::move(tuning));
  EXPECT_THROW(workers.Run(grid::ParallelPlan{4, 40}, [](std::size_t) {}), std::bad_alloc);
  EXPECT_TRUE(failedOnHelper.load());
}

// The threads of a run are told apart by a worker number below the plan's thread count, each
// number used by one thread at a time.
TEST(WorkerPool, WorkerNumbersTellTheThreadsOfARunApart) {
  WorkerPool workers({.maxThreads = 4});
  for (const grid::ParallelPlan plan : {grid::ParallelPlan{4, 200}, grid::ParallelPlan{2, 9}, grid::ParallelPlan{9, 30}}) {
    std::vector<std::atomic<int>> inside(9);
    std::atomic<bool> shared{false};
    std::atomic<unsigned> highest{0};
    workers.Run(plan, [&](std::size_t, unsigned worker) {
      if (inside[worker].fetch_add(1) != 0) shared = true;
      unsigned seen = highest.load();
      while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      inside[worker].fetch_sub(1);
    });
    EXPECT_FALSE(shared.load());
    EXPECT_LT(highest.load(), std::min(plan.threads, workers.MaxThreads()));
  }
}

// A run started from inside a part, or from another thread while one is in progress, runs on
// its own thread and still runs every part once.
TEST(WorkerPool, RunsStartedDuringARunRunOnTheirOwnThread) {
  WorkerPool workers({.maxThreads = 4});
  std::atomic<std::size_t> inner{0};
  std::atomic<std::size_t> outer{0};
  workers.Run(grid::ParallelPlan{4, 8}, [&](std::size_t part) {
    outer.fetch_add(1);
    workers.Run(grid::ParallelPlan{4, 10}, [&](std::size_t p, unsigned worker) {
      EXPECT_EQ(worker, 0u);
      inner.fetch_add(p + part);
    });
  });
  EXPECT_EQ(outer.load(), 8u);
  EXPECT_EQ(inner.load(), 8u * 45u + 10u * 28u);
}

// A link that keeps the driver free, as a window's does: the calling thread takes no part and
// only waits, woken when the run is done; worker numbers still stay below the plan's threads.
class FreeDriver final : public grid::WorkControl {
 public:
  [[nodiscard]] bool KeepsDriverFree() const noexcept override { return true; }
  void WaitUntil(const std::function<bool()>& finished) override {
    ++waits;
    while (!finished()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  void Wake() noexcept override { woken.fetch_add(1); }
  int waits = 0;
  std::atomic<int> woken{0};
};

TEST(WorkerPool, ADriverKeptFreeTakesNoPart) {
  WorkerPool workers({.maxThreads = 4});
  FreeDriver driver;
  const grid::Work work(workers, &driver);
  const std::thread::id caller = std::this_thread::get_id();
  for (const grid::ParallelPlan plan : {grid::ParallelPlan{4, 200}, grid::ParallelPlan{1, 5},
                                        grid::ParallelPlan{1, 1}, grid::ParallelPlan{9, 30}}) {
    std::vector<std::atomic<int>> runs(plan.parts);
    std::atomic<bool> onCaller{false};
    std::atomic<unsigned> highest{0};
    driver.waits = 0;
    const int wokenBefore = driver.woken.load();
    work.Run(plan, [&](std::size_t part, unsigned worker) {
      if (std::this_thread::get_id() == caller) onCaller = true;
      runs[part].fetch_add(1);
      unsigned seen = highest.load();
      while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
      }
    });
    for (std::size_t part = 0; part < plan.parts; ++part) EXPECT_EQ(runs[part].load(), 1) << part;
    EXPECT_FALSE(onCaller.load());
    EXPECT_EQ(driver.waits, 1);
    EXPECT_LT(highest.load(), std::min(plan.threads, workers.MaxThreads()));
    // Woken once, by the last thread, before the run returns.
    EXPECT_EQ(driver.woken.load() - wokenBefore, 1);
  }
}

// What lies where a control was once its owner has ended it and reused the memory: a touch of
// the old control lands here.
class Tombstone final : public grid::WorkControl {
 public:
  explicit Tombstone(std::atomic<int>& touched) : touched_(touched) {}
  [[nodiscard]] bool KeepsDriverFree() const noexcept override {
    touched_.fetch_add(1);
    return true;
  }
  void WaitUntil(const std::function<bool()>&) override { touched_.fetch_add(1); }
  void Wake() noexcept override { touched_.fetch_add(1); }

 private:
  std::atomic<int>& touched_;
};

// The driver of a run may end its control as soon as the run returns, as a command does with
// the stack object that shows it. The pool's last thread is held right after it has counted
// itself out of the run, until the driver has returned and ended the control; when it goes on
// it must not touch the control again. A control on the stack that has gone with its scope is
// a use after scope under AddressSanitizer; one whose memory now holds another object catches
// the touch in every build.
TEST(WorkerPool, NoThreadTouchesTheControlOnceTheRunHasReturned) {
  enum class End { Scope, Reuse };
  for (const End end : {End::Scope, End::Reuse}) {
    for (const grid::ParallelPlan plan : {grid::ParallelPlan{3, 30}, grid::ParallelPlan{1, 1}}) {
      std::atomic<bool> held{false};
      std::atomic<bool> ended{false};
      std::atomic<int> touched{0};
      alignas(FreeDriver) alignas(Tombstone) std::byte storage[std::max(sizeof(FreeDriver), sizeof(Tombstone))];
      {
        ParallelTuning tuning{.maxThreads = 3};
        tuning.afterCount = [&](unsigned left) {
          if (left != 0) return;
          held = true;
          // Bounded: a pool whose driver waits for this thread to go on never ends the control.
          for (int i = 0; i < 10000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        WorkerPool workers(std::move(tuning));
        if (end == End::Scope) {
          {
            FreeDriver driver;
            workers.Run(plan, [](std::size_t) {}, &driver);
          }
          ended = true;
        } else {
          auto* driver = new (storage) FreeDriver;
          {
            workers.Run(plan, [](std::size_t) {}, driver);
          }
          driver->~FreeDriver();
          new (storage) Tombstone(touched);
          ended = true;
        }
      }  // the pool joins its threads: the held one has gone on
      EXPECT_TRUE(held.load()) << plan.threads;
      EXPECT_EQ(touched.load(), 0) << plan.threads;
      if (end == End::Reuse) std::launder(reinterpret_cast<Tombstone*>(storage))->~Tombstone();
    }
  }
}

// Once the run's control is cancelled no further part starts, on any plan, and the run ends
// with ECancelled after every thread has let go of it; without the link nothing is cancelled.
TEST(WorkerPool, ACancelStopsTheRunBetweenParts) {
  for (const bool freeDriver : {false, true}) {
    for (const grid::ParallelPlan plan : {grid::ParallelPlan{1, 50}, grid::ParallelPlan{4, 50}}) {
      WorkerPool workers({.maxThreads = 4});
      FreeDriver free;
      grid::WorkControl plain;
      grid::WorkControl& control = freeDriver ? static_cast<grid::WorkControl&>(free) : plain;
      std::atomic<int> started{0};
      std::atomic<int> running{0};
      {
        EXPECT_THROW(grid::Work(workers, &control).Run(plan,
                                 [&](std::size_t part) {
                                   running.fetch_add(1);
                                   started.fetch_add(1);
                                   if (part == 10) control.Cancel();
                                   std::this_thread::sleep_for(std::chrono::microseconds(100));
                                   running.fetch_sub(1);
                                 }),
                     grid::ECancelled);
      }
      EXPECT_EQ(running.load(), 0);
      EXPECT_LE(started.load(), 10 + 1 + 4) << "parts went on after the cancel";
      std::atomic<int> after{0};
      workers.Run(plan, [&](std::size_t) { after.fetch_add(1); });  // detached: runs whole
      EXPECT_EQ(after.load(), 50);
    }
  }
}

TEST(WorkerPool, PlansForSmallInputsStayOnOneThreadAndPartsNeverOutnumberBytes) {
  struct Case {
    ParallelTuning tuning;
    std::size_t bytes;
    std::size_t parts;  // 0: not checked beyond the bounds
    bool single;
  };
  const Case cases[] = {
      {{}, 0, 1, true},
      {{}, 1000, 1, true},
      {{}, (std::size_t{4} << 20) - 1, 1, true},
      {{0, 8, 1}, 5, 5, false},
      {{0, 8, 10}, 95, 10, false},
      {{0, 8, 10}, 100, 10, false},
      {{0, 1, 10}, 100, 10, true},
      {{0, 8, 10, 1}, 100, 10, true},
      {{0, 8, 0}, 1 << 30, 0, false},
      {{0, 0, 0, 3}, 1 << 30, 12, false},  // no cap of its own: the pool's most, 4 parts each
  };
  for (const Case& c : cases) {
    const WorkerPool workers(c.tuning);
    const grid::ParallelPlan plan = workers.PlanForBytes(c.bytes);
    EXPECT_GE(plan.parts, 1u);
    EXPECT_GE(plan.threads, 1u);
    const unsigned most =
        c.tuning.maxByteThreads == 0 ? workers.MaxThreads() : c.tuning.maxByteThreads;
    EXPECT_LE(plan.threads, std::max(1u, std::min(most, workers.MaxThreads())));
    if (c.bytes > 0) {
      EXPECT_LE(plan.parts, c.bytes);
    }
    if (c.parts != 0) {
      EXPECT_EQ(plan.parts, c.parts) << c.bytes;
    }
    if (c.single) {
      EXPECT_EQ(plan.threads, 1u) << c.bytes;
    }
  }
  // Parts that each keep a thread busy: a thread a part, up to the pool's most.
  const WorkerPool three({.maxThreads = 3});
  EXPECT_EQ(three.PlanForParts(1).threads, 1u);
  EXPECT_EQ(three.PlanForParts(2).threads, 2u);
  EXPECT_EQ(three.PlanForParts(500).threads, 3u);
  EXPECT_EQ(three.PlanForParts(500).parts, 500u);
}

TEST(PartBegin, PartsCoverEverythingInOrder) {
  const std::size_t totals[] = {0, 1, 7, 100, 1001, std::size_t{1} << 62};
  for (const std::size_t total : totals) {
    for (const std::size_t parts : {1u, 2u, 3u, 32u, 1000u}) {
      EXPECT_EQ(grid::PartBegin(total, parts, 0), 0u);
      EXPECT_EQ(grid::PartBegin(total, parts, parts), total);
      for (std::size_t p = 0; p < parts; ++p) {
        EXPECT_LE(grid::PartBegin(total, parts, p), grid::PartBegin(total, parts, p + 1));
      }
    }
  }
}

// -- reading the file in ranges ------------------------------------------------------------

// Windows lets no other program write a file while the load has it open.
#ifdef _WIN32
constexpr bool kWritableWhileRead = false;
#else
constexpr bool kWritableWhileRead = true;
#endif

class ParallelRead : public testing::Test {
 protected:
  prxtest::TempDir dir;
};

TEST_F(ParallelRead, GivesTheFileAsOneReadDoes) {
  std::mt19937 rng(8);
  for (const std::size_t size : {0u, 1u, 2u, 15u, 4096u, 65535u, 65536u, 65537u, 300001u}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const std::string file = dir.Write("data.bin", bytes);
    for (const Split& split : kSplits) {
      WorkerPool tuned(Tuned(split.partBytes * 97, split.threads));
      const auto read = grid::ReadWholeFile(file, tuned);
      ASSERT_TRUE(read.has_value());
      EXPECT_TRUE(read->view() == bytes) << size << " parts of " << split.partBytes * 97;
    }
  }
}

// The file changes between taking its size and reading it: a grown file is read to its new
// end, a shrunk one up to its new end, just as by one sequential read. Where the change is
// refused, the file is read as it was.
TEST_F(ParallelRead, FileThatGrowsOrShrinksMeanwhile) {
  struct Case {
    std::size_t before;
    std::size_t after;
  };
  const Case cases[] = {{1000, 5000}, {1000, 1001}, {5000, 1000}, {5000, 4999}, {5000, 0},
                        {1000, 200000}};
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    std::string after(c.after, '\0');
    for (char& b : after) b = static_cast<char>('a' + rng() % 26);
    const std::string file = dir.Write("data.txt", std::string(c.before, 'o'));
    const std::string expected = kWritableWhileRead ? after : std::string(c.before, 'o');
    // Rewritten once the file is open and its size taken; refused where it is held.
    bool changed = false;
    const grid::FileSeams seams{.afterSize = [&] {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(after.data(), static_cast<std::streamsize>(after.size()));
      changed = out.good();
    }};
    WorkerPool plain;
    const auto single = grid::ReadWholeFile(file, plain, seams);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(changed, kWritableWhileRead);
    EXPECT_TRUE(single->view() == expected) << c.before << " -> " << c.after;
    for (const Split& split : kSplits) {
      (void)dir.Write("data.txt", std::string(c.before, 'o'));
      WorkerPool tuned(Tuned(split.partBytes * 13, split.threads));
      const auto read = grid::ReadWholeFile(file, tuned, seams);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(changed, kWritableWhileRead);
      EXPECT_TRUE(read->view() == expected) << c.before << " -> " << c.after << " parts of "
                                            << split.partBytes * 13;
    }
  }
}

TEST_F(ParallelRead, NotARegularFileIsRefusedOnEveryPlan) {
  WorkerPool tuned(Tuned(1, 4));
  EXPECT_FALSE(grid::ReadWholeFile(dir.path().string(), tuned).has_value());
  EXPECT_FALSE(grid::ReadWholeFile((dir.path() / "missing.txt").string(), tuned).has_value());
}

}  // namespace

// -- a load's progress and its cancel ----------------------------------------------------

class LoadProgress : public testing::Test {
 protected:
  // Short lines in a text of several of the count's pieces, so that a part of it reports more
  // than once.
  LoadProgress() {
    std::string text;
    for (int i = 0; text.size() < 2 * grid::kCountPiece + 12345; ++i) {
      text += std::to_string(10'000'000 + i) + ",\"q,r\"" + (i % 7 == 0 ? "\r\n" : "\n");
    }
    file = dir.Write("progress.csv", text);
  }
  static void Load(bool own, CellGrid& g, const std::string& file, grid::Work work) {
    if (own) {
      prx472::LoadFileToStringGrid(g, file, work);
    } else {
      grid::LoadFromCSVFile(g, file, ',', true, work);
    }
  }
  prxtest::TempDir dir;
  std::string file;
};

// Seen at the start of every part of every pass (the read, the count, the placing), the share
// done never goes back, each pass moves it within its own stretch, and it ends at the whole.
TEST_F(LoadProgress, EachPassMovesTheShareDoneUpToTheWhole) {
  const double countFrom = grid::kFileLoadStages.text.count.begin;
  const double placeFrom = grid::kFileLoadStages.text.place.begin;
  for (const bool own : {true, false}) {
    grid::WorkControl control;
    std::vector<double> seen;
    ParallelTuning tuning = Tuned(std::size_t{1} << 20, 1);
    tuning.beforePart = [&](std::size_t) { seen.push_back(control.Fraction()); };
    WorkerPool workers(std::move(tuning));
    CellGrid g(8, 10);
    {
      Load(own, g, file, grid::Work(workers, &control));
    }
    EXPECT_NEAR(control.Fraction(), 1.0, 1e-5) << own;
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << own;
    // Some part of each pass already sees an earlier part's share of it.
    const auto within = [&](double from, double to) {
      return std::count_if(seen.begin(), seen.end(),
                           [&](double f) { return f > from + 1e-6 && f < to - 1e-6; });
    };
    EXPECT_GT(within(0, countFrom), 0) << own;
    EXPECT_GT(within(countFrom, placeFrom), 0) << own;
    EXPECT_GT(within(placeFrom, 1), 0) << own;
    EXPECT_GT(seen.size(), 3u * 8) << own;  // every pass in parts of 1 MB
  }
}

// Whatever the text, a load that completes ends with its share done at the whole: a text with
// no line to place (empty, or only blank lines for the built-in load), one line, many parts;
// from a file and from lines in memory, in one part and in many.
TEST(LoadProgressEnd, EveryLoadThatCompletesEndsAtTheWhole) {
  struct Text {
    const char* name;
    std::string bytes;
  };
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "a" + std::to_string(i) + ",b\n";
  const Text texts[] = {{"empty", ""},     {"blank lines", " \n\t\n\n"}, {"one line", "a,b"},
                        {"many", many}};
  prxtest::TempDir dir;
  for (const Text& text : texts) {
    const std::string file = dir.Write("end.csv", text.bytes);
    for (const std::size_t partBytes : {std::size_t{0}, std::size_t{7}}) {
      for (const bool own : {true, false}) {
        for (const bool fromFile : {true, false}) {
          grid::WorkControl control;
          WorkerPool workers(partBytes == 0 ? ParallelTuning{} : Tuned(partBytes, 3));
          TStringList lines;
          lines.SetText(text.bytes, workers);
          CellGrid g(8, 10);
          {
            const grid::Work work(workers, &control);
            if (own && fromFile) prx472::LoadFileToStringGrid(g, file, work);
            if (own && !fromFile) prxtest::LoadLinesToStringGrid(g, lines, work);
            if (!own && fromFile) grid::LoadFromCSVFile(g, file, ',', true, work);
            if (!own && !fromFile) prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, work);
          }
          EXPECT_DOUBLE_EQ(control.Fraction(), 1.0)
              << text.name << (own ? " own" : " built-in") << (fromFile ? " file" : " lines")
              << " parts of " << partBytes;
        }
      }
    }
  }
}

// A cancel at the start of a pass's part stops the pass: the read (in two parts) before its
// next part, the count and the placing (in one part) inside that part, at its next report, long
// before its end. The load ends with ECancelled and the grid as it was.
TEST_F(LoadProgress, ACancelInEachPassStopsTheLoadWithTheGridUnchanged) {
  const double placeFrom = grid::kFileLoadStages.text.place.begin;
  struct Case {
    const char* pass;
    std::size_t parts;     // of every pass
    std::size_t partCall;  // a read in one part is done without the pool
    double stageEnd;
  };
  const Case cases[] = {
      {"read", 2, 0, grid::kFileLoadStages.read.end}, {"count", 1, 0, placeFrom}, {"place", 1, 1, 1.0}};
  const std::size_t size = std::filesystem::file_size(file);
  for (const bool own : {true, false}) {
    for (const Case& c : cases) {
      grid::WorkControl control;
      std::size_t calls = 0;
      ParallelTuning tuning = Tuned(size / c.parts + 1, 1);
      tuning.beforePart = [&](std::size_t) {
        if (calls++ == c.partCall) control.Cancel();
      };
      WorkerPool workers(std::move(tuning));
      CellGrid g(8, 10);
      Prefill(g);
      const Snapshot before(g);
      {
        EXPECT_THROW(Load(own, g, file, grid::Work(workers, &control)), grid::ECancelled) << own << " " << c.pass;
      }
      EXPECT_EQ(calls, c.partCall + 1) << own << " " << c.pass;
      EXPECT_LT(control.Fraction(), c.stageEnd - 0.05) << own << " " << c.pass;
      EXPECT_TRUE(Snapshot(g) == before) << own << " " << c.pass;
      EXPECT_FALSE(g.Updating());
    }
  }
}
