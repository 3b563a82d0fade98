// What a font's OpenType layout tables can do to a run of glyphs, read conservatively: which
// glyphs may start a lookup at all, and which of those are only ever kerned with their right
// neighbour. Used to prove when a text's shaped width is the sum of its glyphs' advances plus
// the kerning of each neighbouring pair. Free of any GUI toolkit.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace prx472::otl {

struct LayoutReach {
  // False when a table could not be read or holds something this reading does not model
  // (then nothing may be assumed about any glyph).
  bool understood = true;
  // Glyphs that can start a lookup the shaper applies by default (or that a script
  // requires): a run with none of them is never touched by substitution or positioning.
  std::vector<bool> triggers;
  // Of those, the glyphs that can start anything but pair kerning that changes only the first
  // glyph's advance by a fixed amount, and the glyphs classed as marks, ligatures or
  // components (which lookups may skip over).
  std::vector<bool> complex;

  [[nodiscard]] bool Triggers(std::uint32_t glyph) const {
    return glyph >= triggers.size() || triggers[glyph];
  }
  [[nodiscard]] bool Complex(std::uint32_t glyph) const {
    return glyph >= complex.size() || complex[glyph];
  }
};

// Reads the GDEF, GSUB, GPOS and kern tables (any of them may be empty: absent) of a font
// with `glyphCount` glyphs.
[[nodiscard]] LayoutReach ReadLayoutReach(std::string_view gdef, std::string_view gsub,
                                          std::string_view gpos, std::string_view kern,
                                          std::uint32_t glyphCount);

}  // namespace prx472::otl
