#include "ownload/ownload.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "grid/errors.h"
#include "grid/scan.h"

namespace prx472 {

void LoadFileToStringGrid(grid::CellGrid& sgData, const std::string& sFilename) {
  grid::TStringList stringsTmp;
  stringsTmp.LoadFromFile(sFilename);
  LoadLinesToStringGrid(sgData, stringsTmp);
}

void LoadLinesToStringGrid(grid::CellGrid& sgData, const grid::TStringList& stringsTmp) {
  const std::size_t lineCount = stringsTmp.Count();
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw grid::EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  // Every comma separates, so a line has one field more than it has commas.
  std::size_t mostFields = 0;
  for (std::size_t i = 0; i < lineCount; ++i) {
    const std::string_view line = stringsTmp[i];
    mostFields = std::max(mostFields, grid::CountByte(line.data(), line.data() + line.size(), ',') + 1);
  }
  if (mostFields > static_cast<std::size_t>(INT_MAX)) {
    throw grid::EGridException("Too many fields for the grid: " + std::to_string(mostFields));
  }
  const int colCount = std::max(kOwnLoadColumns, static_cast<int>(mostFields));

  // The whole load is one change of the grid: a view relays out once, and a load that fails
  // (out of memory) leaves the grid as it was.
  sgData.BeginUpdate();
  struct Leave {
    grid::CellGrid& grid;
    ~Leave() { grid.EndUpdate(); }
  } leave{sgData};
  auto batch = sgData.BeginBatch({{grid::CellGrid::Count::Rows, static_cast<int>(lineCount)},
                                  {grid::CellGrid::Count::Cols, colCount}},
                                 true, stringsTmp.Buffer(), stringsTmp.HasNoNul());
  if (stringsTmp.HasNoNul()) {
    for (std::uint64_t cardCounter = 0; cardCounter < lineCount; ++cardCounter) {
      StringToSGRow(batch, stringsTmp[cardCounter], static_cast<int>(cardCounter), true);
    }
  } else {
    // A cell ends at a NUL; blanks that stood before it would end the cell untrimmed.
    struct CutAtNul {
      grid::CellGrid::Batch& batch;
      void SetCells(int col, int row, std::string_view text) {
        batch.SetCells(col, row, grid::Trim(text.substr(0, text.find('\0'))));
      }
    } cutting{batch};
    for (std::uint64_t cardCounter = 0; cardCounter < lineCount; ++cardCounter) {
      StringToSGRow(cutting, stringsTmp[cardCounter], static_cast<int>(cardCounter), true);
    }
  }
  sgData.Commit(std::move(batch));
}

}  // namespace prx472
