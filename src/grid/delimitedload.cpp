// The grid's built-in CSV load, on the field rules of delimited.h.
#include <climits>
#include <string>

#include "grid/cellgrid.h"
#include "grid/delimited.h"
#include "grid/errors.h"
#include "grid/stringlist.h"

namespace grid {

void CellGrid::LoadFromCSVFile(const std::string& fileName, char delimiter, bool withHeader,
                               WorkerPool& workers) {
  const UpdateScope update(*this);
  TStringList lines;
  lines.LoadFromFile(fileName, workers);
  LoadFromCSVLines(std::move(lines), delimiter, withHeader, workers);
}

void CellGrid::LoadFromCSVLines(TStringList&& lines, char delimiter, bool /*withHeader*/,
                                WorkerPool& workers) {
  // The header line fixes the column count and is otherwise ordinary data: this grid has
  // no fixed rows to put it in.
  const UpdateScope update(*this);
  lines.DeleteBlankLines(workers);
  const std::size_t lineCount = lines.Count();
  if (lineCount == 0) return;
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  const std::size_t fieldCount = CountDelimitedFields(lines[0], delimiter);
  if (fieldCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many fields for the grid: " + std::to_string(fieldCount));
  }
  Batch batch = BeginBatch({{Count::Cols, static_cast<int>(fieldCount)},
                            {Count::Rows, static_cast<int>(lineCount)}},
                           {.keepText = false,
                            .source = lines.Buffer(),
                            .sourceHasNoNul = lines.HasNoNul(),
                            .deferRows = true});
  // Rows are independent, and each line is unquoted in its own bytes: ranges of rows can be
  // split on several threads.
  batch.FillRows(workers, workers.PlanForBytes(lines.Buffer()->size()), lineCount,
                 [&](Batch::RowWriter& writer, std::size_t row) {
                   std::size_t col = 0;
                   SplitDelimitedInPlace(lines.MutableData(row), lines[row].size(), delimiter,
                                         [&](std::string_view field) {
                                           writer.SetCellUnchecked(col, row, field);
                                           return ++col < fieldCount;
                                         });
                 });
  Commit(std::move(batch));
}

}  // namespace grid
