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
#include "grid/scan.h"

namespace prx472 {
namespace {

// What the first pass learns of one part of the text's bytes.
struct PartCensus {
  const char* firstLine = nullptr;  // the first line start in the part, or the part's end
  std::size_t lines = 0;            // the lines that start in the part
  std::size_t mostFields = 0;       // of those lines
  bool nul = false;                 // a NUL among the bytes of those lines
};

// The whole load from the text's bytes. The counts come from one pass over the parts of the
// text; then each part places its lines straight into its own rows, so that the cells and the
// text are all the memory the load needs.
void LoadText(grid::CellGrid& sgData, const std::shared_ptr<grid::ByteBuffer>& text,
              grid::WorkerPool& workers) {
  const char* const begin = text->data();
  const std::size_t size = text->size();
  const char* const end = begin + size;
  const grid::ParallelPlan plan = workers.PlanForBytes(size);
  std::vector<PartCensus> census(plan.parts);
  workers.Run(plan, [&](std::size_t part) {
    const char* const from = begin + grid::PartBegin(size, plan.parts, part);
    const char* const to = begin + grid::PartBegin(size, plan.parts, part + 1);
    const grid::LineRun run = grid::LinesStartingIn(begin, end, from, to);
    // Every comma separates, so a line has one field more than it has commas.
    const grid::FieldsCensus lines = grid::TakeFieldsCensus(run.begin, run.end, ',');
    census[part] = {run.begin, lines.lines, lines.lines == 0 ? 0 : lines.mostBytes + 1, lines.nul};
  });
  std::vector<std::size_t> firstRow(plan.parts + 1, 0);
  std::size_t mostFields = 0;
  bool noNul = true;
  for (std::size_t part = 0; part < plan.parts; ++part) {
    firstRow[part + 1] = firstRow[part] + census[part].lines;
    mostFields = std::max(mostFields, census[part].mostFields);
    noNul = noNul && !census[part].nul;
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
  auto batch = sgData.BeginBatch({{grid::Count::Rows, static_cast<int>(lineCount)},
                                  {grid::Count::Cols, colCount}},
                                 {.keepText = true,
                                  .source = text,
                                  .sourceHasNoNul = noNul,
                                  .deferRows = true});
  // Every line goes to its own row, and each part of the text to its own rows, so the parts
  // can be placed on several threads.
  std::vector<grid::PartLines> lines(plan.parts);
  for (std::size_t part = 0; part < plan.parts; ++part) lines[part] = {{census[part].firstLine, end}};
  using Writer = grid::CellGrid::Batch::RowWriter;
  batch.FillRows(workers, plan, firstRow,
                 [&](Writer& writer, std::size_t part, std::size_t cardCounter) {
                   StringToSGRow(writer, lines[part].cursor.Next(), static_cast<int>(cardCounter),
                                 true);
                 });
  sgData.Commit(std::move(batch));
}

}  // namespace

void LoadFileToStringGrid(grid::CellGrid& sgData, const std::string& sFilename,
                          grid::WorkerPool& workers) {
  std::optional<grid::ByteBuffer> bytes = grid::ReadWholeFile(sFilename, workers);
  if (!bytes) throw grid::EFOpenError::ForFile(sFilename);
  LoadText(sgData, std::make_shared<grid::ByteBuffer>(std::move(*bytes)), workers);
}

void LoadLinesToStringGrid(grid::CellGrid& sgData, const grid::TStringList& stringsTmp,
                           grid::WorkerPool& workers) {
  LoadText(sgData, stringsTmp.Buffer(), workers);
}

}  // namespace prx472
