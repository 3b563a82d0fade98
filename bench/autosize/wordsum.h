// A simpler way to fit column widths, kept beside the benchmark to tell whether the fit's own
// reading of the font's layout tables pays for itself: it reads no table of its own.
//
// A text is split at its spaces; each distinct word is shaped once per thread (by Qt, which
// shapes with HarfBuzz) and the words' widths and the spaces' are summed. That is exact where
// no lookup of the font acts on the space glyph (asked of HarfBuzz through its public API) and
// every word keeps, alone, the script run it has in the text; any other text is shaped whole,
// each distinct one once per column and thread. A text too long for that is measured in
// stretches of Qt's own items (autosize/longtext.h), as the fit does, with the words of a
// Latin or Common run summed the same way.
#pragma once

#include <QFont>

#include <cstddef>
#include <string_view>
#include <vector>

#include "grid/cellgrid.h"
#include "work/parallel.h"

namespace prx472::wordsum {

// Whether the font lets words and spaces be summed in a run of the script of `cp`: plain
// spacing, no AAT tables, no legacy kerning in place of GPOS, and no lookup of that script's
// GSUB or GPOS (or of the default scripts) on the space glyph.
[[nodiscard]] bool SpaceUntouched(const QFont& font, char32_t cp);

// Sets the column widths of `cells` as FitColumnWidths does, by the simpler rule.
void FitByWords(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                grid::WorkerPool& workers, std::size_t longBytes = 64 * 1024,
                std::size_t chunkBytes = 256 * 1024);

// The width of each text by the simpler rule (texts up to `longBytes`), for checking it.
[[nodiscard]] std::vector<int> TextWidths(const QFont& font, const std::vector<std::string_view>& texts,
                                          std::size_t longBytes = 64 * 1024);

}  // namespace prx472::wordsum
