// Both loads of one file, side by side: the bytes read once, the own load and the built-in
// load each into a grid of its own, and for every line of the file whether the two readings
// hold the same text, which of them differ, and why. Free of any GUI toolkit.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/reasons.h"
#include "base/bytebuffer.h"
#include "grid/cellgrid.h"
#include "work/parallel.h"

namespace compare {

// The grids a comparison fills start as the window's grid starts.
inline constexpr int kStartCols = 8;
inline constexpr int kStartRows = 10;

// Lines are numbered from 0, as the own load's rows are. Line numbers fit 32 bits, since a
// grid has at most INT_MAX rows.
using Line = std::uint32_t;

// Values in order, kept in the lists of the parts that found them, one after the other: never
// copied into one. Indexes count across the parts.
template <class T>
class PartedList {
 public:
  PartedList() = default;
  explicit PartedList(std::vector<std::vector<T>> parts) {
    start_.push_back(0);
    for (std::vector<T>& part : parts) {
      if (part.empty()) continue;
      start_.push_back(start_.back() + part.size());
      parts_.push_back(std::move(part));
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return start_.empty() ? 0 : start_.back(); }
  [[nodiscard]] const T& operator[](std::size_t k) const noexcept {
    const auto part = static_cast<std::size_t>(
        std::upper_bound(start_.begin() + 1, start_.end(), k) - (start_.begin() + 1));
    return parts_[part][k - start_[part]];
  }
  // The first index whose value is at least `value` (LowerBound) or above it (UpperBound);
  // size() when none is. The values must be in order across the parts.
  [[nodiscard]] std::size_t LowerBound(const T& value) const noexcept {
    return Bound(value, [](const T& a, const T& b) { return a < b; });
  }
  [[nodiscard]] std::size_t UpperBound(const T& value) const noexcept {
    return Bound(value, [](const T& a, const T& b) { return !(b < a); });
  }

 private:
  // The first index whose value `before(value, it)` does not hold for.
  template <class Before>
  [[nodiscard]] std::size_t Bound(const T& value, Before before) const noexcept {
    // The first part whose last value is not before `value` holds it.
    const auto part = std::partition_point(parts_.begin(), parts_.end(), [&](const std::vector<T>& p) {
      return before(p.back(), value);
    });
    if (part == parts_.end()) return size();
    const auto in = std::partition_point(part->begin(), part->end(),
                                         [&](const T& v) { return before(v, value); });
    const auto k = static_cast<std::size_t>(part - parts_.begin());
    return start_[k] + static_cast<std::size_t>(in - part->begin());
  }

  std::vector<std::vector<T>> parts_;
  std::vector<std::size_t> start_;  // where each part begins, and the end
};

// The lines that read differently, in file order, each with its reasons; and the dropped
// (blank) lines apart, which also place every line's built-in row. Every question is a binary
// search: at once on any number of lines.
class LineIndex {
 public:
  LineIndex() = default;
  LineIndex(std::vector<Line> differing, std::vector<Reasons> reasons, std::vector<Line> dropped);
  // From the lists of parts of the file, in order (the reasons' parts as long as the lines').
  LineIndex(std::vector<std::vector<Line>> differing, std::vector<std::vector<Reasons>> reasons,
            std::vector<std::vector<Line>> dropped);

  [[nodiscard]] std::size_t DifferingCount() const noexcept { return differing_.size(); }
  [[nodiscard]] std::size_t DroppedCount() const noexcept { return dropped_.size(); }
  [[nodiscard]] Line Differing(std::size_t k) const noexcept { return differing_[k]; }
  [[nodiscard]] Reasons DifferingReasons(std::size_t k) const noexcept { return reasons_[k]; }
  [[nodiscard]] Line Dropped(std::size_t k) const noexcept { return dropped_[k]; }

  // The first differing line after `line`, or the last one before it; none at the end.
  [[nodiscard]] std::optional<Line> NextDiffering(Line line) const noexcept;
  [[nodiscard]] std::optional<Line> PreviousDiffering(Line line) const noexcept;
  // The first differing line at or after `line` (for "from the start").
  [[nodiscard]] std::optional<Line> FirstDifferingFrom(Line line) const noexcept;

  [[nodiscard]] bool IsDropped(Line line) const noexcept;
  // The reasons of a line: Blank for a dropped one, none for one that reads the same.
  [[nodiscard]] Reasons ReasonsOf(Line line) const noexcept;
  // The built-in row of a line that is not dropped: the lines before it, less the dropped.
  [[nodiscard]] std::optional<int> BuiltinRow(Line line) const noexcept;

 private:
  PartedList<Line> differing_;
  PartedList<Reasons> reasons_;
  PartedList<Line> dropped_;
};

struct Counts {
  std::size_t lines = 0;
  std::size_t same = 0;
  std::size_t differ = 0;
  std::size_t dropped = 0;
  // Per reason: the lines that have it (Blank counts the dropped lines).
  std::array<std::size_t, kReasonCount> reasons{};
};

struct Result {
  Counts counts;
  LineIndex index;
  // The built-in load's column count; 0 when it read no line (the grid kept its start).
  int builtinCols = 0;
};

// Fills `own` with the own load and `builtin` with the built-in load of `bytes` (left as they
// are: the grids share them; the buffer grows to twice its size, the second half room for the
// built-in load's unquoted texts) and compares them line by line. The grids must be as
// the window's grid starts (kStartCols by kStartRows, empty): std::invalid_argument otherwise. Runs on the pool's threads and
// tells the work's control its progress; a cancel ends it with grid::ECancelled.
[[nodiscard]] Result CompareLoads(const std::shared_ptr<grid::ByteBuffer>& bytes,
                                  grid::CellGrid& own, grid::CellGrid& builtin,
                                  grid::Work work);

// The same from a file, read once. Throws grid::EFOpenError, naming the file as passed,
// when it cannot be opened; the grids are then as they were.
[[nodiscard]] Result CompareFile(const std::string& fileName, grid::CellGrid& own,
                                 grid::CellGrid& builtin, grid::Work work);

// True when cell by cell, over the wider of the two grids, row `ownRow` of `own` holds the
// texts of row `builtinRow` of `builtin` (a cell past a grid's counts is empty).
[[nodiscard]] bool SameRow(const grid::CellGrid& own, int ownRow, const grid::CellGrid& builtin,
                           int builtinRow) noexcept;

}  // namespace compare
