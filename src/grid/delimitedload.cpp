// The grid's built-in CSV load, on the field rules of delimited.h.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grid/cellgrid.h"
#include "grid/delimited.h"
#include "grid/errors.h"
#include "grid/fileaccess.h"
#include "grid/lineparts.h"
#include "grid/stages.h"
#include "grid/stringlist.h"

namespace grid {
namespace {

// The blank lines (empty, or bytes 0 to 32 only): a line of no filled byte.
struct BlankLines {
  std::size_t blank = 0;
  void Add(std::size_t filled) noexcept { blank += filled == 0 ? 1 : 0; }
};

// The first `fieldCount` fields of a line by the field rules, without changing the line: a
// quoted field is a span of it unless it holds a doubled quote, whose text is then written at
// `room`, which moves on past it. Unquoting in place would move the bytes after a doubled
// quote. A text is shorter than the bytes it comes from.
template <class OnField>
void PlaceKeepingBytes(std::string_view line, char delimiter, std::size_t fieldCount,
                       char*& room, OnField&& onField) {
  constexpr char kQuote = '"';
  const char* previousEnd = nullptr;
  std::size_t taken = 0;
  // Read without unquoting, a quoted field comes as its bytes after the opening quote up to
  // and with the closing one. It is told by the quote before it: text right after a closing
  // quote is a field of its own that begins where the one before ended.
  detail::SplitDelimited<false>(line.data(), line.size(), delimiter, [&](std::string_view raw) {
    const bool quoted = raw.data() != nullptr && raw.data() > line.data() &&
                        raw.data()[-1] == kQuote && raw.data() != previousEnd;
    previousEnd = raw.data() + raw.size();
    std::string_view field = raw;
    if (quoted) {
      if (raw.find("\"\"") == std::string_view::npos) {
        if (!raw.empty() && raw.back() == kQuote) field.remove_suffix(1);  // the closing quote
      } else {
        char* const text = room;
        std::size_t size = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
          if (raw[i] != kQuote) {
            text[size++] = raw[i];
          } else if (i + 1 < raw.size() && raw[i + 1] == kQuote) {
            text[size++] = kQuote;
            ++i;
          } else {
            break;  // the closing quote
          }
        }
        field = std::string_view(text, size);
        room += size;
      }
    }
    onField(field);
    return ++taken < fieldCount;
  });
}

// The whole load from the text's bytes, which it changes: quoted fields are unquoted in place.
// The blank lines are dropped and the others counted in one pass over the parts of the text;
// then each part places its lines straight into its own rows, so that the cells and the text
// are all the memory the load needs. The two passes are told as `stages`.
// With `keepBytes` the first `textSize` bytes, the text, stay as they were (see
// PlaceKeepingBytes); the buffer is at least twice as long, and the rest is room for the texts
// of quoted fields with doubled quotes. Each part writes them from the place there that
// mirrors its first line, so the parts' texts never meet, and untouched room costs nothing.
void LoadText(CellGrid& grid, const std::shared_ptr<ByteBuffer>& text, char delimiter,
              WorkerPool& workers, const TextLoadStages& stages, bool keepBytes = false,
              std::size_t textSize = SIZE_MAX) {
  textSize = std::min(textSize, text->size());
  char* const begin = text->data();
  const char* const end = begin + textSize;
  const ParallelPlan plan = workers.PlanForBytes(textSize);
  BeginStage(workers.Control(), stages.count, textSize);
  LineCount<BlankLines> lines = CountLines<true, BlankLines>(workers, plan, begin, end, ' ');
  std::vector<std::size_t> firstRow(plan.parts + 1, 0);
  std::size_t headerPart = plan.parts;
  for (std::size_t part = 0; part < plan.parts; ++part) {
    const std::size_t kept = lines.lines[part] - lines.tallies[part].blank;
    firstRow[part + 1] = firstRow[part] + kept;
    if (firstRow[part] == 0 && kept > 0) headerPart = part;
  }
  const std::size_t lineCount = firstRow.back();
  // No line to place is a placing done at once.
  BeginStage(workers.Control(), stages.place, lineCount);
  if (lineCount == 0) return;
  LineCursor headerLines = lines.cursors[headerPart].cursor;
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
                                           .sourceHasNoNul = !lines.nul,
                                           .deferRows = true});
  // Rows are independent, each line is unquoted in its own bytes, and each part of the text
  // goes to its own rows: the parts can be split on several threads.
  // With keepBytes, where each part writes its next unquoted text; null until its first line.
  std::vector<char*> room(keepBytes ? plan.parts : 0, nullptr);
  batch.FillRows(workers, plan, firstRow,
                 [&](CellGrid::Batch::RowWriter& writer, std::size_t part, std::size_t row) {
                   std::string_view line;
                   do {
                     line = lines.cursors[part].cursor.Next();
                   } while (IsBlank(line));
                   std::size_t col = 0;
                   if (keepBytes) {
                     if (room[part] == nullptr) room[part] = begin + textSize + (line.data() - begin);
                     PlaceKeepingBytes(line, delimiter, fieldCount, room[part],
                                       [&](std::string_view field) {
                                         writer.SetCellUnchecked(col++, row, field);
                                       });
                     return;
                   }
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
                               WorkerPool& workers, const FileSeams& seams) {
  const UpdateScope update(*this);
  BeginStage(workers.Control(), kFileLoadStages.read, kUnitsToCome);
  std::optional<ByteBuffer> bytes = ReadWholeFile(fileName, workers, seams);
  if (!bytes) throw EFOpenError::ForFile(fileName);
  LoadText(*this, std::make_shared<ByteBuffer>(std::move(*bytes)), delimiter, workers,
           kFileLoadStages.text);
}

void CellGrid::LoadFromCSVBytes(const std::shared_ptr<ByteBuffer>& bytes, std::size_t textSize,
                                char delimiter, bool /*withHeader*/, WorkerPool& workers,
                                const TextLoadStages& stages) {
  if (bytes->size() / 2 < textSize) throw std::invalid_argument("LoadFromCSVBytes: no room");
  const UpdateScope update(*this);
  LoadText(*this, bytes, delimiter, workers, stages, true, textSize);
}

void CellGrid::LoadFromCSVLines(TStringList&& lines, char delimiter, bool /*withHeader*/,
                                WorkerPool& workers) {
  const UpdateScope update(*this);
  LoadText(*this, lines.Buffer(), delimiter, workers, kLinesLoadStages);
}

}  // namespace grid
