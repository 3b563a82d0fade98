// The lines walked where they lie: every way of cutting a text into parts of bytes gives each
// line to exactly one part, and counting the parts' lines, each part reading its own bytes 64
// at a time, says what walking the lines one by one says.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/lineparts.h"
#include "text/stringlist.h"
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
// on both sides of the 64-byte blocks the parts are read in, a CR LF split between two blocks
// among them; lines longer than a part, so that some parts hold no line start.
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

struct MostCommas {
  std::size_t most = 0;
  void Add(std::size_t commas) { most = std::max(most, commas); }
};
struct Blanks {
  std::size_t blank = 0;
  void Add(std::size_t filled) { blank += filled == 0 ? 1 : 0; }
};

// The text cut into `parts` parts: each part's lines walked one by one, against what the
// parallel count says of them and what its cursor hands out.
void ExpectPartsAgree(const std::string& text, std::size_t parts, grid::WorkerPool& workers) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const grid::ParallelPlan plan{3, parts};
  grid::LineCount<MostCommas> commas = grid::CountLines<false, MostCommas>(workers, plan, begin, end, ',');
  grid::LineCount<Blanks> blanks = grid::CountLines<true, Blanks>(workers, plan, begin, end, ' ');
  const std::string where = Shown(text) + " in " + std::to_string(parts) + " parts";
  EXPECT_EQ(commas.nul, text.find('\0') != std::string::npos) << where;
  EXPECT_EQ(blanks.nul, commas.nul) << where;
  std::vector<std::string> lines;
  for (std::size_t part = 0; part < parts; ++part) {
    std::vector<std::string_view> mine;
    grid::ForEachLineStartingIn(begin, end, begin + grid::PartBegin(text.size(), parts, part),
                                begin + grid::PartBegin(text.size(), parts, part + 1),
                                [&](std::string_view line) { mine.push_back(line); });
    std::size_t mostCommas = 0;
    std::size_t blank = 0;
    for (const std::string_view line : mine) {
      mostCommas = std::max<std::size_t>(mostCommas, std::count(line.begin(), line.end(), ','));
      blank += grid::IsBlank(line) ? 1 : 0;
      lines.emplace_back(line);
    }
    const std::string at = where + ", part " + std::to_string(part);
    ASSERT_EQ(commas.lines[part], mine.size()) << at;
    ASSERT_EQ(blanks.lines[part], mine.size()) << at;
    EXPECT_EQ(commas.tallies[part].most, mostCommas) << at;
    EXPECT_EQ(blanks.tallies[part].blank, blank) << at;
    for (const std::string_view line : mine) {
      const std::string_view handedOut = commas.cursors[part].cursor.Next();
      EXPECT_EQ(handedOut.data(), line.data()) << at;
      EXPECT_EQ(handedOut, line) << at;
    }
  }
  EXPECT_EQ(lines, oracle::LineTexts(text)) << where;
}

TEST(LineParts, EveryCutGivesEachLineToOnePartAndTheCountsAgree) {
  grid::WorkerPool workers;
  for (const std::string& text : EdgeTexts()) {
    for (std::size_t parts = 1; parts <= std::max<std::size_t>(text.size(), 1); ++parts) {
      ExpectPartsAgree(text, parts, workers);
    }
  }
}

TEST(LineParts, RandomTextsOnAFewCuts) {
  grid::WorkerPool workers;
  for (const std::string& text : RandomTexts()) {
    for (const std::size_t partBytes : {1u, 2u, 3u, 7u, 63u, 64u, 65u, 1000u}) {
      ExpectPartsAgree(text, std::max<std::size_t>(1, (text.size() + partBytes - 1) / partBytes), workers);
    }
  }
}

// Another separator than the comma, a blank one among them, whose filling of the last block
// must not be counted.
TEST(LineParts, CountsOfOtherSeparators) {
  grid::WorkerPool workers;
  const std::string text = "a;b;c\n  ;\r\n x y z ";
  auto most = [&](char separator) {
    return grid::CountLines<false, MostCommas>(workers, {1, 1}, text.data(), text.data() + text.size(),
                                               separator).tallies[0].most;
  };
  EXPECT_EQ(most(';'), 2u);
  EXPECT_EQ(most(' '), 4u);
}

}  // namespace
