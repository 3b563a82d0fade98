// Fitting the grid's column widths to the widest text of each column.
#pragma once

#include <QFont>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

#include "grid/cellgrid.h"
#include "work/parallel.h"

namespace prx472 {

// What fitting learns of a font's tables, kept per font (its description, face and pixel size)
// for the fits that follow: the window keeps one for its life. The facts are the same on every
// learning, so keeping them changes no width, only the time a fit takes to start.
class FontMemory {
 public:
  struct Facts;
  FontMemory();
  ~FontMemory();
  FontMemory(const FontMemory&) = delete;
  FontMemory& operator=(const FontMemory&) = delete;

  // The facts of `font`, learned on first need.
  [[nodiscard]] std::shared_ptr<const Facts> FactsOf(const QFont& font);
  // How many fonts have been learned so far.
  [[nodiscard]] int Learned() const noexcept { return learned_.load(std::memory_order_relaxed); }

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
  std::atomic<int> learned_{0};
};

struct FitOptions {
  bool summing = true;  // false: every distinct text goes to the shaper (for comparisons)
  FontMemory* fonts = nullptr;  // where font facts are kept; none: learned on every fit
  // Texts longer than `longBytes` are measured after the rows, in chunks of about
  // `chunkBytes` on the pool's threads.
  std::size_t longBytes = 64 * 1024;
  std::size_t chunkBytes = 256 * 1024;
  // Where a width that the check finds wrong is told (once a fit); none: standard error.
  std::ostream* report = nullptr;
  // Changes every width found without shaping the text whole, before it is checked: a seam
  // for the check's own test.
  std::function<int(std::size_t col, int width)> alterSummed = nullptr;
  // A fallback font's lookups are read for all its glyphs at once while glyphs x lookups is at
  // most this, else for each glyph met (a seam for the test of that path; the facts learned are
  // kept in `fonts` as learned, so a test of it learns its own).
  std::uint64_t allGlyphsBound = std::uint64_t{1} << 24;
  // Set to the most UTF-16 units of a long text that Qt shaped in one call while the text was
  // measured (the check's own shaping aside): a seam for the test that long texts are measured
  // in pieces. None: not kept.
  std::atomic<std::uint64_t>* mostShapedAtOnce = nullptr;
};

// Sets every column of `cells` to the width of its widest text plus 8 pixels, or to
// DefaultColWidth when it holds no text. Rows above FixedRows are measured in `titleFont`,
// the others in `font`. A text's width is QFontMetrics::horizontalAdvance of its UTF-8
// decoding: whole pixels, as the grid lays out its columns. The rows are measured on the
// pool's threads; an error on any of them reaches the caller with the widths unchanged.
//
// Widths found without shaping a text whole (summed from the font's advances, or from
// stretches of a long text) are checked on every fit: a sample of them is shaped whole too
// (per column and thread each new widest summed text and every 4096th, and of each long text
// its first 16384 UTF-16 units), and a column where any differs is measured again text by
// text, each shaped whole, with the first difference told to `options.report`.
void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                     grid::Work work, const FitOptions& options = {});

}  // namespace prx472
