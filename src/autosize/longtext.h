// The width of a long text, found in pieces as Qt's text engine would find it whole.
//
// Qt measures a text item by item: it cuts the text where the script run, the direction or
// the kind of character (a tab, a line separator, an object) changes, and where an item has
// reached kItemLength UTF-16 units, and it shapes every item alone. So the width of a text is
// the sum of its items' widths, and a stretch of whole items has the same width measured on
// its own as inside the text, given the same script run and paragraph direction at its start
// (a character of its run and a tab, put before it and measured away). A tab's width depends
// on where it stands, so tabs are counted last, in order.
//
// The text is read in chunks, each decoded to UTF-16 on its own (cut where UTF-8 decoding
// starts afresh), so a long text never needs more than a few chunks' worth of memory per
// thread. The chunks are scanned independently (which characters change the script run or
// the kind), those findings are joined in order into items and stretches (cheap), and the
// stretches are measured independently again.
//
// A text that mixes both directions, or holds explicit bidirectional formatting, is cut where
// its embedding levels are known from a few characters around the cut (BidiStretches): Qt
// shapes every item in its own direction and script, and the width of a text is the sum of its
// items' advances in logical order, whatever order they are drawn in.
#pragma once

#include <QChar>
#include <QFontMetricsF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace prx472::longtext {

// The most UTF-16 units Qt's text engine shapes as one item.
inline constexpr std::uint64_t kItemLength = 4096;

// Qt's character properties are calls into its library, and the walks over long texts ask for
// them for every character: those of the Basic Multilingual Plane come from a table made once.
class CharTable {
 public:
  [[nodiscard]] static const CharTable& Get() {
    static const CharTable table;
    return table;
  }
  [[nodiscard]] QChar::Direction Direction(char32_t cp) const {
    return cp < kSize ? static_cast<QChar::Direction>(direction_[cp]) : QChar::direction(cp);
  }
  [[nodiscard]] QChar::Script Script(char32_t cp) const {
    return cp < kSize ? static_cast<QChar::Script>(script_[cp]) : QChar::script(cp);
  }

 private:
  static constexpr char32_t kSize = 0x10000;
  CharTable() {
    for (char32_t cp = 0; cp < kSize; ++cp) {
      direction_[cp] = static_cast<std::uint8_t>(QChar::direction(cp));
      script_[cp] = static_cast<std::uint8_t>(QChar::script(cp));
    }
  }
  std::array<std::uint8_t, kSize> direction_{};
  std::array<std::uint8_t, kSize> script_{};
};
[[nodiscard]] inline QChar::Direction DirectionOf(char32_t cp) { return CharTable::Get().Direction(cp); }
[[nodiscard]] inline QChar::Script ScriptOf(char32_t cp) { return CharTable::Get().Script(cp); }

// A combining mark: it never begins a script run of its own.
[[nodiscard]] bool IsMark(char32_t cp);

// Part of a text's bytes, cut where UTF-8 decoding starts afresh.
struct Chunk {
  std::size_t byteBegin = 0;
  std::size_t byteEnd = 0;
};

// Chunks of about `bytes` bytes each.
[[nodiscard]] std::vector<Chunk> Chunks(std::string_view text, std::size_t bytes);

// A character where a chunk's script run or kind of character may change.
// Where script changes come closer together than kItemLength, most are left out (a CJK text
// changes script every few characters): an event follows a left-out change only within
// kDenseChanges units of the event before it, and says so (`afterLeftOut`), so every item end
// the join tells is still one of Qt's, only not every one of Qt's is told.
// (Eight bytes: a text of many tabs has an event for each.)
struct Event {
  std::uint32_t unit : 31 = 0;  // in the chunk's UTF-16 units
  std::uint32_t afterLeftOut : 1 = 0;  // script changes since the event before were left out
  char32_t cp : 21 = 0;
  std::uint32_t script : 8 = 0;  // QChar::Script
  std::uint32_t kind : 3 = 0;    // Kind
};
static_assert(sizeof(Event) == 8);
inline constexpr std::uint32_t kDenseChanges = 2048;
enum Kind : std::uint8_t { kScriptChar, kScriptMark, kTab, kLineSeparator, kObject, kPlain };

// What one chunk holds.
struct ChunkScan {
  std::uint32_t units = 0;  // up to U+009C, where Qt's measuring stops
  bool stopped = false;
  bool leftToRight = false;   // a strong left-to-right character
  bool rightToLeft = false;   // a strong right-to-left character
  bool europeanDigit = false;
  bool arabicDigit = false;
  bool explicitBidi = false;  // embeddings, overrides, isolates
  std::vector<Event> events;
};

[[nodiscard]] ChunkScan Scan(std::string_view text, const Chunk& chunk);
// The chunk's UTF-16 text.
[[nodiscard]] QString Decode(std::string_view text, const Chunk& chunk);

// The explicit formatting open where a stretch or piece of a text of both directions begins:
// isolates (LRI or RLI), each opened right inside the one before (the first at the paragraph's
// level), then explicit embeddings and overrides, outermost first. It is measured after them
// (and after the strong character before each isolate, which the rules see before what
// follows the isolate's end), and inside them its levels follow the rules as in a paragraph of the
// innermost one's direction (each raises the level by one or two, so the levels of what it
// holds keep their parity and order); inside an override every character takes its direction.
struct Embeddings {
  static constexpr std::uint8_t kDeepest = 60;
  // The most brackets the rules hold open in one sequence; and a pair of brackets measured
  // before a text whose brackets pair with nothing (`unpaired`).
  static constexpr std::uint8_t kBrackets = 63;
  static constexpr char32_t kUnpairedOpener = 0x2045;
  static constexpr char32_t kUnpairedCloser = 0x2046;
  static constexpr std::uint8_t kIsolates = 8;
  struct Isolate {
    char32_t opener = 0;  // LRI or RLI
    char32_t before = 0;  // the strong character before it (0: none before it)
  };
  std::array<Isolate, kIsolates> isolates{};
  std::uint8_t isolateCount = 0;
  std::uint64_t rightToLeft = 0;  // bit k: the k-th embedding from outside is RLE or RLO
  std::uint64_t overrides = 0;    // bit k: the k-th is LRO or RLO
  std::uint8_t depth = 0;       // embeddings and overrides
  // The text's brackets pair with none (more were open at once than the rules hold): measured
  // after kBrackets of kUnpairedOpener, which leave no room for a pair.
  bool unpaired = false;

  // The direction inside them, in a paragraph of the given one.
  [[nodiscard]] bool RightToLeft(bool paragraph) const {
    if (depth > 0) return ((rightToLeft >> (depth - 1)) & 1) != 0;
    return isolateCount > 0 ? isolates[isolateCount - 1].opener == 0x2067 : paragraph;
  }
  [[nodiscard]] bool Any() const { return depth > 0 || isolateCount > 0; }
};

// A stretch of whole items, or one tab.
struct Stretch {
  std::uint64_t begin = 0;  // UTF-16 units of the whole text
  std::uint64_t end = 0;
  char32_t lead = 0;  // measured after this character and a tab (0: on its own)
  bool tab = false;
  bool rightToLeft = false;  // the paragraph is right to left
  // Whole items of one Latin or Common script run and nothing else, left to right: its items
  // begin every kItemLength units from its start, so each may be summed on its own.
  bool plain = false;
  bool latin = false;  // of a plain stretch: its run is Latin (else Common)
  // No tab, line separator or object: its items end only where the script run changes (a
  // character of a script other than the run's, not a mark) and kItemLength units after the
  // last such end (or its start). (Of a text of one level: right to left too.)
  bool simple = false;
  std::uint8_t script = 0;  // QChar::Script of the run the stretch begins in
  char32_t runLead = 0;     // that run's first character of its own script (0: a Common run)
  // Of a text of both directions (BidiStretches): measured after `open` and `before` (0:
  // none), the strong character before its cut, whose script the neutrals it begins with take.
  bool bidi = false;
  char32_t before = 0;
  Embeddings open;
  // Of a text of both directions: the tabs inside it, each measured where it stands between
  // the stretch's segments (TabSegments).
  std::uint32_t tabs = 0;
  // Of such a segment after a tab: the number after `before` (0: none), and whether a tab
  // stands between them and the segment: measured after them all; and before that number, the
  // last one of a script of its own since `before` (an Arabic-Indic digit), which sets the
  // script of what follows (0: none, or it is `beforeNumber`).
  char32_t beforeNumberScript = 0;
  char32_t beforeNumber = 0;
  bool tabBefore = false;
  // Of a segment followed by a tab: the whitespace at its end has the paragraph's level.
  bool tabAfter = false;
  // Of a text of both directions, a stretch that ends in whitespace inside an override, where
  // the script run changes: measured alone it would end a line, whose whitespace takes the
  // paragraph's level, so it is measured before a combining grapheme joiner (an ignorable of no
  // script of its own).
  bool openEnd = false;
  // Of a text of both directions, a stretch whose tabs cannot be cut out by the rules of
  // TabSegments (inside explicit formatting or a bracket pair, or where what follows a tab
  // decides the level of the neutrals before it), or that follows one: measured from the
  // levels of the whole stretch, its segments between tabs joined as TabSegments' are.
  bool levels = false;
};

// The stretches of a text of these chunks, each at most `maxUnits` long (whole items of up to
// kItemLength units), or nothing when its items cannot be told without the whole text's
// bidirectional analysis (both directions mixed, or explicit embeddings).
[[nodiscard]] std::optional<std::vector<Stretch>> Stretches(const std::vector<ChunkScan>& scans,
                                                            std::uint64_t maxUnits);

// The stretches of a text of these chunks that mixes both directions or holds explicit
// bidirectional formatting, each of at least `minUnits` where a cut can be made, their tabs
// counted; from the first whose tab cannot be cut out (TabSegments: inside explicit
// formatting or a pair of brackets, or where what follows it decides the level of the
// neutrals before it) on, each marked `levels`. Nothing when brackets or formatting nest too
// deep to follow.
// A walk over the whole text in order (Qt's bracket pairs may reach across any distance);
// `tick` is called after each chunk.
[[nodiscard]] std::optional<std::vector<Stretch>> BidiStretches(std::string_view text,
                                                                const std::vector<Chunk>& chunks,
                                                                const std::vector<ChunkScan>& scans,
                                                                std::uint64_t minUnits,
                                                                const std::function<void()>& tick = {});

// The segments of a stretch of BidiStretches between its tabs (`units` its text), each to be
// measured as a stretch: the first after what the stretch is, each other after the strong
// character and the number before its tab, and a tab.
[[nodiscard]] std::vector<Stretch> TabSegments(QStringView units, const Stretch& stretch);

// A piece of a stretch of a text of both directions (BidiStretches), between two places where
// the embedding level is known to change, found as BidiStretches finds its cuts.
struct BidiPiece {
  std::uint32_t begin = 0;  // in the stretch's units
  std::uint32_t end = 0;
  Embeddings open;      // the stretch's
  char32_t before = 0;  // the strong character before its cut (0: none)
  char32_t beforeNumberScript = 0;  // of the stretch's first piece, as the stretch's
  char32_t beforeNumber = 0;
  bool tabBefore = false;
  bool tabAfter = false;  // of the stretch's last piece, as the stretch's
  // All its characters have one level, of direction `rightToLeft`: plain neutrals from `begin`
  // (which take the script of `before`) up to `body`, its first strong character (of a
  // script of its own), and from there strong characters of that direction, neutrals,
  // separators and marks (and, left to right, European digits, which become left to right).
  // Right after a tab after a left-to-right character, numbers and neutrals before its first
  // strong character are of its item too: `body` is then `begin`, `lead` that character (or,
  // left to right with no strong character at all, the one before the tab).
  bool oneLevel = false;
  bool rightToLeft = false;
  std::uint32_t body = 0;
  char32_t lead = 0;  // its run's lead, when the body begins before its first strong character
  // Of a piece of one level, right to left: it holds numbers (European digits, single
  // separators between them), each an item of its own a level higher, all its characters of
  // a script of their own are of one script, and those after a number are of its script too.
  bool numbers = false;
  // Of a piece of one level not of the paragraph's direction, before a tab: the whitespace at
  // its end (`trailing` units), which has the paragraph's level and is an item of its own, of
  // the script of `trailingLead`.
  std::uint32_t trailing = 0;
  char32_t trailingLead = 0;
  // Inside formatting, it ends in whitespace before a strong character: measured alone it
  // would end a line, whose whitespace takes the paragraph's level, so it is measured by Qt or
  // from its levels only together with the piece after it.
  bool openEnd = false;
};

// The pieces of a stretch of a text of both directions, `units` its text; nothing when it
// holds a bracket (whose pair decides the level of what is between) or begins inside an
// override.
[[nodiscard]] std::optional<std::vector<BidiPiece>> BidiPieces(QStringView units, const Stretch& stretch);

// What a stretch or piece of a text of both directions is measured after, in place of what
// stands before its cut: the paragraph's mark and a tab, the embeddings open, the strong
// character before the cut (0: none), the numbers after it (0: none) and, where the cut is a
// tab, a tab. Replaces `text`.
void CutContext(QString& text, bool rightToLeft, const Embeddings& open, char32_t before,
                char32_t beforeNumberScript, char32_t beforeNumber, bool tabBefore);

// Characters of no script of their own take the script of the first one after them that has
// one: where a context of CutContext holds none, that is the first of the units measured after
// it that has one (returned; 0: none, or the context holds one).
[[nodiscard]] char32_t ContextScriptLead(QStringView context, QStringView units);
// The width of such a context as it is before that character (0: any), by `measure` (the width
// of a text in 1/64 pixel, negative when it cannot be told): measured before the character,
// which is an item of its own there, and the character away, alone after the same mark and a
// tab. Negative when a width cannot be told.
template <typename Measure>
[[nodiscard]] std::int64_t ContextWidth(const QString& context, char32_t scriptLead, const Measure& measure) {
  if (scriptLead == 0 || context.isEmpty()) return measure(context);
  const QString lead = QString::fromUcs4(&scriptLead, 1);
  const QString alone = QString(context[0]) + QLatin1Char('\t');
  const std::int64_t with = measure(context + lead), leadAlone = measure(alone + lead), mark = measure(alone);
  if (with < 0 || leadAlone < 0 || mark < 0) return -1;
  return with - (leadAlone - mark);
}

// The width of the stretch in 1/64 pixel; `units` holds the text from `unitsBegin` on, far
// enough to hold the stretch. -1 when Qt's result is not a whole number of 1/64 pixel.
[[nodiscard]] std::int64_t StretchWidth(const QFontMetricsF& metrics, const QString& units,
                                        std::uint64_t unitsBegin, const Stretch& stretch);

// Where a tab at `x` ends (`tab` the width of one at the start of a line), in 1/64 pixel.
[[nodiscard]] std::int64_t NextTabStop(std::int64_t x, std::int64_t tab);
// Of a stretch with tabs inside, from the widths of its segments (TabSegments): how far its end
// lies past the stop its first tab ends at.
[[nodiscard]] std::int64_t AfterFirstTab(const std::vector<std::int64_t>& segments, std::int64_t tabStop);

// Joins the stretches' widths, the tabs' included: `widths[i]` of stretches[i] (tabs: unused;
// of one with tabs inside, its first segment's), `afterFirstTab[i]` of one with tabs inside
// its AfterFirstTab (else unused), `tabStop` the width of a tab at the start of a line, all in
// 1/64 pixel.
[[nodiscard]] std::int64_t Join(const std::vector<Stretch>& stretches, const std::vector<std::int64_t>& widths,
                                const std::vector<std::int64_t>& afterFirstTab, std::int64_t tabStop);

}  // namespace prx472::longtext
