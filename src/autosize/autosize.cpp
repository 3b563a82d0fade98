#include "autosize/autosize.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "autosize/otlayout.h"
#include "grid/work.h"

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
// A long text is measured in pieces, for the same sum. Qt lays a text out in items, cut where
// the script or direction changes and at most kItemLength UTF-16 units long, and shapes each
// item alone; a text of one left-to-right script (Latin and Common, marks going with them) is
// cut only every kItemLength units. Inside an item, shaping never reaches across a glyph that
// no lookup can see or skip over and that kerns with nothing (an inert glyph, the space in
// most fonts): cut beside one, where no cluster goes on, an item is the sum of its pieces.
// Each piece is summed as above, or shaped alone, as Latin when the text is Latin (a piece
// without a Latin letter is shaped after a Latin letter and an inert glyph, which are then
// taken off). A text that is not of that kind is measured whole.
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
// The most UTF-16 units Qt shapes as one item.
constexpr qsizetype kItemLength = 4096;
// Shaped pieces up to this many units are kept, per thread, for texts that repeat them.
constexpr qsizetype kMaxKeptPiece = 64;
constexpr std::size_t kMaxKeptPieces = std::size_t{1} << 16;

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

// The fast-path facts of one font, worked out afresh on every call.
struct FontFacts {
  std::array<std::int32_t, kTableEnd> advance{};  // 1/64 pixel
  std::array<Reach, kTableEnd> reach{};           // all Measure unless proven otherwise
  bool anyKerned = false;
  SequenceFinder sequences;
  // Characters of the Common script (digits, punctuation, spaces). A text of them alone is
  // shaped as Common, but inside a Latin text as Latin, and the plans of the two scripts may
  // kern a pair differently; `latinProbe` is a plain Latin letter to measure that with.
  CharSet common;
  char32_t latinProbe = 0;
  // Characters whose glyph is inert, that a long text may be cut beside; `barrier` is one of
  // them that starts a cluster, put between the probe and a piece shaped as Latin.
  CharSet inert;
  char32_t barrier = 0;
};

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
    const QChar::Script script = QChar::script(cp);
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
    if (reach.Inert(glyph)) {
      facts.inert.set(cp);
      if (facts.barrier == 0) facts.barrier = cp;
    }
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

int RoundFixed(std::int64_t fixed) { return static_cast<int>((fixed + 32) >> 6); }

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

// One thread's own font, metrics and findings for one font's rows.
class Measurer {
 public:
  Measurer(const QFont& font, const FontFacts& facts, std::size_t cols)
      : font_(Detached(font)), metrics_(font_), fixedMetrics_(font_), facts_(facts),
        seen_(cols), widest_(cols, 0) {
    if (facts.anyKerned) kerning_.assign(kPairs, kUnknown);
  }

  void Take(std::size_t col, std::string_view text) {
    if (text.empty()) return;
    int width = Summed(text);
    if (width < 0) {
      if (!seen_[col].insert(text).second) return;
      const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      width = text.size() > kMaxSummedBytes ? LongWidth(decoded) : metrics_.horizontalAdvance(decoded);
    }
    widest_[col] = std::max(widest_[col], width);
  }

  [[nodiscard]] const std::vector<int>& Widest() const { return widest_; }

 private:
  static constexpr std::int32_t kUnknown = INT32_MIN;
  static constexpr std::int32_t kNotFixed = INT32_MIN + 1;

  // A font of the thread's own, not sharing its private data with the other threads' copies:
  // threads measuring through one shared font wait on each other (thousands of voluntary
  // context switches per fit, no gain past two threads).
  static QFont Detached(const QFont& font) {
    QFont own(font);
    own.setKerning(!font.kerning());
    own.setKerning(font.kerning());
    return own;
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
  std::int32_t Kerning(char32_t left, char32_t right) {
    std::int32_t& k = kerning_[std::size_t{left} * kTableEnd + right];
    if (k == kUnknown) k = MeasureKerning(left, right);
    return k;
  }

  std::int32_t MeasureKerning(char32_t left, char32_t right) {
    const QString pair = CharText(left) + CharText(right);
    const std::int64_t both = FixedAdvance(fixedMetrics_, pair);
    if (both < 0) return kNotFixed;
    const auto alone = static_cast<std::int32_t>(both - facts_.advance[left] - facts_.advance[right]);
    if (!facts_.common[left] || !facts_.common[right]) return alone;  // a Latin run either way
    // Two Common characters alone are a Common run; after a plain Latin letter, whose own
    // advance no neighbour changes, they are kerned as in a Latin run. Both must agree.
    const char32_t probe = facts_.latinProbe;
    if (probe == 0 || Completes(probe, left, right)) return kNotFixed;
    const std::int64_t withPair = FixedAdvance(fixedMetrics_, CharText(probe) + pair);
    const std::int64_t withLeft = FixedAdvance(fixedMetrics_, CharText(probe) + CharText(left));
    if (withPair < 0 || withLeft < 0) return kNotFixed;
    return withPair - withLeft - facts_.advance[right] == alone ? alone : kNotFixed;
  }

  // Whether a sequence of the font occurs in the three characters.
  [[nodiscard]] bool Completes(char32_t a, char32_t b, char32_t c) const {
    SequenceFinder::State state;
    bool hit = false;
    for (const char32_t cp : {a, b, c}) hit = facts_.sequences.Step(state, cp) || hit;
    return hit;
  }

  // The width of a long text, in pieces where it can be, or else measured whole. Qt sums a
  // whole text's width in 32 bits of 1/64 pixel, which wraps past 2^25 pixels; the pieces'
  // sum does not.
  int LongWidth(QString text) {
    const qsizetype stop = text.indexOf(QChar(0x9C));  // where Qt's measurement stops
    if (stop >= 0) text.truncate(stop);
    const std::optional<std::int64_t> fixed = InPieces(text);
    if (!fixed) return metrics_.horizontalAdvance(text);
    return static_cast<int>(std::min<std::int64_t>((*fixed + 32) >> 6, INT_MAX - 8));
  }

  // Whether Qt lays the text out as one script run, left to right, so that its items are its
  // kItemLength-unit stretches; and whether that run is Latin.
  struct Run {
    bool oneRun = true;
    bool latin = false;
  };
  static Run RunOf(const char16_t* u, qsizetype n) {
    Run run;
    for (qsizetype i = 0; i < n; ++i) {
      char32_t cp = u[i];
      if (QChar::isHighSurrogate(cp) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
        if ((i + 1) % kItemLength == 0) return {false, false};  // an item would end inside it
        cp = QChar::surrogateToUcs4(u[i], u[i + 1]);
        ++i;
      } else if (QChar::isSurrogate(cp)) {
        return {false, false};
      }
      if (cp >= 0x20 && cp < 0x7F) {
        run.latin |= (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
        continue;
      }
      const QChar::Script script = QChar::script(cp);
      if (script != QChar::Script_Latin && script != QChar::Script_Common &&
          script != QChar::Script_Inherited) {
        return {false, false};
      }
      switch (QChar::direction(cp)) {
        case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirLRE:
        case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
        case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI:
          return {false, false};
        default:
          break;
      }
      // Tabs, breaks, other controls and objects are laid out apart.
      if (QChar::category(cp) == QChar::Other_Control || cp == 0x2028 || cp == 0x2029 ||
          cp == 0xFFFC) {
        return {false, false};
      }
      run.latin |= script == QChar::Script_Latin;
    }
    return run;
  }

  // A unit that starts a cluster of its own, so that a cut before it splits no cluster.
  static bool StartsCluster(char16_t c) {
    if (c < kTableEnd) return c != 0xAD;  // no marks there; the soft hyphen is a format character
    if (QChar::isSurrogate(c)) return false;
    switch (QChar::category(c)) {
      case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
      case QChar::Other_Format:
        return false;
      default:
        return true;
    }
  }
  bool Inert(char16_t c) const { return c < kTableEnd && facts_.inert[c]; }
  bool CutBefore(const char16_t* u, qsizetype i) const {
    return (Inert(u[i - 1]) || Inert(u[i])) && StartsCluster(u[i - 1]) && StartsCluster(u[i]);
  }

  // The piece being gone through: its sum while it can be summed.
  struct Piece {
    bool summable = true;
    bool latin = false;
    std::int64_t sum = 0;
    char32_t previous = 0;
    bool previousKerned = false;
    SequenceFinder::State state;
  };
  void Add(Piece& p, char16_t c) {
    if (!p.latin) {
      p.latin = c < 0x80 ? (c | 0x20) >= 'a' && (c | 0x20) <= 'z'
                         : QChar::script(c) == QChar::Script_Latin;
    }
    if (!p.summable) return;
    const Reach reach = c < kTableEnd ? facts_.reach[c] : Reach::Measure;
    if (reach == Reach::Measure || (!facts_.sequences.Empty() && facts_.sequences.Step(p.state, c))) {
      p.summable = false;
      return;
    }
    p.sum += facts_.advance[c];
    if (p.previousKerned) {
      const std::int32_t k = Kerning(p.previous, c);
      if (k == kNotFixed) {
        p.summable = false;
        return;
      }
      p.sum += k;
    }
    p.previous = c;
    p.previousKerned = reach == Reach::Kerned;
  }

  std::optional<std::int64_t> InPieces(const QString& text) {
    const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    const Run run = RunOf(u, n);
    if (!run.oneRun) return std::nullopt;
    std::int64_t total = 0;
    for (qsizetype itemStart = 0; itemStart < n; itemStart += kItemLength) {
      const qsizetype itemEnd = std::min(n, itemStart + kItemLength);
      qsizetype start = itemStart;
      Piece piece;
      for (qsizetype i = itemStart; i <= itemEnd; ++i) {
        if (i == itemEnd || (i > start && CutBefore(u, i))) {
          const std::optional<std::int64_t> width = PieceWidth(piece, text, start, i, run.latin);
          if (!width) return std::nullopt;
          total += *width;
          start = i;
          piece = Piece();
        }
        if (i < itemEnd) Add(piece, u[i]);
      }
    }
    return total;
  }

  std::optional<std::int64_t> PieceWidth(const Piece& p, const QString& text, qsizetype start,
                                         qsizetype end, bool latinRun) {
    if (p.summable) return p.sum;
    // Shaped alone it must be shaped in the script it has inside the whole text.
    const bool prefix = latinRun && !p.latin;
    if (prefix && (facts_.latinProbe == 0 || facts_.barrier == 0 ||
                   end - start > kItemLength - 2 || !StartsCluster(text[start].unicode()))) {
      return std::nullopt;
    }
    const QString piece = text.mid(start, end - start);
    const bool keep = piece.size() <= kMaxKeptPiece;
    QHash<QString, std::int64_t>& kept = prefix ? keptPrefixed_ : kept_;
    if (keep) {
      const auto found = kept.constFind(piece);
      if (found != kept.constEnd()) return *found;
    }
    std::int64_t width = -1;
    if (prefix) {
      const QString lead = CharText(facts_.latinProbe) + CharText(facts_.barrier);
      const std::int64_t both = FixedAdvance(fixedMetrics_, lead + piece);
      const std::int64_t alone = FixedAdvance(fixedMetrics_, lead);
      if (both >= 0 && alone >= 0) width = both - alone;
    } else {
      width = FixedAdvance(fixedMetrics_, piece);
    }
    if (width < 0) return std::nullopt;
    if (keep) {
      if (static_cast<std::size_t>(kept.size()) >= kMaxKeptPieces) kept.clear();
      kept.insert(piece, width);
    }
    return width;
  }

  QFont font_;
  QFontMetrics metrics_;
  QFontMetricsF fixedMetrics_;
  QHash<QString, std::int64_t> kept_;
  QHash<QString, std::int64_t> keptPrefixed_;
  const FontFacts& facts_;
  std::vector<std::int32_t> kerning_;
  std::vector<std::unordered_set<std::string_view>> seen_;
  std::vector<int> widest_;
};

// Small enough that threads finish together on a busy machine, large enough to cost nothing.
constexpr int kRowsPerChunk = 2048;

// The widest text of every column over rows [from, to), all in one font: the chunks of rows
// are the parts of one run on the pool, each thread of the run with a measurer of its own.
std::vector<int> WidestInRows(const grid::CellGrid& cells, int from, int to, const QFont& font,
                              grid::WorkerPool& workers, const FitOptions& options) {
  const auto cols = static_cast<std::size_t>(cells.ColCount());
  std::vector<int> widest(cols, 0);
  if (to <= from || cols == 0) return widest;
  FontFacts facts;
  if (options.summing) LearnFont(font, facts);

  const std::size_t chunks = static_cast<std::size_t>((to - from + kRowsPerChunk - 1) / kRowsPerChunk);
  const grid::ParallelPlan plan = workers.PlanForParts(chunks);
  std::vector<std::optional<Measurer>> measurers(plan.threads);
  workers.Run(plan, [&](std::size_t chunk, unsigned worker) {
    std::optional<Measurer>& measurer = measurers[worker];
    if (!measurer) measurer.emplace(font, facts, cols);
    const int first = from + static_cast<int>(chunk) * kRowsPerChunk;
    const int last = std::min(to, first + kRowsPerChunk);
    // Rows of texts that go to the shaper take microseconds each: tell them as they go.
    grid::PartProgress progress(workers.Control(), 256);
    for (int r = first; r < last; ++r) {
      for (std::size_t c = 0; c < cols; ++c) measurer->Take(c, cells.Cells(static_cast<int>(c), r));
      progress.Add(1);
    }
  });
  for (const std::optional<Measurer>& measurer : measurers) {
    if (!measurer) continue;
    for (std::size_t c = 0; c < cols; ++c) widest[c] = std::max(widest[c], measurer->Widest()[c]);
  }
  return widest;
}

}  // namespace

void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                     grid::WorkerPool& workers, const FitOptions& options) {
  const int rows = cells.RowCount();
  const int fixedRows = std::clamp(cells.FixedRows(), 0, rows);
  grid::BeginStage(workers.Control(), 1.0, static_cast<std::uint64_t>(rows));
  const std::vector<int> title = WidestInRows(cells, 0, fixedRows, titleFont, workers, options);
  const std::vector<int> body = WidestInRows(cells, fixedRows, rows, font, workers, options);
  std::vector<int> widest(static_cast<std::size_t>(cells.ColCount()));
  for (std::size_t c = 0; c < widest.size(); ++c) widest[c] = std::max(title[c], body[c]);
  cells.SetFittedWidths(widest);
}

}  // namespace prx472
