#include "autosize/otlayout.h"

#include <algorithm>
#include <cstddef>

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

class ReachBuilder {
 public:
  ReachBuilder(std::uint32_t glyphCount) {
    reach_.triggers.assign(glyphCount, false);
    reach_.complex.assign(glyphCount, false);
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
        Mark(r.U16(pair), false);
        Mark(r.U16(pair + 2), false);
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
      const std::uint16_t format = r.U16(classDef);
      const auto classify = [&](std::uint32_t glyph, std::uint16_t cls) {
        if (cls >= 2) Mark(glyph, true);
      };
      if (format == 1) {
        const std::uint32_t start = r.U16(classDef + 2);
        const std::uint16_t count = r.U16(classDef + 4);
        for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
          classify(start + static_cast<std::uint32_t>(i), r.U16(classDef + 6 + 2 * i));
        }
      } else if (format == 2) {
        const std::uint16_t ranges = r.U16(classDef + 2);
        for (std::size_t i = 0; i < ranges && !r.Failed(); ++i) {
          const std::size_t range = classDef + 4 + 6 * i;
          const std::uint32_t first = r.U16(range);
          const std::uint32_t last = std::min<std::uint32_t>(
              r.U16(range + 2), static_cast<std::uint32_t>(reach_.triggers.size()));
          const std::uint16_t cls = r.U16(range + 4);
          for (std::uint32_t g = first; g <= last; ++g) classify(g, cls);
        }
      } else {
        r.Fail();
      }
    }
    if (r.Failed()) reach_.understood = false;
  }

  LayoutReach Take() { return std::move(reach_); }

 private:
  void Mark(std::uint32_t glyph, bool complex) {
    if (glyph >= reach_.triggers.size()) return;  // never produced by the font's cmap
    reach_.triggers[glyph] = true;
    if (complex) reach_.complex[glyph] = true;
  }

  void ReadCoverage(Reader& r, std::size_t at, bool complex) {
    const std::uint16_t format = r.U16(at);
    const std::uint16_t count = r.U16(at + 2);
    if (format == 1) {
      for (std::size_t i = 0; i < count && !r.Failed(); ++i) Mark(r.U16(at + 4 + 2 * i), complex);
    } else if (format == 2) {
      for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
        const std::size_t range = at + 4 + 6 * i;
        const std::uint32_t first = r.U16(range);
        const std::uint32_t last = std::min<std::uint32_t>(
            r.U16(range + 2), static_cast<std::uint32_t>(reach_.triggers.size()));
        for (std::uint32_t g = first; g <= last; ++g) Mark(g, complex);
      }
    } else {
      r.Fail();
    }
  }

  // Every coverage in an array of `count` offsets at `at`, relative to `base`.
  void ReadCoverageArray(Reader& r, std::size_t base, std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count && !r.Failed(); ++i) {
      ReadCoverage(r, base + r.U16(at + 2 * i), true);
    }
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
    } else if ((context || chain) && format == 3) {
      if (context) {
        ReadCoverageArray(r, at, at + 6, r.U16(at + 2));
      } else {
        std::size_t next = at + 2;
        for (int part = 0; part < 3 && !r.Failed(); ++part) {  // backtrack, input, lookahead
          const std::uint16_t count = r.U16(next);
          ReadCoverageArray(r, at, next + 2, count);
          next += 2 + 2 * static_cast<std::size_t>(count);
        }
      }
    } else if ((context || chain) && format != 1 && format != 2) {
      r.Fail();
    } else if (type == 0 || type > 8) {
      r.Fail();  // no such lookup type
    } else {
      // For mark attachment this is the mark's coverage: the lookup acts only at a mark.
      ReadCoverage(r, at + r.U16(at + 2), true);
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
    ReadCoverage(r, at + r.U16(at + 2), !pairwise);
  }

  LayoutReach reach_;
};

}  // namespace

LayoutReach ReadLayoutReach(std::string_view gdef, std::string_view gsub, std::string_view gpos,
                            std::string_view kern, std::uint32_t glyphCount) {
  ReachBuilder builder(glyphCount);
  builder.ReadGlyphClasses(gdef);
  builder.ReadLayoutTable(gsub, false);
  builder.ReadLayoutTable(gpos, true);
  builder.ReadKernTable(kern);
  return builder.Take();
}

}  // namespace prx472::otl
