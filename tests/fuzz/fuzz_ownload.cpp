// The own load from bytes, through the same line reader the file load uses, onto a grid that
// already holds text: compared with the reference rules, then loaded again and after a
// built-in load.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grid/bytebuffer.h"
#include "grid/cellgrid.h"
#include "grid/stringlist.h"
#include "ownload/ownload.h"
#include "reference.h"

namespace {

void OwnLoad(grid::CellGrid& g, std::string_view bytes, bool assign, grid::WorkerPool& workers) {
  grid::TStringList lines;  // gone before the cells are read: they must not depend on it
  if (assign) {
    lines.Assign(grid::ByteBuffer::Copy(bytes), workers);
  } else {
    lines.SetText(bytes, workers);
  }
  prx472::LoadLinesToStringGrid(g, lines, workers);
}

void CheckOwnShape(const grid::CellGrid& g, std::string_view bytes) {
  const std::vector<fuzzref::Line> lines = fuzzref::SplitLines(bytes);
  std::size_t most = 0;
  for (const fuzzref::Line& l : lines) most = std::max(most, fuzzref::CommaFields(l.text).size());
  FUZZ_CHECK(g.ColCount() == std::max<int>(7, static_cast<int>(most)));
  if (!lines.empty()) FUZZ_CHECK(g.RowCount() == static_cast<int>(lines.size()));
  FUZZ_CHECK(!g.Updating());
  // The cells the load wrote; the others keep whatever earlier text they held.
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const std::vector<std::string> fields = fuzzref::CommaFields(lines[r].text);
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const std::string_view cell = g.Cells(static_cast<int>(c), static_cast<int>(r));
      if (cell.empty()) continue;
      FUZZ_CHECK(!fuzzref::BlankByte(cell.front()));
      // A cell ends where its field has a NUL; what stood before the NUL stays as it was.
      FUZZ_CHECK(!fuzzref::BlankByte(cell.back()) ||
                 fields[c].find('\0') != std::string::npos);
    }
  }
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

    OwnLoad(g, bytes, assign, workers);
    m.OwnLoad(bytes);
    fuzzref::ExpectSame(g, m);
    CheckOwnShape(g, bytes);

    // Loading the same bytes again gives the same grid.
    OwnLoad(g, bytes, assign, workers);
    m.OwnLoad(bytes);
    fuzzref::ExpectSame(g, m);

    // After a built-in load of the same bytes, the own load cuts the grid back to its shape.
    grid::TStringList lines;
    lines.SetText(bytes, workers);
    g.LoadFromCSVLines(std::move(lines), ',', true, workers);
    m.BuiltinLoad(bytes, ',');
    fuzzref::ExpectSame(g, m);
    OwnLoad(g, bytes, assign, workers);
    m.OwnLoad(bytes);
    fuzzref::ExpectSame(g, m);
    CheckOwnShape(g, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzref::InBothModes(size, [&](grid::WorkerPool& workers) { CheckInput(data, size, workers); });
  return 0;
}
