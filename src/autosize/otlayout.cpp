#include "autosize/otlayout.h"

#include <hb-aat.h>
#include <hb-ot.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <string_view>
#include <utility>

namespace prx472::otl {
namespace {

// Big-endian reads that turn every out-of-range access into a failed flag instead of UB, so
// that a damaged table only switches the proofs off. Every read and every glyph of a range
// spends one step of a budget shared by the reads of one table: a table that asks for more
// (a hostile font can nest its offsets to ask for billions) fails the same way, so its
// reading stays bounded whatever the font holds.
class Reader {
 public:
  Reader(std::string_view data, std::size_t& budget) : data_(data), budget_(budget) {}
  // Spends `steps` steps; false (and failed) when the budget does not have them.
  bool Spend(std::size_t steps) {
    if (failed_ || steps > budget_) {
      budget_ = 0;
      Fail();
      return false;
    }
    budget_ -= steps;
    return true;
  }
  [[nodiscard]] std::uint16_t U16(std::size_t at) {
    if (!Spend(1) || at > data_.size() || data_.size() - at < 2) {
      Fail();
      return 0;
    }
    return static_cast<std::uint16_t>(Byte(at) << 8 | Byte(at + 1));
  }
  [[nodiscard]] std::int16_t S16(std::size_t at) { return static_cast<std::int16_t>(U16(at)); }
  [[nodiscard]] std::uint32_t U32(std::size_t at) {
    return static_cast<std::uint32_t>(U16(at)) << 16 | U16(at + 2);
  }
  [[nodiscard]] bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }

 private:
  [[nodiscard]] unsigned Byte(std::size_t at) const {
    return static_cast<unsigned char>(data_[at]);
  }
  std::string_view data_;
  std::size_t& budget_;
  bool failed_ = false;
};

using GlyphSet = std::vector<std::uint32_t>;

class ReachBuilder {
 public:
  ReachBuilder(std::uint32_t glyphCount, const std::vector<std::uint32_t>& wanted, std::size_t budget)
      : budget_{budget, budget, budget}, wantedIndex_(glyphCount, -1) {
    reach_.kerned.assign(glyphCount, false);
    reach_.complex.assign(glyphCount, false);
    touched_.assign(glyphCount, false);
    for (std::uint32_t g : wanted) {
      if (g < glyphCount && wantedIndex_[g] < 0) {
        wantedIndex_[g] = static_cast<int>(wanted_.size());
        wanted_.push_back(g);
      }
    }
  }

  // One lookup of a GSUB or GPOS table, which a plan applies. `seen` holds the glyphs the
  // shaping library names as what the lookup may start at or read around; `input` those it
  // may start at or read. With `acts`, the lookup may act on runs of the wanted glyphs and is
  // read whole; otherwise only for what it may see.
  void ReadLookup(std::string_view table, unsigned index, hb_set_t* seen, hb_set_t* input,
                  bool positioning, bool acts) {
    constexpr std::uint16_t kIgnoreBaseGlyphs = 0x2;
    Reader r(table, budget_[positioning ? 1 : 0]);
    if (r.U16(0) != 1) r.Fail();
    const std::size_t lookupList = r.U16(8);
    if (index >= r.U16(lookupList)) r.Fail();
    const std::size_t lookup = lookupList + r.U16(lookupList + 2 + 2 * std::size_t{index});
    const std::uint16_t type = r.U16(lookup);
    const std::uint16_t flags = r.U16(lookup + 2);
    const std::uint16_t subCount = r.U16(lookup + 4);
    // A mark attachment moves a mark by the glyph before it, never reaching back across a
    // glyph that is not a mark: the glyphs it attaches to do not count as seen.
    const std::uint16_t extension = positioning ? 9 : 7;
    const std::uint16_t realType = type == extension && subCount > 0
                                       ? r.U16(lookup + r.U16(lookup + 6) + 2)
                                       : type;
    if (!(positioning && realType >= 4 && realType <= 6)) {
      for (const std::uint32_t g : wanted_) {
        if (hb_set_has(seen, g)) touched_[g] = true;
      }
    }
    // Such a lookup may match across any base glyph.
    if ((flags & kIgnoreBaseGlyphs) != 0) skipsBases_ = true;
    for (std::size_t s = 0; s < subCount && !r.Failed(); ++s) {
      const std::size_t at = lookup + r.U16(lookup + 6 + 2 * s);
      TouchClassZero(r, at, type, positioning);
      if (acts) ReadSubtable(r, at, type, flags, positioning, input);
    }
    if (r.Failed()) reach_.understood = false;
  }

  // Marks, ligatures and components are what lookups skip or attach; a text holding one is
  // left to the shaper.
  void MarkClassedComplex(hb_face_t* face) {
    if (!hb_ot_layout_has_glyph_classes(face)) return;
    for (const std::uint32_t g : wanted_) {
      switch (hb_ot_layout_get_glyph_class(face, g)) {
        case HB_OT_LAYOUT_GLYPH_CLASS_LIGATURE:
        case HB_OT_LAYOUT_GLYPH_CLASS_MARK:
        case HB_OT_LAYOUT_GLYPH_CLASS_COMPONENT:
          MarkComplex(g);
          break;
        default:
          break;
      }
    }
  }

  [[nodiscard]] bool AnyWanted(hb_set_t* glyphs) const {
    return std::any_of(wanted_.begin(), wanted_.end(),
                       [&](std::uint32_t g) { return hb_set_has(glyphs, g) != 0; });
  }

  void ReadKernTable(std::string_view table) {
    if (table.empty()) return;
    Reader r(table, budget_[2]);
    if (r.U16(0) != 0) r.Fail();  // only the classic layout; Apple's is not modelled
    const std::uint16_t nTables = r.U16(2);
    std::size_t at = 4;
    for (std::size_t t = 0; t < nTables && !r.Failed(); ++t) {
      const std::uint16_t length = r.U16(at + 2);
      const std::uint16_t coverage = r.U16(at + 4);
      // Format 0, horizontal, not minimum values nor cross-stream: plain pair kerning.
      if ((coverage >> 8) != 0 || (coverage & 0x7) != 0x1 || length < 14) r.Fail();
      const std::uint16_t nPairs = r.U16(at + 6);
      for (std::size_t p = 0; p < nPairs && !r.Failed(); ++p) {
        const std::size_t pair = at + 14 + 6 * p;
        MarkKerned(r.U16(pair));
        MarkKerned(r.U16(pair + 2));
      }
      at += length;
    }
    if (r.Failed()) reach_.understood = false;
  }

  LayoutReach Take() {
    reach_.inert.assign(reach_.complex.size(), false);
    if (!skipsBases_) {
      for (const std::uint32_t g : wanted_) {
        reach_.inert[g] = !touched_[g] && !reach_.complex[g] && !reach_.kerned[g];
      }
    }
    return std::move(reach_);
  }
  void Fail() { reach_.understood = false; }

 private:
  void MarkKerned(std::uint32_t glyph) {
    if (glyph < reach_.kerned.size()) reach_.kerned[glyph] = true;
  }
  void MarkComplex(std::uint32_t glyph) {
    if (glyph < reach_.complex.size()) reach_.complex[glyph] = true;
  }

  // Calls each(glyph, coverageIndex) for every entry of a coverage table.
  template <class Each>
  void ForEachCovered(Reader& r, std::size_t at, const Each& each) {
    const std::uint16_t format = r.U16(at);
    const std::uint16_t count = r.U16(at + 2);
    if (format == 1) {
      for (std::size_t i = 0; i < count && !r.Failed(); ++i) each(r.U16(at + 4 + 2 * i), i);
    } else if (format == 2) {
      for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
        const std::size_t range = at + 4 + 6 * i;
        const std::uint32_t first = r.U16(range);
        const std::uint32_t last = std::min<std::uint32_t>(
            r.U16(range + 2), static_cast<std::uint32_t>(reach_.complex.size()));
        const std::size_t index = r.U16(range + 4);
        if (first <= last && !r.Spend(last - first + 1)) break;
        for (std::uint32_t g = first; g <= last; ++g) each(g, index + (g - first));
      }
    } else {
      r.Fail();
    }
  }

  // Calls each(glyph, class) for every glyph a class definition names.
  template <class Each>
  void ForEachClass(Reader& r, std::size_t at, const Each& each) {
    const std::uint16_t format = r.U16(at);
    if (format == 1) {
      const std::uint32_t start = r.U16(at + 2);
      const std::uint16_t count = r.U16(at + 4);
      for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
        each(start + static_cast<std::uint32_t>(i), r.U16(at + 6 + 2 * i));
      }
    } else if (format == 2) {
      const std::uint16_t ranges = r.U16(at + 2);
      for (std::size_t i = 0; i < ranges && !r.Failed(); ++i) {
        const std::size_t range = at + 4 + 6 * i;
        const std::uint32_t first = r.U16(range);
        const std::uint32_t last = std::min<std::uint32_t>(
            r.U16(range + 2), static_cast<std::uint32_t>(reach_.complex.size()));
        const std::uint16_t cls = r.U16(range + 4);
        if (first <= last && !r.Spend(last - first + 1)) break;
        for (std::uint32_t g = first; g <= last; ++g) each(g, cls);
      }
    } else {
      r.Fail();
    }
  }

  void MarkCoverageComplex(Reader& r, std::size_t at) {
    ForEachCovered(r, at, [&](std::uint32_t g, std::size_t) { MarkComplex(g); });
  }

  // The wanted glyphs of a coverage, and for each its coverage index.
  std::vector<std::pair<std::uint32_t, std::size_t>> WantedCovered(Reader& r, std::size_t at) {
    std::vector<std::pair<std::uint32_t, std::size_t>> found;
    ForEachCovered(r, at, [&](std::uint32_t g, std::size_t index) {
      if (Wanted(g)) found.emplace_back(g, index);
    });
    return found;
  }

  GlyphSet WantedSet(Reader& r, std::size_t at) {
    GlyphSet set;
    ForEachCovered(r, at, [&](std::uint32_t g, std::size_t) {
      if (Wanted(g)) set.push_back(g);
    });
    Normalize(set);
    return set;
  }

  // The class of each wanted glyph (0 where none is given). A glyph given two classes is read
  // differently by different readers: not modelled.
  std::vector<std::uint16_t> WantedClasses(Reader& r, std::size_t at) {
    std::vector<std::uint16_t> classes(wanted_.size(), 0);
    if (at == 0) return classes;  // no definition: every glyph in class 0
    std::vector<bool> given(wanted_.size(), false);
    ForEachClass(r, at, [&](std::uint32_t g, std::uint16_t cls) {
      if (!Wanted(g)) return;
      const auto i = static_cast<std::size_t>(wantedIndex_[g]);
      if (given[i] && classes[i] != cls) r.Fail();
      given[i] = true;
      classes[i] = cls;
    });
    return classes;
  }

  GlyphSet ClassSet(const std::vector<std::uint16_t>& classes, std::uint16_t cls) const {
    GlyphSet set;
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
      if (classes[i] == cls) set.push_back(wanted_[i]);
    }
    return set;
  }

  bool Wanted(std::uint32_t g) const { return g < wantedIndex_.size() && wantedIndex_[g] >= 0; }

  static void Normalize(GlyphSet& set) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }

  // A lookup may act only where `sequence` occurs. Lookups that skip base glyphs may see it
  // spread out: then only its first glyph is a proven need, and any run holding it is left
  // to the shaper.
  void AddSequence(GlyphSequence sequence, std::uint16_t flags) {
    constexpr std::uint16_t kIgnoreBaseGlyphs = 0x2;
    for (GlyphSet& set : sequence) {
      Normalize(set);
      if (set.empty()) return;  // cannot occur in the runs asked about
    }
    if (sequence.empty()) return;
    if (sequence.size() == 1 || (flags & kIgnoreBaseGlyphs) != 0) {
      for (std::uint32_t g : sequence.front()) MarkComplex(g);
      return;
    }
    reach_.sequences.push_back(std::move(sequence));
  }

  // `count` glyph ids (or classes, through `classes`) at `at`, each its own position.
  void AppendPositions(Reader& r, std::size_t at, std::size_t count,
                       const std::vector<std::uint16_t>* classes, GlyphSequence& sequence,
                       bool reversed) {
    GlyphSequence part;
    for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
      const std::uint16_t value = r.U16(at + 2 * i);
      if (classes != nullptr) {
        part.push_back(ClassSet(*classes, value));
      } else {
        part.push_back(Wanted(value) ? GlyphSet{value} : GlyphSet{});
      }
    }
    if (reversed) std::reverse(part.begin(), part.end());
    sequence.insert(sequence.end(), part.begin(), part.end());
  }

  // Coverage offsets (relative to `base`) at `at`, each its own position.
  void AppendCoverages(Reader& r, std::size_t base, std::size_t at, std::size_t count,
                       GlyphSequence& sequence, bool reversed) {
    GlyphSequence part;
    for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
      part.push_back(WantedSet(r, base + r.U16(at + 2 * i)));
    }
    if (reversed) std::reverse(part.begin(), part.end());
    sequence.insert(sequence.end(), part.begin(), part.end());
  }

  // Ligatures: the first glyph and the components, in order.
  void ReadLigatures(Reader& r, std::size_t at, std::uint16_t flags) {
    if (r.U16(at) != 1) r.Fail();
    const std::uint16_t setCount = r.U16(at + 4);
    for (const auto& [glyph, index] : WantedCovered(r, at + r.U16(at + 2))) {
      if (index >= setCount || r.Failed()) continue;
      const std::size_t set = at + r.U16(at + 6 + 2 * index);
      const std::uint16_t count = r.U16(set);
      for (std::size_t k = 0; k < count && !r.Failed(); ++k) {
        const std::size_t ligature = set + r.U16(set + 2 + 2 * k);
        const std::uint16_t components = r.U16(ligature + 2);
        if (components == 0) r.Fail();
        GlyphSequence sequence{GlyphSet{glyph}};
        AppendPositions(r, ligature + 4, components - 1u, nullptr, sequence, false);
        if (!r.Failed()) AddSequence(std::move(sequence), flags);
      }
    }
  }

  // Contextual and chained contextual lookups, in any of the three formats; substitution and
  // positioning share the layout up to the records, which are not needed here.
  void ReadContext(Reader& r, std::size_t at, std::uint16_t format, bool chain,
                   std::uint16_t flags) {
    if (format == 3) {
      GlyphSequence sequence;
      if (chain) {
        std::size_t next = at + 2;
        for (int part = 0; part < 3 && !r.Failed(); ++part) {  // backtrack, input, lookahead
          const std::uint16_t count = r.U16(next);
          if (part == 1 && count == 0) r.Fail();
          AppendCoverages(r, at, next + 2, count, sequence, part == 0);
          next += 2 + 2 * static_cast<std::size_t>(count);
        }
      } else {
        const std::uint16_t count = r.U16(at + 2);
        if (count == 0) r.Fail();
        AppendCoverages(r, at, at + 6, count, sequence, false);
      }
      if (!r.Failed()) AddSequence(std::move(sequence), flags);
      return;
    }
    if (format != 1 && format != 2) {
      r.Fail();
      return;
    }
    const bool classed = format == 2;
    std::vector<std::uint16_t> backtrack, input, lookahead;
    std::size_t sets = at + 4;  // the rule set count, then the offsets
    if (classed && chain) {
      backtrack = WantedClasses(r, r.U16(at + 4) == 0 ? 0 : at + r.U16(at + 4));
      input = WantedClasses(r, r.U16(at + 6) == 0 ? 0 : at + r.U16(at + 6));
      lookahead = WantedClasses(r, r.U16(at + 8) == 0 ? 0 : at + r.U16(at + 8));
      sets = at + 10;
    } else if (classed) {
      input = WantedClasses(r, r.U16(at + 4) == 0 ? 0 : at + r.U16(at + 4));
      sets = at + 6;
    }
    const std::uint16_t setCount = r.U16(sets);
    for (const auto& [glyph, index] : WantedCovered(r, at + r.U16(at + 2))) {
      if (r.Failed()) break;
      // Glyph rules are chosen by coverage index, class rules by the glyph's input class.
      const std::size_t chosen =
          classed ? input[static_cast<std::size_t>(wantedIndex_[glyph])] : index;
      if (chosen >= setCount) continue;
      const std::uint16_t setOffset = r.U16(sets + 2 + 2 * chosen);
      if (setOffset == 0) continue;
      const std::size_t set = at + setOffset;
      const std::uint16_t ruleCount = r.U16(set);
      for (std::size_t k = 0; k < ruleCount && !r.Failed(); ++k) {
        const std::size_t rule = set + r.U16(set + 2 + 2 * k);
        GlyphSequence sequence;
        std::size_t next = rule;
        if (chain) {
          const std::uint16_t count = r.U16(next);
          AppendPositions(r, next + 2, count, classed ? &backtrack : nullptr, sequence, true);
          next += 2 + 2 * static_cast<std::size_t>(count);
        }
        const std::uint16_t inputCount = r.U16(next);
        if (inputCount == 0) r.Fail();
        sequence.push_back(GlyphSet{glyph});
        // Unchained rules put the record count between the input count and the input.
        const std::size_t inputAt = next + (chain ? 2 : 4);
        AppendPositions(r, inputAt, inputCount - 1u, classed ? &input : nullptr, sequence,
                        false);
        next = inputAt + 2 * (inputCount - std::size_t{1});
        if (chain) {
          const std::uint16_t count = r.U16(next);
          AppendPositions(r, next + 2, count, classed ? &lookahead : nullptr, sequence, false);
        }
        if (!r.Failed()) AddSequence(std::move(sequence), flags);
      }
    }
  }

  // Reverse chained single substitution: backtrack, the covered glyph, lookahead.
  void ReadReverseChain(Reader& r, std::size_t at, std::uint16_t flags) {
    if (r.U16(at) != 1) r.Fail();
    GlyphSequence sequence;
    const std::uint16_t backtrack = r.U16(at + 4);
    AppendCoverages(r, at, at + 6, backtrack, sequence, true);
    sequence.push_back(WantedSet(r, at + r.U16(at + 2)));
    const std::size_t next = at + 6 + 2 * static_cast<std::size_t>(backtrack);
    AppendCoverages(r, at, next + 2, r.U16(next), sequence, false);
    if (!r.Failed()) AddSequence(std::move(sequence), flags);
  }

  void ReadSubtable(Reader& r, std::size_t at, std::uint16_t type, std::uint16_t flags,
                    bool positioning, hb_set_t* input) {
    const std::uint16_t extension = positioning ? 9 : 7;
    if (type == extension) {
      if (r.U16(at) != 1) r.Fail();
      const std::uint16_t realType = r.U16(at + 2);
      if (realType == extension) r.Fail();
      if (!r.Failed()) ReadSubtable(r, at + r.U32(at + 4), realType, flags, positioning, input);
      return;
    }
    const std::uint16_t format = r.U16(at);
    const bool context = positioning ? type == 7 : type == 5;
    const bool chain = positioning ? type == 8 : type == 6;
    const bool markAttachment = positioning && type >= 4 && type <= 6;
    if (positioning && type == 2) {
      ReadPairSubtable(r, at, format, flags);
    } else if (context || chain) {
      ReadContext(r, at, format, chain, flags);
    } else if (!positioning && type == 4) {
      ReadLigatures(r, at, flags);
    } else if (!positioning && type == 8) {
      ReadReverseChain(r, at, flags);
    } else if (type == 0 || type > 8) {
      r.Fail();  // no such lookup type
    } else if (markAttachment) {
      // Only the marks are moved; the library names them together with the glyphs they
      // attach to, so their coverage (the first one) is read here.
      MarkCoverageComplex(r, at + r.U16(at + 2));
    } else {
      // Single, multiple and alternate substitution, single and cursive positioning act at
      // any glyph they touch.
      for (const std::uint32_t g : wanted_) {
        if (hb_set_has(input, g)) MarkComplex(g);
      }
    }
  }

  // Pair kerning stays a sum over neighbouring pairs when it moves only the first glyph of a
  // pair (a second value would also make the shaper skip that glyph as the next pair's first)
  // and matches pairs of adjacent base glyphs.
  void ReadPairSubtable(Reader& r, std::size_t at, std::uint16_t format, std::uint16_t flags) {
    constexpr std::uint16_t kIgnoreBaseGlyphs = 0x2;
    constexpr std::uint16_t kDeviceTables = 0xFFF0;
    const std::uint16_t format1 = r.U16(at + 4);
    const std::uint16_t format2 = r.U16(at + 6);
    const bool pairwise = (format1 & kDeviceTables) == 0 && format2 == 0 &&
                          (flags & kIgnoreBaseGlyphs) == 0 && (format == 1 || format == 2);
    ForEachCovered(r, at + r.U16(at + 2), [&](std::uint32_t g, std::size_t) {
      if (pairwise) MarkKerned(g);
      else MarkComplex(g);
    });
  }

  // Class-based rules (format 2 of pair kerning and of the contextual lookups) match glyphs
  // of class 0, which are "any glyph not listed", and the library's glyph sets cannot name
  // them: the wanted glyphs of class 0 count as seen wherever class 0 may match.
  void TouchClassZero(Reader& r, std::size_t at, std::uint16_t type, bool positioning) {
    const std::uint16_t extension = positioning ? 9 : 7;
    if (type == extension) {
      const std::uint16_t realType = r.U16(at + 2);
      if (realType != extension && !r.Failed()) {
        TouchClassZero(r, at + r.U32(at + 4), realType, positioning);
      }
      return;
    }
    if (r.U16(at) != 2) return;
    const bool context = positioning ? type == 7 : type == 5;
    const bool chain = positioning ? type == 8 : type == 6;
    const auto touch = [&](std::size_t classDefOffset) {
      const std::vector<std::uint16_t> classes =
          WantedClasses(r, classDefOffset == 0 ? 0 : at + classDefOffset);
      for (std::size_t i = 0; i < wanted_.size(); ++i) {
        if (classes[i] == 0) touched_[wanted_[i]] = true;
      }
    };
    if (positioning && type == 2) {
      if (PairClassZeroActs(r, at)) touch(r.U16(at + 10));
    } else if (chain || context) {
      // Backtrack, input after the first glyph (which its coverage names), and lookahead.
      const std::array<bool, 3> zero = RulesMatchClassZero(r, at, chain);
      if (chain) {
        for (std::size_t k = 0; k < 3; ++k) {
          if (zero[k]) touch(r.U16(at + 4 + 2 * k));
        }
      } else if (zero[1]) {
        touch(r.U16(at + 4));
      }
    }
  }

  // Which parts of any rule of a class-based contextual lookup match class 0.
  std::array<bool, 3> RulesMatchClassZero(Reader& r, std::size_t at, bool chain) {
    std::array<bool, 3> zero{};
    const std::size_t sets = at + (chain ? 10 : 6);
    const std::uint16_t setCount = r.U16(sets);
    for (std::size_t k = 0; k < setCount && !r.Failed(); ++k) {
      const std::uint16_t setOffset = r.U16(sets + 2 + 2 * k);
      if (setOffset == 0) continue;
      const std::size_t set = at + setOffset;
      const std::uint16_t ruleCount = r.U16(set);
      for (std::size_t i = 0; i < ruleCount && !r.Failed(); ++i) {
        std::size_t next = set + r.U16(set + 2 + 2 * i);
        const auto scan = [&](std::size_t part, std::size_t count, std::size_t from) {
          for (std::size_t c = 0; c < count && !r.Failed(); ++c) {
            if (r.U16(from + 2 * c) == 0) zero[part] = true;
          }
        };
        if (chain) {
          const std::uint16_t backtrack = r.U16(next);
          scan(0, backtrack, next + 2);
          next += 2 + 2 * std::size_t{backtrack};
          const std::uint16_t input = r.U16(next);
          if (input == 0) r.Fail();
          scan(1, input - 1u, next + 2);
          next += 2 + 2 * (input - std::size_t{1});
          scan(2, r.U16(next), next + 2);
        } else {
          const std::uint16_t input = r.U16(next);
          if (input == 0) r.Fail();
          scan(1, input - 1u, next + 4);
        }
      }
    }
    return zero;
  }

  // Whether any pair of a class-based pair kerning has a second glyph of class 0 and a value
  // that does something.
  bool PairClassZeroActs(Reader& r, std::size_t at) {
    const std::uint16_t format1 = r.U16(at + 4);
    const std::uint16_t format2 = r.U16(at + 6);
    const std::size_t size1 = 2 * static_cast<std::size_t>(std::popcount(format1));
    const std::size_t size2 = 2 * static_cast<std::size_t>(std::popcount(format2));
    const std::uint16_t class1Count = r.U16(at + 12);
    const std::uint16_t class2Count = r.U16(at + 14);
    const std::size_t row = class2Count * (size1 + size2);
    for (std::size_t c1 = 0; c1 < class1Count && !r.Failed(); ++c1) {
      const std::size_t record = at + 16 + c1 * row;  // class 2 = 0: the row's first record
      for (std::size_t b = 0; b < size1 + size2; b += 2) {
        if (r.U16(record + b) != 0) return true;
      }
    }
    return r.Failed();
  }

  LayoutReach reach_;
  // Steps left for the reads of GSUB, GPOS and kern: some hundred times what the fonts at
  // hand need (DejaVu Sans about 2,100 for its GSUB and 500 for its GPOS, Noto Color Emoji
  // 5,800 for its GSUB).
  std::array<std::size_t, 3> budget_;
  std::vector<bool> touched_;  // per glyph: some lookup may see it
  bool skipsBases_ = false;
  std::vector<int> wantedIndex_;       // per glyph: its place in wanted_, or -1
  std::vector<std::uint32_t> wanted_;  // the glyphs asked about, each once
};

}  // namespace

namespace {

struct SetDeleter {
  void operator()(hb_set_t* set) const noexcept { hb_set_destroy(set); }
};
using Set = std::unique_ptr<hb_set_t, SetDeleter>;
struct BlobDeleter {
  void operator()(hb_blob_t* blob) const noexcept { hb_blob_destroy(blob); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobDeleter>;
struct PlanDeleter {
  void operator()(hb_shape_plan_t* plan) const noexcept { hb_shape_plan_destroy(plan); }
};

std::string_view View(hb_blob_t* blob) {
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  return {data, length};
}

hb_blob_t* ReferenceTable(hb_face_t*, hb_tag_t tag, void* user) {
  const auto& tables = *static_cast<const std::function<std::string(std::uint32_t)>*>(user);
  auto* bytes = new std::string(tables(tag));
  return hb_blob_create(bytes->data(), static_cast<unsigned>(bytes->size()),
                        HB_MEMORY_MODE_READONLY, bytes,
                        [](void* p) { delete static_cast<std::string*>(p); });
}

// The lookups of `table` that the plans for the setup apply.
Set AppliedLookups(hb_face_t* face, const ShapingSetup& setup, hb_tag_t table) {
  Set lookups(hb_set_create());
  const hb_feature_t kern{HB_TAG('k', 'e', 'r', 'n'), setup.kerning ? 1u : 0u,
                          HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
  std::vector<std::pair<hb_script_t, hb_direction_t>> plans;
  for (const hb_script_t script : setup.scripts) plans.emplace_back(script, HB_DIRECTION_LTR);
  for (const hb_script_t script : setup.rightToLeft) plans.emplace_back(script, HB_DIRECTION_RTL);
  for (const auto& [script, direction] : plans) {
    hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
    props.direction = direction;
    props.script = script;
    props.language = hb_language_get_default();
    const std::unique_ptr<hb_shape_plan_t, PlanDeleter> plan(
        hb_shape_plan_create(face, &props, &kern, 1, nullptr));
    hb_ot_shape_plan_collect_lookups(plan.get(), table, lookups.get());
  }
  return lookups;
}

// Whether GPOS is applied and has a 'kern' feature, for some script.
bool GposKerns(hb_face_t* face) {
  if (!hb_ot_layout_has_positioning(face)) return false;
  std::array<hb_tag_t, 64> tags{};
  for (unsigned start = 0;;) {
    unsigned count = tags.size();
    hb_ot_layout_table_get_feature_tags(face, HB_OT_TAG_GPOS, start, &count, tags.data());
    if (std::find(tags.begin(), tags.begin() + count, HB_TAG('k', 'e', 'r', 'n')) !=
        tags.begin() + count) {
      return true;
    }
    if (count < tags.size()) return false;
    start += count;
  }
}

}  // namespace

Face FaceFromTables(std::function<std::string(std::uint32_t tag)> tables) {
  auto* source = new std::function<std::string(std::uint32_t)>(std::move(tables));
  return Face(hb_face_create_for_tables(ReferenceTable, source, [](void* p) {
    delete static_cast<std::function<std::string(std::uint32_t)>*>(p);
  }));
}

LayoutReach ReadLayoutReach(hb_face_t* face, const ShapingSetup& setup,
                            const std::vector<std::uint32_t>& wanted, std::size_t budget) {
  ReachBuilder builder(hb_face_get_glyph_count(face), wanted, budget);
  // Apple's layout tables are shaped by rules this reading does not model.
  if (hb_aat_layout_has_substitution(face) || hb_aat_layout_has_positioning(face) ||
      hb_aat_layout_has_tracking(face)) {
    builder.Fail();
    return builder.Take();
  }
  builder.MarkClassedComplex(face);
  for (const hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    const Set lookups = AppliedLookups(face, setup, table);
    const Blob bytes(hb_face_reference_table(face, table));
    const Set before(hb_set_create()), input(hb_set_create()), after(hb_set_create());
    for (hb_codepoint_t index = HB_SET_VALUE_INVALID; hb_set_next(lookups.get(), &index);) {
      hb_set_clear(before.get());
      hb_set_clear(input.get());
      hb_set_clear(after.get());
      hb_ot_layout_lookup_collect_glyphs(face, table, index, before.get(), input.get(),
                                         after.get(), nullptr);
      // A lookup starts at one of its input glyphs: without one of ours it never acts on
      // our runs, but it may still read ours around glyphs of other texts.
      const bool acts = builder.AnyWanted(input.get());
      hb_set_union(before.get(), input.get());
      hb_set_union(before.get(), after.get());
      builder.ReadLookup(View(bytes.get()), index, before.get(), input.get(),
                         table == HB_OT_TAG_GPOS, acts);
    }
  }
  // The legacy kern table counts as the shaper applies it: with kerning on, when the GPOS
  // table does not kern.
  if (setup.kerning && !GposKerns(face)) {
    const Blob kern(hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n')));
    builder.ReadKernTable(View(kern.get()));
  }
  return builder.Take();
}

}  // namespace prx472::otl
