// Why a line of a file reads differently in the own load and in the built-in load: the fixed
// list of reasons, in their order, and the test of each (docs/compare.md says why these and
// no others). A line that reads the same has no reasons; a differing line has every reason
// whose test holds, and at least one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace compare {

enum class Reason : std::uint8_t {
  Blank,       // the line is empty or holds bytes 0 to 32 only: the built-in load drops it
  Quotes,      // the built-in load reads a quoted field on it
  Blanks,      // a field of the built-in reading follows a blank (1..32) with no comma before it
  Nul,         // ... follows a run of blanks that holds a NUL byte, with no comma before it
  MoreFields,  // the built-in reading has a field past the first line's count that is not empty
};
inline constexpr std::size_t kReasonCount = 5;

// A set of reasons, one bit each, bit n for Reason n.
using Reasons = std::uint8_t;
[[nodiscard]] constexpr Reasons Bit(Reason reason) noexcept {
  return static_cast<Reasons>(1u << static_cast<unsigned>(reason));
}
[[nodiscard]] constexpr bool Has(Reasons reasons, Reason reason) noexcept {
  return (reasons & Bit(reason)) != 0;
}

// The short name of a reason, as griddump writes it and the counts line counts it.
[[nodiscard]] std::string_view ReasonName(Reason reason) noexcept;
// The reason in words, for the current line of the compare window.
[[nodiscard]] std::string_view ReasonWords(Reason reason) noexcept;

// The reasons that the tests above find in one line that is not blank; `firstLineFields` is
// the built-in load's column count (the field count of the first line that is not blank).
[[nodiscard]] Reasons LineReasons(std::string_view line, std::size_t firstLineFields,
                                  char delimiter = ',') noexcept;

}  // namespace compare
