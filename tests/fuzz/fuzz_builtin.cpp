// The built-in load from bytes, through the same line reader the file load uses, onto a grid
// that already holds text: compared with the reference rules, then loaded again and after an
// own load. The model works out each step's grid once per input; every run of the program, in
// each pool mode and each way of handing over the bytes, is compared with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lineloads.h"
#include "grid/cellgrid.h"
#include "text/stringlist.h"
#include "ownload/ownload.h"
#include "reference.h"

namespace {

void BuiltinLoad(grid::CellGrid& g, std::string_view bytes, grid::WorkerPool& workers) {
  // SetText is Assign of a copy, so this is also the way of handing over a buffer.
  grid::TStringList lines;  // gone before the cells are read: they must not depend on it
  lines.SetText(bytes, workers);
  prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, workers);
}

// The built-in load's shape, told apart from the model: checked on the grid every run must
// hold, with the counts of the grid before the load.
void CheckBuiltinShape(const fuzzref::Expected& e, const std::vector<std::string>& kept,
                       int colsBefore, int rowsBefore) {
  if (kept.empty()) {
    FUZZ_CHECK(e.cols == colsBefore && e.rows == rowsBefore);
    return;
  }
  // Every row as wide as the first line's fields; one row per non-blank line.
  FUZZ_CHECK(e.cols == static_cast<int>(fuzzref::DelimitedFields(kept[0], ',').size()));
  FUZZ_CHECK(e.cols >= 1);
  FUZZ_CHECK(e.rows == static_cast<int>(kept.size()));
}

fuzzref::Steps Expect(std::string_view bytes, fuzzref::Sequences runs) {
  fuzzref::Model m(8, 10);
  fuzzref::Prepare(m);
  m.BuiltinLoad(bytes, ',');
  fuzzref::Steps steps{fuzzref::Expected(m), std::nullopt, std::nullopt};

  std::vector<std::string> kept;
  for (const fuzzref::Line& l : fuzzref::SplitLines(bytes)) {
    if (!fuzzref::Blank(l.text)) kept.push_back(l.text);
  }
  CheckBuiltinShape(steps.first, kept, 8, 10);
  if (!fuzzref::RunsAcross(runs)) return steps;

  m.OwnLoad(bytes);
  steps.second.emplace(m);
  m.BuiltinLoad(bytes, ',');
  steps.firstAgain.emplace(m);
  CheckBuiltinShape(*steps.firstAgain, kept, steps.second->cols, steps.second->rows);
  return steps;
}

// The built-in load, then an own load of the same bytes (of which nothing remains once the
// built-in load has lines to place).
void CheckInput(std::string_view bytes, const fuzzref::Steps& want, fuzzref::Sequences runs,
                grid::WorkerPool& workers) {
  fuzzref::RunSequences(
      runs, want, [&](grid::CellGrid& g) { BuiltinLoad(g, bytes, workers); },
      [&](grid::CellGrid& g) {
        grid::TStringList lines;
        lines.SetText(bytes, workers);
        prxtest::LoadLinesToStringGrid(g, lines, workers);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Up to eight loads an input in a replay; while fuzzing, one pool mode and one sequence an
  // input, picked by its last byte: two or three loads. A second thread for one input in 32:
  // each of its loads waits for it several times.
  const unsigned char pick = size == 0 ? 0 : data[size - 1];
  const fuzzref::Sequences runs = fuzzref::PickSequences(size, pick);
  const fuzzref::Steps want = Expect(bytes, runs);
  fuzzref::InOneMode(
      size, pick, [&](grid::WorkerPool& workers) { CheckInput(bytes, want, runs, workers); }, 32);
  return 0;
}
