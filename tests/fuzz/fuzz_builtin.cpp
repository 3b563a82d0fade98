// The built-in load from bytes, through the same line reader the file load uses, onto a grid
// that already holds text: compared with the reference rules, then loaded again and after an
// own load.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grid/bytebuffer.h"
#include "grid/cellgrid.h"
#include "grid/stringlist.h"
#include "ownload/ownload.h"
#include "reference.h"

namespace {

void BuiltinLoad(grid::CellGrid& g, std::string_view bytes, bool assign,
                 grid::WorkerPool& workers) {
  grid::TStringList lines;  // gone before the cells are read: they must not depend on it
  if (assign) {
    lines.Assign(grid::ByteBuffer::Copy(bytes), workers);
  } else {
    lines.SetText(bytes, workers);
  }
  g.LoadFromCSVLines(std::move(lines), ',', true, workers);
}

void CheckBuiltinShape(const grid::CellGrid& g, std::string_view bytes, int colsBefore,
                       int rowsBefore) {
  std::vector<std::string> kept;
  for (const fuzzref::Line& l : fuzzref::SplitLines(bytes)) {
    if (!fuzzref::Blank(l.text)) kept.push_back(l.text);
  }
  FUZZ_CHECK(!g.Updating());
  if (kept.empty()) {
    FUZZ_CHECK(g.ColCount() == colsBefore && g.RowCount() == rowsBefore);
    return;
  }
  // Every row as wide as the first line's fields; one row per non-blank line.
  FUZZ_CHECK(g.ColCount() == static_cast<int>(fuzzref::DelimitedFields(kept[0], ',').size()));
  FUZZ_CHECK(g.ColCount() >= 1);
  FUZZ_CHECK(g.RowCount() == static_cast<int>(kept.size()));
}

}  // namespace

namespace {

void CheckInput(const std::uint8_t* data, std::size_t size, grid::WorkerPool& workers) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const bool assign : {false, true}) {
    if (assign && size > fuzzref::kLargeInput) break;  // one way of handing over is enough there
    grid::CellGrid g(8, 10);
    fuzzref::Model m(8, 10);
    fuzzref::Prepare(g, m);

    BuiltinLoad(g, bytes, assign, workers);
    m.BuiltinLoad(bytes, ',');
    fuzzref::ExpectSame(g, m);
    CheckBuiltinShape(g, bytes, 8, 10);

    // Loading the same bytes again gives the same grid.
    const int cols = g.ColCount(), rows = g.RowCount();
    BuiltinLoad(g, bytes, assign, workers);
    m.BuiltinLoad(bytes, ',');
    fuzzref::ExpectSame(g, m);
    CheckBuiltinShape(g, bytes, cols, rows);

    // After an own load, nothing of it remains once the built-in load has lines to place.
    {
      grid::TStringList lines;
      lines.SetText(bytes, workers);
      prx472::LoadLinesToStringGrid(g, lines, workers);
    }
    m.OwnLoad(bytes);
    fuzzref::ExpectSame(g, m);
    const int ownCols = g.ColCount(), ownRows = g.RowCount();
    BuiltinLoad(g, bytes, assign, workers);
    m.BuiltinLoad(bytes, ',');
    fuzzref::ExpectSame(g, m);
    CheckBuiltinShape(g, bytes, ownCols, ownRows);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzref::InBothModes(size, [&](grid::WorkerPool& workers) { CheckInput(data, size, workers); });
  return 0;
}
