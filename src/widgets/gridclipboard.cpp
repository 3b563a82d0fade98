/*
 * Builds clipboard text from a block of cells and writes such text back into cells. Both ways
 * split the work into parts that run on the pool, each filling its own slot, and then join the
 * slots in order at offsets added up beforehand. Cut and paste prepare a BlockWrite first and
 * change the grid with a single Commit at the end, so an exception or a cancel on the way leaves
 * the cells as they were.
 */
#include "widgets/gridclipboard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytebuffer.h"
#include "grid/batch.h"
#include "work/stages.h"
#include "text/stringlist.h"
#include "work/work.h"

namespace prx472 {
namespace {

// Rows a part of the copy takes: small enough for a cancel to be seen soon.
constexpr std::size_t kRowsPerPart = 8192;
// UTF-16 units a part of the paste's conversion takes.
constexpr qsizetype kUnitsPerPart = qsizetype{1} << 24;

// Rounds up, so a short last part counts too: 20,000 rows at 8,192 each make 3 parts, and 0 rows
// make none.
std::size_t PartsOf(std::size_t total, std::size_t each) { return (total + each - 1) / each; }

void Advance(grid::Work work, std::uint64_t units) {
  // Work may come without a control, and then nothing is reported.
  if (grid::WorkControl* control = work.control) control->Advance(units);
}

// The text as UTF-8, converted in pieces on the pool's threads; a piece never ends between
// the two halves of a surrogate pair.
grid::ByteBuffer Utf8Of(const QString& text, grid::Work work, grid::Stage stage) {
  std::vector<qsizetype> starts{0};
  while (starts.back() < text.size()) {
    qsizetype end = std::min(text.size(), starts.back() + kUnitsPerPart);
    // A cut before a low surrogate moves one unit on, keeping the pair in this piece; converted
    // apart, neither half would be valid text.
    if (end < text.size() && text.at(end).isLowSurrogate()) ++end;
    starts.push_back(end);
  }
  const std::size_t parts = starts.size() - 1;
  std::vector<QByteArray> pieces(parts);
  grid::BeginStage(work.control, stage, parts);
  work.Run(work.PlanForParts(parts), [&](std::size_t part) {
    pieces[part] = QStringView(text).sliced(starts[part], starts[part + 1] - starts[part]).toUtf8();
    Advance(work, 1);
  });
  // Running sums of the piece sizes give each part its own range of the buffer, so the parts can
  // copy at the same time without locking. The last entry is the total.
  std::vector<std::size_t> at(parts + 1, 0);
  for (std::size_t part = 0; part < parts; ++part) {
    at[part + 1] = at[part] + static_cast<std::size_t>(pieces[part].size());
  }
  grid::ByteBuffer bytes(at[parts]);
  char* const out = bytes.data();
  work.Run(work.PlanForParts(parts), [&](std::size_t part) {
    if (!pieces[part].isEmpty()) std::memcpy(out + at[part], pieces[part].constData(), at[part + 1] - at[part]);
    // Frees each piece as soon as it is copied, so that the converted text isn't held twice until
    // the end.
    pieces[part] = QByteArray();
  });
  return bytes;
}

// The text of the block, told as `stages`; see BlockText for `gridRow`.
QString TextOf(const grid::CellGrid& cells, const QRect& block, grid::Work work,
               const grid::CopyStages& stages, const std::function<int(int)>& gridRow) {
  if (block.isEmpty()) return {};
  const auto rows = static_cast<std::size_t>(block.height());
  const std::size_t parts = PartsOf(rows, kRowsPerPart);
  std::vector<QString> pieces(parts);
  grid::BeginStage(work.control, stages.rows, rows);
  // The parts read cells and call gridRow from several threads at once, so gridRow has to allow
  // that and the grid must not change during the run.
  work.Run(work.PlanForParts(parts), [&](std::size_t part) {
    const int first = block.top() + static_cast<int>(part * kRowsPerPart);
    const int last = std::min(block.bottom(), first + static_cast<int>(kRowsPerPart) - 1);
    std::string bytes;
    for (int row = first; row <= last; ++row) {
      const int from = gridRow ? gridRow(row) : row;
      for (int col = block.left(); col <= block.right(); ++col) {
        if (col > block.left()) bytes += '\t';
        // A row that gridRow maps to -1 still gets its tabs and line end, so the text keeps the
        // shape of the block.
        if (from >= 0) bytes += cells.Cells(col, from);
      }
      bytes += "\r\n";
    }
    pieces[part] = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    Advance(work, static_cast<std::uint64_t>(last - first + 1));
  });
  // One piece is the text already: nothing to join.
  grid::BeginStage(work.control, stages.join, parts == 1 ? 0 : parts);
  if (parts == 1) return std::move(pieces.front());
  qsizetype total = 0;
  std::vector<qsizetype> at(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    at[part] = total;
    total += pieces[part].size();
  }
  QString text(total, Qt::Uninitialized);
  // Taken once, before the parts start: the non-const data() may detach the string, which must not
  // happen while threads write to it.
  QChar* const out = text.data();
  work.Run(work.PlanForParts(parts), [&](std::size_t part) {
    std::memcpy(out + at[part], pieces[part].constData(),
                static_cast<std::size_t>(pieces[part].size()) * sizeof(QChar));
    pieces[part] = QString();
    Advance(work, 1);
  });
  return text;
}

}  // namespace

QString BlockText(const grid::CellGrid& cells, const QRect& block, grid::Work work,
                  const std::function<int(int)>& gridRow) {
  return TextOf(cells, block, work, grid::kCopyStages, gridRow);
}

void CutBlock(grid::CellGrid& cells, const QRect& block, grid::Work work,
              const std::function<void(const QString&)>& toClipboard) {
  if (block.isEmpty()) return;
  const QString text = TextOf(cells, block, work, grid::kCutStages, nullptr);
  // Everything that can fail is done before the clipboard or a cell changes.
  grid::CellGrid::BlockWrite empty =
      cells.BeginBlockWrite(block.left(), block.top(), block.width(), block.height());
  // Empties the cells in the prepared write; the grid itself changes at Commit.
  empty.ClearAll();
  // Comes before Commit, so if toClipboard throws, the cells keep their text.
  toClipboard(text);
  cells.Commit(std::move(empty));
}

QRect PasteText(grid::CellGrid& cells, QPoint topLeft, const QString& text,
                grid::Work work, const std::function<void(int rows)>& rowsKnown) {
  const grid::PasteStages& stages = grid::kPasteStages;
  grid::ByteBuffer bytes = Utf8Of(text, work, stages.convert);
  // Cut into lines by the loads' rules, which report the bytes they have read.
  grid::BeginStage(work.control, stages.split, bytes.size());
  grid::TStringList lines;
  lines.Assign(std::move(bytes), work);
  const int left = topLeft.x();
  const int top = topLeft.y();
  // Lines past the last row are dropped: 10 lines pasted at row 7 of a 12-row grid fill 5 rows. A
  // top beyond the grid gives 0.
  const int rows = static_cast<int>(
      std::min<std::size_t>(lines.Count(), static_cast<std::size_t>(std::max(0, cells.RowCount() - top))));
  const int cols = std::max(0, cells.ColCount() - left);
  // Nothing to fill is a fill done at once.
  const bool none = rows <= 0 || cols <= 0;
  grid::BeginStage(work.control, stages.fill, none ? 0 : static_cast<std::uint64_t>(rows));
  if (none) return {};
  // Called on the caller's own thread before the fill starts, and not at all when nothing will be
  // written.
  if (rowsKnown) rowsKnown(rows);
  grid::CellGrid::BlockWrite write =
      cells.BeginBlockWrite(left, top, cols, rows, lines.Buffer(), lines.HasNoNul());
  // Each row is cut by itself, so rows can be filled in any order. The pieces are views and not
  // copies, which is why lines has to stay alive and unchanged during the fill.
  write.FillRows(work, [&](grid::CellGrid::BlockWrite::RowWriter& writer, std::size_t row) {
    std::string_view line = lines[row];
    for (std::size_t col = 0;; ++col) {
      const std::size_t tab = line.find('\t');
      writer.Set(col, line.substr(0, tab));
      // Stops at the last piece or the grid's last column, whichever comes first. With cols at 2,
      // a line of a, tab, tab, b sets "a" and an empty cell and drops b; an empty line still sets
      // its first cell to empty text.
      if (tab == std::string_view::npos || col + 1 >= static_cast<std::size_t>(cols)) break;
      line.remove_prefix(tab + 1);
    }
  });
  cells.Commit(std::move(write));
  return {left, top, cols, rows};
}

}  // namespace prx472
