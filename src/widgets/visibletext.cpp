#include "widgets/visibletext.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QModelIndex>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "widgets/utf8text.h"

namespace prx472 {
namespace {

// Texts up to this many bytes are drawn whole: laying them out costs next to nothing.
constexpr std::size_t kWholeBytes = 1024;
// A cut needs this many grapheme clusters past the cell's edge, so that what the cut does to
// the shaping of the last glyphs (kerning, ligatures, joining) stays out of sight.
constexpr int kMarginClusters = 8;
// A line start grows by doubling up to this many characters while looking for a cut.
constexpr qsizetype kMaxChars = qsizetype{1} << 16;
// Embeddings and isolates nested deeper than this are not followed (the rules stop at 125).
constexpr std::size_t kDeepestExplicit = 125;

enum class Bidi { Neutral, StrongL, Rtl, Explicit };

Bidi Classify(char32_t c) {
  switch (QChar::direction(c)) {
    case QChar::DirL:
      return Bidi::StrongL;
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
      return Bidi::Rtl;
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
      return Bidi::Explicit;
    default:
      return Bidi::Neutral;
  }
}

char32_t CodePointAt(const QString& s, qsizetype i) {
  const QChar c = s.at(i);
  if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
    return QChar::surrogateToUcs4(c, s.at(i + 1));
  }
  return c.unicode();
}

// What the view's style lays out: one unwrapped left-to-right paragraph in the cell's font.
class Shaper {
 public:
  explicit Shaper(const QFont& font) : font_(font) {
    option_.setWrapMode(QTextOption::ManualWrap);
    option_.setTextDirection(Qt::LeftToRight);
    option_.setAlignment(Qt::AlignLeft);
  }
  // The laid-out line of `text` (which holds no line break).
  struct Line {
    std::unique_ptr<QTextLayout> layout;
    QTextLine line;
    double X(qsizetype pos) const { return line.cursorToX(static_cast<int>(pos)); }
    double Width() const { return line.naturalTextWidth(); }
  };
  Line Lay(const QString& text) const {
    Line l{std::make_unique<QTextLayout>(text, font_), {}};
    l.layout->setTextOption(option_);
    l.layout->beginLayout();
    l.line = l.layout->createLine();
    if (l.line.isValid()) l.line.setLineWidth(std::numeric_limits<int>::max() / 256);
    l.layout->endLayout();
    return l;
  }

 private:
  QFont font_;
  QTextOption option_;
};

// The grapheme cluster boundaries of `text` up to `limit`, from the start. The text may run
// on past `limit`, so that a boundary at `limit` itself is judged with what follows.
std::vector<qsizetype> Boundaries(const QString& text, qsizetype limit) {
  std::vector<qsizetype> out{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype b = finder.toNextBoundary(); b != -1 && b <= limit; b = finder.toNextBoundary()) {
    out.push_back(b);
  }
  return out;
}

struct Context {
  Shaper shaper;
  double reach;       // how far right the text must reach: past the cell's edge, with room
  double narrowest;   // the narrowest advance of the font's printable ASCII, for the first guess
};

// The outcome of looking for a cut in a stretch of a line that starts where nothing before it
// affects the bidi levels (the line's start, or just after a strong left-to-right character).
struct Look {
  enum Kind { Cut, Whole, RtlAtEnd, Fallback } kind;
  QString text;        // Cut, Whole, Fallback: what to draw of the stretch; RtlAtEnd: its decoded start
  qsizetype rtlStart = 0;   // RtlAtEnd: where the open right-to-left run begins in `text`
  std::size_t bytes = 0;    // RtlAtEnd: how many bytes `text` decodes
};

Look LookForCut(std::string_view rest, double reach, const Context& ctx) {
  std::size_t want = static_cast<std::size_t>(reach / ctx.narrowest + 2 * kMarginClusters) * 2;
  for (;;) {
    const std::size_t end = utf8::CharBoundary(rest, std::min(rest.size(), want));
    if (end >= rest.size()) return {Look::Whole, utf8::Decode(rest)};
    const QString ahead = utf8::Decode(rest.substr(0, utf8::CharBoundary(rest, std::min(rest.size(), end + 16))));
    const QString text = ahead.left(utf8::Decode(rest.substr(0, end)).size());
    const std::vector<qsizetype> bounds = Boundaries(ahead, text.size());
    const Shaper::Line line = ctx.shaper.Lay(text);

    // Walk the clusters; a cut after cluster k is sound when the run it ends in started at a
    // strong left-to-right character (or the stretch's start) and lies past the reach. After
    // embeddings and isolates, once all are closed again: everything before such a run has
    // levels of its own (the rules look into or out of a closed one only as far as the
    // characters beside it), and the run is of the paragraph's level, so nothing is reordered
    // across it.
    constexpr qsizetype kDirty = std::numeric_limits<qsizetype>::max();
    qsizetype cleanFrom = 0;
    qsizetype rtlStart = 0;
    bool explicitSeen = false;
    std::vector<bool> open;  // the embeddings (false) and isolates (true) open
    for (std::size_t k = 1; k < bounds.size(); ++k) {
      for (qsizetype i = bounds[k - 1]; i < bounds[k]; ++i) {
        const char32_t c = CodePointAt(text, i);
        if (c > 0xFFFF) ++i;
        switch (Classify(c)) {
          case Bidi::StrongL:
            if (cleanFrom == kDirty && open.empty()) cleanFrom = bounds[k - 1];
            break;
          case Bidi::Rtl:
            if (cleanFrom != kDirty && !explicitSeen) rtlStart = bounds[k - 1];
            cleanFrom = kDirty;
            break;
          case Bidi::Explicit:
            explicitSeen = true;
            cleanFrom = kDirty;
            if (open.size() >= kDeepestExplicit) return {Look::Fallback, text};
            if (c == 0x202C) {  // closes the innermost embedding, if that is what is innermost
              if (!open.empty() && !open.back()) open.pop_back();
            } else if (c == 0x2069) {  // closes the innermost isolate and what is open inside it
              if (std::find(open.begin(), open.end(), true) != open.end()) {
                while (!open.back()) open.pop_back();
                open.pop_back();
              }
            } else {
              open.push_back(c == 0x2066 || c == 0x2067 || c == 0x2068);
            }
            break;
          case Bidi::Neutral:
            break;
        }
      }
      if (cleanFrom > bounds[k - 1]) continue;
      const qsizetype marginStart = bounds[k > kMarginClusters ? k - kMarginClusters : 0];
      if (line.X(std::max(marginStart, cleanFrom)) >= reach) return {Look::Cut, text.left(bounds[k])};
    }
    if (explicitSeen) {
      // Embeddings and isolates open up to the end can move any part anywhere: the whole line
      // when it is not too long, else as much of its start as is affordable (not always what
      // shows then).
      if (text.size() >= kMaxChars) return {Look::Fallback, text};
      want = end * 2;
      continue;
    }
    if (cleanFrom == kDirty && line.Width() >= reach) {
      return {Look::RtlAtEnd, text, rtlStart, end};
    }
    if (text.size() >= kMaxChars) {
      // Characters that take no room (marks, zero-width spaces) past any sound length.
      return cleanFrom == kDirty ? Look{Look::RtlAtEnd, text, rtlStart, end} : Look{Look::Fallback, text};
    }
    want = end * 2;
  }
}

// Where the right-to-left run that is open at `from` ends: at the next strong left-to-right
// character, or at the end. Nullopt when an embedding or isolate comes first.
std::optional<std::size_t> FindStrongL(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') return i;
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t c = utf8::DecodeOne(s, i, len);
    const Bidi kind = Classify(c);
    if (kind == Bidi::StrongL) return i;
    if (kind == Bidi::Explicit) return std::nullopt;
    i += len;
  }
  return s.size();
}

// Whether a right-to-left run can be cut just before `i` without changing the levels of what
// follows: before a strong right-to-left letter, or an Arabic digit after a blank or symbol
// (none of the digit rules looks back past those).
bool RunCutBefore(const QString& text, qsizetype i) {
  const QChar::Direction d = QChar::direction(CodePointAt(text, i));
  if (d == QChar::DirR || d == QChar::DirAL) return true;
  if (d != QChar::DirAN || i == 0) return false;
  const QChar before = text.at(i - 1);
  const QChar::Direction b = before.isLowSurrogate() ? QChar::DirON : before.direction();
  return b == QChar::DirWS || b == QChar::DirON;
}

struct Piece {
  QString text;
  double width = 0;
};

// A right-to-left run that is open at the end of `look` and ends at `runEnd` (where a strong
// left-to-right character, included up to `pieceEnd`, begins): drawn left to right, the run
// starts with its logical end, so keep the stretch before the run and the run's last part,
// cut at a strong right-to-left character (where no bidi rule looks across).
Piece RunTail(std::string_view rest, const Look& look, std::size_t runEnd, std::size_t pieceEnd,
              double reach, const Context& ctx) {
  std::size_t back = static_cast<std::size_t>(reach / ctx.narrowest + 2 * kMarginClusters) * 4;
  for (;;) {
    const std::size_t start = runEnd > look.bytes + back ? utf8::CharBoundary(rest, runEnd - back) : look.bytes;
    if (start <= look.bytes) {
      Piece whole{look.text + utf8::Decode(rest.substr(look.bytes, pieceEnd - look.bytes))};
      whole.width = ctx.shaper.Lay(whole.text).Width();
      return whole;
    }
    const QString region = utf8::Decode(rest.substr(start, pieceEnd - start));
    const std::vector<qsizetype> bounds = Boundaries(region, region.size());
    for (std::size_t k = 1; k + 1 < bounds.size(); ++k) {
      if (!RunCutBefore(region, bounds[k])) continue;
      Piece piece{look.text.left(look.rtlStart) + region.mid(bounds[k])};
      const Shaper::Line line = ctx.shaper.Lay(piece.text);
      // The run's cut end lies at its right; the clusters next to the cut must be out of sight.
      double nearest = std::numeric_limits<double>::max();
      const std::size_t last = std::min(bounds.size() - 1, k + kMarginClusters);
      for (std::size_t j = k + 1; j <= last; ++j) {
        nearest = std::min(nearest, line.X(look.rtlStart + bounds[j] - bounds[k]));
      }
      if (nearest >= reach) {
        piece.width = line.Width();
        return piece;
      }
      break;
    }
    back *= 2;
  }
}

// What to draw of one line (no line break in `line`); `complete` tells whether it is all of it.
QString CutLine(std::string_view line, const Context& ctx, bool& complete) {
  QString out;
  double used = 0;
  for (std::size_t pos = 0;;) {
    const std::string_view rest = line.substr(pos);
    if (rest.size() <= kWholeBytes) {
      complete = true;
      return out + utf8::Decode(rest);
    }
    const Look look = LookForCut(rest, ctx.reach - used, ctx);
    if (look.kind != Look::RtlAtEnd) {
      complete = look.kind == Look::Whole;
      return out + look.text;
    }
    const std::optional<std::size_t> runEnd = FindStrongL(rest, look.bytes);
    if (!runEnd) {
      complete = false;
      return out + look.text;
    }
    const std::size_t pieceEnd = *runEnd < rest.size() ? utf8::CharBoundary(rest, *runEnd + 1) : rest.size();
    const Piece piece = RunTail(rest, look, *runEnd, pieceEnd, ctx.reach - used, ctx);
    out += piece.text;
    used += piece.width;
    if (pieceEnd >= rest.size()) {
      complete = true;
      return out;
    }
    if (used >= ctx.reach) {
      complete = false;
      return out;
    }
    // What follows a strong left-to-right character is laid out as from a line's start.
    pos += pieceEnd;
  }
}

}  // namespace

double NarrowestAdvance(const QFont& font) {
  const QFontMetricsF metrics(font);
  double narrowest = std::numeric_limits<double>::max();
  for (char16_t c = 0x20; c < 0x7F; ++c) narrowest = std::min(narrowest, metrics.horizontalAdvance(QChar(c)));
  return std::max(1.0, narrowest);
}

QString VisibleText(std::string_view bytes, const QFont& font, QSize cell) {
  if (bytes.size() <= kWholeBytes || cell.width() <= 0 || cell.height() <= 0) return utf8::Decode(bytes);
  const QFontMetrics metrics(font);
  const Context ctx{Shaper(font), cell.width() + 2.0 * metrics.height(), NarrowestAdvance(font)};
  // The style draws the lines that fit whole, at least one, and shows the text's start when
  // more follow; the lines after those only count. Each line is a paragraph of its own to
  // the bidi algorithm, so lines are cut independently.
  const int lines = std::max(1, cell.height() / std::max(1, metrics.lineSpacing()));
  QString out;
  std::size_t pos = 0;
  for (int n = 0;; ++n) {
    const utf8::Break br = utf8::FindLineBreak(bytes, pos);
    bool complete = false;  // not needed here: every line is cut on its own
    out += CutLine(bytes.substr(pos, br.at - pos), ctx, complete);
    if (br.at >= bytes.size()) return out;
    // A break follows: keep it, so that the style sees as many lines as it would.
    out += utf8::Decode(bytes.substr(br.at, br.length));
    pos = br.at + br.length;
    if (n + 1 == lines) return out;
  }
}

void InitCellOption(QStyleOptionViewItem& option, const QModelIndex& index, std::string_view bytes,
                    const QStyledItemDelegate& delegate) {
  // The stock delegate asks the model for the whole text, which for a long cell costs more
  // than drawing it; this model gives nothing but the text, so the rest is what it sets then.
  option.index = index;
  option.features |= QStyleOptionViewItem::HasDisplay;
  // Without the whole cell shown selected, the highlight follows the widest of all lines.
  const bool highlightFollowsText = !option.showDecorationSelected && option.state.testFlag(QStyle::State_Selected);
  const bool plain = !highlightFollowsText && !option.features.testFlag(QStyleOptionViewItem::WrapText) &&
                     option.textElideMode == Qt::ElideNone &&
                     (option.displayAlignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft &&
                     option.direction == Qt::LeftToRight;
  // Of a cell wider than the view (a fitted column of a long text) only the part up to the
  // view's right edge shows: a left-aligned text needs no more of its start than that.
  QSize shown = option.rect.size();
  if (const auto* view = qobject_cast<const QAbstractScrollArea*>(option.widget); view != nullptr) {
    const int right = view->viewport()->width() - option.rect.left();
    if (right < shown.width()) shown.setWidth(std::max(right, 1));
  }
  const QString text = plain ? VisibleText(bytes, option.font, shown) : utf8::Decode(bytes);
  option.text = delegate.displayText(text, option.locale);
  option.backgroundBrush = QBrush();
  option.styleObject = nullptr;
}

}  // namespace prx472
