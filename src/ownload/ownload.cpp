#include "ownload/ownload.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "grid/errors.h"
#include "grid/fileaccess.h"
#include "grid/lineparts.h"
#include "grid/stages.h"

namespace prx472 {
namespace {

// The most fields on one line: a line has one field more than it has commas, since every
// comma separates.
struct MostCommas {
  std::size_t most = 0;
  void Add(std::size_t commas) noexcept { most = std::max(most, commas); }
};

// The whole load from the text's bytes. The counts come from one pass over the parts of the
// text; then each part places its lines straight into its own rows, so that the cells and the
// text are all the memory the load needs. The two passes are told as `stages`.
void LoadText(grid::CellGrid& sgData, const std::shared_ptr<grid::ByteBuffer>& text,
              grid::WorkerPool& workers, const grid::TextLoadStages& stages,
              std::size_t textSize = SIZE_MAX) {
  textSize = std::min(textSize, text->size());
  const char* const begin = text->data();
  const char* const end = begin + textSize;
  const grid::ParallelPlan plan = workers.PlanForBytes(textSize);
  grid::BeginStage(workers.Control(), stages.count, textSize);
  grid::LineCount<MostCommas> lines =
      grid::CountLines<false, MostCommas>(workers, plan, begin, end, ',');
  std::vector<std::size_t> firstRow(plan.parts + 1, 0);
  std::size_t mostFields = 0;
  for (std::size_t part = 0; part < plan.parts; ++part) {
    firstRow[part + 1] = firstRow[part] + lines.lines[part];
    if (lines.lines[part] > 0) mostFields = std::max(mostFields, lines.tallies[part].most + 1);
  }
  const std::size_t lineCount = firstRow.back();
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw grid::EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  if (mostFields > static_cast<std::size_t>(INT_MAX)) {
    throw grid::EGridException("Too many fields for the grid: " + std::to_string(mostFields));
  }
  const int colCount = std::max(kOwnLoadColumns, static_cast<int>(mostFields));

  // The whole load is one change of the grid: a view relays out once, and a load that fails
  // (out of memory) leaves the grid as it was.
  const grid::UpdateScope update(sgData);
  grid::BeginStage(workers.Control(), stages.place, lineCount);
  auto batch = sgData.BeginBatch({{grid::Count::Rows, static_cast<int>(lineCount)},
                                  {grid::Count::Cols, colCount}},
                                 {.keepText = true,
                                  .source = text,
                                  .sourceHasNoNul = !lines.nul,
                                  .deferRows = true});
  // Every line goes to its own row, and each part of the text to its own rows, so the parts
  // can be placed on several threads.
  using Writer = grid::CellGrid::Batch::RowWriter;
  batch.FillRows(workers, plan, firstRow,
                 [&](Writer& writer, std::size_t part, std::size_t cardCounter) {
                   StringToSGRow(writer, lines.cursors[part].cursor.Next(),
                                 static_cast<int>(cardCounter), true);
                 });
  sgData.Commit(std::move(batch));
}

}  // namespace

void LoadFileToStringGrid(grid::CellGrid& sgData, const std::string& sFilename,
                          grid::WorkerPool& workers, const grid::FileSeams& seams) {
  grid::BeginStage(workers.Control(), grid::kFileLoadStages.read, grid::kUnitsToCome);
  std::optional<grid::ByteBuffer> bytes = grid::ReadWholeFile(sFilename, workers, seams);
  if (!bytes) throw grid::EFOpenError::ForFile(sFilename);
  LoadText(sgData, std::make_shared<grid::ByteBuffer>(std::move(*bytes)), workers,
           grid::kFileLoadStages.text);
}

void LoadBytesToStringGrid(grid::CellGrid& sgData, const std::shared_ptr<grid::ByteBuffer>& bytes,
                           std::size_t textSize, grid::WorkerPool& workers,
                           const grid::TextLoadStages& stages) {
  LoadText(sgData, bytes, workers, stages, textSize);
}

void LoadLinesToStringGrid(grid::CellGrid& sgData, const grid::TStringList& stringsTmp,
                           grid::WorkerPool& workers) {
  LoadText(sgData, stringsTmp.Buffer(), workers, grid::kLinesLoadStages);
}

}  // namespace prx472
