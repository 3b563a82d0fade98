// The line reader and Trim.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "coreops.h"
#include "base/errors.h"
#include "text/stringlist.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

Lines LinesOf(const grid::TStringList& list) {
  Lines lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

// The input is a std::string, not a C string, so that a case can hold a NUL.
struct BreakCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

// Stands before the table because both are set up at run time, in order of definition within the
// file.
const std::string kBom = "\xEF\xBB\xBF";

// A break ends a line rather than separating two, so "a\n" gives one line and "a\n\n" gives "a"
// and "". CR directly followed by LF is one break; LF then CR is two. The NUL case passes its
// length, 5, since the literal would otherwise end after "a".
const BreakCase kBreakCases[] = {
    {"CR", "a\rb", {"a", "b"}},
    {"LF", "a\nb", {"a", "b"}},
    {"CRLF", "a\r\nb", {"a", "b"}},
    {"LFCRIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
    {"CRCRIsTwoBreaks", "a\r\rb", {"a", "", "b"}},
    {"EmptyLineBetweenCRLFs", "a\r\n\r\nb", {"a", "", "b"}},
    {"MixedBreaks", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
    {"FinalLFAddsNoLine", "a\n", {"a"}},
    {"FinalCRAddsNoLine", "a\r", {"a"}},
    {"FinalCRLFAddsNoLine", "a\r\n", {"a"}},
    {"TwoFinalBreaksGiveOneEmptyLine", "a\n\n", {"a", ""}},
    {"TwoFinalCRLFs", "a\r\n\r\n", {"a", ""}},
    {"EmptyFile", "", {}},
    {"OnlyABreak", "\n", {""}},
    {"OnlyCRLF", "\r\n", {""}},
    {"LeadingBreak", "\na", {"", "a"}},
    {"BomKept", kBom + "a,b\nc", {kBom + "a,b", "c"}},
    {"NulKeptInItsLine", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    {"OtherBytesUnchanged", "\t x\xFF\x80\x01 \f\v", {"\t x\xFF\x80\x01 \f\v"}},
};

class LineBreaks : public testing::TestWithParam<BreakCase> {};

TEST_P(LineBreaks, FromText) {
  grid::WorkerPool workers;
  grid::TStringList list;
  list.SetText(GetParam().bytes, workers);
  EXPECT_EQ(LinesOf(list), GetParam().lines);
}

// Runs the same table through the file reader, so both ways in must cut lines alike. TempDir
// writes in binary mode, which keeps CR and LF as given on Windows too.
TEST_P(LineBreaks, FromFile) {
  grid::WorkerPool workers;
  prxtest::TempDir dir;
  const std::string file = dir.Write("TestDataPRX472.txt", GetParam().bytes);
  grid::TStringList list;
  prxtest::LoadFromFile(list, file, workers);
  EXPECT_EQ(LinesOf(list), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(TStringList, LineBreaks, testing::ValuesIn(kBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 30000 lines come to 393890 bytes. Alternating two-byte and one-byte breaks shifts where
// lines fall against the edges of a read buffer.
TEST(TStringList, ReadsAFileLargerThanOneReadBuffer) {
  std::string bytes;
  Lines want;
  for (int i = 0; i < 30000; ++i) {
    want.push_back("line " + std::to_string(i) + ",x");
    bytes += want.back() + (i % 2 == 0 ? "\r\n" : "\n");
  }
  prxtest::TempDir dir;
  grid::WorkerPool workers;
  grid::TStringList list;
  prxtest::LoadFromFile(list, dir.Write("big.txt", bytes), workers);
  EXPECT_EQ(LinesOf(list), want);
}

TEST(TStringList, DeleteBlankLinesKeepsOrderOfTheOthers) {
  grid::WorkerPool workers;
  grid::TStringList list;
  // The s suffix keeps the bytes after the NUL. Of the eight lines, four hold nothing above byte
  // 32 and go: the empty one, space and tab, the NUL, and \x01 with a space.
  list.SetText("\nb\n \t\n\0\na\n\x01\x20\n\"\"\n\xA0"s, workers);
  prxtest::DeleteBlankLines(list, workers);
  EXPECT_EQ(LinesOf(list), (Lines{"b", "a", "\"\"", "\xA0"}));
}

TEST(TStringList, FileThatCannotBeOpenedFailsWithListUnchanged) {
  prxtest::TempDir dir;
  // This file exists so that a load cutting the last case's name at its NUL would open it and fail
  // the test.
  dir.Write("present.txt", "x");
  struct Case {
    const char* name;
    std::string fileName;
  };
  const Case cases[] = {
      {"missing", (dir.path() / "TestDataPRX472.txt").string()},
      {"folder", dir.path().string()},
      {"bare missing name", "NoSuchFilePRX472.txt"},
      {"name with NUL", (dir.path() / "present.txt").string() + std::string("\0x", 2)},
  };
  grid::WorkerPool workers;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    grid::TStringList list;
    list.SetText("kept\nlines", workers);
    try {
      prxtest::LoadFromFile(list, tc.fileName, workers);
      ADD_FAILURE() << "no error";
    } catch (const grid::EFOpenError& e) {
      // what() is a C string, so a name holding a NUL shows only up to it.
      const std::string shown = tc.fileName.substr(0, tc.fileName.find('\0'));
      // The closing quote follows the name's NUL, so it is expected only when the name has none.
      EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + shown +
                                           (shown == tc.fileName ? "\"" : ""));
      EXPECT_EQ(e.ClassName(), "EFOpenError");
    }
    EXPECT_EQ(LinesOf(list), (Lines{"kept", "lines"}));
  }
}

TEST(Trim, RemovesBytesUpTo32AndKeepsAllOthers) {
  struct Case {
    std::string in, want;
  };
  // Bytes from 0x80 up must stay: compared as signed char they would be negative and pass for
  // blanks.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" a ", "a"},
      {"\t\r\na b\n", "a b"},
      {std::string("\0\x01\x1F a\x20\0", 7), "a"},
      {"\xEF\xBB\xBF a", "\xEF\xBB\xBF a"},
      {"\x80x\xFF", "\x80x\xFF"},
      {" \xA0 ", "\xA0"},
      {"!~\x7F", "!~\x7F"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.in));
    EXPECT_EQ(grid::Trim(tc.in), tc.want);
  }
}

TEST(Trim, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string edge(1, static_cast<char>(b));
    // Byte 32 leaves "x", while byte 33 leaves "!x!!" whole. The two trailing copies show that
    // trimming goes on past one byte.
    EXPECT_EQ(grid::Trim(edge + "x" + edge + edge), b <= 32 ? "x" : edge + "x" + edge + edge);
    EXPECT_EQ(grid::IsBlank(edge + edge), b <= 32);
  }
}

}  // namespace
