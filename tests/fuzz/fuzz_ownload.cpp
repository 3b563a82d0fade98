// The own load from bytes, through the same line reader the file load uses, onto a grid that
// already holds text: compared with the reference rules, then loaded again and after a
// built-in load. The model works out each step's grid once per input; every run of the
// program, in each pool mode and each way of handing over the bytes, is compared with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lineloads.h"
#include "grid/cellgrid.h"
#include "text/stringlist.h"
#include "ownload/ownload.h"
#include "reference.h"

namespace {

void OwnLoad(grid::CellGrid& g, std::string_view bytes, grid::WorkerPool& workers) {
  // SetText is Assign of a copy, so this is also the way of handing over a buffer.
  grid::TStringList lines;  // gone before the cells are read: they must not depend on it
  lines.SetText(bytes, workers);
  prxtest::LoadLinesToStringGrid(g, lines, workers);
}

// The own load's shape, told apart from the model: checked on the grids every run must hold.
void CheckOwnShape(std::initializer_list<const fuzzref::Expected*> grids, std::string_view bytes) {
  const std::vector<fuzzref::Line> lines = fuzzref::SplitLines(bytes);
  std::vector<std::vector<std::string>> fields;
  std::size_t most = 0;
  for (const fuzzref::Line& l : lines) {
    fields.push_back(fuzzref::CommaFields(l.text));
    most = std::max(most, fields.back().size());
  }
  for (const fuzzref::Expected* e : grids) {
    FUZZ_CHECK(e->cols == std::max<int>(7, static_cast<int>(most)));
    if (!lines.empty()) FUZZ_CHECK(e->rows == static_cast<int>(lines.size()));
    // The cells the load wrote; the others keep whatever earlier text they held.
    for (std::size_t r = 0; r < lines.size(); ++r) {
      for (std::size_t c = 0; c < fields[r].size(); ++c) {
        const std::string_view cell = e->Cell(static_cast<int>(c), static_cast<int>(r));
        if (cell.empty()) continue;
        FUZZ_CHECK(!fuzzref::BlankByte(cell.front()));
        // A cell ends where its field has a NUL; what stood before the NUL stays as it was.
        FUZZ_CHECK(!fuzzref::BlankByte(cell.back()) ||
                   fields[r][c].find('\0') != std::string::npos);
      }
    }
  }
}

fuzzref::Steps Expect(std::string_view bytes, fuzzref::Sequences runs) {
  fuzzref::Model m(8, 10);
  fuzzref::Prepare(m);
  m.OwnLoad(bytes);
  fuzzref::Steps steps{fuzzref::Expected(m), std::nullopt, std::nullopt};
  if (!fuzzref::RunsAcross(runs)) {
    CheckOwnShape({&steps.first}, bytes);
    return steps;
  }
  m.BuiltinLoad(bytes, ',');
  steps.second.emplace(m);
  m.OwnLoad(bytes);
  steps.firstAgain.emplace(m);
  CheckOwnShape({&steps.first, &*steps.firstAgain}, bytes);
  return steps;
}

// The own load, then a built-in load of the same bytes (after which the own load cuts the grid
// back to its shape).
void CheckInput(std::string_view bytes, const fuzzref::Steps& want, fuzzref::Sequences runs,
                grid::WorkerPool& workers) {
  fuzzref::RunSequences(
      runs, want, [&](grid::CellGrid& g) { OwnLoad(g, bytes, workers); },
      [&](grid::CellGrid& g) {
        grid::TStringList lines;
        lines.SetText(bytes, workers);
        prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, workers);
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
