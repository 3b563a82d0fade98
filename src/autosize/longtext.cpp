#include "autosize/longtext.h"

#include <QChar>

#include <algorithm>
#include <cmath>

namespace prx472::longtext {
namespace {

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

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


// Where a tab at `x` ends, as Qt's text engine finds it: x divided by the tab stop in its
// 26.6 fixed point, which rounds the quotient to 1/64 and computes x * 64 in 32 bits (so past
// 2^19 pixels the quotient wraps as Qt's does).
std::int64_t NextTabStop(std::int64_t x, std::int64_t tab) {
  if (tab <= 0) return x;
  const auto scaled = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * 64u);
  const std::int64_t quotient = (std::int64_t{scaled} + tab / 2) / tab;
  const std::int64_t stops = quotient >> 6;
  return x + ((stops + 1) * tab - static_cast<std::int32_t>(static_cast<std::uint32_t>(x)));
}

}  // namespace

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
  const char16_t* u = reinterpret_cast<const char16_t*>(decoded.utf16());
  const auto n = static_cast<std::uint32_t>(decoded.size());
  ChunkScan scan;
  // The script of the run as far as this chunk tells (Common: not yet known), and the kind of
  // the last character; the first of each is always told, the join knows what came before.
  int script = -1;
  int flag = -1;
  std::uint32_t i = 0;
  while (i < n) {
    char32_t cp = u[i];
    std::uint32_t size = 1;
    if (QChar::isHighSurrogate(cp) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
      cp = QChar::surrogateToUcs4(u[i], u[i + 1]);
      size = 2;
    }
    if (cp == 0x9C) {
      scan.stopped = true;
      break;
    }
    bool strong = false;
    switch (QChar::direction(cp)) {
      case QChar::DirL: scan.leftToRight = strong = true; break;
      case QChar::DirR: case QChar::DirAL: scan.rightToLeft = strong = true; break;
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
    if (f != flag || f == kTabFlag || f == kObjectFlag) {
      scan.events.push_back({i, cp, 0, KindOf(f), false});
      flag = f;
    }
    const QChar::Script s = QChar::script(cp);
    if (s > QChar::Script_Common) {
      const bool mark = IsMark(cp);
      if (script < 0 || (s != script && !mark)) {
        scan.events.push_back({i, cp, static_cast<std::uint8_t>(s), mark ? kScriptMark : kScriptChar, strong});
        if (!mark) script = s;
      }
    }
    i += size;
  }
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
        current = Stretch{itemBegin, itemBegin, 0, false, false, true};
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
          } else if (e.kind == kScriptChar && e.script != script) {
            boundary(at, flag);
            runs.push_back({at, e.cp, e.script});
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
    st.simple = st.simple && !st.tab && leftToRight;
    st.plain = st.plain && st.simple &&
               (runScript == QChar::Script_Latin || runScript == QChar::Script_Common);
    st.script = static_cast<std::uint8_t>(runScript);
    st.runLead = st.tab ? 0 : runs[runOf[i]].lead;
    st.latin = runScript == QChar::Script_Latin;
  }
  return out;
}

std::int64_t StretchWidth(const QFontMetricsF& metrics, const QString& units,
                          std::uint64_t unitsBegin, const Stretch& stretch) {
  QString text;
  // A right-to-left mark sets the paragraph's direction as the whole text has it; the lead
  // sets the script run; the tab ends the item they make.
  if (stretch.rightToLeft) text += QChar(0x200F);
  if (stretch.lead != 0) text += QString::fromUcs4(&stretch.lead, 1);
  if (!text.isEmpty()) text += QLatin1Char('\t');
  const qsizetype lead = text.size();
  text += QStringView(units).mid(static_cast<qsizetype>(stretch.begin - unitsBegin),
                                 static_cast<qsizetype>(stretch.end - stretch.begin));
  const auto fixed = [&](const QString& s) {
    return static_cast<std::int64_t>(std::llround(metrics.horizontalAdvance(s) * 64.0));
  };
  return fixed(text) - (lead > 0 ? fixed(text.left(lead)) : 0);
}

std::int64_t Join(const std::vector<Stretch>& stretches, const std::vector<std::int64_t>& widths,
                  std::int64_t tabStop) {
  std::int64_t x = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (stretches[i].tab) {
      x = NextTabStop(x, tabStop);
    } else {
      x += widths[i];
    }
  }
  return x;
}

}  // namespace prx472::longtext
