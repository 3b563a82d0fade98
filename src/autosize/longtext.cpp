#include "autosize/longtext.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace prx472::longtext {
namespace {

static_assert(QChar::ScriptCount <= 256, "an event keeps a script in 8 bits");

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character at unit `i` of `units` (a pair of units when both are there before `end`), and
// how many units it takes.
struct Character {
  char32_t cp = 0;
  std::uint32_t size = 1;
};
Character CharacterAt(QStringView units, std::uint32_t i, std::uint32_t end) {
  const char16_t u = units[i].unicode();
  if (QChar::isHighSurrogate(u) && i + 1 < end && QChar::isLowSurrogate(units[i + 1].unicode())) {
    return {QChar::surrogateToUcs4(u, units[i + 1].unicode()), 2};
  }
  return {u, 1};
}

// Whether decoding may start afresh at `p`: the character before it is complete (or a byte
// that never begins one) and `p` does not go on with it.
bool FreshAt(std::string_view text, std::size_t p) {
  if (p == 0 || p >= text.size()) return true;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (Continuation(at(p))) return false;
  const unsigned char last = at(p - 1);
  if (last < 0x80 || last == 0xC0 || last == 0xC1 || last >= 0xF5) return true;
  std::size_t q = p - 1;
  while (q + 3 >= p && q > 0 && Continuation(at(q))) --q;
  const unsigned char lead = at(q);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || q + length != p) return false;
  const unsigned char second = at(q + 1);
  if (lead == 0xE0 && second < 0xA0) return false;
  if (lead == 0xED && second > 0x9F) return false;
  if (lead == 0xF0 && second < 0x90) return false;
  if (lead == 0xF4 && second > 0x8F) return false;
  return true;
}

enum Flag : std::uint8_t { kNone, kLineSep, kTabFlag, kObjectFlag };

Flag FlagOf(char32_t cp) {
  switch (cp) {
    case 0x09: return kTabFlag;
    case 0x2028: return kLineSep;
    case 0xFFFC: return kObjectFlag;
    default: return kNone;
  }
}

Kind KindOf(Flag flag) {
  switch (flag) {
    case kTabFlag: return kTab;
    case kLineSep: return kLineSeparator;
    case kObjectFlag: return kObject;
    default: return kPlain;
  }
}

}  // namespace

// As Qt's text engine finds it: x divided by the tab stop in its 26.6 fixed point, which
// rounds the quotient to 1/64, truncated to whole stops. (Past 2^19
// pixels Qt's quotient does not wrap: measured, a tab after 533,672 pixels of text is 8.125
// pixels wide.)
std::int64_t NextTabStop(std::int64_t x, std::int64_t tab) {
  if (tab <= 0) return x;
  const std::int64_t quotient = (x * 64 + tab / 2) / tab;
  return ((quotient >> 6) + 1) * tab;
}

bool IsMark(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
      return true;
    default:
      return false;
  }
}

std::vector<Chunk> Chunks(std::string_view text, std::size_t bytes) {
  std::vector<Chunk> chunks;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = std::min(text.size(), begin + std::max<std::size_t>(bytes, 1));
    while (!FreshAt(text, end)) ++end;
    chunks.push_back({begin, end});
    begin = end;
  }
  return chunks;
}

QString Decode(std::string_view text, const Chunk& chunk) {
  return QString::fromUtf8(text.data() + chunk.byteBegin,
                           static_cast<qsizetype>(chunk.byteEnd - chunk.byteBegin));
}

ChunkScan Scan(std::string_view text, const Chunk& chunk) {
  const QString decoded = Decode(text, chunk);
  const auto n = static_cast<std::uint32_t>(decoded.size());
  ChunkScan scan;
  // The script of the run as far as this chunk tells (Common: not yet known), and the kind of
  // the last character; the first of each is always told, the join knows what came before.
  int script = -1;
  int flag = -1;
  // The latest script change not yet told, and where the last told event is.
  std::optional<Event> held;
  bool leftOut = false;
  std::uint32_t told = 0;
  const auto tell = [&](const Event& e) {
    scan.events.push_back(e);
    told = e.unit;
  };
  const auto flush = [&] {
    if (!held) return;
    held->afterLeftOut = leftOut;
    tell(*held);
    held.reset();
    leftOut = false;
  };
  // A script change: held while it is near the last event told, so that a nearer one may take
  // its place.
  const auto change = [&](const Event& e) {
    if (held && e.unit - told > kDenseChanges) flush();
    if (!scan.events.empty() && e.unit - told <= kDenseChanges) {
      if (held) leftOut = true;
      held = e;
    } else {
      tell(e);
    }
  };
  std::uint32_t i = 0;
  while (i < n) {
    const auto [cp, size] = CharacterAt(decoded, i, n);
    if (cp == 0x9C) {
      scan.stopped = true;
      break;
    }
    switch (DirectionOf(cp)) {
      case QChar::DirL: scan.leftToRight = true; break;
      case QChar::DirR: case QChar::DirAL: scan.rightToLeft = true; break;
      case QChar::DirEN: scan.europeanDigit = true; break;
      case QChar::DirAN: scan.arabicDigit = true; break;
      case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO:
      case QChar::DirPDF: case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI:
      case QChar::DirPDI:
        scan.explicitBidi = true;
        break;
      default:
        break;
    }
    const Flag f = FlagOf(cp);
    if (f == kNone && (flag == kTabFlag || flag == kObjectFlag)) {
      flag = f;  // the join knows a tab or an object is one character: no event for what follows
    } else if (f != flag || f == kTabFlag || f == kObjectFlag) {
      flush();
      tell({.unit = i, .cp = cp, .kind = KindOf(f)});
      flag = f;
    }
    const QChar::Script s = ScriptOf(cp);
    if (s > QChar::Script_Common) {
      const bool mark = IsMark(cp);
      if (script < 0) {
        flush();
        tell({.unit = i, .cp = cp, .script = static_cast<std::uint32_t>(s), .kind = mark ? kScriptMark : kScriptChar});
      } else if (s != script && !mark) {
        change({.unit = i, .cp = cp, .script = static_cast<std::uint32_t>(s), .kind = kScriptChar});
      }
      if (!mark) script = s;
    }
    i += size;
  }
  flush();
  scan.units = i;
  return scan;
}

std::optional<std::vector<Stretch>> Stretches(const std::vector<ChunkScan>& scans,
                                              std::uint64_t maxUnits) {
  bool ltr = false, rtl = false, en = false, an = false, explicitBidi = false;
  for (const ChunkScan& s : scans) {
    ltr |= s.leftToRight;
    rtl |= s.rightToLeft;
    en |= s.europeanDigit;
    an |= s.arabicDigit;
    explicitBidi |= s.explicitBidi;
    if (s.stopped) break;
  }
  // One level throughout: left to right without right-to-left characters, or right to left
  // without left-to-right characters and digits (which would be raised a level).
  const bool leftToRight = !rtl && !an;
  if (explicitBidi || !(leftToRight || (!ltr && !en && !an))) return std::nullopt;

  struct Run {
    std::uint64_t begin = 0;
    char32_t lead = 0;
    int script = QChar::Script_Common;
  };
  std::vector<Run> runs(1);
  std::vector<Stretch> out;
  std::vector<std::size_t> runOf;  // per stretch
  std::vector<bool> atRunBegin;

  std::uint64_t itemBegin = 0;
  Flag itemFlag = kNone;
  Flag flag = kNone;
  int script = QChar::Script_Common;
  bool open = false;  // a stretch is being built
  Stretch current;

  const auto closeStretch = [&] {
    if (open && current.end > current.begin) {
      out.push_back(current);
    }
    open = false;
  };
  const auto endItem = [&](std::uint64_t end) {
    if (end <= itemBegin) return;
    if (itemFlag == kTabFlag) {
      closeStretch();
      Stretch tab;
      tab.begin = itemBegin;
      tab.end = end;
      tab.tab = true;
      out.push_back(tab);
      runOf.push_back(runs.size() - 1);
      atRunBegin.push_back(true);
    } else {
      if (open && current.end - current.begin + (end - itemBegin) > maxUnits) closeStretch();
      if (!open) {
        current = Stretch{};
        current.begin = itemBegin;
        current.end = itemBegin;
        current.plain = true;
        current.simple = true;
        open = true;
        runOf.push_back(runs.size() - 1);
        atRunBegin.push_back(itemBegin == runs.back().begin);
      } else if (current.end - current.begin != kItemLength * ((current.end - current.begin) / kItemLength) ||
                 runOf.back() != runs.size() - 1) {
        current.plain = false;  // an item before this one ended short, or another run began
      }
      if (itemFlag != kNone) current.plain = current.simple = false;
      current.end = end;
    }
    itemBegin = end;
  };
  // An item ends at `at`; before it, the items that reach their longest.
  const auto boundary = [&](std::uint64_t at, Flag next) {
    while (at - itemBegin > kItemLength) endItem(itemBegin + kItemLength);
    endItem(at);
    itemFlag = next;
  };

  std::uint64_t base = 0;
  for (const ChunkScan& s : scans) {
    for (const Event& e : s.events) {
      const std::uint64_t at = base + e.unit;
      switch (e.kind) {
        case kScriptChar: case kScriptMark:
          if (script <= QChar::Script_Common) {
            script = e.script;
            runs.back().lead = e.cp;
            runs.back().script = e.script;
          } else if (e.kind == kScriptChar && (e.script != script || e.afterLeftOut)) {
            boundary(at, flag);
            runs.push_back({at, e.cp, static_cast<int>(e.script)});
            script = e.script;
          }
          break;
        case kTab: case kObject:
          boundary(at, e.kind == kTab ? kTabFlag : kObjectFlag);
          flag = kNone;
          boundary(at + 1, kNone);
          break;
        case kLineSeparator:
          if (flag != kLineSep) boundary(at, kLineSep);
          flag = kLineSep;
          break;
        case kPlain:
          if (flag != kNone) boundary(at, kNone);
          flag = kNone;
          break;
        default:
          break;
      }
    }
    base += s.units;
    if (s.stopped) break;
  }
  boundary(base, kNone);
  closeStretch();
  // Pushes of runOf/atRunBegin were made once per stretch, in order.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].tab) continue;
    if (!atRunBegin[i] || !leftToRight) out[i].lead = runs[runOf[i]].lead;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    Stretch& st = out[i];
    st.rightToLeft = !leftToRight;
    const int runScript = runs[runOf[i]].script;
    st.simple = st.simple && !st.tab;
    st.plain = st.plain && st.simple && leftToRight &&
               (runScript == QChar::Script_Latin || runScript == QChar::Script_Common);
    st.script = static_cast<std::uint8_t>(runScript);
    st.runLead = st.tab ? 0 : runs[runOf[i]].lead;
    st.latin = runScript == QChar::Script_Latin;
  }
  return out;
}

namespace {

// The direction of a character as the levels' rules see it, where it matters here.
enum class Bidi : std::uint8_t {
  kLeft, kRight,   // strong
  kPlain,          // whitespace, a separator of a line or a segment (not a tab), or another
                   // neutral that is not mirrored (so not a bracket)
  kOpen, kClose,   // a paired bracket
  kEmbed, kIsolate, kPopEmbed, kPopIsolate,  // explicit formatting
  kRemoved,        // boundary neutral, left out by the rules (but not by the shaper)
  kTab,            // a tab, whose width depends on where it stands
  kOther,          // numbers, marks, other neutrals, other separators
};

Bidi BidiOf(char32_t cp) {
  switch (DirectionOf(cp)) {
    case QChar::DirL: return Bidi::kLeft;
    case QChar::DirR: case QChar::DirAL: return Bidi::kRight;
    case QChar::DirWS: return Bidi::kPlain;
    case QChar::DirON:
      if (!QChar::hasMirrored(cp)) return Bidi::kPlain;
      switch (QChar::category(cp)) {
        case QChar::Punctuation_Open: return Bidi::kOpen;
        case QChar::Punctuation_Close: return Bidi::kClose;
        default: return Bidi::kOther;
      }
    case QChar::DirLRE: case QChar::DirRLE: case QChar::DirLRO: case QChar::DirRLO:
      return Bidi::kEmbed;
    case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: return Bidi::kIsolate;
    case QChar::DirPDF: return Bidi::kPopEmbed;
    case QChar::DirPDI: return Bidi::kPopIsolate;
    case QChar::DirBN: return Bidi::kRemoved;
    // Qt resolves a line feed or a segment separator as a neutral between the strong
    // characters on its two sides, and then sets it (and the whitespace before it) to the
    // paragraph's level; a paragraph separator ends the paragraph.
    case QChar::DirS: return cp == 0x09 ? Bidi::kTab : Bidi::kPlain;
    case QChar::DirB: return cp == 0x2029 ? Bidi::kOther : Bidi::kPlain;
    default: return Bidi::kOther;
  }
}

// The bracket a closing bracket pairs with, canonical equivalents made one.
char32_t BracketKey(char32_t cp) {
  switch (cp) {
    case 0x2329: return 0x3008;
    case 0x232A: return 0x3009;
    default: return cp;
  }
}

// Whether the segments on both sides of a tab of a text of both directions can be measured
// alone (the tab's width depends on where it stands, so it is joined in order between them),
// and after what the segment that follows it is measured.
// Qt resolves a tab as the rules' segment separator: it is a neutral between the strong
// characters on its two sides, and then it and the whitespace just before it take the
// paragraph's level. So the stretch before a tab gets alone (where the paragraph's end stands
// for the tab) the levels it gets in the text when, whitespace aside, it ends in a strong
// character or a number, or when the strong character before its last neutrals is of the
// paragraph's direction (those take the paragraph's level whatever follows); and the stretch
// after a tab gets them when measured after that strong character and the last number since
// (with only neutrals between that are no bracket: the rules for numbers look back to the
// strong character, those for neutrals to the nearest strong character or number), or when it
// begins with a strong character of a script of its own.
class TabSides {
 public:
  explicit TabSides(bool rightToLeft) : rtl_(rightToLeft) {}

  // What the stretch after a tab is measured after: a strong character, a number of a script
  // of its own and a number (0: none).
  struct Context {
    char32_t strong = 0;
    char32_t numberScript = 0;
    char32_t number = 0;
  };

  // Follows one more character (`formatting`: explicit formatting is open); false when the
  // stretch after a tab must begin with a strong character and does not, or when the strong
  // character after neutrals before a tab takes them to the level of the one before them.
  bool Next(char32_t cp, Bidi bidi, bool formatting) {
    if (needStrong_ && bidi != Bidi::kTab) {
      if (!((bidi == Bidi::kLeft || bidi == Bidi::kRight) && Own(cp))) return false;
      needStrong_ = false;
    }
    // (Qt ends the neutrals' reach at a paragraph separator, but the level of what follows it
    // still sets the end of the run before it: so the strong character after it decides too.)
    if (otherAfter_ && !PlainNeutral(cp, bidi, formatting) && cp != 0x2029) {
      if (!(bidi == Bidi::kLeft || bidi == Bidi::kRight)) return false;
      if ((bidi == Bidi::kRight) == otherRight_) return false;
      otherAfter_ = false;
    }
    if (bidi == Bidi::kTab) return true;
    if (formatting || bidi == Bidi::kOpen || bidi == Bidi::kClose) {
      Unsafe();
      return true;
    }
    switch (DirectionOf(cp)) {
      case QChar::DirL: case QChar::DirR: case QChar::DirAL:
        strong_ = Strong{cp, bidi == Bidi::kRight};
        since_ = Since::kNeutrals;
        number_ = 0;
        ownNumber_ = 0;
        numberScript_ = 0;
        atStart_ = false;
        tail_ = Tail::kStrong;
        break;
      case QChar::DirEN: case QChar::DirAN:
        if (since_ != Since::kMore) since_ = Since::kNumbers;
        // The last number stands for the others to the rules; one of a script of its own (an
        // Arabic-Indic digit) before it sets the script of what follows.
        number_ = cp;
        if (Own(cp)) ownNumber_ = cp;
        numberScript_ = Own(cp) ? 0 : ownNumber_;
        tail_ = Tail::kStrong;
        break;
      case QChar::DirWS: case QChar::DirS:
        afterSpace_ = true;
        return true;
      case QChar::DirB:
        if (cp != 0x2029) {
          afterSpace_ = true;
          return true;
        }
        // A new paragraph: what came before does not reach past it, but the script of its
        // last characters does.
        Unsafe();
        tail_ = Tail::kNothing;
        return true;
      case QChar::DirBN:
        return true;
      case QChar::DirNSM:
        // Of the type of the character before: a neutral after whitespace or a tab.
        if (afterSpace_ || tail_ == Tail::kNothing) tail_ = Tail::kNeutral;
        break;
      case QChar::DirCS: case QChar::DirES: case QChar::DirET: case QChar::DirON:
        tail_ = Tail::kNeutral;
        break;
      default:
        Unsafe();
        break;
    }
    afterSpace_ = false;
    return true;
  }

  // Starts where a stretch of BidiStretches begins: after `before` (0: none), at the text's
  // start or before a strong character.
  void StartAt(char32_t before, bool textStart) {
    if (textStart) return;
    atStart_ = false;
    tail_ = Tail::kStrong;
    if (before != 0) {
      strong_ = Strong{before, BidiOf(before) == Bidi::kRight};
    } else {
      since_ = Since::kMore;
    }
  }

  // At a tab: what the stretch after it is measured after, or nothing when the stretch before
  // it cannot be measured alone.
  std::optional<Context> Before() {
    const bool clean = strong_.cp != 0 && since_ == Since::kNeutrals;
    const bool beforeSafe = tail_ == Tail::kNothing || tail_ == Tail::kStrong || (clean && strong_.right == rtl_);
    // Neutrals after a strong character of the other direction than the paragraph's take the
    // paragraph's level alone; in the text too when the next strong character is of the
    // paragraph's direction, or none comes (Next makes sure).
    if (!beforeSafe && clean) {
      otherAfter_ = true;
      otherRight_ = strong_.right;
    }
    tail_ = Tail::kNothing;
    afterSpace_ = false;
    if (!beforeSafe && !clean) return std::nullopt;
    // At the text's start the paragraph's mark the stretch is measured after stands for it.
    if (since_ != Since::kMore && (strong_.cp != 0 ? Own(strong_.cp) : atStart_)) {
      return since_ == Since::kNumbers ? Context{strong_.cp, numberScript_, number_} : Context{strong_.cp, 0, 0};
    }
    needStrong_ = true;
    return Context{};
  }

 private:
  // The last character before, whitespace aside, since the last tab.
  enum class Tail : std::uint8_t { kNothing, kStrong, kNeutral, kUnsafe };
  struct Strong {
    char32_t cp = 0;  // 0: none
    bool right = false;
  };

  // Of a script of its own, and not a mark: a stretch may be measured after it.
  static bool Own(char32_t cp) { return ScriptOf(cp) > QChar::Script_Common && !IsMark(cp); }

  // Since the last strong character (or the text's start): only neutrals that are no bracket,
  // and tabs; numbers too; or more.
  enum class Since : std::uint8_t { kNeutrals, kNumbers, kMore };

  void Unsafe() {
    strong_ = {};
    since_ = Since::kMore;
    number_ = 0;
    numberScript_ = 0;
    ownNumber_ = 0;
    atStart_ = false;
    tail_ = Tail::kUnsafe;
    afterSpace_ = false;
  }

  bool rtl_;
  Strong strong_;  // the last strong character
  Since since_ = Since::kNeutrals;
  char32_t number_ = 0;  // the last number since
  char32_t ownNumber_ = 0;     // the last number of a script of its own since
  char32_t numberScript_ = 0;  // of those, the one before number_ (0: none, or number_ is one)
  bool atStart_ = true;  // no strong character yet, nor more than neutrals and numbers
  Tail tail_ = Tail::kNothing;
  bool afterSpace_ = false;
  bool needStrong_ = false;
  bool otherAfter_ = false;  // the next strong character must be of the other direction than otherRight_
  bool otherRight_ = false;

  // Whitespace, a separator other than a paragraph's, a neutral that is no bracket, a tab.
  static bool PlainNeutral(char32_t cp, Bidi bidi, bool formatting) {
    if (formatting || bidi == Bidi::kOpen || bidi == Bidi::kClose) return false;
    switch (DirectionOf(cp)) {
      case QChar::DirWS: case QChar::DirS: case QChar::DirCS: case QChar::DirES: case QChar::DirET:
      case QChar::DirON: case QChar::DirBN:
        return true;
      case QChar::DirB:
        return cp != 0x2029;
      default:
        return false;
    }
  }
};

// Walks a text's characters in order, over its chunks, up to where Qt's measuring stops; from
// the character at unit `from` on.
template <typename Each>
void EachCharacter(std::string_view text, const std::vector<Chunk>& chunks,
                   const std::vector<ChunkScan>& scans, const std::function<void()>& tick, Each each,
                   std::uint64_t from = 0) {
  std::uint64_t base = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::uint32_t n = scans[k].units;
    if (base + n <= from && !scans[k].stopped) {
      base += n;
      continue;
    }
    const QString decoded = Decode(text, chunks[k]);
    for (std::uint32_t i = from > base ? static_cast<std::uint32_t>(from - base) : 0; i < n;) {
      const auto [cp, size] = CharacterAt(decoded, i, n);
      if (!each(base + i, size, cp)) return;
      i += size;
    }
    base += n;
    if (tick) tick();
    if (scans[k].stopped) return;
  }
}

// Whether the first strong character from unit `from` on, isolates inside left out, is right to
// left, as the rules find a direction (and Qt the paragraph's): of the paragraph, from its
// start, or of an isolate whose direction its text sets (`isolate`), up to where it closes.
bool FirstStrongRightToLeft(std::string_view text, const std::vector<Chunk>& chunks,
                            const std::vector<ChunkScan>& scans, std::uint64_t from, bool isolate) {
  bool rtl = false;
  int isolates = 0;
  EachCharacter(
      text, chunks, scans, {},
      [&](std::uint64_t, std::uint32_t, char32_t cp) {
        switch (DirectionOf(cp)) {
          case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: ++isolates; return true;
          case QChar::DirPDI:
            if (isolates == 0) return !isolate;
            --isolates;
            return true;
          case QChar::DirL: return isolates > 0;
          case QChar::DirR: case QChar::DirAL:
            if (isolates > 0) return true;
            rtl = true;
            return false;
          default: return true;
        }
      },
      from);
  return rtl;
}

}  // namespace

// Why the cuts are safe. Qt gives each character an embedding level by the Unicode
// bidirectional algorithm over the whole text, and ends an item wherever the level changes
// (as where the script or the kind of character changes); each item is shaped alone in the
// direction of its level, and the text's width is the sum of its items' advances, in logical
// order, whatever order they are drawn in. So a cut where the level changes is an item end, and
// the width is the sum of the stretches' widths between such cuts, each measured so that its
// own characters get the levels, scripts and items the whole text gives them:
// - No pair of brackets reaches across a cut (pairs found as the algorithm pairs them, over
//   each sequence of one level in order; a cut that a pair comes to reach across is dropped).
//   Then only the implicit rules act at the cut, and those look no further than the nearest
//   strong character on each side.
// - Inside explicit embeddings (and an isolate opened at the paragraph's level, or right
//   inside such an isolate, where what the rules see before it is known) the implicit rules
//   act as in a paragraph of the innermost one's direction (its level's parity), with one
//   exception: whitespace at the end of a line takes the paragraph's level, so no cut is
//   made after whitespace there. A stretch that begins inside is measured after the same
//   formatting characters (Embeddings), which give it the same levels up to where they close;
//   after an isolate's end the rules look back past it, to the strong character before it,
//   which it is measured after too. Below, "the paragraph" is the innermost of these.
// - Inside an override every character takes its direction, so the level does not change;
//   the cut is where the script run changes (an item end too), right after an ordinary
//   character. After whitespace the stretch before is measured before a combining grapheme
//   joiner, so that its whitespace does not end a line.
// - Qt leaves explicit formatting open past a paragraph separator but ends the rules'
//   sequences there: no cut is made after one inside formatting.
// - A cut stands beside a strong character S (of a script of its own, not a mark) whose level
//   is not the paragraph's (right to left in a left-to-right paragraph, or the reverse), with
//   on the other side either a strong character of the other direction or plain neutrals
//   (whitespace, punctuation that is not mirrored) up to one. Neutrals between strong
//   characters of different directions take the paragraph's level, and so does a strong
//   character of the paragraph's direction: the level changes at the cut. Seen from the
//   stretch beside the cut, the level of that run of neutrals is what the paragraph's start or
//   end gives it too, so each stretch is measured alone, after the paragraph's mark and a tab
//   (its direction as the whole text's first strong character sets it; measured away).
// - Neutrals (and characters of no script of their own) take their script from the
//   character before them: a stretch that begins after S is measured after it (measured away
//   with the mark and the tab).
// - A tab (whose width depends on where it stands) stays inside its stretch where the
//   segments on both sides of it can be measured alone (TabSides); the stretch is measured
//   segment by segment (TabSegments), each after the strong character and the number before
//   its tab, and a tab, and the tabs joined in order between them. A line feed or another
//   separator is a neutral that the paragraph's level is given to; a paragraph separator ends
//   the paragraph, and no cut is made beside it.
// From a tab that cannot be cut out so (or stands inside explicit formatting or a pair of
// brackets) on, the stretches are measured from their levels; where brackets or explicit
// formatting nest deeper than the walk follows, the text is not cut.
std::optional<std::vector<Stretch>> BidiStretches(std::string_view text, const std::vector<Chunk>& chunks,
                                                  const std::vector<ChunkScan>& scans,
                                                  std::uint64_t minUnits,
                                                  const std::function<void()>& tick) {
  const bool rtl = FirstStrongRightToLeft(text, chunks, scans, 0, false);  // the paragraph's

  struct Cut {
    std::uint64_t at = 0;
    char32_t before = 0;
    std::uint64_t tabs = 0;  // before it
    Embeddings open;
    bool openEnd = false;  // of the stretch before it
  };
  std::vector<Cut> cuts;
  // Open brackets of a sequence of one level: the bracket that closes each, and how many cuts
  // and tabs there were when it opened (a pair drops the cuts after it; none reaches across a
  // tab).
  struct Bracket {
    char32_t closing = 0;
    std::size_t cuts = 0;
    std::uint64_t tabs = 0;
  };
  constexpr std::size_t kBrackets = Embeddings::kBrackets;
  // More brackets open at once than the rules hold make them pair none of the sequence's
  // brackets, not even those closed before. Where the text is one sequence (no explicit
  // formatting, no paragraph separator), that is every bracket of the text: from then on no
  // pairs are followed, and every stretch is measured after as many brackets open, which pair
  // with nothing in the text (Embeddings::unpaired).
  const bool oneSequence = std::none_of(scans.begin(), scans.end(), [](const ChunkScan& c) { return c.explicitBidi; });
  bool unpaired = false;
  bool paragraphSeparator = false;
  bool contextCloser = false;  // the closing bracket of the one measured before (it would pair)
  // The paragraph, and each explicit embedding, override or isolate open in it: the brackets
  // open in its sequence of characters of its level, which text of a deeper embedding ends
  // (so no bracket before that pairs with one after it), and an isolate does not.
  struct Frame {
    char32_t opener = 0;
    bool ended = false;
    bool again = false;  // closed and opened again (see `closed`)
    // Of an isolate: cuts may be made inside it (see Embeddings), after `beforeIsolate`.
    bool cuttable = false;
    char32_t beforeIsolate = 0;
    // Only plain neutrals (and isolates) at its level so far.
    bool onlyPlain = true;
    std::vector<Bracket> brackets;
  };
  const auto isolate = [](char32_t cp) { return cp == 0x2066 || cp == 0x2067 || cp == 0x2068; };
  const auto override = [](char32_t cp) { return cp == 0x202D || cp == 0x202E; };
  const auto rightToLeft = [](char32_t cp) { return cp == 0x202B || cp == 0x202E || cp == 0x2067; };
  const auto Blocks = [&](const Frame& f) { return (isolate(f.opener) && !f.cuttable) || f.again; };
  std::vector<Frame> frames(1);
  // Embeddings closed since the last character the rules keep: one opened again at the same
  // level goes on with the same sequence, and no cut is made in it any more (Qt's levels there
  // are not those of the rules in every case).
  std::vector<Frame> closed;
  int isolates = 0;
  int blocking = 0;  // isolates and embeddings opened again: no cut inside them
  bool failed = false;
  // The characters the rules keep (not explicit embeddings, nor boundary neutrals) at the
  // innermost level end the sequences of the levels around it, up to an isolate.
  const auto kept = [&] {
    closed.clear();
    for (std::size_t j = frames.size() - 1; j > 0 && !isolate(frames[j].opener); --j) {
      Frame& outer = frames[j - 1];
      if (outer.ended) break;
      outer.ended = true;
      outer.brackets.clear();
    }
    frames.back().ended = false;
  };
  const auto embeddings = [&] {
    Embeddings e;
    for (std::size_t j = 1; j < frames.size(); ++j) {
      if (isolate(frames[j].opener)) {
        // (Cuts are made only inside a chain of isolates short enough to be held.)
        if (e.isolateCount < Embeddings::kIsolates) {
          e.isolates[e.isolateCount++] = {frames[j].opener, frames[j].beforeIsolate};
        }
        continue;
      }
      if (rightToLeft(frames[j].opener)) e.rightToLeft |= std::uint64_t{1} << e.depth;
      if (override(frames[j].opener)) e.overrides |= std::uint64_t{1} << e.depth;
      ++e.depth;
    }
    return e;
  };
  // The last strong character, when only plain neutrals came after it.
  struct Strong {
    std::uint64_t end = 0;  // where it ends
    char32_t cp = 0;
    bool right = false;
    bool own = false;  // of a script of its own and not a mark: may stand beside a stretch
  };
  std::optional<Strong> last;
  // After a European number that follows the last strong character (`strong`, 0: none but
  // plain neutrals since the start), with only plain neutrals, separators and terminators of no
  // script of their own since: the rules give such a number that character's direction (or
  // count it as right to left where that character is), so what follows an isolate after it
  // sees the same as right after that character.
  struct AfterNumber {
    char32_t strong = 0;
  };
  std::optional<AfterNumber> afterNumber;
  const auto forget = [&] {
    last.reset();
    afterNumber.reset();
  };
  TabSides tabSides(rtl);
  std::uint64_t tabs = 0;
  // The stretches from this one on are measured from their levels: a tab of the one before
  // could not be cut out (and the rules' state for tabs is not followed past it).
  std::size_t levelsFrom = SIZE_MAX;
  const auto byLevels = [&] { levelsFrom = std::min(levelsFrom, cuts.size()); };
  const auto lastCut = [&] { return cuts.empty() ? std::uint64_t{0} : cuts.back().at; };
  bool stopped = false;
  const auto cutAt = [&](std::uint64_t at, char32_t before, bool openEnd = false) {
    if (!stopped && at - lastCut() >= minUnits) cuts.push_back({at, before, tabs, embeddings(), openEnd});
  };
  std::uint64_t end = 0;
  bool space = false;  // the character before is whitespace
  Bidi previous = Bidi::kPlain;
  int script = QChar::Script_Common;  // of the script run so far
  EachCharacter(text, chunks, scans, tick, [&](std::uint64_t at, std::uint32_t size, char32_t cp) {
    end = at + size;
    const Bidi bidi = BidiOf(cp);
    const bool afterSpace = std::exchange(space, DirectionOf(cp) == QChar::DirWS);
    const Bidi afterBidi = std::exchange(previous, bidi);
    if (levelsFrom == SIZE_MAX && !tabSides.Next(cp, bidi, frames.size() > 1)) byLevels();
    switch (bidi) {
      case Bidi::kTab:
        if (levelsFrom == SIZE_MAX && (frames.size() > 1 || !tabSides.Before())) byLevels();
        kept();
        ++tabs;
        forget();
        return true;
      case Bidi::kEmbed: case Bidi::kIsolate:
        if (frames.size() > Embeddings::kDeepest) {
          failed = true;
          return false;
        }
        if (bidi == Bidi::kIsolate) {
          // Cut inside an isolate opened at the paragraph's level, or right inside such an
          // isolate, where what the rules see before it is known: the strong character before
          // it (through a European number too), or only plain neutrals (and isolates) since the
          // paragraph's or the outer isolate's start.
          const Frame& outer = frames.back();
          const bool cuttable =
              (frames.size() == 1 || (outer.cuttable && frames.size() <= Embeddings::kIsolates)) &&
              (last || afterNumber || outer.onlyPlain);
          const char32_t before = last ? last->cp : afterNumber ? afterNumber->strong : 0;
          kept();
          ++isolates;
          forget();
          frames.emplace_back();
          // One whose direction its text sets is the isolate of that direction (looked up
          // ahead only where cuts may follow).
          if (cp == 0x2068) {
            cp = cuttable && FirstStrongRightToLeft(text, chunks, scans, at + size, true) ? 0x2067 : 0x2066;
          }
          frames.back().opener = cp;
          frames.back().cuttable = cuttable;
          frames.back().beforeIsolate = before;
          if (Blocks(frames.back())) ++blocking;
          return true;
        }
        forget();
        frames.back().onlyPlain = false;
        if (bidi == Bidi::kEmbed && !closed.empty() && rightToLeft(closed.back().opener) == rightToLeft(cp)) {
          frames.push_back(std::move(closed.back()));
          closed.pop_back();
          frames.back().again = true;
        } else {
          closed.clear();
          frames.emplace_back();
        }
        frames.back().opener = cp;
        if (Blocks(frames.back())) ++blocking;
        return true;
      case Bidi::kPopEmbed:
        if (frames.size() > 1 && !isolate(frames.back().opener)) {
          if (Blocks(frames.back())) --blocking;
          closed.push_back(std::move(frames.back()));
          frames.pop_back();
        }
        forget();
        return true;
      case Bidi::kPopIsolate:
        if (isolates > 0) {
          for (bool done = false; !done; frames.pop_back()) {
            done = isolate(frames.back().opener);
            if (Blocks(frames.back())) --blocking;
          }
          --isolates;
        }
        kept();
        forget();
        return true;
      case Bidi::kRemoved:
        forget();
        return true;
      default:
        break;
    }
    // A paragraph separator ends the rules' sequences in Qt, but not the explicit formatting
    // open: no more cuts after one inside formatting.
    if (cp == 0x2029 && frames.size() > 1) stopped = true;
    paragraphSeparator = paragraphSeparator || cp == 0x2029;
    contextCloser = contextCloser || cp == Embeddings::kUnpairedCloser;
    if (unpaired && (paragraphSeparator || contextCloser)) {
      failed = true;
      return false;
    }
    kept();
    Frame& frame = frames.back();
    const bool plainBefore = frame.onlyPlain;
    if (bidi != Bidi::kPlain) frame.onlyPlain = false;
    // Inside an override every character takes its direction, so the level does not change
    // there, but Qt's items still end where the script run changes: a cut there, right after
    // an ordinary character (one after whitespace ends open).
    const bool overridden = override(frame.opener);
    const int ownScript = IsMark(cp) ? QChar::Script_Common : ScriptOf(cp);
    if (overridden && blocking == 0 && ownScript > QChar::Script_Common && script > QChar::Script_Common &&
        ownScript != script &&
        (afterBidi == Bidi::kLeft || afterBidi == Bidi::kRight || afterBidi == Bidi::kPlain ||
         afterBidi == Bidi::kOther)) {
      cutAt(at, 0, afterSpace);
    }
    if (ownScript > QChar::Script_Common) script = ownScript;
    switch (bidi) {
      case Bidi::kLeft: case Bidi::kRight: {
        const bool right = bidi == Bidi::kRight;
        const bool own = ScriptOf(cp) > QChar::Script_Common && !IsMark(cp);
        // Not inside an override (above) nor what Blocks; inside embeddings and isolates the
        // rules act as in a paragraph of the innermost one's direction, but for whitespace at
        // the end of a line, which takes the paragraph's level: no cut after whitespace there.
        const bool levelRtl = frames.size() == 1 ? rtl : rightToLeft(frame.opener);
        if (!overridden && blocking == 0 && last && last->right != right) {
          // The one of the two whose direction is not the level's stands beside the cut.
          if (right != levelRtl && own) {
            if (frames.size() == 1 || !afterSpace) cutAt(at, 0);
          } else if (right == levelRtl && last->own) {
            cutAt(last->end, last->cp);
          }
        }
        last = Strong{at + size, cp, right, own};
        afterNumber.reset();
        return true;
      }
      case Bidi::kPlain:
        // (A separator of lines or segments is a neutral the paragraph's level is given to.)
        if (ScriptOf(cp) != QChar::Script_Common || (DirectionOf(cp) != QChar::DirWS && DirectionOf(cp) != QChar::DirON)) {
          afterNumber.reset();
        }
        return true;
      case Bidi::kOpen:
        if (unpaired) {
          forget();
          return true;
        }
        if (frame.brackets.size() >= kBrackets) {
          if (!oneSequence || paragraphSeparator || contextCloser) {
            failed = true;
            return false;
          }
          unpaired = true;
          frame.brackets.clear();
          forget();
          return true;
        }
        frame.brackets.push_back({BracketKey(QChar::mirroredChar(cp)), cuts.size(), tabs});
        forget();
        return true;
      case Bidi::kClose: {
        if (unpaired) {
          forget();
          return true;
        }
        const char32_t key = BracketKey(cp);
        std::vector<Bracket>& brackets = frame.brackets;
        for (std::size_t j = brackets.size(); j-- > 0;) {
          if (brackets[j].closing == key) {
            cuts.resize(std::min(cuts.size(), brackets[j].cuts));
            if (brackets[j].tabs != tabs || levelsFrom != SIZE_MAX) byLevels();
            brackets.resize(j);
            break;
          }
        }
        forget();
        return true;
      }
      default: {
        // A number, and the separators and terminators beside it, after a strong character or
        // plain neutrals only: kept for an isolate after them.
        const QChar::Direction direction = DirectionOf(cp);
        const bool common = ScriptOf(cp) == QChar::Script_Common;
        const bool known = last || afterNumber || plainBefore;
        const bool numberLike = direction == QChar::DirEN || direction == QChar::DirCS ||
                                direction == QChar::DirES || direction == QChar::DirET;
        if (numberLike && common && known) {
          afterNumber = AfterNumber{last ? last->cp : afterNumber ? afterNumber->strong : 0};
        } else {
          afterNumber.reset();
        }
        last.reset();
        return true;
      }
    }
  });
  if (failed) return std::nullopt;
  std::vector<Stretch> out;
  Cut from;
  const auto add = [&](const Cut& to) {
    Stretch st;
    st.begin = from.at;
    st.end = to.at;
    st.rightToLeft = rtl;
    st.bidi = true;
    st.before = from.before;
    st.open = from.open;
    st.open.unpaired = unpaired;
    st.openEnd = to.openEnd;
    st.tabs = static_cast<std::uint32_t>(to.tabs - from.tabs);
    st.levels = out.size() >= levelsFrom;
    out.push_back(st);
  };
  for (const Cut& cut : cuts) {
    add(cut);
    from = cut;
  }
  if (end > from.at) add(Cut{end, 0, tabs, {}});
  return out;
}

std::vector<Stretch> TabSegments(QStringView units, const Stretch& stretch) {
  TabSides sides(stretch.rightToLeft);
  sides.StartAt(stretch.before, stretch.begin == 0);
  // Explicit formatting, as BidiStretches follows it (true: an isolate).
  std::vector<bool> open;
  open.resize(stretch.open.isolateCount, true);
  open.resize(open.size() + stretch.open.depth, false);
  std::vector<Stretch> out;
  Stretch segment = stretch;
  segment.tabs = 0;
  const auto n = static_cast<std::uint32_t>(units.size());
  std::uint32_t segmentBegin = 0;
  for (std::uint32_t i = 0; i < n;) {
    const auto [cp, size] = CharacterAt(units, i, n);
    const Bidi bidi = BidiOf(cp);
    sides.Next(cp, bidi, !open.empty());
    switch (bidi) {
      case Bidi::kEmbed: case Bidi::kIsolate: open.push_back(bidi == Bidi::kIsolate); break;
      case Bidi::kPopIsolate:
        if (std::find(open.begin(), open.end(), true) != open.end()) {
          while (!open.back()) open.pop_back();
          open.pop_back();
        }
        break;
      case Bidi::kPopEmbed:
        if (!open.empty() && !open.back()) open.pop_back();
        break;
      case Bidi::kTab: {
        // BidiStretches made the stretch only where every tab's sides can be measured so.
        const TabSides::Context context = sides.Before().value_or(TabSides::Context{});
        segment.begin = stretch.begin + segmentBegin;
        segment.end = stretch.begin + i;
        segment.tabAfter = true;
        out.push_back(segment);
        segment = stretch;
        segment.tabs = 0;
        segment.open = {};  // a tab is cut out only where nothing is open
        segment.open.unpaired = stretch.open.unpaired;
        segment.before = context.strong;
        segment.beforeNumberScript = context.numberScript;
        segment.beforeNumber = context.number;
        segment.tabBefore = context.strong != 0 || context.number != 0;
        segmentBegin = i + 1;
        break;
      }
      default:
        break;
    }
    i += size;
  }
  segment.begin = stretch.begin + segmentBegin;
  segment.end = stretch.end;
  out.push_back(segment);
  return out;
}

namespace {

// Whether a piece between two of BidiPieces' cuts has one level, and of what direction
// (the piece's `oneLevel`, `rightToLeft` and `body`). Its ends stand beside strong characters
// or plain neutrals (the cuts are made only there), so no rule for weak characters reaches
// across them. Inside, with strong characters of one direction only: neutrals and separators
// between them take that direction, marks that of the character before, and European digits
// after a left-to-right character become left to right. Neutrals at its start, after the cut,
// lie between `before` and its first strong character: they take the paragraph's level, which
// is the piece's own only when the piece is of the paragraph's direction. Neutrals at its end
// lie before the next piece's strong character (of the other direction) or the paragraph's
// end: the same.
void Classify(QStringView units, bool paragraphRtl, BidiPiece& piece) {
  int direction = -1;  // 0: left to right, 1: right to left
  std::uint32_t first = 0;
  char32_t firstCp = 0;
  std::uint32_t strongEnd = 0;
  QChar::Direction previous = QChar::DirON;  // of the character before
  bool oneScript = true;  // every character of a script of its own is of firstCp's
  char32_t lastOwn = 0;   // the last character of a script of its own
  // Right after a tab after a left-to-right character: numbers before the first strong
  // character are left to right too (and so are the neutrals before them). A number between
  // that character and the tab changes nothing after the tab: the rules for numbers look back
  // only to the last strong character, and the neutrals' rule sees a number as of that
  // character's direction or as right to left, the same as the character itself there.
  const bool afterLtrTab = piece.tabBefore && piece.before != 0 &&
                           BidiOf(piece.before) == Bidi::kLeft;
  bool leadingNumbers = false;
  // Right after a tab after a Hebrew-like character (not an Arabic letter, which makes digits
  // Arabic numbers): numbers before any strong character are numbers after that character.
  const bool afterRtlTab = piece.tabBefore && piece.before != 0 &&
                           DirectionOf(piece.before) == QChar::DirR;
  for (std::uint32_t i = piece.begin; i < piece.end;) {
    const auto [cp, size] = CharacterAt(units, i, piece.end);
    switch (DirectionOf(cp)) {
      case QChar::DirL: case QChar::DirR: {
        const int d = DirectionOf(cp) == QChar::DirR ? 1 : 0;
        if (direction >= 0 && d != direction) return;
        if (direction < 0) {
          direction = d;
          first = i;
          firstCp = cp;
        }
        strongEnd = i + size;
        break;
      }
      case QChar::DirWS: case QChar::DirCS: case QChar::DirES: case QChar::DirET:
        break;
      case QChar::DirON:
        if (QChar::hasMirrored(cp)) return;
        break;
      case QChar::DirNSM:
        if (direction < 0) return;
        break;
      case QChar::DirEN: {
        if (direction == 0) {
          strongEnd = i + size;
          break;
        }
        if (direction < 0 && afterLtrTab) {
          leadingNumbers = true;
          strongEnd = i + size;
          break;
        }
        if (direction < 0 && afterRtlTab) {
          direction = 1;
          first = piece.begin;
          firstCp = piece.before;
          piece.lead = piece.before;
        }
        // After a right-to-left character: a number of its own level (an item of its own),
        // after a neutral or that character and before one (or a separator not followed by
        // a digit, or a right-to-left character), where no weak rule joins it to more.
        if (direction != 1 || (previous != QChar::DirWS && previous != QChar::DirON && previous != QChar::DirR)) return;
        std::uint32_t j = i;
        const auto dirAt = [&](std::uint32_t k) { return DirectionOf(units[k].unicode()); };
        while (j < piece.end && (dirAt(j) == QChar::DirEN ||
                                 ((dirAt(j) == QChar::DirCS || dirAt(j) == QChar::DirES) && j + 1 < piece.end &&
                                  j > i && dirAt(j - 1) == QChar::DirEN && dirAt(j + 1) == QChar::DirEN))) {
          ++j;
        }
        constexpr std::uint32_t kLongestNumber = 64;
        if (j - i > kLongestNumber) return;
        if (j < piece.end) {
          const QChar::Direction next = dirAt(j);
          if (next != QChar::DirWS && next != QChar::DirON && next != QChar::DirCS && next != QChar::DirES &&
              next != QChar::DirR) {
            return;
          }
        }
        piece.numbers = true;
        strongEnd = j;
        previous = QChar::DirEN;
        i = j;
        continue;
      }
      default:
        return;
    }
    if (ScriptOf(cp) > QChar::Script_Common && !IsMark(cp)) {
      if (firstCp != 0 && ScriptOf(cp) != ScriptOf(firstCp)) oneScript = false;
      lastOwn = cp;
    }
    previous = DirectionOf(cp);
    i += size;
  }
  if (piece.numbers && !oneScript) return;
  const bool rtl = direction == 1;
  // Neutrals at the end, after the last strong character, of the paragraph's level when the
  // piece is not: only whitespace before a tab, whatever follows the tab.
  const auto endsAtParagraphLevel = [&] {
    if (rtl == paragraphRtl || strongEnd == piece.end) return true;
    if (!piece.tabAfter) return false;
    for (std::uint32_t i = strongEnd; i < piece.end; ++i) {
      if (DirectionOf(units[i].unicode()) != QChar::DirWS) return false;
    }
    piece.trailing = piece.end - strongEnd;
    piece.trailingLead = lastOwn != 0 ? lastOwn : firstCp != 0 ? firstCp : piece.before;
    return true;
  };
  if (direction < 0) {
    // Numbers and neutrals alone right after such a tab: left to right (numbers after a
    // left-to-right character are left to right, and so are the neutrals between), of the
    // item of the character before the tab.
    if (!leadingNumbers || !endsAtParagraphLevel()) return;
    piece.oneLevel = true;
    piece.rightToLeft = false;
    piece.body = piece.begin;
    piece.lead = piece.before;
    return;
  }
  if (ScriptOf(firstCp) <= QChar::Script_Common || IsMark(firstCp)) return;
  if (leadingNumbers) {
    // One item from the tab on, when of the script of the character before it.
    if (rtl || ScriptOf(piece.before) != ScriptOf(firstCp)) return;
    if (!endsAtParagraphLevel()) return;
    piece.oneLevel = true;
    piece.rightToLeft = rtl;
    piece.body = piece.begin;
    piece.lead = firstCp;
    return;
  }
  if (first > piece.begin) {
    constexpr std::uint32_t kLongestLead = 64;
    if (rtl != paragraphRtl || piece.before == 0 || first - piece.begin > kLongestLead ||
        ScriptOf(piece.before) == ScriptOf(firstCp)) {
      return;
    }
  }
  if (!endsAtParagraphLevel()) return;
  piece.oneLevel = true;
  piece.rightToLeft = rtl;
  piece.body = first;
}

}  // namespace

// The cuts of BidiStretches, every one (not only a stretch's length apart), up to where an
// embedding or isolate open at the stretch's start closes; a stretch with brackets is left
// whole.
std::optional<std::vector<BidiPiece>> BidiPieces(QStringView units, const Stretch& stretch) {
  // Inside an override the rules of the pieces do not hold.
  if (stretch.open.overrides != 0) return std::nullopt;
  struct Strong {
    std::uint32_t end = 0;
    char32_t cp = 0;
    bool right = false;
    bool own = false;
  };
  // The last strong character, when only plain neutrals came after it (`known`), or a number
  // and a tab, which change nothing for what follows (see Classify).
  Strong last;
  bool known = stretch.before != 0;
  if (known) last = Strong{0, stretch.before, BidiOf(stretch.before) == Bidi::kRight, true};
  // Inside formatting open at its start the rules act as in a paragraph of the innermost
  // one's direction, up to where that closes.
  const bool rtl = stretch.open.RightToLeft(stretch.rightToLeft);
  constexpr std::size_t kDeepest = 60;
  std::vector<bool> open;
  int isolates = 0;
  enum Number : std::uint8_t { kNoNumber, kDigits, kSeparator, kAfterNumber };
  Number number = kNoNumber;
  Strong numberAfter;         // the right-to-left character before the number
  bool afterLtrNumber = false;  // a European number after a left-to-right character just ended
  std::uint32_t numberEnd = 0;
  std::vector<BidiPiece> out;
  BidiPiece current;
  current.open = stretch.open;
  current.before = stretch.before;
  current.beforeNumberScript = stretch.beforeNumberScript;
  current.beforeNumber = stretch.beforeNumber;
  current.tabBefore = stretch.tabBefore;
  const auto cutAt = [&](std::uint32_t at, char32_t before, bool openEnd = false) {
    if (at <= current.begin) return;
    current.end = at;
    current.openEnd = openEnd;
    out.push_back(current);
    current = BidiPiece{};
    current.begin = at;
    current.open = stretch.open;
    current.before = before;
  };
  // Inside formatting whitespace at the end of a line takes the paragraph's level: a piece cut
  // before a strong character right after whitespace there is measured only with the one after
  // it (`openEnd`).
  const bool inside = stretch.open.Any();
  bool space = false;
  const auto n = static_cast<std::uint32_t>(units.size());
  for (std::uint32_t i = 0; i < n;) {
    const auto [cp, size] = CharacterAt(units, i, n);
    const std::uint32_t at = i;
    i += size;
    const Bidi bidi = BidiOf(cp);
    const bool openEnd = inside && std::exchange(space, DirectionOf(cp) == QChar::DirWS);
    switch (bidi) {
      case Bidi::kTab: case Bidi::kOpen: case Bidi::kClose:
        return std::nullopt;
      case Bidi::kEmbed: case Bidi::kIsolate:
        if (open.size() >= kDeepest) return std::nullopt;
        open.push_back(bidi == Bidi::kIsolate);
        if (bidi == Bidi::kIsolate) ++isolates;
        known = false;
        number = kNoNumber;
        continue;
      case Bidi::kPopIsolate:
        if (isolates > 0) {
          while (!open.back()) open.pop_back();
          open.pop_back();
          --isolates;
        } else if (stretch.open.isolateCount > 0) {
          // The stretch's innermost isolate closes: no more cuts.
          i = n;
          continue;
        }
        known = false;
        break;
      case Bidi::kPopEmbed:
        if (open.empty() && stretch.open.depth > 0) {
          // The stretch's innermost embedding closes: no more cuts (the last piece holds it).
          i = n;
          continue;
        }
        if (!open.empty() && !open.back()) open.pop_back();
        known = false;
        number = kNoNumber;
        continue;
      default:
        if (cp == 0x2029 && (inside || !open.empty())) {
          // And after a paragraph separator inside formatting (see BidiStretches).
          i = n;
          continue;
        }
        break;
    }
    if (!open.empty()) {
      known = false;
      number = kNoNumber;
      continue;
    }
    // A number after a right-to-left character, with only plain neutrals between, stays a
    // number (raised a level above that character's) and the neutrals after it take the level
    // of what follows them: if a left-to-right character, the level changes after the number
    // in a left-to-right paragraph, before that character in a right-to-left one.
    const QChar::Direction direction = DirectionOf(cp);
    // A European number after a left-to-right character is left to right too, and so are the
    // terminators right after it: that character's run goes on to their end. A separator or a
    // terminator after that character is a neutral, or part of a number after it.
    if (number == kNoNumber && known && !last.right) {
      if (direction == QChar::DirEN || (direction == QChar::DirET && afterLtrNumber)) {
        last.end = at + size;
        afterLtrNumber = true;
        continue;
      }
      if (direction == QChar::DirCS || direction == QChar::DirES || direction == QChar::DirET) {
        afterLtrNumber = false;
        continue;
      }
    }
    afterLtrNumber = false;
    if (direction == QChar::DirEN && (number != kNoNumber || (known && last.right && last.own))) {
      if (number == kNoNumber) numberAfter = last;
      number = kDigits;
      known = false;
      continue;
    }
    if ((direction == QChar::DirCS || direction == QChar::DirES) && number == kDigits) {
      number = kSeparator;
      continue;
    }
    if (bidi == Bidi::kPlain && (number == kDigits || number == kAfterNumber)) {
      if (number == kDigits) numberEnd = at;
      number = kAfterNumber;
      continue;
    }
    if ((bidi == Bidi::kLeft || bidi == Bidi::kRight) && number == kAfterNumber) {
      const bool right = bidi == Bidi::kRight;
      const bool own = ScriptOf(cp) > QChar::Script_Common && !IsMark(cp);
      if (!right && !rtl) cutAt(numberEnd, numberAfter.cp);
      if (!right && rtl && own) cutAt(at, 0, openEnd);
      last = Strong{at + size, cp, right, own};
      known = true;
      number = kNoNumber;
      continue;
    }
    number = kNoNumber;
    switch (bidi) {
      case Bidi::kPopIsolate: case Bidi::kPlain:
        break;
      case Bidi::kLeft: case Bidi::kRight: {
        const bool right = bidi == Bidi::kRight;
        const bool own = ScriptOf(cp) > QChar::Script_Common && !IsMark(cp);
        if (known && last.right != right) {
          if (right != rtl && own) {
            cutAt(at, 0, openEnd);
          } else if (right == rtl && last.own) {
            cutAt(last.end, last.cp);
          }
        }
        last = Strong{at + size, cp, right, own};
        known = true;
        break;
      }
      default:
        known = false;
        break;
    }
  }
  current.end = n;
  if (current.end > current.begin) out.push_back(current);
  if (!out.empty()) out.back().tabAfter = stretch.tabAfter;
  for (BidiPiece& piece : out) Classify(units, rtl, piece);
  return out;
}

void CutContext(QString& text, bool rightToLeft, const Embeddings& open, char32_t before,
                char32_t beforeNumberScript, char32_t beforeNumber, bool tabBefore) {
  text.clear();
  text += QChar(rightToLeft ? 0x200F : 0x200E);
  text += QLatin1Char('\t');
  if (open.unpaired) {
    // (A tab after them ends their item.)
    text += QString(Embeddings::kBrackets, QChar(static_cast<char16_t>(Embeddings::kUnpairedOpener)));
    text += QLatin1Char('\t');
  }
  for (std::uint8_t k = 0; k < open.isolateCount; ++k) {
    const Embeddings::Isolate& isolate = open.isolates[k];
    if (isolate.before != 0) text += QString::fromUcs4(&isolate.before, 1);
    text += QChar(static_cast<char16_t>(isolate.opener));
  }
  for (std::uint8_t k = 0; k < open.depth; ++k) {
    const bool rtl = ((open.rightToLeft >> k) & 1) != 0;
    text += QChar(((open.overrides >> k) & 1) != 0 ? (rtl ? 0x202E : 0x202D) : (rtl ? 0x202B : 0x202A));
  }
  if (before != 0) text += QString::fromUcs4(&before, 1);
  if (beforeNumberScript != 0) text += QString::fromUcs4(&beforeNumberScript, 1);
  if (beforeNumber != 0) text += QString::fromUcs4(&beforeNumber, 1);
  if (tabBefore) text += QLatin1Char('\t');
}

char32_t ContextScriptLead(QStringView context, QStringView units) {
  const auto n = static_cast<std::uint32_t>(context.size());
  for (std::uint32_t i = 0; i < n;) {
    const auto [cp, size] = CharacterAt(context, i, n);
    if (ScriptOf(cp) > QChar::Script_Common) return 0;
    i += size;
  }
  const auto m = static_cast<std::uint32_t>(units.size());
  for (std::uint32_t i = 0; i < m;) {
    const auto [cp, size] = CharacterAt(units, i, m);
    if (ScriptOf(cp) > QChar::Script_Common) return cp;
    i += size;
  }
  return 0;
}

std::int64_t StretchWidth(const QFontMetricsF& metrics, const QString& units,
                          std::uint64_t unitsBegin, const Stretch& stretch) {
  const auto fixed = [&](const QString& s) {
    return static_cast<std::int64_t>(std::llround(metrics.horizontalAdvance(s) * 64.0));
  };
  const QStringView own = QStringView(units).mid(static_cast<qsizetype>(stretch.begin - unitsBegin),
                                                 static_cast<qsizetype>(stretch.end - stretch.begin));
  if (stretch.bidi) {
    // What stands for the text before the cut is measured away.
    QString text;
    CutContext(text, stretch.rightToLeft, stretch.open, stretch.before, stretch.beforeNumberScript,
               stretch.beforeNumber, stretch.tabBefore);
    const std::int64_t lead = ContextWidth(text, ContextScriptLead(text, own), fixed);
    text += own;
    if (stretch.openEnd) text += QChar(0x034F);
    return fixed(text) - lead;
  }
  QString text;
  // A right-to-left mark sets the paragraph's direction as the whole text has it; the lead
  // sets the script run; the tab ends the item they make.
  if (stretch.rightToLeft) text += QChar(0x200F);
  if (stretch.lead != 0) text += QString::fromUcs4(&stretch.lead, 1);
  if (!text.isEmpty()) text += QLatin1Char('\t');
  const qsizetype lead = text.size();
  text += own;
  return fixed(text) - (lead > 0 ? fixed(text.left(lead)) : 0);
}

std::int64_t AfterFirstTab(const std::vector<std::int64_t>& segments, std::int64_t tabStop) {
  // From a tab stop on, where each tab ends moves with the stop: NextTabStop(kT + x) is
  // kT + NextTabStop(x). So the rest of the stretch is the same past whichever stop.
  std::int64_t x = 0;
  for (std::size_t s = 1; s < segments.size(); ++s) {
    x += segments[s];
    if (s + 1 < segments.size()) x = NextTabStop(x, tabStop);
  }
  return x;
}

std::int64_t Join(const std::vector<Stretch>& stretches, const std::vector<std::int64_t>& widths,
                  const std::vector<std::int64_t>& afterFirstTab, std::int64_t tabStop) {
  std::int64_t x = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (stretches[i].tab) {
      x = NextTabStop(x, tabStop);
      continue;
    }
    x += widths[i];
    if (stretches[i].tabs > 0) x = NextTabStop(x, tabStop) + afterFirstTab[i];
  }
  return x;
}

}  // namespace prx472::longtext
