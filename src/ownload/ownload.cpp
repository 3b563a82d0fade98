#include "ownload/ownload.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "grid/batch.h"
#include "files/fileaccess.h"
#include "text/lineparts.h"
#include "work/stages.h"

namespace prx472 {
namespace {

// The most fields on one line: a line has one field more than it has commas, since every
// comma separates.
struct MostCommas {
  std::size_t most = 0;
  void Add(std::size_t commas) noexcept { most = std::max(most, commas); }
};

// A count made by another load, as this load's own count would have found it: every part's
// most commas the most on any line, which gives the same column count.
grid::LineCount<MostCommas> Recounted(const grid::CountedLines& counted) {
  grid::LineCount<MostCommas> lines;
  lines.lines = counted.lines;
  lines.tallies.assign(counted.lines.size(), MostCommas{counted.mostOnALine});
  lines.cursors = counted.cursors;
  lines.nul = counted.nul;
  lines.longLines.openAt.assign(counted.lines.size(), 0);
  lines.longLines.startAt.assign(counted.lines.size(), 0);
  return lines;
}

// The whole load from the text's bytes. The counts come from one pass over the parts of the
// text; then each part places its lines straight into its own rows, so that the cells and the
// text are all the memory the load needs. The two passes are told as `stages`. With a
// `watch`, it tells it of each row as it places it.
void LoadText(grid::CellGrid& sgData, const std::shared_ptr<grid::ByteBuffer>& text,
              grid::Work work, const grid::TextLoadStages& stages,
              std::size_t textSize = SIZE_MAX, RowWatch* watch = nullptr,
              const grid::CountedLines* counted = nullptr) {
  textSize = std::min(textSize, text->size());
  const char* const begin = text->data();
  const char* const end = begin + textSize;
  const grid::ParallelPlan plan = counted != nullptr ? counted->plan : work.PlanForBytes(textSize);
  grid::BeginStage(work.control, stages.count, textSize);
  grid::LineCount<MostCommas> lines =
      counted != nullptr ? Recounted(*counted) : grid::CountLines<false, MostCommas>(work, plan, begin, end, ',');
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

  // A line that runs across parts is placed by all of them: each takes the fields after the
  // commas in its own bytes (the part the line starts in also its first field), so it needs
  // the commas before its bytes and which of them are blank, read part by part.
  grid::LongLines& longLines = lines.longLines;
  if (watch != nullptr) {
    // A watched row is told of once it is whole: the lines are taken whole, each by the part
    // it starts in, on one thread.
    longLines.lines.clear();
    longLines.pieces.clear();
    longLines.openAt.assign(plan.parts, 0);
    longLines.startAt.assign(plan.parts, 0);
  }
  std::vector<std::size_t> commas(longLines.pieces.size());
  grid::ReadLongLines(work, plan, longLines, [&](const grid::LongLine&, std::size_t piece) {
    commas[piece] = grid::CountByte(longLines.pieces[piece].begin, longLines.pieces[piece].end, ',');
  });
  std::vector<std::size_t> pieceCol(longLines.pieces.size());  // its first field's column
  for (const grid::LongLine& line : longLines.lines) {
    std::size_t before = 0;
    for (std::size_t i = line.firstPiece; i <= longLines.PieceIn(line, line.lastPart); ++i) {
      pieceCol[i] = i == line.firstPiece ? 0 : before + 1;
      before += commas[i];
    }
  }
  const auto cols = static_cast<std::size_t>(colCount);
  std::vector<std::size_t> firstCell(plan.parts);
  for (std::size_t part = 0; part < plan.parts; ++part) {
    const grid::LongLine* const open = longLines.RunningInto(part);
    firstCell[part] = open != nullptr ? (firstRow[open->firstPart + 1] - 1) * cols +
                                            std::min(pieceCol[longLines.PieceIn(*open, part)], cols)
                                      : firstRow[part] * cols;
  }

  // The whole load is one change of the grid: a view relays out once, and a load that fails
  // (out of memory) leaves the grid as it was.
  const grid::UpdateScope update(sgData);
  grid::BeginStage(work.control, stages.place, lineCount);
  auto batch = sgData.BeginBatch({{grid::Count::Rows, static_cast<int>(lineCount)},
                                  {grid::Count::Cols, colCount}},
                                 {.keepText = true,
                                  .source = text,
                                  .sourceHasNoNul = !lines.nul,
                                  .deferRows = true});
  using Batch = grid::CellGrid::Batch;
  using Writer = Batch::RowWriter;
  // The next comma of a long line at or after `pos`, or null; pieces without one are passed.
  auto nextComma = [&](const grid::LongLine& line, const char* pos, std::size_t from) -> const char* {
    std::size_t i = longLines.PieceOf(line, pos, from);
    const std::size_t last = longLines.PieceIn(line, line.lastPart);
    for (;; pos = longLines.pieces[++i].begin) {
      const grid::LinePiece& piece = longLines.pieces[i];
      if (commas[i] > 0 && pos < piece.end) {
        if (const void* c = std::memchr(pos, ',', static_cast<std::size_t>(piece.end - pos))) {
          return static_cast<const char*>(c);
        }
      }
      if (i == last) return nullptr;
    }
  };
  // The fields of a long line that one piece of it takes, trimmed as StringToSGRow trims.
  auto placePiece = [&](Writer& writer, const grid::LongLine& line, std::size_t piece,
                        std::size_t row) {
    const grid::LinePiece& bytes = longLines.pieces[piece];
    std::size_t col = pieceCol[piece];
    const char* pos = line.begin;
    if (piece != line.firstPiece) {
      const void* c = std::memchr(bytes.begin, ',', static_cast<std::size_t>(bytes.end - bytes.begin));
      if (c == nullptr) return;
      pos = static_cast<const char*>(c) + 1;
    }
    for (;;) {
      // Mostly a field ends inside the piece, where it is found and trimmed as any other.
      const void* near = pos < bytes.end ? std::memchr(pos, ',', static_cast<std::size_t>(bytes.end - pos))
                                         : nullptr;
      const char* const comma =
          near != nullptr ? static_cast<const char*>(near) : nextComma(line, bytes.end, piece);
      const char* const fieldEnd = comma == nullptr ? line.end : comma;
      const std::string_view field(pos, static_cast<std::size_t>(fieldEnd - pos));
      writer.SetCellUnchecked(col++, row,
                              near != nullptr ? grid::Trim(field) : longLines.Trimmed(line, field, piece));
      if (comma == nullptr || comma >= bytes.end) return;
      pos = comma + 1;
    }
  };
  if (watch != nullptr) watch->Counted(plan, lines.lines);
  // Every line goes to its own row, and each part of the text to its own cells, so the parts
  // can be placed on several threads.
  batch.FillRows(
      work, plan, firstRow,
      [&](Writer& writer, std::size_t part, std::size_t cardCounter) {
        if (cardCounter < firstRow[part]) {
          const grid::LongLine& open = *longLines.RunningInto(part);
          placePiece(writer, open, longLines.PieceIn(open, part), cardCounter);
          return;
        }
        const std::string_view line = lines.cursors[part].cursor.Next();
        if (const grid::LongLine* long_ = longLines.StartingIn(part);
            long_ != nullptr && line.data() == long_->begin) {
          placePiece(writer, *long_, long_->firstPiece, cardCounter);
          return;
        }
        StringToSGRow(writer, line, static_cast<int>(cardCounter), true);
      },
      firstCell,
      watch == nullptr ? Batch::Filled()
                       : [watch](const Writer& writer, std::size_t part, std::size_t begin,
                                 std::size_t end) { watch->Filled(part, begin, end, writer); });
  sgData.Commit(std::move(batch));
}

}  // namespace

void LoadFileToStringGrid(grid::CellGrid& sgData, const std::string& sFilename,
                          grid::Work work, const grid::FileSeams& seams) {
  grid::BeginStage(work.control, grid::kFileLoadStages.read, grid::kUnitsToCome);
  std::optional<grid::ByteBuffer> bytes = grid::ReadWholeFile(sFilename, work, seams);
  if (!bytes) throw grid::EFOpenError::ForFile(sFilename);
  LoadText(sgData, std::make_shared<grid::ByteBuffer>(std::move(*bytes)), work,
           grid::kFileLoadStages.text);
}

void LoadBytesToStringGrid(grid::CellGrid& sgData, const std::shared_ptr<grid::ByteBuffer>& bytes,
                           std::size_t textSize, grid::Work work,
                           const grid::TextLoadStages& stages, RowWatch* watch,
                           const grid::CountedLines* counted) {
  LoadText(sgData, bytes, work, stages, textSize, watch, counted);
}

}  // namespace prx472
