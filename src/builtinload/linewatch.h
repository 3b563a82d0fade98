// A watch on the lines that the load from bytes places (CellGrid::LoadFromCSVBytes), for a
// caller that compares them with another reading of the same text while they are at hand:
// the text and the fresh cells are then read once, not again in a pass of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "builtinload/delimited.h"
#include "work/parallel.h"

namespace grid {

class LineWatch {
 public:
  virtual ~LineWatch() = default;
  // Once, before any line is placed: the parts the text is cut into; per part the lines that
  // start in it and, of those, the blank ones, which get no row; the rows' column count (0
  // when no line gets a row).
  virtual void Counted(const ParallelPlan& plan, std::span<const std::size_t> lines,
                       std::span<const std::size_t> blank, std::size_t cols) = 0;
  // A line that got a row, right after the row is filled, on the thread of its part (each
  // part's lines in order): its number among all lines of the text (from 0), its row, its
  // text, the texts its first cells now hold (the rest of the row is empty), and what the
  // split met on the whole line (delimited.h).
  virtual void Placed(std::size_t part, std::size_t line, std::size_t row, std::string_view text,
                      std::span<const std::string_view> cells, const detail::SplitSeen& seen) = 0;
};

}  // namespace grid
