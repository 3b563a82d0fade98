// The delimited-text field rules: the split of any line against the rule as written, and the
// round trip of arbitrary fields through quoting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builtinload/delimited.h"
#include "reference.h"

namespace {

void CheckSplit(std::string_view line, char delim) {
  const std::vector<std::string> expected = fuzzref::DelimitedFields(line, delim);
  FUZZ_CHECK(grid::SplitDelimitedText(line, delim) == expected);
  FUZZ_CHECK(grid::CountDelimitedFields(line, delim) == expected.size());
  FUZZ_CHECK(expected.empty() == fuzzref::Blank(line));

  // The in-place split hands over views into the line; stopping early stops at once.
  std::string copy(line);
  std::size_t seen = 0;
  const std::size_t stopAfter = expected.size() / 2 + 1;
  grid::SplitDelimitedInPlace(copy.data(), copy.size(), delim, [&](std::string_view field) {
    FUZZ_CHECK(seen < stopAfter);
    FUZZ_CHECK(field.empty() || (field.data() >= copy.data() &&
                                 field.data() + field.size() <= copy.data() + copy.size()));
    FUZZ_CHECK(field == expected[seen]);
    return ++seen < stopAfter;
  });
  FUZZ_CHECK(seen == std::min(stopAfter, expected.size()));
}

// Each field quoted, its quotes doubled, joined with commas: the split gives the fields back.
void CheckRoundTrip(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += '"';
    for (char c : fields[i]) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  FUZZ_CHECK(grid::SplitDelimitedText(line, ',') == fields);
  FUZZ_CHECK(grid::CountDelimitedFields(line, ',') == fields.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckSplit(bytes, ',');
  // Delimiters the program never uses (a blank, the quote) must still end soundly.
  if (!bytes.empty()) CheckSplit(bytes.substr(1), bytes[0]);

  // Fields: the input cut at LF, CRs dropped, since a field cannot hold a line break.
  std::vector<std::string> fields(1);
  for (char c : bytes) {
    if (c == '\n') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  CheckRoundTrip(fields);
  if (fields.size() > 1) CheckRoundTrip({fields.begin() + 1, fields.end()});
  return 0;
}
