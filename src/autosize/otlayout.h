// What a font's OpenType layout tables can do to a run of glyphs, read conservatively: at
// which glyphs a lookup may act whatever their neighbours, which glyph sequences a lookup
// needs to see before it can act at all, and which glyphs are only ever kerned with their
// right neighbour. Used to prove when a text's shaped width is the sum of its glyphs'
// advances plus the kerning of each neighbouring pair. Free of any GUI toolkit.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace prx472::otl {

// Consecutive glyphs, each position one of a set of glyphs (sorted, no repeats).
using GlyphSequence = std::vector<std::vector<std::uint32_t>>;

struct LayoutReach {
  // False when a table could not be read or holds something this reading does not model
  // (then nothing may be assumed about any glyph).
  bool understood = true;
  // Glyphs that pair kerning may move by a fixed amount depending only on the right
  // neighbour (the first glyph of a pair, nothing else changed).
  std::vector<bool> kerned;
  // Glyphs at which a lookup the shaper applies by default (or that a script requires) may
  // act whatever their neighbours, and glyphs classed as marks, ligatures or components
  // (which lookups may skip over).
  std::vector<bool> complex;
  // Every other lookup that may act needs one of these sequences (two glyphs or more, of
  // the glyphs asked about) to occur in the run, glyph after glyph. A run free of complex
  // glyphs and of these sequences is touched by nothing but the pair kerning above.
  std::vector<GlyphSequence> sequences;

  [[nodiscard]] bool Kerned(std::uint32_t glyph) const {
    return glyph >= kerned.size() || kerned[glyph];
  }
  [[nodiscard]] bool Complex(std::uint32_t glyph) const {
    return glyph >= complex.size() || complex[glyph];
  }
};

// Reads the GDEF, GSUB, GPOS and kern tables (any of them may be empty: absent) of a font
// with `glyphCount` glyphs. Sequences are kept only as far as they can occur in runs made
// of the glyphs in `wanted` (the others' positions are dropped from each set; a sequence with
// an empty position is left out).
[[nodiscard]] LayoutReach ReadLayoutReach(std::string_view gdef, std::string_view gsub,
                                          std::string_view gpos, std::string_view kern,
                                          std::uint32_t glyphCount,
                                          const std::vector<std::uint32_t>& wanted);

}  // namespace prx472::otl
