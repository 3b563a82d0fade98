// The own field splitter: one line, comma by comma.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ownload/ownload.h"

namespace {

using prx472::BoChomp;
using prx472::kEndOfRowMarker;
using Fields = std::vector<std::string>;

struct Chomped {
  Fields fields;
  int lastCall = 0;  // the call that said "last field", counted from 1
};

// Calls the splitter the way the row placer does, until it reports the last field.
Chomped ChompAll(const std::string& line) {
  // Both views live outside the loop because they carry the splitter's progress from call to call.
  // sOneField starts empty, and that is what an empty line yields as its one field, since an empty
  // source leaves the destination untouched.
  std::string_view sSource = line;
  std::string_view sOneField;
  Chomped out;
  // The bound turns a splitter that never finishes into a failed test instead of a hang. In that
  // case lastCall stays 0, which matches no case, as the shortest expected list has one field.
  for (int call = 1; call <= 10000; ++call) {
    const bool last = BoChomp(sSource, sOneField);
    // The field is copied and stored before the result is looked at, because the last call
    // delivers a field too.
    out.fields.emplace_back(sOneField);
    if (last) {
      out.lastCall = call;
      return out;
    }
  }
  ADD_FAILURE() << "the splitter never reported the last field";
  return out;
}

// This is a std::string so that the cases can join text to it with +. It must stand above
// kChompCases, whose initialiser reads it.
const std::string kMarker(kEndOfRowMarker);

struct ChompCase {
  const char* name;
  std::string line;
  Fields fields;
};

void PrintTo(const ChompCase& c, std::ostream* os) { *os << c.name; }

const ChompCase kChompCases[] = {
    {"TwoFields", "a,b", {"a", "b"}},
    {"TrailingComma", "a,b,", {"a", "b", ""}},
    {"EmptyMiddle", "a,,b", {"a", "", "b"}},
    {"OnlyComma", ",", {"", ""}},
    {"OneField", "a", {"a"}},
    {"EmptyLine", "", {""}},
    {"BlanksKept", " a , b ", {" a ", " b "}},
    {"TwoTrailingCommas", "a,,", {"a", "", ""}},
    {"LeadingComma", ",a", {"", "a"}},
    {"QuotesGiveNoProtection", "\"x,y\",z", {"\"x", "y\"", "z"}},
    {"SemicolonIsOrdinary", "a;b", {"a;b"}},
    {"TabIsOrdinary", "a\tb,c", {"a\tb", "c"}},
    {"BytesUnchanged", "\xEF\xBB\xBF" "a,\xFF", {"\xEF\xBB\xBF" "a", "\xFF"}},
    // Text that reads like the end-of-row marker is ordinary data from the file.
    {"MarkerAsWholeLine", kMarker, {kMarker}},
    {"MarkerAsLastField", "a," + kMarker, {"a", kMarker}},
    {"MarkerAsFirstField", kMarker + ",b", {kMarker, "b"}},
    {"MarkerWithTextAfterIt", kMarker + "x", {kMarker + "x"}},
    {"MarkerInOtherCase", "a,QVMROGUETOINDICATENULLFIELDATENDOFRAW",
     {"a", "QVMROGUETOINDICATENULLFIELDATENDOFRAW"}},
    {"MarkerThenTrailingComma", "a," + kMarker + ",", {"a", kMarker, ""}},
};

class BoChompLines : public testing::TestWithParam<ChompCase> {};

TEST_P(BoChompLines, DeliversFieldsInOrderAndLastOneOnTheFinalCall) {
  const Chomped got = ChompAll(GetParam().line);
  EXPECT_EQ(got.fields, GetParam().fields);
  // One call gives one field, so "a,," must end on call 3 with its second empty field. Reporting
  // the end a call early would lose that field.
  EXPECT_EQ(got.lastCall, static_cast<int>(GetParam().fields.size()));
}

INSTANTIATE_TEST_SUITE_P(BoChomp, BoChompLines, testing::ValuesIn(kChompCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoChomp, EmptySourceLeavesDestinationAsItWas) {
  std::string_view sSource;
  std::string_view sDest = "previous";
  EXPECT_TRUE(BoChomp(sSource, sDest));
  EXPECT_EQ(sDest, "previous");
  EXPECT_TRUE(sSource.empty());
}

// These lines all end in a field without visible text, where the marker could leak out. The search
// is for a substring, so a marker joined to other text is caught as well.
TEST(BoChomp, MarkerNeverReachesAField) {
  for (const std::string line : {"a,", ",", ",,", "a,b,", " , "}) {
    SCOPED_TRACE(line);
    for (const std::string& field : ChompAll(line).fields) {
      EXPECT_EQ(field.find(kMarker), std::string::npos);
    }
  }
}

TEST(BoChomp, HasNoLimitOnTheNumberOfFields) {
  std::string line = "0";
  Fields want{"0"};
  for (int i = 1; i < 1000; ++i) {
    line += "," + std::to_string(i);
    want.push_back(std::to_string(i));
  }
  EXPECT_EQ(ChompAll(line).fields, want);
}

}  // namespace
