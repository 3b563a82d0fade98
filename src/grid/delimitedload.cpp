// The grid's built-in CSV load, on the field rules of delimited.h.
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grid/cellgrid.h"
#include "grid/delimited.h"
#include "grid/errors.h"
#include "grid/fileaccess.h"
#include "grid/lineparts.h"
#include "grid/stringlist.h"

namespace grid {
namespace {

// What the first pass learns of one part of the text's bytes.
struct PartCensus {
  const char* firstLine = nullptr;  // the first line start in the part, or the part's end
  std::size_t kept = 0;             // the lines that start in the part and are not blank
  bool nul = false;                 // a NUL among the bytes of those lines
};

// The whole load from the text's bytes, which it changes: quoted fields are unquoted in place.
// The blank lines are dropped and the others counted in one pass over the parts of the text;
// then each part places its lines straight into its own rows, so that the cells and the text
// are all the memory the load needs.
void LoadText(CellGrid& grid, const std::shared_ptr<ByteBuffer>& text, char delimiter,
              WorkerPool& workers) {
  char* const begin = text->data();
  const std::size_t size = text->size();
  const char* const end = begin + size;
  const ParallelPlan plan = workers.PlanForBytes(size);
  std::vector<PartCensus> census(plan.parts);
  workers.Run(plan, [&](std::size_t part) {
    const char* const from = begin + PartBegin(size, plan.parts, part);
    const char* const to = begin + PartBegin(size, plan.parts, part + 1);
    const LineRun run = LinesStartingIn(begin, end, from, to);
    const BlanksCensus lines = TakeBlanksCensus(run.begin, run.end);
    census[part] = {run.begin, lines.lines - lines.blank, lines.nul};
  });
  std::vector<std::size_t> firstRow(plan.parts + 1, 0);
  std::size_t headerPart = plan.parts;
  bool noNul = true;
  for (std::size_t part = 0; part < plan.parts; ++part) {
    firstRow[part + 1] = firstRow[part] + census[part].kept;
    if (firstRow[part] == 0 && census[part].kept > 0) headerPart = part;
    noNul = noNul && !census[part].nul;
  }
  const std::size_t lineCount = firstRow.back();
  if (lineCount == 0) return;
  LineCursor headerLines(census[headerPart].firstLine, end);
  std::string_view header = headerLines.Next();
  while (IsBlank(header)) header = headerLines.Next();
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  // The header line fixes the column count and is otherwise ordinary data: this grid has no
  // fixed rows to put it in.
  const std::size_t fieldCount = CountDelimitedFields(header, delimiter);
  if (fieldCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many fields for the grid: " + std::to_string(fieldCount));
  }
  CellGrid::Batch batch = grid.BeginBatch({{Count::Cols, static_cast<int>(fieldCount)},
                                           {Count::Rows, static_cast<int>(lineCount)}},
                                          {.keepText = false,
                                           .source = text,
                                           .sourceHasNoNul = noNul,
                                           .deferRows = true});
  // Rows are independent, each line is unquoted in its own bytes, and each part of the text
  // goes to its own rows: the parts can be split on several threads.
  std::vector<PartLines> lines(plan.parts);
  for (std::size_t part = 0; part < plan.parts; ++part) lines[part] = {{census[part].firstLine, end}};
  batch.FillRows(workers, plan, firstRow,
                 [&](CellGrid::Batch::RowWriter& writer, std::size_t part, std::size_t row) {
                   std::string_view line;
                   do {
                     line = lines[part].cursor.Next();
                   } while (IsBlank(line));
                   std::size_t col = 0;
                   SplitDelimitedInPlace(begin + (line.data() - begin), line.size(), delimiter,
                                         [&](std::string_view field) {
                                           writer.SetCellUnchecked(col, row, field);
                                           return ++col < fieldCount;
                                         });
                 });
  grid.Commit(std::move(batch));
}

}  // namespace

void CellGrid::LoadFromCSVFile(const std::string& fileName, char delimiter, bool /*withHeader*/,
                               WorkerPool& workers) {
  const UpdateScope update(*this);
  std::optional<ByteBuffer> bytes = ReadWholeFile(fileName, workers);
  if (!bytes) throw EFOpenError::ForFile(fileName);
  LoadText(*this, std::make_shared<ByteBuffer>(std::move(*bytes)), delimiter, workers);
}

void CellGrid::LoadFromCSVLines(TStringList&& lines, char delimiter, bool /*withHeader*/,
                                WorkerPool& workers) {
  const UpdateScope update(*this);
  LoadText(*this, lines.Buffer(), delimiter, workers);
}

}  // namespace grid
