#include "autosize/otlayout.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace prx472::otl {
namespace {

// Big-endian reads that turn every out-of-range access into a failed flag instead of UB, so
// that a damaged table only switches the proofs off.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  [[nodiscard]] std::uint16_t U16(std::size_t at) {
    if (at > data_.size() || data_.size() - at < 2) {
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
  bool failed_ = false;
};

// The features a shaper may apply to horizontal left-to-right text without being asked,
// with margin: more tags here only make the reading more careful.
bool DefaultFeature(std::uint32_t tag) {
  static constexpr const char kTags[][5] = {
      "abvm", "blwm", "ccmp", "locl", "mark", "mkmk", "rlig", "calt", "clig", "curs", "dist",
      "kern", "liga", "rclt", "ltra", "ltrm", "rvrn", "frac", "numr", "dnom", "rand", "trak",
      "rtla", "rtlm", "init", "medi", "fina", "isol", "stch", "jalt", "valt", "vert",
      "vkrn", "vrt2"};
  for (const char* t : kTags) {
    const auto code = static_cast<std::uint32_t>(t[0]) << 24 | static_cast<std::uint32_t>(t[1]) << 16 |
                      static_cast<std::uint32_t>(t[2]) << 8 | static_cast<std::uint32_t>(t[3]);
    if (code == tag) return true;
  }
  return false;
}

// Which entries of the feature list may apply: those with a default tag, and every feature
// that some script or language system requires, whatever its tag.
std::vector<bool> AppliedFeatures(Reader& r, std::size_t scriptList, std::size_t featureList) {
  const std::uint16_t featureCount = r.U16(featureList);
  std::vector<bool> applied(featureCount, false);
  for (std::size_t f = 0; f < featureCount && !r.Failed(); ++f) {
    applied[f] = DefaultFeature(r.U32(featureList + 2 + 6 * f));
  }
  const auto require = [&](std::size_t langSys) {
    const std::uint16_t required = r.U16(langSys + 2);
    if (required != 0xFFFF) {
      if (required < featureCount) applied[required] = true;
      else r.Fail();
    }
  };
  const std::uint16_t scriptCount = r.U16(scriptList);
  for (std::size_t s = 0; s < scriptCount && !r.Failed(); ++s) {
    const std::size_t script = scriptList + r.U16(scriptList + 2 + 6 * s + 4);
    const std::uint16_t defaultLangSys = r.U16(script);
    if (defaultLangSys != 0) require(script + defaultLangSys);
    const std::uint16_t langSysCount = r.U16(script + 2);
    for (std::size_t l = 0; l < langSysCount && !r.Failed(); ++l) {
      require(script + r.U16(script + 4 + 6 * l + 4));
    }
  }
  return applied;
}

using GlyphSet = std::vector<std::uint32_t>;

class ReachBuilder {
 public:
  ReachBuilder(std::uint32_t glyphCount, const std::vector<std::uint32_t>& wanted)
      : wantedIndex_(glyphCount, -1) {
    reach_.kerned.assign(glyphCount, false);
    reach_.complex.assign(glyphCount, false);
    for (std::uint32_t g : wanted) {
      if (g < glyphCount && wantedIndex_[g] < 0) {
        wantedIndex_[g] = static_cast<int>(wanted_.size());
        wanted_.push_back(g);
      }
    }
  }

  void ReadLayoutTable(std::string_view table, bool positioning) {
    if (table.empty()) return;
    Reader r(table);
    const std::uint16_t major = r.U16(0);
    const std::uint16_t minor = r.U16(2);
    const std::size_t scriptList = r.U16(4);
    const std::size_t featureList = r.U16(6);
    const std::size_t lookupList = r.U16(8);
    if (major != 1) r.Fail();
    // Feature variations may swap in other lookups: then every lookup counts.
    const bool variations = minor >= 1 && r.U32(10) != 0;
    const std::uint16_t lookupCount = r.U16(lookupList);
    std::vector<bool> applied(lookupCount, variations);
    const std::vector<bool> features = AppliedFeatures(r, scriptList, featureList);
    for (std::size_t f = 0; f < features.size() && !r.Failed(); ++f) {
      if (!features[f]) continue;
      const std::size_t feature = featureList + r.U16(featureList + 2 + 6 * f + 4);
      const std::uint16_t indexCount = r.U16(feature + 2);
      for (std::size_t i = 0; i < indexCount && !r.Failed(); ++i) {
        const std::uint16_t index = r.U16(feature + 4 + 2 * i);
        if (index < lookupCount) applied[index] = true;
      }
    }
    for (std::size_t i = 0; i < lookupCount && !r.Failed(); ++i) {
      if (!applied[i]) continue;
      const std::size_t lookup = lookupList + r.U16(lookupList + 2 + 2 * i);
      const std::uint16_t type = r.U16(lookup);
      const std::uint16_t flags = r.U16(lookup + 2);
      const std::uint16_t subCount = r.U16(lookup + 4);
      for (std::size_t s = 0; s < subCount && !r.Failed(); ++s) {
        ReadSubtable(r, lookup + r.U16(lookup + 6 + 2 * s), type, flags, positioning);
      }
    }
    if (r.Failed()) reach_.understood = false;
  }

  void ReadKernTable(std::string_view table) {
    if (table.empty()) return;
    Reader r(table);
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

  // Marks, ligatures and components are what lookups skip or attach; a text holding one is
  // left to the shaper.
  void ReadGlyphClasses(std::string_view gdef) {
    if (gdef.empty()) return;
    Reader r(gdef);
    const std::size_t classDef = r.U16(4);
    if (r.U16(0) != 1) r.Fail();
    if (classDef != 0 && !r.Failed()) {
      ForEachClass(r, classDef, [&](std::uint32_t glyph, std::uint16_t cls) {
        if (cls >= 2) MarkComplex(glyph);
      });
    }
    if (r.Failed()) reach_.understood = false;
  }

  LayoutReach Take() { return std::move(reach_); }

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
                    bool positioning) {
    const std::uint16_t extension = positioning ? 9 : 7;
    if (type == extension) {
      if (r.U16(at) != 1) r.Fail();
      const std::uint16_t realType = r.U16(at + 2);
      if (realType == extension) r.Fail();
      if (!r.Failed()) ReadSubtable(r, at + r.U32(at + 4), realType, flags, positioning);
      return;
    }
    const std::uint16_t format = r.U16(at);
    const bool context = positioning ? type == 7 : type == 5;
    const bool chain = positioning ? type == 8 : type == 6;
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
    } else {
      // Single, multiple and alternate substitution act at any covered glyph; for mark
      // attachment this is the mark's coverage: the lookup acts only at a mark.
      MarkCoverageComplex(r, at + r.U16(at + 2));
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

  LayoutReach reach_;
  std::vector<int> wantedIndex_;       // per glyph: its place in wanted_, or -1
  std::vector<std::uint32_t> wanted_;  // the glyphs asked about, each once
};

}  // namespace

LayoutReach ReadLayoutReach(std::string_view gdef, std::string_view gsub, std::string_view gpos,
                            std::string_view kern, std::uint32_t glyphCount,
                            const std::vector<std::uint32_t>& wanted) {
  ReachBuilder builder(glyphCount, wanted);
  builder.ReadGlyphClasses(gdef);
  builder.ReadLayoutTable(gsub, false);
  builder.ReadLayoutTable(gpos, true);
  builder.ReadKernTable(kern);
  return builder.Take();
}

}  // namespace prx472::otl
