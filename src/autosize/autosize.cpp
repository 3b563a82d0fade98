#include "autosize/autosize.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <fribidi.h>
#include <hb-ot.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "autosize/longtext.h"
#include "autosize/otlayout.h"
#include "work/stages.h"
#include "work/work.h"

// Why this is fast and still exact.
//
// The reference width of a text is QFontMetrics::horizontalAdvance(QString::fromUtf8(text)):
// the shaped advances in 1/64 pixel, summed, rounded to whole pixels. Shaping is the costly
// part (microseconds per text), and a million-row grid has millions of texts.
//
// Shaping changes a run's advances only through the layout lookups the shaper applies by
// default (GSUB, GPOS, the legacy kern table), and a lookup acts only where the run holds
// what it matches: a covered glyph for the simple lookups, the whole glyph sequence of a
// ligature or of a contextual rule (backtrack, input and lookahead) for the others. If no
// lookup matches the run as it came from the character map, none changes it, so no later
// lookup sees anything else either. So for a text made only of characters that map, in the
// font itself, to glyphs that no lookup acts on alone, and that need no bidi, mark,
// ignorable, tab or fallback handling, and in which none of the sequences occurs (checked by
// a small bit-parallel automaton while summing), the shaped width is the sum of the
// characters' own advances. Where the only lookups left are pair kerning that adjusts the
// first glyph of a pair, each glyph's advance changes by what its right neighbour asks for,
// nothing else: the width is the sum of the advances plus, for each neighbouring pair, what
// that pair measures beyond its two advances. Advances and pairs are measured with the same
// horizontalAdvance, each once per call and thread. Every other text is measured for real,
// each distinct text once per column and thread.
//
// A text too long to sum is measured in stretches of Qt's own items (autosize/longtext.h):
// Qt shapes every item alone, so the stretches' widths add up to the whole text's, whatever the
// text holds. A long text is cut into chunks that the pool's threads scan and measure, so its
// time and memory grow with the chunk, not the text. A text that mixes both directions, or
// holds explicit bidirectional formatting, is cut where its levels are known from the
// characters beside the cut (longtext::BidiStretches), and its stretches summed from their
// pieces of one level where they have them (longtext::BidiPieces), its tabs joined in order
// between their segments; only one with a tab whose sides cannot be measured alone (inside
// explicit formatting or brackets, or after neutrals whose level what follows the tab decides),
// or with formatting or brackets nested too deep, is measured whole (or, up to 64 KB, a text of both directions that is not
// long).
//
// All rows are worked on by the pool's threads, each with its own font and metrics (Qt 6 fonts
// and metrics may be used outside the GUI thread), taking chunks of rows.
namespace prx472 {
namespace {

constexpr char32_t kTableEnd = 0x180;  // ASCII, Latin-1 and Latin Extended-A
constexpr std::size_t kPairs = std::size_t{kTableEnd} * kTableEnd;
// Longer texts are left to the shaper: a text laid out in several pieces must not be summed
// as one run, and such texts are rare.
constexpr std::size_t kMaxSummedBytes = 1024;
// Of the widths found without shaping, every this many is checked (per column and thread, and
// over all columns of a thread, so that a grid of many short columns is sampled too).
constexpr std::uint64_t kCheckEvery = 4096;
// A column's new widest width is checked, up to this many times a thread: a grid of millions of
// columns would otherwise shape one text a column again.
constexpr std::uint64_t kMostWidestChecks = 4096;
// How much of a long text's start is checked, shaped whole.
constexpr std::uint64_t kCheckUnits = 16384;
// The longest stretch measured at once: three of Qt's items.
constexpr std::uint64_t kStretchUnits = 3 * longtext::kItemLength;
// The shortest stretch of a text of both directions, where it can be cut (or a quarter of a
// chunk's bytes, when chunks are smaller, so that a chunk's stretches are mostly its own).
constexpr std::uint64_t kBidiStretchUnits = 2 * longtext::kItemLength;

enum class Reach : std::uint8_t { Measure, Plain, Kerned };

using CharSet = std::bitset<kTableEnd>;

// Finds whether a text holds any of a set of character sequences (each position a set of
// characters): shift-and over a few 64-bit words, one bit per sequence position.
class SequenceFinder {
 public:
  static constexpr std::size_t kWords = 4;

  // Sequences that do not fit are cut to a prefix (still a need of the lookup) or, at
  // worst, to their first position, whose characters are then returned to be measured.
  CharSet Build(std::vector<std::vector<CharSet>> sequences) {
    CharSet overflow;
    std::sort(sequences.begin(), sequences.end(),
              [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::array<std::size_t, kWords> used{};
    for (std::vector<CharSet>& sequence : sequences) {
      if (sequence.size() > 64) sequence.resize(64);
      std::optional<std::size_t> word;
      for (std::size_t w = 0; w < kWords && !word; ++w) {
        if (64 - used[w] >= sequence.size()) word = w;
      }
      if (!word && sequence.size() > 2) {
        sequence.resize(2);
        for (std::size_t w = 0; w < kWords && !word; ++w) {
          if (64 - used[w] >= 2) word = w;
        }
      }
      if (!word) {
        overflow |= sequence.front();
        continue;
      }
      const std::size_t w = *word;
      start_[w] |= std::uint64_t{1} << used[w];
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        for (std::size_t cp = 0; cp < kTableEnd; ++cp) {
          if (sequence[i][cp]) mask_[cp][w] |= std::uint64_t{1} << (used[w] + i);
        }
      }
      used[w] += sequence.size();
      final_[w] |= std::uint64_t{1} << (used[w] - 1);
      words_ = std::max(words_, w + 1);
    }
    return overflow;
  }

  [[nodiscard]] bool Empty() const { return words_ == 0; }

  struct State {
    std::array<std::uint64_t, kWords> bits{};
  };
  // Feeds one character; true when a sequence has just been completed.
  [[nodiscard]] bool Step(State& state, char32_t cp) const {
    std::uint64_t hit = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      state.bits[w] = ((state.bits[w] << 1) | start_[w]) & mask_[cp][w];
      hit |= state.bits[w] & final_[w];
    }
    return hit != 0;
  }

 private:
  std::size_t words_ = 0;
  std::array<std::uint64_t, kWords> start_{}, final_{};
  std::array<std::array<std::uint64_t, kWords>, kTableEnd> mask_{};
};

}  // namespace

// The fast-path facts of one font, learned from its tables and metrics.
struct FontMemory::Facts {
  std::array<std::int32_t, kTableEnd> advance{};  // 1/64 pixel
  std::array<Reach, kTableEnd> reach{};           // all Measure unless proven otherwise
  bool anyKerned = false;
  SequenceFinder sequences;
  // Characters of the Common script (digits, punctuation, spaces). A text of them alone is
  // shaped as Common, but inside a Latin text as Latin, and the plans of the two scripts may
  // kern a pair differently; `latinProbe` is a plain Latin letter to measure that with.
  CharSet common;
  char32_t latinProbe = 0;

  // Characters of any script, learned on first need (by whichever thread meets them first):
  // the font engine Qt draws each with (the font itself or a fallback), whether its glyph is
  // inert there (no lookup of the run's script can see it, it kerns with nothing), and its
  // advance. Keyed by character and run script.
  struct Wide {
    std::int32_t advance = 0;
    bool inert = false;
  };
  struct WideMemory {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Wide> chars;
    // Per font engine's face and run script: which of its glyphs are inert.
    std::map<std::pair<QString, hb_script_t>, std::vector<bool>> inert;
  };
  mutable WideMemory wide;
};

namespace {

using FontFacts = FontMemory::Facts;

bool SimpleCharacter(char32_t cp) {
  // Printable, left-to-right or neutral, no marks, no soft hyphen (an ignorable), no tab.
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp < kTableEnd && cp != 0xAD);
}

bool PlainSpacing(const QFont& font) {
  return font.letterSpacing() == 0 && font.wordSpacing() == 0 &&
         font.capitalization() == QFont::MixedCase;
}

// The shaped advance of a short text in 1/64 pixel, or -1 when it is not a whole number of
// those units (then the text's character is left to the shaper).
std::int64_t FixedAdvance(const QFontMetricsF& metrics, const QString& text) {
  const double fixed = metrics.horizontalAdvance(text) * 64.0;
  if (!(fixed >= 0 && fixed < 1e9) || fixed != std::floor(fixed)) return -1;
  return static_cast<std::int64_t>(fixed);
}

QString CharText(char32_t cp) { return QString(QChar(static_cast<char16_t>(cp))); }

// The font's own tables, as the shaping library reads them for Qt.
otl::Face FaceOf(const QRawFont& raw) {
  return otl::FaceFromTables([raw](std::uint32_t tag) {
    const char name[5] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16),
                          static_cast<char>(tag >> 8), static_cast<char>(tag), '\0'};
    const QByteArray bytes = raw.fontTable(name);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  });
}

void LearnFont(const QFont& font, FontFacts& facts) {
  if (!PlainSpacing(font)) return;
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return;
  std::array<std::uint32_t, kTableEnd> glyphOf{};  // 0: not usable
  std::vector<std::uint32_t> wanted;
  for (char32_t cp = 0; cp < kTableEnd; ++cp) {
    if (!SimpleCharacter(cp)) continue;
    // The table's characters are of the Latin and Common scripts, which the plans below cover.
    const QChar::Script script = longtext::ScriptOf(cp);
    if (script != QChar::Script_Latin && script != QChar::Script_Common) continue;
    const QList<quint32> ids = raw.glyphIndexesForString(CharText(cp));
    if (ids.size() != 1 || ids[0] == 0) continue;  // not in the font itself: a fallback font
    glyphOf[cp] = ids[0];
    wanted.push_back(ids[0]);
    if (script == QChar::Script_Common) facts.common.set(cp);
  }
  // As Qt shapes a run: left to right, in the default language, with the font's kerning, in
  // the script of the run (Latin, or Common for a text without letters).
  const otl::Face face = FaceOf(raw);
  const otl::LayoutReach reach = otl::ReadLayoutReach(
      face.get(), {{HB_SCRIPT_LATIN, HB_SCRIPT_COMMON}, font.kerning()}, wanted);
  if (!reach.understood) return;

  const QFontMetricsF metrics(font);
  for (char32_t cp = 0; cp < kTableEnd; ++cp) {
    const std::uint32_t glyph = glyphOf[cp];
    if (glyph == 0 || reach.Complex(glyph)) continue;
    const std::int64_t advance = FixedAdvance(metrics, CharText(cp));
    if (advance < 0) continue;
    facts.advance[cp] = static_cast<std::int32_t>(advance);
    facts.reach[cp] = reach.Kerned(glyph) ? Reach::Kerned : Reach::Plain;
  }

  // The sequences over characters; positions of characters measured anyway are dropped, and
  // a sequence that then has an empty position cannot occur in a summed text.
  std::set<std::vector<std::array<std::uint64_t, (kTableEnd + 63) / 64>>> distinct;
  std::vector<std::vector<CharSet>> sequences;
  for (const otl::GlyphSequence& glyphSequence : reach.sequences) {
    std::vector<CharSet> sequence;
    std::vector<std::array<std::uint64_t, (kTableEnd + 63) / 64>> key;
    for (const std::vector<std::uint32_t>& set : glyphSequence) {
      CharSet chars;
      std::array<std::uint64_t, (kTableEnd + 63) / 64> bits{};
      for (char32_t cp = 0; cp < kTableEnd; ++cp) {
        if (facts.reach[cp] == Reach::Measure) continue;
        if (std::binary_search(set.begin(), set.end(), glyphOf[cp])) {
          chars.set(cp);
          bits[cp / 64] |= std::uint64_t{1} << (cp % 64);
        }
      }
      if (chars.none()) break;
      sequence.push_back(chars);
      key.push_back(bits);
    }
    if (sequence.size() != glyphSequence.size()) continue;
    if (distinct.insert(key).second) sequences.push_back(std::move(sequence));
  }
  const CharSet overflow = facts.sequences.Build(std::move(sequences));
  for (char32_t cp = 0; cp < kTableEnd; ++cp) {
    if (overflow[cp]) facts.reach[cp] = Reach::Measure;
    facts.anyKerned |= facts.reach[cp] == Reach::Kerned;
    if (facts.latinProbe == 0 && facts.reach[cp] == Reach::Plain && !facts.common[cp] &&
        QChar::isLetter(cp)) {
      facts.latinProbe = cp;
    }
  }
}

// Scripts whose runs HarfBuzz shapes with its default shaper, which changes a run only
// through the font's lookups (no syllables, no reordering, no jamo composition); and Hebrew
// (whose shaper only composes a letter with its points, inside a cluster). The others of either
// direction (neutrals of a Latin run at a right-to-left level, overridden letters) too: the
// direction only reverses the buffer and mirrors what has a mirror.
bool DefaultShaped(int script) {
  switch (script) {
    case QChar::Script_Common: case QChar::Script_Latin: case QChar::Script_Greek:
    case QChar::Script_Cyrillic: case QChar::Script_Han: case QChar::Script_Hiragana:
    case QChar::Script_Katakana: case QChar::Script_Bopomofo: case QChar::Script_Hebrew:
      return true;
    default:
      return false;
  }
}

// Whether a character stands on its own: Qt picks its font engine without looking at its
// neighbours, and the shaper starts a new cluster with it. Marks, joiners, selectors and other
// formatting characters take their engine and cluster from the character before them.
bool Starter(char32_t cp) {
  if (longtext::ScriptOf(cp) == QChar::Script_Inherited) return false;
  switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Other_Control: case QChar::Other_Format: case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned: case QChar::Separator_Line: case QChar::Separator_Paragraph:
      return false;
    default:
      break;
  }
  switch (longtext::DirectionOf(cp)) {
    case QChar::DirL: case QChar::DirEN: case QChar::DirES: case QChar::DirET: case QChar::DirCS:
    case QChar::DirWS: case QChar::DirON:
      return cp != 0xFFFC && cp != 0xFFFD;
    default:
      return false;
  }
}

std::uint64_t WideKey(char32_t cp, int script, bool rightToLeft, bool forced) {
  return std::uint64_t{cp} << 10 | std::uint64_t{forced} << 9 | std::uint64_t{rightToLeft} << 8 |
         static_cast<std::uint8_t>(script);
}

// The HarfBuzz script Qt shapes a run with: that of its lead character, or Common.
hb_script_t HbScriptOf(char32_t runLead) {
  return runLead == 0 ? HB_SCRIPT_COMMON : hb_unicode_script(hb_unicode_funcs_get_default(), runLead);
}

// What a character or a piece of a run is measured after: a right-to-left mark (right to
// left; left to right, a left-to-right mark before a right-to-left lead, which would make the
// paragraph right to left), the run's lead, and a tab that ends the item they make. So it is
// shaped in the run's script and direction, and drawn with the font engine Qt gives it in such
// a run (a fallback font is chosen per script). A run inside an override (`forced`) is
// measured after an override of its direction instead, which holds past the tab.
void RunPrefix(QString& text, char32_t runLead, bool rtl, bool forced = false) {
  text.clear();
  if (forced) {
    text += QChar(rtl ? 0x202E : 0x202D);
  } else if (rtl) {
    text += QChar(0x200F);
  } else if (longtext::DirectionOf(runLead) == QChar::DirR || longtext::DirectionOf(runLead) == QChar::DirAL) {
    text += QChar(0x200E);
  }
  if (runLead != 0) text += QString::fromUcs4(&runLead, 1);
  if (!text.isEmpty()) text += QLatin1Char('\t');
}

// Learns one character of a run led by `runLead` (see FontFacts::Wide): the glyph and font
// engine Qt draws it with in such a run (the same anywhere in it, since it is a starter),
// whether that engine's lookups for the run's script and for Common can see the glyph, and its
// advance. Right to left, the plans of that direction count instead (and a mirrored character
// is learned with the glyph it has there); inside an override (`forced`), those of its
// direction, whatever the script's own.
FontFacts::Wide LearnWide(char32_t cp, char32_t runLead, bool rightToLeft, bool forced, const QFont& font,
                          const QFontMetricsF& metrics, std::uint64_t allGlyphsBound,
                          FontFacts::WideMemory& memory) {
  FontFacts::Wide wide;
  if (!Starter(cp) || !PlainSpacing(font)) return wide;
  QString prefix;
  RunPrefix(prefix, runLead, rightToLeft, forced);
  const QString alone = prefix + QString::fromUcs4(&cp, 1);
  QTextLayout layout(alone, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QList<QGlyphRun> runs =
      layout.glyphRuns(static_cast<int>(prefix.size()), static_cast<int>(alone.size() - prefix.size()));
  if (runs.size() != 1 || runs.front().glyphIndexes().size() != 1) return wide;
  const std::uint32_t glyph = runs.front().glyphIndexes().front();
  const QRawFont raw = runs.front().rawFont();
  if (glyph == 0 || !raw.isValid()) return wide;
  // The engine's lookups are read once for all its glyphs (a CJK text may hold thousands),
  // unless glyphs times lookups is more than a reading should cost (a hostile font,
  // FitOptions::allGlyphsBound): then for this glyph alone, within the usual budget.
  const hb_script_t hbScript = HbScriptOf(runLead);
  std::vector<hb_script_t> scripts = {hbScript};
  if (hbScript != HB_SCRIPT_COMMON) scripts.push_back(HB_SCRIPT_COMMON);
  const otl::ShapingSetup setup = rightToLeft ? otl::ShapingSetup{{}, font.kerning(), scripts}
                                              : otl::ShapingSetup{scripts, font.kerning()};
  const auto key = std::make_pair(raw.familyName() + QLatin1Char('|') + raw.styleName() +
                                      (rightToLeft ? QStringLiteral("|rtl") : QString()),
                                  hbScript);
  bool inertGlyph = false;
  auto inert = memory.inert.find(key);
  if (inert == memory.inert.end()) {
    const otl::Face face = FaceOf(raw);
    const std::uint64_t lookups = hb_ot_layout_table_get_lookup_count(face.get(), HB_OT_TAG_GSUB) +
                                  hb_ot_layout_table_get_lookup_count(face.get(), HB_OT_TAG_GPOS);
    std::vector<std::uint32_t> all(hb_face_get_glyph_count(face.get()));
    if (all.size() * (lookups + 1) > allGlyphsBound) {
      inertGlyph = otl::ReadLayoutReach(face.get(), setup, {glyph}).Inert(glyph);
    } else {
      for (std::uint32_t g = 0; g < all.size(); ++g) all[g] = g;
      const otl::LayoutReach reach = otl::ReadLayoutReach(face.get(), setup, all);
      std::vector<bool> glyphs(all.size(), false);
      for (const std::uint32_t g : all) glyphs[g] = reach.Inert(g);
      inert = memory.inert.emplace(key, std::move(glyphs)).first;
    }
  }
  if (inert != memory.inert.end()) inertGlyph = glyph < inert->second.size() && inert->second[glyph];
  if (!inertGlyph) return wide;
  // Its advance in such a run: its script's plans, whose lookups were just read.
  const std::int64_t with = FixedAdvance(metrics, alone);
  const std::int64_t without = prefix.isEmpty() ? 0 : FixedAdvance(metrics, prefix);
  if (with < 0 || without < 0) return wide;
  wide.advance = static_cast<std::int32_t>(with - without);
  wide.inert = true;
  return wide;
}

int RoundFixed(std::int64_t fixed) { return static_cast<int>((fixed + 32) >> 6); }

// Whole pixels of a width in 1/64 pixel that may pass what Qt's own 32-bit sum holds.
int RoundWidth(std::int64_t fixed) {
  return static_cast<int>(std::clamp<std::int64_t>((fixed + 32) >> 6, 0, INT_MAX - 8));
}

// Keeps the most units shaped at once (FitOptions::mostShapedAtOnce).
void NoteShaped(std::atomic<std::uint64_t>* most, std::uint64_t units) {
  if (most == nullptr) return;
  std::uint64_t seen = most->load(std::memory_order_relaxed);
  while (units > seen && !most->compare_exchange_weak(seen, units, std::memory_order_relaxed)) {
  }
}

// Whether the units end in whitespace or an isolate's formatting, with only characters the
// rules remove after it: measured alone, that would end the line and take the paragraph's level.
bool EndsInWhitespace(QStringView units) {
  for (qsizetype i = units.size(); i-- > 0;) {
    switch (longtext::DirectionOf(units[i].unicode())) {
      case QChar::DirWS: case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI:
        return true;
      case QChar::DirBN: case QChar::DirLRE: case QChar::DirRLE: case QChar::DirLRO: case QChar::DirRLO:
      case QChar::DirPDF:
        continue;
      default:
        return false;
    }
  }
  return false;
}

// A text measured whole, as Qt does: up to U+009C, where Qt's measuring stops.
int WholeWidth(const QFontMetrics& metrics, std::string_view text) {
  QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const qsizetype stop = decoded.indexOf(QChar(0x9C));
  if (stop >= 0) decoded.truncate(stop);
  return metrics.horizontalAdvance(decoded);
}

// The width of a tab at the start of a line, in 1/64 pixel.
std::int64_t TabStop(const QFontMetricsF& metrics) {
  return static_cast<std::int64_t>(std::llround(metrics.horizontalAdvance(QStringLiteral("\t")) * 64.0));
}

// Where each chunk's UTF-16 units begin in the whole text, and where the last ends.
std::vector<std::uint64_t> UnitBegins(const std::vector<longtext::ChunkScan>& scans) {
  std::vector<std::uint64_t> begins{0};
  for (const longtext::ChunkScan& scan : scans) begins.push_back(begins.back() + scan.units);
  return begins;
}

// The widths of a text's stretches (longtext::Join): of each (of its first segment, when it
// holds tabs), and past its first tab.
struct StretchWidths {
  std::vector<std::int64_t> widths;
  std::vector<std::int64_t> afterFirstTab;
  // Of a stretch measured from its levels: whether that could not be done (the text is then
  // measured whole).
  std::vector<std::uint8_t> failed;

  explicit StretchWidths(const std::vector<longtext::Stretch>& stretches)
      : widths(stretches.size(), 0), afterFirstTab(stretches.size(), 0), failed(stretches.size(), 0) {}

  [[nodiscard]] bool AnyFailed() const { return std::find(failed.begin(), failed.end(), 1) != failed.end(); }
};

// Measures the stretches that begin in chunk k, with as many chunks after it decoded as hold
// the rest of them (with chunks of the usual size, the next one).
// `sumItem` sums the units of one item of a stretch of one run where the font's facts allow.
// `segments` sums the segments between the tabs of a stretch measured from its levels.
using ItemSum = std::function<std::optional<std::int64_t>(QStringView, const longtext::Stretch&)>;
using SegmentSums =
    std::function<std::optional<std::vector<std::int64_t>>(QStringView, const longtext::Stretch&)>;
void MeasureStretchesIn(std::string_view text, const std::vector<longtext::Chunk>& chunks,
                        const std::vector<std::uint64_t>& begins, std::size_t k,
                        const std::vector<longtext::Stretch>& stretches,
                        StretchWidths& out, const QFontMetricsF& metrics, std::int64_t tabStop,
                        const ItemSum& sumItem, const SegmentSums& segments,
                        std::atomic<std::uint64_t>* mostShaped) {
  const std::uint64_t from = begins[k];
  const std::uint64_t to = begins[k + 1];
  auto it = std::lower_bound(stretches.begin(), stretches.end(), from,
                             [](const longtext::Stretch& s, std::uint64_t at) { return s.begin < at; });
  if (it == stretches.end() || it->begin >= to) return;
  auto last = it;
  while (last + 1 != stretches.end() && (last + 1)->begin < to) ++last;
  QString units;
  for (std::size_t j = k; j < chunks.size() && begins[j] < last->end; ++j) {
    units += longtext::Decode(text, chunks[j]);
  }
  const auto own = [&](const longtext::Stretch& st) {
    return QStringView(units).mid(static_cast<qsizetype>(st.begin - from), static_cast<qsizetype>(st.end - st.begin));
  };
  const auto measure = [&](const longtext::Stretch& st) {
    if (st.end == st.begin) return std::int64_t{0};  // a segment between two tabs
    std::optional<std::int64_t> width = st.plain ? std::optional<std::int64_t>(0) : std::nullopt;
    if (!st.plain && (st.simple || st.bidi) && st.end > st.begin) width = sumItem(own(st), st);
    for (std::uint64_t at = st.begin; st.plain && width && at < st.end; at += longtext::kItemLength) {
      const std::optional<std::int64_t> item = sumItem(QStringView(units).mid(
          static_cast<qsizetype>(at - from),
          static_cast<qsizetype>(std::min(st.end - at, longtext::kItemLength))), st);
      width = item ? std::optional<std::int64_t>(*width + *item) : std::nullopt;
    }
    if (width) return *width;
    NoteShaped(mostShaped, st.end - st.begin);
    return longtext::StretchWidth(metrics, units, from, st);
  };
  for (; it != stretches.end() && it->begin < to; ++it) {
    if (it->tab) continue;
    const auto i = static_cast<std::size_t>(it - stretches.begin());
    if (it->tabs == 0) {
      out.widths[i] = measure(*it);
      continue;
    }
    std::vector<std::int64_t> segmentWidths;
    if (it->levels) {
      std::optional<std::vector<std::int64_t>> sums = segments(own(*it), *it);
      if (!sums) {
        out.failed[i] = 1;
        continue;
      }
      segmentWidths = std::move(*sums);
    } else {
      const std::vector<longtext::Stretch> parts = longtext::TabSegments(own(*it), *it);
      segmentWidths.reserve(parts.size());
      for (const longtext::Stretch& segment : parts) segmentWidths.push_back(measure(segment));
    }
    out.widths[i] = segmentWidths.front();
    out.afterFirstTab[i] = longtext::AfterFirstTab(segmentWidths, tabStop);
  }
}

// A text left for the pass over long texts.
struct LongCell {
  std::size_t col = 0;
  std::string_view text;
};

// A width found without shaping, to be checked by shaping the text whole.
struct Check {
  std::size_t col = 0;
  std::string_view text;
  int width = 0;
};

// Decodes the next character of the table from `p`, or returns false for anything else
// (a character beyond the table, or bytes that are not valid UTF-8).
bool NextTableChar(const unsigned char*& p, const unsigned char* end, char32_t& cp) {
  cp = *p;
  if (cp < 0x80) {
    ++p;
    return true;
  }
  if (cp >= 0xC2 && cp <= 0xC5 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
    cp = (cp & 0x1F) << 6 | (p[1] & 0x3F);
    p += 2;
    return true;
  }
  return false;
}

// A font of the thread's own, not sharing its private data with the other threads' copies:
// threads measuring through one shared font wait on each other (thousands of voluntary
// context switches per fit, no gain past two threads).
QFont Detached(const QFont& font) {
  QFont own(font);
  own.setKerning(!font.kerning());
  own.setKerning(font.kerning());
  return own;
}

// How Measurer::WideItem measures an item's pieces.
struct ItemRules {
  // Inside an override: the pieces are shaped in the run's direction, whatever their
  // characters' own.
  bool forced = false;
  // An item of a script that is not default-shaped (Arabic) is shaped whole, where it would
  // otherwise make the units refused.
  bool otherScripts = false;
};

// One thread's own font, metrics and findings for one font's rows.
class Measurer {
 public:
  Measurer(const QFont& font, const FontFacts& facts, std::size_t cols, const FitOptions& options)
      : font_(Detached(font)), metrics_(font_), fixedMetrics_(font_), facts_(facts),
        options_(options), seen_(cols), widest_(cols, 0), checkedWidest_(cols, -1),
        summedCount_(cols, 0) {
  }

  void Take(std::size_t col, std::string_view text) {
    if (text.empty()) return;
    if (text.size() > options_.longBytes) {
      long_.push_back({col, text});
      return;
    }
    int width = Summed(text);
    bool summed = width >= 0;
    if (!summed) {
      if (!seen_[col].insert(text).second) return;
      width = text.size() > kMaxSummedBytes
                  ? InStretches(text, summed)
                  : metrics_.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    if (summed) {
      if (options_.alterSummed) width = options_.alterSummed(col, width);
      const bool newWidest = width > checkedWidest_[col] && widestChecks_ < kMostWidestChecks;
      const bool everyInColumn = ++summedCount_[col] % kCheckEvery == 0;
      const bool every = ++summedTotal_ % kCheckEvery == 0 || everyInColumn;
      if (newWidest || every) {
        if (newWidest) ++widestChecks_;
        checkedWidest_[col] = std::max(checkedWidest_[col], width);
        checks_.push_back({col, text, width});
      }
    }
    widest_[col] = std::max(widest_[col], width);
  }

  // The widths to check.
  [[nodiscard]] const std::vector<Check>& Checks() const { return checks_; }

  // The width in 1/64 pixel of units that Qt shapes as one item of a Latin or Common run, as
  // for a short text, or nothing when they must be shaped.
  std::optional<std::int64_t> SumItem(QStringView units, bool latin) {
    std::int64_t sum = 0;
    char32_t previous = 0;
    bool previousKerned = false;
    SequenceFinder::State state;
    const bool sequences = !facts_.sequences.Empty();
    for (const QChar ch : units) {
      const char32_t cp = ch.unicode();
      if (cp >= kTableEnd) {
        beyondTable_ = true;
        return std::nullopt;
      }
      const Reach reach = facts_.reach[cp];
      if (reach == Reach::Measure) return std::nullopt;
      if (sequences && facts_.sequences.Step(state, cp)) return std::nullopt;
      sum += facts_.advance[cp];
      if (previousKerned) {
        const std::int32_t k = Kerning(previous, cp, latin ? RunOf::Latin : RunOf::Common);
        if (k == kNotFixed) return std::nullopt;
        sum += k;
      }
      previous = cp;
      previousKerned = reach == Reach::Kerned;
    }
    return sum;
  }

  // The width in 1/64 pixel of one item of a stretch of one run, from the font's facts, or
  // nothing when it must be shaped.
  std::optional<std::int64_t> SumStretchItem(QStringView units, const longtext::Stretch& stretch) {
    if (stretch.bidi) return BidiStretch(units, stretch);
    if (stretch.plain) {
      beyondTable_ = false;
      if (const std::optional<std::int64_t> sum = SumItem(units, stretch.latin)) return sum;
      // Characters of the table that cannot be summed (a ligature's letters, say) are not
      // inert either: the stretch is shaped whole, in one call.
      if (!beyondTable_) return std::nullopt;
    }
    if (options_.summing && stretch.simple && PlainSpacing(font_)) {
      return WideItem(units, stretch);
    }
    return std::nullopt;
  }

  // Whole items of a simple stretch (or one item of a plain one), of runs of default-shaped
  // scripts, any characters: Qt shapes each font engine's run of an item alone, and no lookup
  // reaches across an inert glyph, so an item is its inert characters' advances plus its other
  // pieces (cut beside inert characters, never before one that is not a starter, and at the
  // items' ends) each shaped alone after its run's lead. Pieces repeat (emoji sequences, kerned
  // pairs), so each is shaped once per thread; an item with more than a few pieces not met
  // before (base64, where only some letters are inert) is shaped whole instead, which costs less.
  std::optional<std::int64_t> WideItem(QStringView units, const longtext::Stretch& stretch, ItemRules rules = {}) {
    constexpr std::size_t kFreshPieces = 4;
    int script = stretch.script;
    char32_t lead = stretch.runLead;
    const bool rtl = stretch.rightToLeft;
    const bool forced = rules.forced;
    bool whole = !DefaultShaped(script);  // the item is shaped whole
    if (whole && !rules.otherScripts) return std::nullopt;
    std::int64_t sum = 0;
    std::int64_t inertSum = 0;  // of the item's inert characters
    std::vector<std::pair<qsizetype, qsizetype>>& pieces = itemPieces_;
    pieces.clear();
    qsizetype item = 0;        // where the item begins
    qsizetype piece = -1;      // where the piece being gathered begins
    qsizetype lastInert = -1;  // the character before, when it was inert
    std::int32_t lastAdvance = 0;
    qsizetype cut = longtext::kItemLength;  // where the item ends unless the run ends first
    const auto endItem = [&](qsizetype at) {
      if (piece >= 0) pieces.emplace_back(piece, at - piece);
      piece = -1;
      lastInert = -1;
      std::size_t fresh = 0;
      std::int64_t width = inertSum;
      if (whole) width = Piece(units.mid(item, at - item), lead, rtl, forced);
      for (const auto& [from, size] : pieces) {
        if (whole) break;
        const QStringView p = units.mid(from, size);
        const std::optional<std::int64_t> known = KnownPiece(p, lead, rtl, forced);
        if (!known && ++fresh > kFreshPieces) {
          width = Piece(units.mid(item, at - item), lead, rtl, forced);
          break;
        }
        const std::int64_t w = known ? *known : Piece(p, lead, rtl, forced);
        if (w < 0) return false;
        width += w;
      }
      if (width < 0) return false;
      sum += width;
      inertSum = 0;
      pieces.clear();
      item = at;
      return true;
    };
    const qsizetype n = units.size();
    for (qsizetype i = 0; i < n;) {
      if (i == cut) {
        if (!endItem(i)) return std::nullopt;
        cut = i + longtext::kItemLength;
      }
      char32_t cp = units[i].unicode();
      qsizetype size = 1;
      if (QChar::isHighSurrogate(cp) && i + 1 < n && i + 1 != cut &&
          QChar::isLowSurrogate(units[i + 1].unicode())) {
        cp = QChar::surrogateToUcs4(units[i], units[i + 1]);
        size = 2;
      }
      const QChar::Script s = longtext::ScriptOf(cp);
      if (s > QChar::Script_Common && s != script && script > QChar::Script_Common && !longtext::IsMark(cp)) {
        // Another run begins: an item ends here.
        if (!endItem(i)) return std::nullopt;
        whole = !DefaultShaped(s);
        if (whole && !rules.otherScripts) return std::nullopt;
        script = s;
        lead = cp;
        cut = i + longtext::kItemLength;
      }
      if (whole) {
        i += size;
        continue;
      }
      const FontFacts::Wide wide = WideOf(cp, script, lead, rtl, forced);
      if (wide.inert) {
        if (piece >= 0) pieces.emplace_back(piece, i - piece);
        piece = -1;
        inertSum += wide.advance;
        lastAdvance = wide.advance;
      } else if (piece < 0) {
        // A character that takes its engine or cluster from the one before goes with it.
        if (lastInert >= 0 && !Starter(cp)) {
          inertSum -= lastAdvance;
          piece = lastInert;
        } else {
          piece = i;
        }
      }
      lastInert = wide.inert ? i : -1;
      i += size;
    }
    if (!endItem(n)) return std::nullopt;
    return sum;
  }

  // A stretch of a text of both directions (longtext::BidiStretches), from its pieces of one
  // level each (longtext::BidiPieces): Qt shapes every item alone, and an item ends wherever
  // the level changes, so the stretch is the sum of its pieces. A piece of one level is its
  // leading neutrals (an item of the script of the strong character before the cut, shaped
  // alone after it) and its other characters, summed as an item of a text of one direction
  // (WideItem); the other pieces, each run of them together (and with the piece after one
  // whose end is open), are measured from their levels or shaped by Qt after the paragraph's
  // mark, a tab, the formatting open and the strong character before their cut, as a whole
  // stretch is.
  // Nothing when no piece is of one level, or the stretch holds brackets.
  std::optional<std::int64_t> BidiStretch(QStringView units, const longtext::Stretch& stretch) {
    if (!options_.summing || !PlainSpacing(font_)) return std::nullopt;
    if (const std::optional<std::int64_t> w = Overridden(units, stretch)) return w;
    const bool paragraphRtl = stretch.rightToLeft;
    const std::optional<std::vector<longtext::BidiPiece>> pieces = longtext::BidiPieces(units, stretch);
    if (!pieces) {
      longtext::BidiPiece whole;
      whole.open = stretch.open;
      whole.before = stretch.before;
      whole.beforeNumberScript = stretch.beforeNumberScript;
      whole.beforeNumber = stretch.beforeNumber;
      whole.tabBefore = stretch.tabBefore;
      whole.openEnd = stretch.openEnd;
      return ByLevels(units, whole, paragraphRtl);
    }
    std::int64_t sum = 0;
    constexpr std::size_t kNone = SIZE_MAX;
    std::size_t shaped = kNone;  // the first of a run of pieces the pieces' rules cannot tell
    bool anySummed = false;
    const auto shapeRun = [&](std::uint32_t end) {
      if (shaped == kNone) return true;
      const longtext::BidiPiece& first = (*pieces)[shaped];
      shaped = kNone;
      const QStringView run = units.mid(first.begin, end - first.begin);
      if (const std::optional<std::int64_t> w = ByLevels(run, first, paragraphRtl)) {
        sum += *w;
        anySummed = true;
        return true;
      }
      const std::int64_t w = AfterCut(run, first, paragraphRtl, false);
      if (w < 0) return false;
      sum += w;
      return true;
    };
    for (std::size_t i = 0; i < pieces->size(); ++i) {
      const longtext::BidiPiece& piece = (*pieces)[i];
      const bool joined = shaped != kNone && (*pieces)[i - 1].openEnd;  // to the run before
      const std::optional<std::int64_t> w =
          piece.oneLevel && !joined ? OneLevel(units, piece, paragraphRtl) : std::nullopt;
      if (!w) {
        if (shaped == kNone) shaped = i;
        continue;
      }
      if (!shapeRun(piece.begin)) return std::nullopt;
      sum += *w;
      anySummed = true;
    }
    if (!anySummed) return std::nullopt;
    if (!shapeRun(static_cast<std::uint32_t>(units.size()))) return std::nullopt;
    return sum;
  }

  // A stretch that begins inside an override, at a change of its script run (where
  // longtext::BidiStretches cuts there), and holds nothing that ends the override or its level
  // (explicit formatting, separators of paragraphs or segments, whose whitespace before them
  // takes the paragraph's level, line separators, objects): every character has the override's
  // level and direction, so its items are those of a run of one direction, each shaped in the
  // override's direction (WideItem, forced). Nothing otherwise, or where it ends the text in
  // whitespace (which takes the paragraph's level there).
  std::optional<std::int64_t> Overridden(QStringView units, const longtext::Stretch& stretch) {
    const longtext::Embeddings& open = stretch.open;
    if (open.depth == 0 || ((open.overrides >> (open.depth - 1)) & 1) == 0 || units.isEmpty()) return std::nullopt;
    for (const QChar ch : units) {
      switch (longtext::DirectionOf(ch.unicode())) {
        case QChar::DirB: case QChar::DirS: case QChar::DirLRE: case QChar::DirRLE: case QChar::DirLRO:
        case QChar::DirRLO: case QChar::DirPDF: case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI:
        case QChar::DirPDI:
          return std::nullopt;
        default:
          if (ch.unicode() == 0x2028 || ch.unicode() == 0xFFFC) return std::nullopt;
      }
    }
    char32_t lead = units[0].unicode();
    if (QChar::isHighSurrogate(lead) && units.size() > 1) lead = QChar::surrogateToUcs4(units[0], units[1]);
    if (longtext::ScriptOf(lead) <= QChar::Script_Common || longtext::IsMark(lead)) return std::nullopt;
    if (!stretch.openEnd && EndsInWhitespace(units)) return std::nullopt;
    longtext::Stretch run;
    run.simple = true;
    run.rightToLeft = open.RightToLeft(stretch.rightToLeft);
    run.script = static_cast<std::uint8_t>(longtext::ScriptOf(lead));
    run.runLead = lead;
    return WideItem(units, run, {.forced = true});
  }

  // The segments between the tabs of a stretch measured from its levels (longtext::Stretch's
  // `levels`), or nothing.
  std::optional<std::vector<std::int64_t>> SegmentsByLevels(QStringView units, const longtext::Stretch& stretch) {
    if (!options_.summing || !PlainSpacing(font_)) return std::nullopt;
    longtext::BidiPiece cut;
    cut.open = stretch.open;
    cut.before = stretch.before;
    cut.openEnd = stretch.openEnd;
    std::vector<std::int64_t> segments;
    if (!ByLevels(units, cut, stretch.rightToLeft, &segments)) return std::nullopt;
    return segments;
  }

  [[nodiscard]] const std::vector<int>& Widest() const { return widest_; }
  // The texts left for the pass over long texts, in the order met.
  [[nodiscard]] const std::vector<LongCell>& Long() const { return long_; }

 private:
  static constexpr std::int32_t kUnknown = INT32_MIN;
  static constexpr std::int32_t kNotFixed = INT32_MIN + 1;


  FontFacts::Wide WideOf(char32_t cp, int script, char32_t lead, bool rtl, bool forced) {
    const std::uint64_t key = WideKey(cp, script, rtl, forced);
    const auto own = wide_.find(key);
    if (own != wide_.end()) return own->second;
    FontFacts::Wide wide;
    {
      FontFacts::WideMemory& memory = facts_.wide;
      const std::lock_guard lock(memory.mutex);
      const auto kept = memory.chars.find(key);
      if (kept != memory.chars.end()) {
        wide = kept->second;
      } else {
        wide = LearnWide(cp, lead, rtl, forced, font_, fixedMetrics_, options_.allGlyphsBound, memory);
        memory.chars.emplace(key, wide);
      }
    }
    wide_.emplace(key, wide);
    return wide;
  }

  static constexpr qsizetype kKeptPiece = 64;

  // A piece of one level of a text of both directions (see BidiStretch), or nothing.
  std::optional<std::int64_t> OneLevel(QStringView units, const longtext::BidiPiece& piece, bool paragraphRtl) {
    std::int64_t width = 0;
    if (piece.trailing > 0) {
      // Whitespace before a tab, of the paragraph's level: an item of its own after the
      // character whose script it takes.
      longtext::BidiPiece space;
      space.open = piece.open;
      space.before = piece.trailingLead;
      width = AfterCut(units.mid(piece.end - piece.trailing, piece.trailing), space, paragraphRtl, true);
      if (width < 0) return std::nullopt;
    }
    if (piece.body > piece.begin) {
      const std::int64_t leading = AfterCut(units.mid(piece.begin, piece.body - piece.begin), piece, paragraphRtl, true);
      if (leading < 0) return std::nullopt;
      width += leading;
    }
    const QStringView body = units.mid(piece.body, piece.end - piece.trailing - piece.body);
    char32_t lead = piece.lead != 0 ? piece.lead : body[0].unicode();
    if (piece.lead == 0 && QChar::isHighSurrogate(lead) && body.size() > 1) {
      lead = QChar::surrogateToUcs4(body[0], body[1]);
    }
    longtext::Stretch run;
    run.simple = true;
    run.rightToLeft = piece.rightToLeft;
    run.script = static_cast<std::uint8_t>(longtext::ScriptOf(lead));
    run.runLead = lead;
    if (!piece.numbers) {
      const std::optional<std::int64_t> rest = WideItem(body, run);
      if (!rest) return std::nullopt;
      return width + *rest;
    }
    // Right to left with numbers: each number an item of its own, shaped alone after the
    // run's lead (where it is a number after a right-to-left character too), and the parts
    // between them items of the run.
    const auto number = [](char16_t u) { return longtext::DirectionOf(u) == QChar::DirEN; };
    const auto separator = [](char16_t u) {
      return longtext::DirectionOf(u) == QChar::DirCS || longtext::DirectionOf(u) == QChar::DirES;
    };
    qsizetype part = 0;
    const qsizetype n = body.size();
    for (qsizetype i = 0; i <= n;) {
      if (i < n && !number(body[i].unicode())) {
        ++i;
        continue;
      }
      if (i > part) {
        const std::optional<std::int64_t> w = WideItem(body.mid(part, i - part), run);
        if (!w) return std::nullopt;
        width += *w;
      }
      if (i == n) break;
      qsizetype j = i;
      while (j < n && (number(body[j].unicode()) ||
                       (separator(body[j].unicode()) && j + 1 < n && number(body[j - 1].unicode()) &&
                        number(body[j + 1].unicode())))) {
        ++j;
      }
      const std::int64_t w = Piece(body.mid(i, j - i), lead, true);
      if (w < 0) return std::nullopt;
      width += w;
      part = j;
      i = j;
    }
    return width;
  }

  // Units of a text of both directions as they are after a cut (see AfterCut), summed by
  // their embedding levels: the bidirectional algorithm (FriBidi, which resolves them as Qt
  // does) gives each character its level, Qt makes an item of each run of one level and
  // script, and each such run is summed as items of one direction are (WideItem; an item of a
  // script that is not default-shaped is shaped whole, and a run that holds a strong character
  // of the other direction than its level's, which only an override gives it, is shaped in its
  // level's direction by force). Nothing when a run cannot be summed, or the units hold what
  // Qt makes an item of its own for another reason (a tab, a line separator, an object), or
  // what FriBidi leaves out (a lone surrogate).
  // With `segments`, tabs may be among the units: each ends a segment, whose sum is kept there.
  std::optional<std::int64_t> ByLevels(QStringView units, const longtext::BidiPiece& cut, bool paragraphRtl,
                                       std::vector<std::int64_t>* segments = nullptr) {
    QString& text = levelText_;
    longtext::CutContext(text, paragraphRtl, cut.open, cut.before, cut.beforeNumberScript, cut.beforeNumber,
                         cut.tabBefore);
    const qsizetype lead = text.size();
    text += units;
    // Of units that end open (see BidiPiece::openEnd), their whitespace does not end the line.
    const qsizetype tail = text.size();
    if (cut.openEnd) text += QChar(0x034F);
    std::vector<FriBidiChar>& chars = levelChars_;
    std::vector<qsizetype>& starts = levelStarts_;  // where each character begins in `text`
    bool separators = false;  // a tab, a line feed or another separator among the units
    chars.clear();
    starts.clear();
    for (qsizetype i = 0; i < text.size();) {
      char32_t cp = text[i].unicode();
      qsizetype size = 1;
      if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
        size = 2;
      } else if (QChar::isSurrogate(cp)) {
        return std::nullopt;
      }
      if (i >= lead && i < tail && ((cp == '\t' && segments == nullptr) || cp == 0x2028 || cp == 0xFFFC || cp == 0x2029)) {
        return std::nullopt;
      }
      if (i >= lead && i < tail) {
        const QChar::Direction d = longtext::DirectionOf(cp);
        separators = separators || d == QChar::DirS || d == QChar::DirB;
      }
      chars.push_back(cp);
      starts.push_back(i);
      i += size;
    }
    starts.push_back(text.size());
    const auto ours = [&](std::size_t c) { return starts[c] >= lead && starts[c] < tail; };
    const auto n = static_cast<FriBidiStrIndex>(chars.size());
    levelTypes_.resize(chars.size());
    levelBrackets_.resize(chars.size());
    levels_.resize(chars.size());
    fribidi_get_bidi_types(chars.data(), n, levelTypes_.data());
    // Qt resolves a line feed, a carriage return and the other paragraph separators but U+2029
    // as a segment separator inside the one paragraph it measures (as a tab).
    std::replace(levelTypes_.begin(), levelTypes_.end(), FriBidiCharType{FRIBIDI_TYPE_BS}, FriBidiCharType{FRIBIDI_TYPE_SS});
    // Brackets pair by canonical equivalence: U+2329 and U+232A are U+3008 and U+3009.
    std::vector<FriBidiChar>& paired = levelPaired_;
    paired = chars;
    for (FriBidiChar& c : paired) {
      if (c == 0x2329) c = 0x3008;
      if (c == 0x232A) c = 0x3009;
    }
    fribidi_get_bracket_types(paired.data(), n, levelTypes_.data(), levelBrackets_.data());
    FriBidiParType direction = paragraphRtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(levelTypes_.data(), levelBrackets_.data(), n, &direction,
                                            levels_.data()) == 0) {
      return std::nullopt;
    }
    // Qt's script runs: a character of no script of its own (or a mark) is of the run before
    // it, or, at the start, of the one after it.
    const auto own = [](char32_t cp) { return longtext::ScriptOf(cp) > QChar::Script_Common && !longtext::IsMark(cp); };
    char32_t runLead = 0;
    std::size_t nextOwn = 0;  // the first character of a script of its own at or after it
    std::int64_t sum = 0;
    for (std::size_t c = 0; c < chars.size();) {
      // A run ends where the level changes, at the cut (an item boundary of the text), and at
      // a tab (an item of its own, which ends a segment).
      const bool inUnits = ours(c);
      if (inUnits && chars[c] == '\t') {
        segments->push_back(sum);
        sum = 0;
        ++c;
        continue;
      }
      std::size_t end = c + 1;
      while (end < chars.size() && levels_[end] == levels_[c] && ours(end) == inUnits &&
             chars[end] != '\t') {
        ++end;
      }
      char32_t runStart = runLead;
      const bool runRtl = (levels_[c] & 1) != 0;
      bool forced = false;
      for (std::size_t k = c; k < end; ++k) {
        if (own(chars[k]) && (runLead == 0 || longtext::ScriptOf(chars[k]) != longtext::ScriptOf(runLead))) {
          runLead = chars[k];
        }
        const QChar::Direction d = longtext::DirectionOf(chars[k]);
        forced = forced || (runRtl ? d == QChar::DirL : d == QChar::DirR || d == QChar::DirAL);
      }
      if (inUnits) {
        if (runStart == 0) {
          nextOwn = std::max(nextOwn, c);
          while (nextOwn < chars.size() && !own(chars[nextOwn])) ++nextOwn;
          if (nextOwn < chars.size()) runStart = chars[nextOwn];
        }
        longtext::Stretch run;
        run.simple = true;
        run.rightToLeft = runRtl;
        run.script = static_cast<std::uint8_t>(runStart != 0 ? longtext::ScriptOf(runStart) : QChar::Script_Common);
        run.runLead = runStart;
        // Inside an override, the levels FriBidi gives around a tab or another separator were
        // found not to be Qt's: such units are left to Qt.
        if (forced && separators) return std::nullopt;
        const std::optional<std::int64_t> w = WideItem(QStringView(text).mid(starts[c], starts[end] - starts[c]), run,
                                                       {.forced = forced, .otherScripts = true});
        if (!w) return std::nullopt;
        sum += *w;
      }
      c = end;
    }
    if (segments != nullptr) segments->push_back(sum);
    return sum;
  }

  // Units of a text of both directions shaped by Qt as they are after a cut: after the
  // paragraph's mark, a tab, the formatting open and the strong character before the cut (and,
  // where the cut is a tab, the numbers after that character and a tab), all measured away, in
  // 1/64 pixel (-1: not a whole number of those). Short ones are kept (`keep`).
  std::int64_t AfterCut(QStringView units, const longtext::BidiPiece& cut, bool paragraphRtl, bool keep) {
    QString text;
    longtext::CutContext(text, paragraphRtl, cut.open, cut.before, cut.beforeNumberScript, cut.beforeNumber,
                         cut.tabBefore);
    const qsizetype lead = text.size();
    text += units;
    keep = keep && units.size() <= kKeptPiece;
    if (keep) {
      const auto found = afterCut_.find(text);
      if (found != afterCut_.end()) return found.value();
    }
    // (Kept by the context and the character whose script it takes, where that is one of the units.)
    const char32_t scriptLead = longtext::ContextScriptLead(QStringView(text).left(lead), units);
    std::u16string& leadKey = cutLeadKey_;
    leadKey.assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(lead));
    if (scriptLead != 0) {
      leadKey += u'\0';
      leadKey += static_cast<char16_t>(scriptLead >> 16);
      leadKey += static_cast<char16_t>(scriptLead & 0xFFFF);
    }
    auto known = cutLeads_.find(leadKey);
    if (known == cutLeads_.end()) {
      const auto measure = [this](const QString& s) { return FixedAdvance(fixedMetrics_, s); };
      known = cutLeads_.emplace(leadKey, longtext::ContextWidth(text.left(lead), scriptLead, measure)).first;
    }
    NoteShaped(options_.mostShapedAtOnce, static_cast<std::uint64_t>(units.size()));
    const std::int64_t with = FixedAdvance(fixedMetrics_, text);
    const std::int64_t width = with < 0 || known->second < 0 ? -1 : with - known->second;
    if (keep) {
      if (afterCut_.size() > 65536) afterCut_.clear();
      afterCut_.emplace(std::move(text), width);
    }
    return width;
  }

  // The key a piece is kept under: its run's lead and direction, then its units.
  const std::u16string& PieceKey(QStringView units, char32_t runLead, bool rtl, bool forced) {
    std::u16string& key = pieceKey_;
    key.clear();
    key += static_cast<char16_t>(runLead >> 16 | (rtl ? 0x8000u : 0u) | (forced ? 0x4000u : 0u));
    key += static_cast<char16_t>(runLead & 0xFFFF);
    key.append(reinterpret_cast<const char16_t*>(units.utf16()), static_cast<std::size_t>(units.size()));
    return key;
  }

  // The width of the piece if it is kept already (as Piece would give it).
  std::optional<std::int64_t> KnownPiece(QStringView units, char32_t runLead, bool rtl, bool forced = false) {
    if (units.size() > kKeptPiece) return std::nullopt;
    const auto found = pieces_.find(PieceKey(units, runLead, rtl, forced));
    if (found == pieces_.end()) return std::nullopt;
    return found->second;
  }

  // A piece of an item shaped alone after its run's lead, in 1/64 pixel (-1: not a whole
  // number of those). Short pieces are kept. Inside an override (`forced`), one that ends in
  // whitespace is measured before a combining grapheme joiner, so that its whitespace does not
  // end a line (which would give it the paragraph's level).
  std::int64_t Piece(QStringView units, char32_t runLead, bool rtl, bool forced = false) {
    const bool kept = units.size() <= kKeptPiece;
    if (kept) {
      const auto found = pieces_.find(PieceKey(units, runLead, rtl, forced));
      if (found != pieces_.end()) return found->second;
    }
    QString text;
    RunPrefix(text, runLead, rtl, forced);
    const qsizetype lead = text.size();
    text += units;
    if (forced && EndsInWhitespace(units)) text += QChar(0x034F);
    NoteShaped(options_.mostShapedAtOnce, static_cast<std::uint64_t>(units.size()));
    const std::int64_t with = FixedAdvance(fixedMetrics_, text);
    std::int64_t without = 0;
    if (lead > 0) {
      const char32_t leadKey = runLead | (rtl ? 0x80000000u : 0u) | (forced ? 0x40000000u : 0u);
      const auto known = leadWidths_.find(leadKey);
      without = known != leadWidths_.end()
                    ? known->second
                    : leadWidths_.emplace(leadKey, FixedAdvance(fixedMetrics_, text.left(lead))).first->second;
    }
    const std::int64_t width = with < 0 || without < 0 ? -1 : with - without;
    if (kept) {
      if (pieces_.size() > 65536) pieces_.clear();
      pieces_.emplace(PieceKey(units, runLead, rtl, forced), width);
    }
    return width;
  }

  // The width of a text in whole pixels, or -1 when it must be measured for real.
  int Summed(std::string_view text) {
    if (text.size() > kMaxSummedBytes) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::int64_t sum = 0;
    char32_t previous = 0;
    bool previousKerned = false;
    SequenceFinder::State state;
    const bool sequences = !facts_.sequences.Empty();
    while (p != end) {
      char32_t cp = 0;
      if (!NextTableChar(p, end, cp)) return -1;
      const Reach reach = facts_.reach[cp];
      if (reach == Reach::Measure) return -1;
      if (sequences && facts_.sequences.Step(state, cp)) return -1;
      sum += facts_.advance[cp];
      if (previousKerned) {
        const std::int32_t k = Kerning(previous, cp);
        if (k == kNotFixed) return -1;
        sum += k;
      }
      previous = cp;
      previousKerned = reach == Reach::Kerned;
    }
    return RoundFixed(sum);
  }

  // What the pair adds to the left character's advance, measured on first need.
  // Of what run a pair's kerning is asked: of a text whose run Qt may make Latin or Common
  // (both must agree), or of a run known to be Latin, or Common.
  enum class RunOf : std::uint8_t { Either, Latin, Common };

  std::int32_t Kerning(char32_t left, char32_t right, RunOf run = RunOf::Either) {
    std::vector<std::int32_t>& table = run == RunOf::Either ? kerning_
                                       : run == RunOf::Latin ? kerningLatin_
                                                             : kerningCommon_;
    if (table.empty()) table.assign(kPairs, kUnknown);
    std::int32_t& k = table[std::size_t{left} * kTableEnd + right];
    if (k == kUnknown) k = MeasureKerning(left, right, run);
    return k;
  }

  std::int32_t MeasureKerning(char32_t left, char32_t right, RunOf run) {
    const QString pair = CharText(left) + CharText(right);
    const std::int64_t both = FixedAdvance(fixedMetrics_, pair);
    if (both < 0) return kNotFixed;
    const auto alone = static_cast<std::int32_t>(both - facts_.advance[left] - facts_.advance[right]);
    if (!facts_.common[left] || !facts_.common[right]) return alone;  // a Latin run either way
    if (run == RunOf::Common) return alone;  // two Common characters alone are a Common run
    // After a plain Latin letter, whose own advance no neighbour changes, they are kerned as
    // in a Latin run. Of a text that may be either, both must agree.
    const char32_t probe = facts_.latinProbe;
    if (probe == 0 || Completes(probe, left, right)) return kNotFixed;
    const std::int64_t withPair = FixedAdvance(fixedMetrics_, CharText(probe) + pair);
    const std::int64_t withLeft = FixedAdvance(fixedMetrics_, CharText(probe) + CharText(left));
    if (withPair < 0 || withLeft < 0) return kNotFixed;
    const auto latin = static_cast<std::int32_t>(withPair - withLeft - facts_.advance[right]);
    if (run == RunOf::Latin) return latin;
    return latin == alone ? alone : kNotFixed;
  }

  // Whether a sequence of the font occurs in the three characters.
  [[nodiscard]] bool Completes(char32_t a, char32_t b, char32_t c) const {
    SequenceFinder::State state;
    bool hit = false;
    for (const char32_t cp : {a, b, c}) hit = facts_.sequences.Step(state, cp) || hit;
    return hit;
  }

  // The width of a text too long to sum, from stretches of Qt's items (autosize/longtext.h),
  // or whole where those cannot be told.
  int InStretches(std::string_view text, bool& summed) {
    const std::vector<longtext::Chunk> chunks = longtext::Chunks(text, options_.chunkBytes);
    std::vector<longtext::ChunkScan> scans;
    for (const longtext::Chunk& chunk : chunks) scans.push_back(longtext::Scan(text, chunk));
    const std::optional<std::vector<longtext::Stretch>> stretches = longtext::Stretches(scans, kStretchUnits);
    if (!stretches) return WholeWidth(metrics_, text);
    summed = true;
    const std::vector<std::uint64_t> begins = UnitBegins(scans);
    StretchWidths widths(*stretches);
    const std::int64_t tabStop = TabStop(fixedMetrics_);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      MeasureStretchesIn(
          text, chunks, begins, k, *stretches, widths, fixedMetrics_, tabStop,
          [this](QStringView units, const longtext::Stretch& stretch) { return SumStretchItem(units, stretch); },
          [this](QStringView units, const longtext::Stretch& stretch) { return SegmentsByLevels(units, stretch); },
          nullptr);
    }
    if (widths.AnyFailed()) {
      summed = false;
      return WholeWidth(metrics_, text);
    }
    return RoundWidth(longtext::Join(*stretches, widths.widths, widths.afterFirstTab, tabStop));
  }

  QFont font_;
  QFontMetrics metrics_;
  QFontMetricsF fixedMetrics_;
  const FontFacts& facts_;
  std::vector<std::int32_t> kerning_;
  std::vector<std::int32_t> kerningLatin_;
  std::vector<std::int32_t> kerningCommon_;
  std::unordered_map<std::uint64_t, FontFacts::Wide> wide_;
  // Pieces already shaped (PieceKey): std::hash, which costs a small part of what the seeded
  // hash of QHash does on such short keys, and they are looked up for most pieces.
  std::unordered_map<std::u16string, std::int64_t> pieces_;
  bool beyondTable_ = false;  // SumItem met a character beyond the table
  std::u16string pieceKey_;
  std::unordered_map<char32_t, std::int64_t> leadWidths_;
  QHash<QString, std::int64_t> afterCut_;
  std::unordered_map<std::u16string, std::int64_t> cutLeads_;  // by what is measured away
  std::u16string cutLeadKey_;
  std::vector<std::pair<qsizetype, qsizetype>> itemPieces_;
  QString levelText_;  // ByLevels' buffers, kept for the next call
  std::vector<FriBidiChar> levelChars_;
  std::vector<FriBidiChar> levelPaired_;
  std::vector<qsizetype> levelStarts_;
  std::vector<FriBidiCharType> levelTypes_;
  std::vector<FriBidiBracketType> levelBrackets_;
  std::vector<FriBidiLevel> levels_;
  const FitOptions& options_;
  std::vector<std::unordered_set<std::string_view>> seen_;
  std::vector<int> widest_;
  std::vector<int> checkedWidest_;
  std::vector<std::uint64_t> summedCount_;
  std::uint64_t summedTotal_ = 0;
  std::uint64_t widestChecks_ = 0;
  std::vector<LongCell> long_;
  std::vector<Check> checks_;
};

// Small enough that threads finish together on a busy machine, large enough to cost nothing.
constexpr int kRowsPerChunk = 2048;

// What a pass over rows found in one font.
struct Found {
  std::vector<int> widest;
  std::vector<LongCell> longCells;
  std::vector<Check> checks;
};

// The widest text of every column over rows [from, to), all in one font: the chunks of rows
// are the parts of one run on the pool, each thread of the run with a measurer of its own.
// Texts longer than options.longBytes are left for FitLongCells.
Found WidestInRows(const grid::CellGrid& cells, int from, int to, const QFont& font,
                   const FontFacts& facts, grid::Work work, const FitOptions& options) {
  const auto cols = static_cast<std::size_t>(cells.ColCount());
  Found found;
  found.widest.assign(cols, 0);
  if (to <= from || cols == 0) return found;
  const std::size_t chunks = static_cast<std::size_t>((to - from + kRowsPerChunk - 1) / kRowsPerChunk);
  const grid::ParallelPlan plan = work.PlanForParts(chunks);
  std::vector<std::optional<Measurer>> measurers(plan.threads);
  work.Run(plan, [&](std::size_t chunk, unsigned worker) {
    std::optional<Measurer>& measurer = measurers[worker];
    if (!measurer) measurer.emplace(font, facts, cols, options);
    const int first = from + static_cast<int>(chunk) * kRowsPerChunk;
    const int last = std::min(to, first + kRowsPerChunk);
    // Rows of texts that go to the shaper take microseconds each: tell them as they go.
    grid::PartProgress progress(work.control, 256);
    for (int r = first; r < last; ++r) {
      for (std::size_t c = 0; c < cols; ++c) measurer->Take(c, cells.Cells(static_cast<int>(c), r));
      progress.Add(1);
    }
  });
  for (const std::optional<Measurer>& measurer : measurers) {
    if (!measurer) continue;
    for (std::size_t c = 0; c < cols; ++c) found.widest[c] = std::max(found.widest[c], measurer->Widest()[c]);
    found.longCells.insert(found.longCells.end(), measurer->Long().begin(), measurer->Long().end());
    found.checks.insert(found.checks.end(), measurer->Checks().begin(), measurer->Checks().end());
  }
  return found;
}

// The bytes of the texts that FitLongCells will measure, for the share of the work they are.
std::uint64_t LongBytes(const grid::CellGrid& cells, grid::Work work, std::size_t longBytes) {
  const int rows = cells.RowCount();
  const int cols = cells.ColCount();
  if (rows <= 0 || cols <= 0) return 0;
  constexpr int kRows = 16384;
  const auto parts = static_cast<std::size_t>((rows + kRows - 1) / kRows);
  std::vector<std::uint64_t> bytes(parts, 0);
  work.Run(work.PlanForParts(parts), [&](std::size_t part) {
    const int first = static_cast<int>(part) * kRows;
    const int last = std::min(rows, first + kRows);
    for (int r = first; r < last; ++r) {
      for (int c = 0; c < cols; ++c) {
        const std::size_t size = cells.Cells(c, r).size();
        if (size > longBytes) bytes[part] += size;
      }
    }
  });
  std::uint64_t total = 0;
  for (const std::uint64_t b : bytes) total += b;
  return total;
}

// One thread's fonts for the passes after the rows.
struct ThreadMetrics {
  ThreadMetrics(const QFont& font, const FontFacts& facts, const FitOptions& options)
      : font(Detached(font)), metrics(this->font), whole(this->font), summer(font, facts, 0, options) {}
  QFont font;
  QFontMetricsF metrics;
  QFontMetrics whole;
  Measurer summer;
};

// Per thread of a run, per font: made on first need.
class MetricsPerThread {
 public:
  MetricsPerThread(const std::vector<const QFont*>& fonts, const std::vector<const FontFacts*>& facts,
                   const FitOptions& options, unsigned threads)
      : fonts_(fonts), facts_(facts), options_(options), metrics_(threads) {
    for (auto& own : metrics_) own.resize(fonts.size());
  }
  ThreadMetrics& Of(unsigned worker, int font) {
    const auto f = static_cast<std::size_t>(font);
    std::optional<ThreadMetrics>& m = metrics_[worker][f];
    if (!m) m.emplace(*fonts_[f], *facts_[f], options_);
    return *m;
  }

 private:
  const std::vector<const QFont*>& fonts_;
  const std::vector<const FontFacts*>& facts_;
  const FitOptions& options_;
  std::vector<std::vector<std::optional<ThreadMetrics>>> metrics_;
};

// A width found without shaping that shaping the text whole did not give.
struct Disagreement {
  std::size_t col = 0;
  std::size_t bytes = 0;
  int found = 0;
  int whole = 0;
};

// Measures the long texts, each in chunks on the pool's threads: first every chunk is scanned,
// then its stretches found (in order, cheap), then every chunk's stretches are measured, and
// each text's stretches joined; the start of each is checked, shaped whole. Each pass counts
// the texts' bytes as its progress.
void FitLongCells(const std::vector<LongCell>& cells, const std::vector<int>& fontOf,
                  const std::vector<const QFont*>& fonts, const std::vector<const FontFacts*>& facts,
                  grid::Work work,
                  const FitOptions& options, std::vector<int>& widest,
                  std::vector<Disagreement>& disagreements) {
  if (cells.empty()) return;
  struct Text {
    std::vector<longtext::Chunk> chunks;
    std::vector<longtext::ChunkScan> scans;
    std::vector<std::uint64_t> begins;
    std::optional<std::vector<longtext::Stretch>> stretches;
    std::optional<StretchWidths> widths;
    int whole = 0;
  };
  std::vector<Text> texts(cells.size());
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // text, chunk
  for (std::size_t t = 0; t < cells.size(); ++t) {
    texts[t].chunks = longtext::Chunks(cells[t].text, options.chunkBytes);
    texts[t].scans.resize(texts[t].chunks.size());
    for (std::size_t k = 0; k < texts[t].chunks.size(); ++k) parts.emplace_back(t, k);
  }
  const auto chunkBytes = [&](std::size_t t, std::size_t k) {
    return texts[t].chunks[k].byteEnd - texts[t].chunks[k].byteBegin;
  };
  const std::uint64_t tell = std::max<std::size_t>(options.chunkBytes / 2, 1);
  work.Run(work.PlanForParts(parts.size()), [&](std::size_t part) {
    const auto [t, k] = parts[part];
    grid::PartProgress progress(work.control, tell);
    texts[t].scans[k] = longtext::Scan(cells[t].text, texts[t].chunks[k]);
    progress.Add(chunkBytes(t, k));
  });

  // Texts of one level get their stretches from the scans; the others from a walk over the
  // text in order, one text a thread.
  std::vector<std::size_t> bidi;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    Text& text = texts[t];
    text.stretches = longtext::Stretches(text.scans, kStretchUnits);
    if (!text.stretches) bidi.push_back(t);
  }
  work.Run(work.PlanForParts(bidi.size()), [&](std::size_t part) {
    Text& text = texts[bidi[part]];
    grid::PartProgress progress(work.control, 1);
    text.stretches = longtext::BidiStretches(cells[bidi[part]].text, text.chunks, text.scans,
                                             std::min<std::uint64_t>(kBidiStretchUnits, options.chunkBytes / 4),
                                             [&progress] { progress.Flush(); });
  });

  constexpr std::size_t kWhole = SIZE_MAX;
  std::vector<std::pair<std::size_t, std::size_t>> measures;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    Text& text = texts[t];
    text.begins = UnitBegins(text.scans);
    text.scans = {};
    if (!text.stretches) {
      measures.emplace_back(t, kWhole);
      continue;
    }
    text.widths.emplace(*text.stretches);
    for (std::size_t k = 0; k < text.chunks.size(); ++k) measures.emplace_back(t, k);
  }
  std::vector<std::int64_t> tabStops;
  for (const QFont* font : fonts) tabStops.push_back(TabStop(QFontMetricsF(*font)));
  const grid::ParallelPlan plan = work.PlanForParts(measures.size());
  MetricsPerThread metrics(fonts, facts, options, plan.threads);
  work.Run(plan, [&](std::size_t part, unsigned worker) {
    const auto [t, k] = measures[part];
    ThreadMetrics& m = metrics.Of(worker, fontOf[t]);
    Text& text = texts[t];
    grid::PartProgress progress(work.control, tell);
    if (k == kWhole) {
      NoteShaped(options.mostShapedAtOnce, text.begins.back());
      text.whole = WholeWidth(m.whole, cells[t].text);
      progress.Add(cells[t].text.size());
      return;
    }
    MeasureStretchesIn(
        cells[t].text, text.chunks, text.begins, k, *text.stretches, *text.widths, m.metrics,
        tabStops[static_cast<std::size_t>(fontOf[t])],
        [&m](QStringView units, const longtext::Stretch& stretch) { return m.summer.SumStretchItem(units, stretch); },
        [&m](QStringView units, const longtext::Stretch& stretch) {
          return m.summer.SegmentsByLevels(units, stretch);
        },
        options.mostShapedAtOnce);
    progress.Add(chunkBytes(t, k));
  });
  // A text with a stretch that could not be measured from its levels is measured whole.
  std::vector<std::size_t> again;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    if (texts[t].widths && texts[t].widths->AnyFailed()) again.push_back(t);
  }
  if (!again.empty()) {
    const grid::ParallelPlan wholePlan = work.PlanForParts(again.size());
    MetricsPerThread wholeMetrics(fonts, facts, options, wholePlan.threads);
    work.Run(wholePlan, [&](std::size_t part, unsigned worker) {
      const std::size_t t = again[part];
      NoteShaped(options.mostShapedAtOnce, texts[t].begins.back());
      texts[t].whole = WholeWidth(wholeMetrics.Of(worker, fontOf[t]).whole, cells[t].text);
    });
    for (const std::size_t t : again) {
      texts[t].stretches.reset();
      texts[t].widths.reset();
    }
  }

  // The check: the stretches that make the first kCheckUnits or more of each text, against
  // that start shaped whole.
  std::vector<std::optional<Disagreement>> found(texts.size());
  const grid::ParallelPlan checks = work.PlanForParts(texts.size());
  MetricsPerThread checkMetrics(fonts, facts, options, checks.threads);
  work.Run(checks, [&](std::size_t t, unsigned worker) {
    const Text& text = texts[t];
    if (!text.stretches || text.stretches->empty()) return;
    const std::vector<longtext::Stretch>& stretches = *text.stretches;
    std::size_t n = 0;
    while (n < stretches.size() && (n == 0 || stretches[n - 1].end < kCheckUnits)) ++n;
    const std::vector<longtext::Stretch> start(stretches.begin(), stretches.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::int64_t> widths(text.widths->widths.begin(),
                                     text.widths->widths.begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t f = static_cast<std::size_t>(fontOf[t]);
    int summed = RoundWidth(longtext::Join(start, widths, text.widths->afterFirstTab, tabStops[f]));
    if (options.alterSummed) summed = options.alterSummed(cells[t].col, summed);
    QString units;
    for (std::size_t k = 0; k < text.chunks.size() && static_cast<std::uint64_t>(units.size()) < start.back().end; ++k) {
      units += longtext::Decode(cells[t].text, text.chunks[k]);
    }
    longtext::Stretch all = start.front();
    all.end = start.back().end;
    all.tab = false;
    const int whole = RoundWidth(longtext::StretchWidth(checkMetrics.Of(worker, fontOf[t]).metrics, units, 0, all));
    if (summed != whole) found[t] = Disagreement{cells[t].col, cells[t].text.size(), summed, whole};
  });
  for (std::size_t t = 0; t < texts.size(); ++t) {
    if (found[t]) disagreements.push_back(*found[t]);
    const Text& text = texts[t];
    int width = text.stretches
                    ? RoundWidth(longtext::Join(*text.stretches, text.widths->widths, text.widths->afterFirstTab,
                                                tabStops[static_cast<std::size_t>(fontOf[t])]))
                    : text.whole;
    if (text.stretches && options.alterSummed) width = options.alterSummed(cells[t].col, width);
    widest[cells[t].col] = std::max(widest[cells[t].col], width);
  }
}

// Shapes each sampled text whole; the ones that differ from what was found.
std::vector<Disagreement> CheckSample(const std::vector<Check>& sample, const std::vector<int>& fontOf,
                                      const std::vector<const QFont*>& fonts,
                                      const std::vector<const FontFacts*>& facts,
                                      const FitOptions& options, grid::Work work) {
  std::vector<std::optional<Disagreement>> found(sample.size());
  constexpr std::size_t kPerPart = 64;
  const std::size_t parts = (sample.size() + kPerPart - 1) / kPerPart;
  const grid::ParallelPlan plan = work.PlanForParts(parts);
  MetricsPerThread metrics(fonts, facts, options, plan.threads);
  work.Run(plan, [&](std::size_t part, unsigned worker) {
    for (std::size_t i = part * kPerPart; i < std::min(sample.size(), (part + 1) * kPerPart); ++i) {
      const Check& c = sample[i];
      const int whole = WholeWidth(metrics.Of(worker, fontOf[i]).whole, c.text);
      if (whole != c.width) found[i] = Disagreement{c.col, c.text.size(), c.width, whole};
    }
  });
  std::vector<Disagreement> out;
  for (const auto& d : found) {
    if (d) out.push_back(*d);
  }
  return out;
}

// The widest text of column `col`, every text shaped whole: the slow way, for a column where
// the check found a difference.
int WidestShapedWhole(const grid::CellGrid& cells, std::size_t col, int fixedRows,
                      const std::vector<const QFont*>& fonts, const std::vector<const FontFacts*>& facts,
                      const FitOptions& options, grid::Work work) {
  const int rows = cells.RowCount();
  const auto chunks = static_cast<std::size_t>((rows + kRowsPerChunk - 1) / kRowsPerChunk);
  const grid::ParallelPlan plan = work.PlanForParts(chunks);
  MetricsPerThread metrics(fonts, facts, options, plan.threads);
  std::vector<int> widest(chunks, 0);
  work.Run(plan, [&](std::size_t chunk, unsigned worker) {
    const int first = static_cast<int>(chunk) * kRowsPerChunk;
    const int last = std::min(rows, first + kRowsPerChunk);
    std::unordered_set<std::string_view> seen;
    for (int r = first; r < last; ++r) {
      const std::string_view text = cells.Cells(static_cast<int>(col), r);
      if (text.empty() || !seen.insert(text).second) continue;
      widest[chunk] = std::max(widest[chunk], WholeWidth(metrics.Of(worker, r < fixedRows ? 0 : 1).whole, text));
    }
  });
  return chunks == 0 ? 0 : *std::max_element(widest.begin(), widest.end());
}

// The facts of a font, learned once and kept in `memory` when there is one.
std::shared_ptr<const FontFacts> FactsOf(const QFont& font, const FitOptions& options) {
  if (!options.summing) return std::make_shared<const FontFacts>();
  if (options.fonts == nullptr) {
    auto facts = std::make_shared<FontFacts>();
    LearnFont(font, *facts);
    return facts;
  }
  return options.fonts->FactsOf(font);
}

}  // namespace

struct FontMemory::Kept {
  std::mutex mutex;
  std::map<QString, std::shared_ptr<const Facts>> facts;
};

FontMemory::FontMemory() : kept_(std::make_unique<Kept>()) {}
FontMemory::~FontMemory() = default;

std::shared_ptr<const FontMemory::Facts> FontMemory::FactsOf(const QFont& font) {
  // The font as it is drawn: its description, and the face and pixel size it resolves to
  // (which carry the screen's scale).
  const QRawFont raw = QRawFont::fromFont(font);
  const QString key = font.key() + QLatin1Char('|') + raw.familyName() + QLatin1Char('|') +
                      raw.styleName() + QLatin1Char('|') + QString::number(raw.pixelSize(), 'g', 17);
  {
    const std::lock_guard lock(kept_->mutex);
    const auto found = kept_->facts.find(key);
    if (found != kept_->facts.end()) return found->second;
  }
  auto facts = std::make_shared<Facts>();
  LearnFont(font, *facts);
  learned_.fetch_add(1, std::memory_order_relaxed);
  const std::lock_guard lock(kept_->mutex);
  return kept_->facts.emplace(key, std::move(facts)).first->second;
}

void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                     grid::Work work, const FitOptions& options) {
  const int rows = cells.RowCount();
  const int fixedRows = std::clamp(cells.FixedRows(), 0, rows);
  const std::vector<const QFont*> fonts = {&titleFont, &font};
  // The rows' share and the long texts', roughly as they take: a row of short texts some
  // microseconds, a byte of a long text some tens of nanoseconds.
  const std::uint64_t longBytes = LongBytes(cells, work, options.longBytes);
  const double rowCost = static_cast<double>(rows) * std::max(1, cells.ColCount());
  const double longCost = static_cast<double>(longBytes) / 40.0;
  const double rowShare = longBytes == 0 ? 1.0 : std::clamp(rowCost / (rowCost + longCost), 0.05, 0.95);
  const grid::FitStages stages = grid::FitStagesFor(rowShare);
  grid::BeginStage(work.control, stages.rows, static_cast<std::uint64_t>(rows));
  const std::shared_ptr<const FontFacts> titleFacts =
      fixedRows > 0 ? FactsOf(titleFont, options) : std::make_shared<const FontFacts>();
  const Found title = WidestInRows(cells, 0, fixedRows, titleFont, *titleFacts, work, options);
  const std::shared_ptr<const FontFacts> bodyFacts =
      rows > fixedRows ? FactsOf(font, options) : std::make_shared<const FontFacts>();
  const Found body = WidestInRows(cells, fixedRows, rows, font, *bodyFacts, work, options);
  std::vector<int> widest(static_cast<std::size_t>(cells.ColCount()));
  for (std::size_t c = 0; c < widest.size(); ++c) widest[c] = std::max(title.widest[c], body.widest[c]);

  std::vector<Check> sample = title.checks;
  std::vector<int> sampleFont(sample.size(), 0);
  sample.insert(sample.end(), body.checks.begin(), body.checks.end());
  sampleFont.resize(sample.size(), 1);
  const std::vector<const FontFacts*> facts = {titleFacts.get(), bodyFacts.get()};
  std::vector<Disagreement> disagreements = CheckSample(sample, sampleFont, fonts, facts, options, work);

  if (longBytes > 0) {
    grid::BeginStage(work.control, stages.longTexts, 2 * longBytes);
    std::vector<LongCell> longCells = title.longCells;
    std::vector<int> fontOf(longCells.size(), 0);
    longCells.insert(longCells.end(), body.longCells.begin(), body.longCells.end());
    fontOf.resize(longCells.size(), 1);
    FitLongCells(longCells, fontOf, fonts, facts, work, options, widest, disagreements);
  }
  if (!disagreements.empty()) {
    // The first difference only: one is enough to tell that the fit has a fault.
    const Disagreement& d = disagreements.front();
    std::ostream& report = options.report != nullptr ? *options.report : std::cerr;
    report << "PRX472: fitting column " << d.col << ": a text of " << d.bytes << " bytes measured "
           << d.found << " px without shaping it whole, " << d.whole
           << " px shaped whole; every text of the column is now shaped whole\n";
    std::set<std::size_t> columns;
    for (const Disagreement& each : disagreements) columns.insert(each.col);
    for (const std::size_t c : columns) {
      widest[c] = WidestShapedWhole(cells, c, fixedRows, fonts, facts, options, work);
    }
  }
  cells.SetFittedWidths(widest);
}

}  // namespace prx472
