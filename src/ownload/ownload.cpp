#include "ownload/ownload.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "grid/errors.h"
#include "grid/scan.h"

namespace prx472 {

void LoadFileToStringGrid(grid::CellGrid& sgData, const std::string& sFilename,
                          grid::WorkerPool& workers) {
  grid::TStringList stringsTmp;
  stringsTmp.LoadFromFile(sFilename, workers);
  LoadLinesToStringGrid(sgData, stringsTmp, workers);
}

void LoadLinesToStringGrid(grid::CellGrid& sgData, const grid::TStringList& stringsTmp,
                           grid::WorkerPool& workers) {
  const std::size_t lineCount = stringsTmp.Count();
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw grid::EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  // Every comma separates, so a line has one field more than it has commas.
  const grid::ParallelPlan plan = workers.PlanForBytes(stringsTmp.Buffer()->size());
  std::vector<std::size_t> partMost(plan.parts);
  workers.Run(plan, [&](std::size_t part) {
    std::size_t most = 0;
    const std::size_t end = grid::PartBegin(lineCount, plan.parts, part + 1);
    for (std::size_t i = grid::PartBegin(lineCount, plan.parts, part); i < end; ++i) {
      const std::string_view line = stringsTmp[i];
      most = std::max(most, grid::CountByte(line.data(), line.data() + line.size(), ',') + 1);
    }
    partMost[part] = most;
  });
  const std::size_t mostFields =
      lineCount == 0 ? 0 : *std::max_element(partMost.begin(), partMost.end());
  if (mostFields > static_cast<std::size_t>(INT_MAX)) {
    throw grid::EGridException("Too many fields for the grid: " + std::to_string(mostFields));
  }
  const int colCount = std::max(kOwnLoadColumns, static_cast<int>(mostFields));

  // The whole load is one change of the grid: a view relays out once, and a load that fails
  // (out of memory) leaves the grid as it was.
  const grid::UpdateScope update(sgData);
  auto batch = sgData.BeginBatch({{grid::Count::Rows, static_cast<int>(lineCount)},
                                  {grid::Count::Cols, colCount}},
                                 {.keepText = true,
                                  .source = stringsTmp.Buffer(),
                                  .sourceHasNoNul = stringsTmp.HasNoNul(),
                                  .deferRows = true});
  // Every line goes to its own row, so ranges of lines can be placed on several threads.
  using Writer = grid::CellGrid::Batch::RowWriter;
  batch.FillRows(workers, plan, lineCount, [&](Writer& writer, std::size_t cardCounter) {
    StringToSGRow(writer, stringsTmp[cardCounter], static_cast<int>(cardCounter), true);
  });
  sgData.Commit(std::move(batch));
}

}  // namespace prx472
