// The stages of every long command, in the order they run, each with its share of the whole:
// declared here and nowhere else, so that each command's shares add up to the whole and its
// bar ends full. The shares are rough parts of the time each stage takes on data in memory.
#pragma once

#include <array>
#include <cstddef>

#include "work/work.h"

namespace grid {
namespace detail {

// Stages one after the other from their shares; does not compile unless they make the whole.
template <std::size_t N>
consteval std::array<Stage, N> Chain(const double (&shares)[N]) {
  std::array<Stage, N> stages{};
  double at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (shares[i] < 0) throw "a stage's share is below 0";
    stages[i] = {at, at + shares[i]};
    at += shares[i];
  }
  if (at < 1 - 1e-9 || at > 1 + 1e-9) throw "a command's shares must add up to the whole";
  stages[N - 1].end = 1;
  return stages;
}

}  // namespace detail

// A load's text cut into rows: its lines counted, then placed.
struct TextLoadStages {
  Stage count, place;
};
// A load from a file: its bytes read, then its text as above.
struct FileLoadStages {
  Stage read;
  TextLoadStages text;
};
// Fitting the column widths: the rows measured, then the long texts. How the whole splits
// between them depends on the cells (the fit weighs rows against long texts' bytes), so the fit
// gives the rows' share.
struct FitStages {
  Stage rows, longTexts;
};
constexpr FitStages FitStagesFor(double rowShare) noexcept { return {{0, rowShare}, {rowShare, 1}}; }
// A block's text for the clipboard: its rows turned into text in pieces, then the pieces joined.
struct CopyStages {
  Stage rows, join;
};
// A paste: the clipboard's text converted to bytes, cut into lines, the cells filled (2 million
// rows of three short fields: 25, 6 and 119 ms).
struct PasteStages {
  Stage convert, split, fill;
};

inline constexpr FileLoadStages kFileLoadStages = [] {
  const auto s = detail::Chain({0.3, 0.245, 0.455});
  return FileLoadStages{s[0], {s[1], s[2]}};
}();
// A load of lines already in memory.
inline constexpr TextLoadStages kLinesLoadStages = [] {
  const auto s = detail::Chain({0.35, 0.65});
  return TextLoadStages{s[0], s[1]};
}();
inline constexpr CopyStages kCopyStages = [] {
  const auto s = detail::Chain({0.9, 0.1});
  return CopyStages{s[0], s[1]};
}();
// Comparing the two loads of bytes in memory: the built-in load's count and placing, then the
// own load's, which takes the built-in load's count (a stage done at once) and compares each
// row with the built-in one as it places it.
struct CompareStages {
  TextLoadStages builtin, own;
};
// The same from a file: its bytes read first.
struct CompareFileStages {
  Stage read;
  CompareStages compare;
};

inline constexpr CompareStages kCompareStages = [] {
  const auto s = detail::Chain({0.1, 0.4, 0, 0.5});
  return CompareStages{{s[0], s[1]}, {s[2], s[3]}};
}();
inline constexpr CompareFileStages kCompareFileStages = [] {
  const auto s = detail::Chain({0.1, 0.09, 0.36, 0, 0.45});
  return CompareFileStages{s[0], {{s[1], s[2]}, {s[3], s[4]}}};
}();
// A cut is a copy and then the block cleared, which takes no time worth a share.
inline constexpr CopyStages kCutStages = kCopyStages;
inline constexpr PasteStages kPasteStages = [] {
  const auto s = detail::Chain({0.15, 0.05, 0.8});
  return PasteStages{s[0], s[1], s[2]};
}();

}  // namespace grid
