// The lines walked where they lie: every way of cutting a text into parts of bytes gives each
// line to exactly one part, and the census of a part's lines, read 64 bytes at a time, says
// what walking them one by one says.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "grid/lineparts.h"
#include "grid/scan.h"
#include "grid/stringlist.h"
#include "oracle.h"

namespace {

using namespace std::string_literals;

std::string Shown(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes.substr(0, 100)) {
    const auto b = static_cast<unsigned char>(ch);
    out += b >= 32 && b < 127 ? std::string(1, ch)
                              : "\\x" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
  }
  return out;
}

// Texts whose breaks fall where the scans change gear: at part edges (every cut is tried), and
// on both sides of the 64-byte blocks of the census, a CR LF split between two blocks among them.
std::vector<std::string> EdgeTexts() {
  std::vector<std::string> texts = {
      "",          "a",          "\r",         "\n",          "\r\n",      "\n\r",
      "\r\r\r",    "\n\n\n",     "a\rb\rc",    "a\rb\rc\r",   "a\r\nb",    "a\r\r\nb",
      "ab\r\n",    "a\nb",       "a,b,\n,\n",  "\r\n\n\r\r",  " \t\n  \n",  "a\n \n\tb\n\n",
      "\0"s,       "a\0,b\n\0\n"s, "\n\0\r\0"s, ",,,\r\n,",   "\"a\r\nb\"\n"};
  for (std::size_t at = 60; at <= 68; ++at) {
    for (const char* brk : {"\r\n", "\r", "\n", "\n\r", "\r\r\n"}) {
      texts.push_back(std::string(at, 'x') + brk + "y,z" + brk);
      texts.push_back(std::string(at / 2, ',') + std::string(at - at / 2, ' ') + brk + " " + brk);
    }
  }
  texts.push_back(std::string(200, ',') + "\n" + std::string(130, ' ') + "\r\n" + std::string(300, 'q'));
  return texts;
}

std::vector<std::string> RandomTexts() {
  static constexpr char kBytes[] = {'a', ',', ',', ' ', '\t', '\r', '\n', '\r', '\n', '\0', '\xff', '"'};
  std::mt19937 rng(2024);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 400)(rng), ' ');
    for (char& b : text) b = kBytes[std::uniform_int_distribution<std::size_t>(0, sizeof kBytes - 1)(rng)];
    texts.push_back(std::move(text));
  }
  return texts;
}

// The text cut into parts of `partBytes`: each part's lines, walked, and the census of its run.
void ExpectPartsAgree(const std::string& text, std::size_t partBytes) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < std::max<std::size_t>(text.size(), 1); from += partBytes) {
    const std::size_t to = std::min(text.size(), from + partBytes);
    std::vector<std::string_view> mine;
    grid::ForEachLineStartingIn(begin, end, begin + from, begin + to,
                                [&](std::string_view line) { mine.push_back(line); });
    const grid::LineRun run = grid::LinesStartingIn(begin, end, begin + from, begin + to);
    const std::string where = Shown(text) + " part at " + std::to_string(from) + " of " + std::to_string(partBytes);
    ASSERT_EQ(run.begin, mine.empty() ? begin + to : mine.front().data()) << where;
    if (!mine.empty()) {
      ASSERT_GE(run.end, mine.back().data() + mine.back().size()) << where;
      // The run ends where the next line starts, or at the end: nothing but a break between.
      const std::string_view gap(mine.back().data() + mine.back().size(),
                                 static_cast<std::size_t>(run.end - (mine.back().data() + mine.back().size())));
      EXPECT_TRUE(gap.empty() || gap == "\r" || gap == "\n" || gap == "\r\n") << where;
    }
    std::size_t mostCommas = 0;
    std::size_t blank = 0;
    for (const std::string_view line : mine) {
      mostCommas = std::max<std::size_t>(mostCommas, std::count(line.begin(), line.end(), ','));
      blank += grid::IsBlank(line) ? 1 : 0;
      lines.emplace_back(line);
    }
    const std::string_view runBytes(run.begin, static_cast<std::size_t>(run.end - run.begin));
    const bool nul = runBytes.find('\0') != std::string_view::npos;
    const grid::FieldsCensus fields = grid::TakeFieldsCensus(run.begin, run.end, ',');
    EXPECT_EQ(fields.lines, mine.size()) << where;
    EXPECT_EQ(fields.mostBytes, mostCommas) << where;
    EXPECT_EQ(fields.nul, nul) << where;
    const grid::BlanksCensus blanks = grid::TakeBlanksCensus(run.begin, run.end);
    EXPECT_EQ(blanks.lines, mine.size()) << where;
    EXPECT_EQ(blanks.blank, blank) << where;
    EXPECT_EQ(blanks.nul, nul) << where;
  }
  EXPECT_EQ(lines, oracle::LineTexts(text)) << Shown(text) << " parts of " << partBytes;
}

TEST(LineParts, EveryCutGivesEachLineToOnePartAndTheCensusAgrees) {
  for (const std::string& text : EdgeTexts()) {
    for (std::size_t partBytes = 1; partBytes <= text.size() + 1; ++partBytes) ExpectPartsAgree(text, partBytes);
  }
}

TEST(LineParts, RandomTextsOnAFewCuts) {
  for (const std::string& text : RandomTexts()) {
    for (const std::size_t partBytes : {1u, 2u, 3u, 7u, 63u, 64u, 65u, 1000u}) ExpectPartsAgree(text, partBytes);
  }
}

// The census counts another separator than the comma, a blank one included, whose padding of
// the last block must not be counted.
TEST(LineParts, CensusOfOtherSeparators) {
  const std::string text = "a;b;c\n  ;\r\n x y z ";
  EXPECT_EQ(grid::TakeFieldsCensus(text.data(), text.data() + text.size(), ';').mostBytes, 2u);
  EXPECT_EQ(grid::TakeFieldsCensus(text.data(), text.data() + text.size(), ' ').mostBytes, 4u);
  EXPECT_EQ(grid::TakeFieldsCensus(text.data(), text.data() + text.size(), ' ').lines, 3u);
}

}  // namespace
