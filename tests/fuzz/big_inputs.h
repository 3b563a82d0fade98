// Inputs too large to keep in the repository as files: made here, run by the corpus replay
// and written out by write_big_inputs for the libFuzzer runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fuzzbig {

inline std::vector<std::pair<std::string, std::string>> BigInputs() {
  constexpr std::size_t kMegabyte = 1 << 20;
  std::vector<std::pair<std::string, std::string>> inputs;
  inputs.emplace_back("one-megabyte-field", std::string(kMegabyte, 'x'));
  std::string fields;
  while (fields.size() < kMegabyte) fields += "ab,";
  inputs.emplace_back("one-megabyte-line-of-fields", fields + "\r\nlast,line");
  std::string quoted = "\"";
  while (quoted.size() < kMegabyte) quoted += "\"\",,  ";
  inputs.emplace_back("one-megabyte-unclosed-quote", quoted);
  std::string lines;
  while (lines.size() < kMegabyte / 4) lines += "a\r\n\n\r";
  inputs.emplace_back("quarter-megabyte-of-breaks", lines);
  return inputs;
}

}  // namespace fuzzbig
