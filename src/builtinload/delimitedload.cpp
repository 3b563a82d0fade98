// The grid's built-in CSV load, on the field rules of delimited.h.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builtinload/builtinload.h"
#include "builtinload/delimited.h"
#include "base/errors.h"
#include "grid/batch.h"
#include "text/lineparts.h"
#include "builtinload/linenotes.h"
#include "text/stringlist.h"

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
// quote. The whole line is split, for what it meets, which it returns; the texts of the fields
// past the count are not kept, and their room is given back.
template <class OnField>
detail::SplitSeen PlaceKeepingBytes(std::string_view line, char delimiter, std::size_t fieldCount,
                                    char*& room, OnField&& onField) {
  detail::SplitSeen seen;
  std::size_t taken = 0;
  char* roomAfterCount = nullptr;
  detail::SplitDelimited<false>(
      line.data(), line.size(), delimiter,
      [&](std::string_view field) {
        if (taken < fieldCount) {
          onField(field);
          if (++taken == fieldCount) roomAfterCount = room;
        } else if (!field.empty()) {
          seen.notes |= detail::kNoteMoreText;
        }
        return true;
      },
      &room, &seen);
  if (roomAfterCount != nullptr) room = roomAfterCount;
  return seen;
}

// Where the fields of a long line's pieces begin: each piece read from every state of the
// split on its own part, then the pieces chained in order on the calling thread.
struct LongLineFields {
  std::vector<std::size_t> col;         // per piece: the column of its first field
  std::vector<const char*> at;          // per piece: where its first round begins; null: none
  std::vector<std::size_t> fields;      // per long line: its fields (0 for a blank one)
};

LongLineFields FindLongLineFields(Work work, const ParallelPlan& plan,
                                  LongLines& longLines, char delimiter) {
  struct Reads {
    detail::StretchRead from[detail::kSplitStates];
  };
  std::vector<Reads> reads(longLines.pieces.size());
  ReadLongLines(work, plan, longLines, [&](const LongLine&, std::size_t piece) {
    const LinePiece& bytes = longLines.pieces[piece];
    if (bytes.firstFilled == nullptr) {
      // Blanks only: one blank's step, and no round begins (NUL pieces are read but once).
      for (int s = 0; s < detail::kSplitStates; ++s) {
        reads[piece].from[s].exit = detail::kSplitStep[s][0] & 7;
      }
      return;
    }
    detail::ReadStretch(bytes.begin, bytes.end, delimiter, reads[piece].from);
  });
  LongLineFields out;
  out.col.assign(longLines.pieces.size(), 0);
  out.at.assign(longLines.pieces.size(), nullptr);
  out.fields.assign(longLines.lines.size(), 0);
  for (std::size_t k = 0; k < longLines.lines.size(); ++k) {
    const LongLine& line = longLines.lines[k];
    if (line.blank) continue;
    std::uint8_t state = detail::kLineStart;
    std::size_t col = 1;  // the line's first round begins at its start
    for (std::size_t i = line.firstPiece; i <= longLines.PieceIn(line, line.lastPart); ++i) {
      const detail::StretchRead& read = reads[i].from[state];
      out.col[i] = i == line.firstPiece ? 0 : col;
      out.at[i] = i == line.firstPiece ? line.begin : read.first;
      col += read.rounds;
      state = read.exit;
    }
    out.fields[k] = col;
  }
  return out;
}

// The whole load from the text's bytes, which it changes: quoted fields are unquoted in place.
// The blank lines are dropped and the others counted in one pass over the parts of the text;
// then each part places its lines straight into its own rows, so that the cells and the text
// are all the memory the load needs. A line that runs across parts is placed by all of them,
// each the fields that begin in its bytes. The two passes are told as `stages`.
// With `keepBytes` the first `textSize` bytes, the text, stay as they were (see
// PlaceKeepingBytes); the buffer is at least twice as long, and the rest is room for the texts
// of quoted fields with doubled quotes. Each part writes them from the place there that
// mirrors its first line, so the parts' texts never meet, and untouched room costs nothing.
// With `notes` (a load that keeps the bytes) it notes there what it met on the lines as it
// places them.
void LoadText(CellGrid& grid, const std::shared_ptr<ByteBuffer>& text, char delimiter,
              Work work, const TextLoadStages& stages, bool keepBytes = false,
              std::size_t textSize = SIZE_MAX, LineNotes* notes = nullptr) {
  textSize = std::min(textSize, text->size());
  char* const begin = text->data();
  const char* const end = begin + textSize;
  const ParallelPlan plan = work.PlanForBytes(textSize);
  BeginStage(work.control, stages.count, textSize);
  LineCount<BlankLines> lines = CountLines<true, BlankLines>(work, plan, begin, end, ' ');
  LongLines& longLines = lines.longLines;
  if (detail::IsBlankByte(delimiter) || delimiter == '"' || keepBytes) {
    // The state machine of the split holds for the program's delimiters only, and a load
    // that keeps the bytes writes its texts beside its lines: these take their lines whole,
    // on one thread.
    longLines.lines.clear();
    longLines.pieces.clear();
    longLines.openAt.assign(plan.parts, 0);
    longLines.startAt.assign(plan.parts, 0);
  }
  const LongLineFields spread = FindLongLineFields(work, plan, longLines, delimiter);
  // A long line is known blank or not already: it is not read again to tell.
  auto blankLine = [&](std::size_t part, std::string_view line) {
    const LongLine* const long_ = longLines.StartingIn(part);
    return long_ != nullptr && line.data() == long_->begin ? long_->blank : IsBlank(line);
  };
  std::vector<std::size_t> firstRow(plan.parts + 1, 0);
  std::size_t headerPart = plan.parts;
  for (std::size_t part = 0; part < plan.parts; ++part) {
    const std::size_t kept = lines.lines[part] - lines.tallies[part].blank;
    firstRow[part + 1] = firstRow[part] + kept;
    if (firstRow[part] == 0 && kept > 0) headerPart = part;
  }
  const std::size_t lineCount = firstRow.back();
  // With notes, where each part's lines begin among all lines, and room for its blank ones.
  if (notes != nullptr) {
    notes->counted.plan = plan;
    notes->counted.lines = lines.lines;
    notes->counted.cursors = lines.cursors;  // before the placing moves them on
    notes->counted.nul = lines.nul;
    notes->counted.mostOnALine = 0;
    notes->firstLine.assign(plan.parts + 1, 0);
    for (std::size_t part = 0; part < plan.parts; ++part) {
      notes->firstLine[part + 1] = notes->firstLine[part] + lines.lines[part];
    }
    if (notes->LineCount() > static_cast<std::size_t>(INT_MAX)) {
      throw EGridException("Too many lines for the grid: " + std::to_string(notes->LineCount()));
    }
    notes->dropped.assign(plan.parts, {});
    for (std::size_t part = 0; part < plan.parts; ++part) {
      notes->dropped[part].reserve(lines.tallies[part].blank);
    }
    notes->cols = 0;
    notes->rowNotes.clear();
  }
  // The blank lines of each part after its last row, which no placed line passed: all of its
  // lines from the `taken` first on.
  auto dropRest = [&](const std::vector<std::size_t>& taken) {
    work.Run(work.PlanForParts(plan.parts), [&](std::size_t part) {
      std::vector<LineNotes::Line>& dropped = notes->dropped[part];
      for (std::size_t line = notes->firstLine[part] + taken[part]; line < notes->firstLine[part + 1]; ++line) {
        dropped.push_back(static_cast<LineNotes::Line>(line));
      }
    });
  };
  // No line to place is a placing done at once.
  BeginStage(work.control, stages.place, lineCount);
  if (lineCount == 0) {
    if (notes != nullptr) dropRest(std::vector<std::size_t>(plan.parts, 0));
    return;
  }
  LineCursor headerLines = lines.cursors[headerPart].cursor;
  std::string_view header = headerLines.Next();
  while (blankLine(headerPart, header)) header = headerLines.Next();
  if (lineCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many lines for the grid: " + std::to_string(lineCount));
  }
  // The header line fixes the column count and is otherwise ordinary data: this grid has no
  // fixed rows to put it in.
  const LongLine* const longHeader = longLines.StartingIn(headerPart);
  const std::size_t fieldCount =
      longHeader != nullptr && header.data() == longHeader->begin
          ? spread.fields[longLines.startAt[headerPart] - 1]
          : CountDelimitedFields(header, delimiter);
  if (fieldCount > static_cast<std::size_t>(INT_MAX)) {
    throw EGridException("Too many fields for the grid: " + std::to_string(fieldCount));
  }
  if (notes != nullptr) {
    notes->cols = fieldCount;
    notes->rowNotes.resize(lineCount);  // not touched yet: each part writes its rows'
  }
  // A part that a long line runs into begins at that line's row, at its first field's column.
  std::vector<std::size_t> firstCell(plan.parts);
  for (std::size_t part = 0; part < plan.parts; ++part) {
    const LongLine* const open = longLines.RunningInto(part);
    firstCell[part] =
        open != nullptr && !open->blank
            ? (firstRow[open->firstPart + 1] - 1) * fieldCount +
                  std::min(spread.col[longLines.PieceIn(*open, part)], fieldCount)
            : firstRow[part] * fieldCount;
  }
  CellGrid::Batch batch = grid.BeginBatch({{Count::Cols, static_cast<int>(fieldCount)},
                                           {Count::Rows, static_cast<int>(lineCount)}},
                                          {.keepText = false,
                                           .source = text,
                                           .sourceHasNoNul = !lines.nul,
                                           .deferRows = true});
  using Writer = CellGrid::Batch::RowWriter;
  // The fields of a long line whose rounds begin in one piece of it.
  auto placePiece = [&](Writer& writer, const LongLine& line, std::size_t piece, std::size_t row) {
    std::size_t col = spread.col[piece];
    const char* const at = spread.at[piece];
    if (at == nullptr || col >= fieldCount) return;
    char* const bytes = begin + (line.begin - begin);
    const auto size = static_cast<std::size_t>(line.end - line.begin);
    detail::SplitDelimitedRange<true>(
        bytes, size, static_cast<std::size_t>(at - line.begin), piece != line.firstPiece,
        static_cast<std::size_t>(longLines.pieces[piece].end - line.begin), delimiter,
        [&](std::size_t pos) {
          if (pos < size && detail::IsBlankByte(bytes[pos])) {
            pos = static_cast<std::size_t>(longLines.NextFilled(line, bytes + pos, piece) - bytes);
          }
          return pos;
        },
        [&](std::string_view field) {
          writer.SetCellUnchecked(col, row, field);
          return ++col < fieldCount;
        });
  };
  // Rows are independent, each line is unquoted in its own bytes, and each part of the text
  // goes to its own cells: the parts can be split on several threads.
  // With keepBytes, where each part writes its next unquoted text; null until its first line.
  // Each in a cache line of its own: the parts' threads move theirs all the time.
  // With notes, also the lines it has taken and the most delimiters on one.
  struct alignas(64) PartState {
    char* room = nullptr;
    std::size_t linesTaken = 0;
    std::size_t mostDelimiters = 0;
  };
  std::vector<PartState> state(keepBytes ? plan.parts : 0);
  batch.FillRows(
      work, plan, firstRow,
      [&](Writer& writer, std::size_t part, std::size_t row) {
        if (row < firstRow[part]) {
          const LongLine& open = *longLines.RunningInto(part);
          placePiece(writer, open, longLines.PieceIn(open, part), row);
          return;
        }
        std::string_view line;
        std::size_t taken = 0;
        for (;;) {
          line = lines.cursors[part].cursor.Next();
          ++taken;
          if (!blankLine(part, line)) break;
          if (notes != nullptr) {
            notes->dropped[part].push_back(static_cast<LineNotes::Line>(
                notes->firstLine[part] + state[part].linesTaken + taken - 1));
          }
        }
        if (const LongLine* long_ = longLines.StartingIn(part); long_ != nullptr && line.data() == long_->begin) {
          placePiece(writer, *long_, long_->firstPiece, row);
          return;
        }
        std::size_t col = 0;
        if (keepBytes) {
          PartState& st = state[part];
          if (st.room == nullptr) st.room = begin + textSize + (line.data() - begin);
          st.linesTaken += taken;
          const detail::SplitSeen seen =
              PlaceKeepingBytes(line, delimiter, fieldCount, st.room, [&](std::string_view field) {
                writer.SetCellUnchecked(col++, row, field);
              });
          if (notes != nullptr) {
            notes->rowNotes[row] = seen.notes;
            st.mostDelimiters = std::max(st.mostDelimiters, seen.delimiters);
          }
          return;
        }
        SplitDelimitedInPlace(begin + (line.data() - begin), line.size(), delimiter,
                              [&](std::string_view field) {
                                writer.SetCellUnchecked(col, row, field);
                                return ++col < fieldCount;
                              });
      },
      firstCell);
  if (notes != nullptr) {
    std::vector<std::size_t> taken(plan.parts);
    for (std::size_t part = 0; part < plan.parts; ++part) {
      taken[part] = state[part].linesTaken;
      notes->counted.mostOnALine = std::max(notes->counted.mostOnALine, state[part].mostDelimiters);
    }
    dropRest(taken);
  }
  grid.Commit(std::move(batch));
}

}  // namespace

void LoadFromCSVFile(CellGrid& grid, const std::string& fileName, char delimiter,
                     bool withHeader, Work work, const FileSeams& seams) {
  const UpdateScope update(grid);
  BeginStage(work.control, kFileLoadStages.read, kUnitsToCome);
  std::optional<ByteBuffer> bytes = ReadWholeFile(fileName, work, seams);
  if (!bytes) throw EFOpenError::ForFile(fileName);
  LoadFromCSVText(grid, std::make_shared<ByteBuffer>(std::move(*bytes)), delimiter, withHeader,
                  work, kFileLoadStages.text);
}

void LoadFromCSVText(CellGrid& grid, const std::shared_ptr<ByteBuffer>& text, char delimiter,
                     bool /*withHeader*/, Work work, const TextLoadStages& stages) {
  const UpdateScope update(grid);
  LoadText(grid, text, delimiter, work, stages);
}

void LoadFromCSVBytes(CellGrid& grid, const std::shared_ptr<ByteBuffer>& bytes,
                      std::size_t textSize, char delimiter, bool /*withHeader*/,
                      Work work, const TextLoadStages& stages, LineNotes* notes) {
  if (bytes->size() / 2 < textSize) throw std::invalid_argument("LoadFromCSVBytes: no room");
  const UpdateScope update(grid);
  LoadText(grid, bytes, delimiter, work, stages, true, textSize, notes);
}

}  // namespace grid
