// What the load from bytes (grid::LoadFromCSVBytes) notes of the lines it reads, for a caller
// that compares them with another reading of the same text: each row's line as the split met
// it, and the lines that got no row. Noted as the lines are placed, a byte a row, so that
// nothing reads the lines again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/uninit.h"
#include "text/lineparts.h"

namespace grid {

struct LineNotes {
  // Lines are numbered among all lines of the text, blank ones too, from 0; a load that notes
  // them refuses more than INT_MAX lines, as the own load does, so that a number fits 32 bits.
  using Line = std::uint32_t;

  // Per row: what the split met on its line (the SplitNote bits of delimited.h).
  std::vector<std::uint8_t, detail::UninitAllocator<std::uint8_t>> rowNotes;
  // Per part of the text, in order: the number of its first line, and at the end the count of
  // all lines.
  std::vector<std::size_t> firstLine;
  // Per part: its blank lines, which get no row, in order.
  std::vector<std::vector<Line>> dropped;
  // The rows' column count; 0 when no line gets a row (the grid then keeps what it held).
  std::size_t cols = 0;
  // The lines as this load counted them, every line taken whole; its `mostOnALine` is the most
  // delimiters on a line (inside quoted fields too), for a load that splits at them alone.
  CountedLines counted;

  [[nodiscard]] std::size_t LineCount() const noexcept {
    return firstLine.empty() ? 0 : firstLine.back();
  }
};

}  // namespace grid
