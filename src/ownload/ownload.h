// The program's own CSV load: one grid row per line of the file, fields cut at every comma
// (no quoting), trimmed. This is the Qt-free half of the main window's unit; the window's
// methods of the same names call these.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytebuffer.h"
#include "files/fileaccess.h"
#include "grid/batch.h"
#include "grid/cellgrid.h"
#include "text/lineparts.h"
#include "text/stringlist.h"
#include "work/parallel.h"
#include "work/stages.h"

namespace prx472 {

// Appended to a remainder that ends in a separator, so that the empty field after that last
// separator is still delivered on the next call. It never reaches a cell.
inline constexpr std::string_view kEndOfRowMarker = "qvmRogueToIndicateNullFieldAtEndOfRaw";

// Takes the first field off the front of `sSource` into `sDest`; true when that field was the
// line's last. With `sSource` empty it returns true at once and leaves `sDest` as it was.
// Both views stay valid as long as the line they were cut from.
inline bool BoChomp(std::string_view& sSource, std::string_view& sDest) {
  constexpr char kFieldSep = ',';
  if (sSource.empty()) return true;
  // Only the marker appended below counts, told apart by its address: a field of the file
  // that happens to read the same is ordinary text and must reach its cell.
  if (sSource.data() == kEndOfRowMarker.data() && sSource.size() == kEndOfRowMarker.size()) {
    sSource = {};
  }
  const std::size_t iPosOfComma = sSource.find(kFieldSep);
  if (iPosOfComma == std::string_view::npos) {
    sDest = sSource;
    sSource = {};
    return true;
  }
  sDest = sSource.substr(0, iPosOfComma);
  // A separator at the very end: the rest is the empty text plus the marker, that is, the
  // marker itself.
  sSource = iPosOfComma + 1 == sSource.size() ? kEndOfRowMarker : sSource.substr(iPosOfComma + 1);
  return false;
}

// Places the fields of one line into row `iRow`, from column 0 on; cells to the right of the
// line's last field keep their text. `Grid` is anything with SetCells(col, row, text).
template <class Grid>
void StringToSGRow(Grid& sgLocal, std::string_view sRawData, int iRow, bool boTrimFields) {
  // The column index is wide: a line may have any number of fields.
  int bColIndexL = 0;
  std::string_view sOneField;
  bool boDoneIt = false;
  do {
    boDoneIt = BoChomp(sRawData, sOneField);
    if (boTrimFields) sOneField = grid::Trim(sOneField);
    sgLocal.SetCells(bColIndexL, iRow, sOneField);
    ++bColIndexL;
  } while (!boDoneIt);
}

// A watch on the rows the load from bytes places, for a caller that compares them with another
// reading of the same text while they are at hand: the fresh cells are then read once, not
// again in a pass of their own.
class RowWatch {
 public:
  virtual ~RowWatch() = default;
  // Once, before any row is placed: the parts the text is cut into, and per part its lines,
  // one row each, numbered on from the part before's.
  virtual void Counted(const grid::ParallelPlan& plan, std::span<const std::size_t> lines) = 0;
  // Rows [begin, end) (one per line, in order) right after they are filled, on the thread of
  // their part, each part's in order: the writer that filled them reads their words back
  // (RowWords, WordText, PutAside); a row's cells after its line's fields are as the grid held
  // them.
  virtual void Filled(std::size_t part, std::size_t begin, std::size_t end,
                      const grid::CellGrid::Batch::RowWriter& cells) = 0;
};

// At least this many columns; more when a line has more fields.
inline constexpr int kOwnLoadColumns = 7;

// Reads the file whole and places it into the grid: one row per line, max(7, most fields on a
// line) columns, the grid never cleared. Throws EFOpenError when the file cannot be opened and
// EReadError when a read fails, both with the grid unchanged. Large files are worked on by the
// pool's threads. The lines are placed where they lie in the file's bytes: no list of them is
// made.
void LoadFileToStringGrid(grid::CellGrid& sgData, const std::string& sFilename,
                          grid::Work work, const grid::FileSeams& seams = {});
// The same from bytes already read, the first `textSize` of them the text, which it only
// reads; the cells share them. Its stages are told to the work's control as `stages`. Given a
// `watch`, it tells it of the rows as it places them. Given `counted`, the lines of the same
// text as another load counted them, with the most commas on a line, it does not count them
// again (its count stage is done at once).
void LoadBytesToStringGrid(grid::CellGrid& sgData, const std::shared_ptr<grid::ByteBuffer>& bytes,
                           std::size_t textSize, grid::Work work,
                           const grid::TextLoadStages& stages = grid::kLinesLoadStages,
                           RowWatch* watch = nullptr, const grid::CountedLines* counted = nullptr);

}  // namespace prx472
