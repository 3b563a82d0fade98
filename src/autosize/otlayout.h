// What a font's layout lookups can do to a run of glyphs, read conservatively: at which glyphs
// a lookup may act whatever their neighbours, which glyph sequences a lookup needs to see
// before it can act at all, and which glyphs are only ever kerned with their right neighbour.
// Used to prove when a text's shaped width is the sum of its glyphs' advances plus the kerning
// of each neighbouring pair. Free of any GUI toolkit.
//
// The shaping library (HarfBuzz, which Qt shapes with) says which lookups a shaping plan
// applies, which glyphs each lookup touches and each glyph's class. What it does not give is
// read here from the lookups' own tables: the sequences a ligature or a contextual rule needs,
// the shape of pair kerning (whether it only moves the first glyph of a pair), which glyphs of
// a mark attachment are the marks, the glyphs that class-based rules match as "any other
// glyph" (class 0, which the library's glyph sets leave out), whether a lookup skips base
// glyphs, and the legacy kern table's pairs.
#pragma once

#include <hb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
  // Glyphs at which a lookup that a plan applies may act whatever their neighbours, and
  // glyphs classed as marks, ligatures or components (which lookups may skip over).
  std::vector<bool> complex;
  // Every other lookup that may act needs one of these sequences (two glyphs or more, of
  // the glyphs asked about) to occur in the run, glyph after glyph. A run free of complex
  // glyphs and of these sequences is touched by nothing but the pair kerning above.
  std::vector<GlyphSequence> sequences;
  // Glyphs asked about that no lookup a plan applies can see or skip over, and that kern with
  // nothing: shaping never reaches across one, so a run may be shaped in pieces cut beside it.
  std::vector<bool> inert;

  [[nodiscard]] bool Inert(std::uint32_t glyph) const {
    return understood && glyph < inert.size() && inert[glyph];
  }
  [[nodiscard]] bool Kerned(std::uint32_t glyph) const {
    return glyph >= kerned.size() || kerned[glyph];
  }
  [[nodiscard]] bool Complex(std::uint32_t glyph) const {
    return glyph >= complex.size() || complex[glyph];
  }
};

struct FaceDeleter {
  void operator()(hb_face_t* face) const noexcept { hb_face_destroy(face); }
};
using Face = std::unique_ptr<hb_face_t, FaceDeleter>;
// A face whose tables `tables` hands out by tag, as they stand in the font (empty: none).
[[nodiscard]] Face FaceFromTables(std::function<std::string(std::uint32_t tag)> tables);

// How the text is shaped: left to right, in the process's default language, with kerning on
// or off, in each of `scripts` (and right to left in each of `rightToLeft`). The lookups of all
// those plans count.
struct ShapingSetup {
  std::vector<hb_script_t> scripts;
  bool kerning = true;
  // Scripts whose plans right to left count too.
  std::vector<hb_script_t> rightToLeft = {};
};

// The most steps (reads of two bytes, glyphs of a range) the reading of one table may take;
// past it the table counts as not understood.
inline constexpr std::size_t kTableBudget = std::size_t{1} << 20;

// Reads the layout of `face` for the glyphs in `wanted`. Sequences are kept only as far as
// they can occur in runs made of those glyphs (the others' positions are dropped from each
// set; a sequence with an empty position is left out).
// `budget` bounds the steps of each table's reading.
[[nodiscard]] LayoutReach ReadLayoutReach(hb_face_t* face, const ShapingSetup& setup,
                                          const std::vector<std::uint32_t>& wanted,
                                          std::size_t budget = kTableBudget);

}  // namespace prx472::otl
