// The own splitter on one line: the fields it hands back, their number, their order, and the
// row placer's trimmed writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ownload/ownload.h"
#include "reference.h"

namespace {

// Records the row placer's writes instead of keeping a grid.
struct RecordingRow {
  std::vector<std::pair<int, std::string>> writes;
  void SetCells(int col, int row, std::string_view text) {
    FUZZ_CHECK(row == 3);
    writes.emplace_back(col, std::string(text));
  }
};

void CheckLine(std::string_view line) {
  // Empty line: true at once, the caller's field untouched.
  const std::string_view sentinel = "untouched";
  std::string_view rest = line;
  std::string_view field = sentinel;
  if (line.empty()) {
    FUZZ_CHECK(prx472::BoChomp(rest, field));
    FUZZ_CHECK(field.data() == sentinel.data() && field.size() == sentinel.size());
    FUZZ_CHECK(rest.empty());
  } else {
    std::vector<std::string> fields;
    bool last = false;
    while (!last) {
      FUZZ_CHECK(fields.size() <= line.size());  // it must end
      last = prx472::BoChomp(rest, field);
      fields.emplace_back(field);
    }
    FUZZ_CHECK(rest.empty());
    // A further call on the used-up rest changes nothing.
    std::string_view again = field;
    FUZZ_CHECK(prx472::BoChomp(rest, again));
    FUZZ_CHECK(again.data() == field.data() && again.size() == field.size());

    std::size_t commas = 0;
    for (char c : line) commas += c == ',' ? 1 : 0;
    FUZZ_CHECK(fields.size() == commas + 1);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) joined += ',';
      FUZZ_CHECK(fields[i].find(',') == std::string::npos);
      joined += fields[i];
    }
    FUZZ_CHECK(joined == line);
    FUZZ_CHECK(fields == fuzzref::CommaFields(line));
  }

  // The row placer: columns 0, 1, 2, ... in order, one per field, trimmed.
  for (const bool trim : {true, false}) {
    RecordingRow row;
    prx472::StringToSGRow(row, line, 3, trim);
    const std::vector<std::string> expected = fuzzref::CommaFields(line);
    FUZZ_CHECK(row.writes.size() == expected.size());
    for (std::size_t i = 0; i < row.writes.size(); ++i) {
      FUZZ_CHECK(row.writes[i].first == static_cast<int>(i));
      const std::string& text = row.writes[i].second;
      FUZZ_CHECK(text == (trim ? fuzzref::Trimmed(expected[i]) : expected[i]));
      if (trim && !text.empty()) {
        FUZZ_CHECK(!fuzzref::BlankByte(text.front()) && !fuzzref::BlankByte(text.back()));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckLine(bytes);
  // And the input with the end-of-row marker in front, behind and as its last field, so that
  // the marker's text meets every position.
  const std::string marker(prx472::kEndOfRowMarker);
  const std::string line(bytes);
  CheckLine(marker + line);
  CheckLine(line + marker);
  CheckLine(line + "," + marker);
  return 0;
}
