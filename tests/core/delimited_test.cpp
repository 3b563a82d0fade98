// The field rules of the built-in CSV load.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "builtinload/delimited.h"

namespace {

using namespace std::string_literals;
using Fields = std::vector<std::string>;

// Runs one table of lines and their expected fields through three checks: the full split, the
// field count, and the in-place split halted by its callback. A case added to the table is
// therefore tested all three ways. The cases show commas and blanks both ending an unquoted field,
// and quotes shielding their content only where they open a field.
struct FieldCase {
  const char* name;
  // Lines holding a NUL need the s suffix: built from a plain literal, the string would end at the
  // first NUL and "a\0b,c" would test only "a".
  std::string line;
  Fields fields;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

const FieldCase kFieldCases[] = {
    {"TwoFields", "a,b", {"a", "b"}},
    {"BlanksAroundVanish", " a , b ", {"a", "b"}},
    {"BlankSeparates", "a b,c", {"a", "b", "c"}},
    {"EmptyMiddle", "a,,b", {"a", "", "b"}},
    {"BlankOnlyMiddle", "a, ,b", {"a", "", "b"}},
    {"TrailingDelimiter", "a,b,", {"a", "b", ""}},
    {"LeadingDelimiter", ",a", {"", "a"}},
    {"OnlyDelimiter", ",", {"", ""}},
    {"QuotedDelimiter", "\"a,b\",c", {"a,b", "c"}},
    {"QuotedBlanksStay", "\" a \",b", {" a ", "b"}},
    {"DoubledQuotes", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
    {"UnclosedQuoteRunsToEnd", "\"abc,def", {"abc,def"}},
    {"TextAfterClosingQuoteIsNewField", "\"ab\"cd", {"ab", "cd"}},
    {"QuoteInsideUnquotedIsOrdinary", "ab\"cd", {"ab\"cd"}},
    {"TwoQuotesAreOneEmptyField", "\"\"", {""}},
    // Beyond the examples above.
    {"NulIsBlank", "a\0b,c"s, {"a", "b", "c"}},
    {"NulAroundField", "\0a\0,\0"s, {"a", ""}},
    {"NulInsideQuotesStays", "\"a\0b\",c"s, {"a\0b"s, "c"}},
    {"LoneQuote", "\"", {""}},
    {"UnclosedQuoteAfterDelimiter", "a,\"", {"a", ""}},
    {"UnclosedQuoteKeepsTrailingBlanks", "\"ab  ", {"ab  "}},
    {"DoubledQuoteAtEnd", "\"a\"\"\"", {"a\""}},
    {"OnlyDoubledQuote", "\"\"\"\"", {"\""}},
    {"DoubledQuoteThenLineEnd", "\"a\"\"", {"a\""}},
    {"BlankThenTextAfterClosingQuote", "\"ab\" cd", {"ab", "cd"}},
    {"QuotedThenDelimiter", "\"ab\" , cd", {"ab", "cd"}},
    {"TwoTrailingDelimiters", "a,b,,", {"a", "b", "", ""}},
    {"BlanksBetweenDelimiters", "a , , b", {"a", "", "b"}},
    {"LeadingBlankThenDelimiter", " ,a", {"", "a"}},
    {"QuoteNotAtFieldStart", "a,b\"c\",d", {"a", "b\"c\"", "d"}},
    {"QuoteAfterBlanksStartsQuote", "a,  \"b,c\"", {"a", "b,c"}},
    {"SemicolonIsOrdinary", "a;b", {"a;b"}},
    {"HighBytesUnchanged", "\xC3\xA9,\xFF\xA0", {"\xC3\xA9", "\xFF\xA0"}},
    {"BomBeforeQuoteIsNoQuote", "\xEF\xBB\xBF\"Name\",Age", {"\xEF\xBB\xBF\"Name\"", "Age"}},
    {"EmptyLine", "", {}},
    {"BlankLine", " \t ", {}},
};

class FieldRules : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldRules, Split) {
  EXPECT_EQ(grid::SplitDelimitedText(GetParam().line, ','), GetParam().fields);
}

// The column count comes from the counting scan; it must agree with the split that places.
TEST_P(FieldRules, CountAgreesWithSplit) {
  EXPECT_EQ(grid::CountDelimitedFields(GetParam().line, ','), GetParam().fields.size());
}

TEST_P(FieldRules, InPlaceSplitCanStopEarly) {
  // The parameter is const, so the split gets a copy whose buffer it may write to.
  std::string line = GetParam().line;
  Fields got;
  grid::SplitDelimitedInPlace(line.data(), line.size(), ',', [&](std::string_view field) {
    got.emplace_back(field);
    // False after the second field asks the split to stop; going on would make got longer than
    // want.
    return got.size() < 2;
  });
  Fields want = GetParam().fields;
  // Only longer lists are cut, because resize would pad a shorter one: {""} would become {"", ""}.
  if (want.size() > 2) want.resize(2);
  EXPECT_EQ(got, want);
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique,
// which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Delimited, FieldRules, testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
