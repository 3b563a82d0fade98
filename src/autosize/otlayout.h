// What a font's OpenType layout tables can do to a run of glyphs, read conservatively: which
// glyphs may start a lookup at all, which of those are only ever kerned in pairs, and how far
// pair kerning can widen a glyph. Used to prove when a text's shaped width is the plain sum of
// its glyphs' advances, or is bounded by it. Free of any GUI toolkit.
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
  // Of those, the glyphs that can start a lookup other than pair kerning by fixed amounts.
  std::vector<bool> complex;
  // Sum over the pair-kerning lookups (and the legacy kern table) of the largest advance a
  // pair record can add to one glyph, in font units; 0 when kerning only ever narrows.
  std::int64_t maxPairGrowth = 0;

  [[nodiscard]] bool Triggers(std::uint32_t glyph) const {
    return glyph >= triggers.size() || triggers[glyph];
  }
  [[nodiscard]] bool Complex(std::uint32_t glyph) const {
    return glyph >= complex.size() || complex[glyph];
  }
};

// Reads the GSUB, GPOS and kern tables (any of them may be empty: absent) of a font with
// `glyphCount` glyphs.
[[nodiscard]] LayoutReach ReadLayoutReach(std::string_view gsub, std::string_view gpos,
                                          std::string_view kern, std::uint32_t glyphCount);

}  // namespace prx472::otl
