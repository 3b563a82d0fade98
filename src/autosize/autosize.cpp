#include "autosize/autosize.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRawFont>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "autosize/otlayout.h"

// Why this is fast and still exact.
//
// The reference width of a text is QFontMetrics::horizontalAdvance(QString::fromUtf8(text)):
// the shaped advances in 1/64 pixel, summed, rounded to whole pixels. Shaping is the costly
// part (microseconds per text), and a million-row grid has millions of texts.
//
// Shaping changes a run's advances only through the font's layout lookups (GSUB, GPOS, the
// legacy kern table); a lookup can only act where the run holds a glyph of its coverage. So
// for a text made only of characters that map, in the font itself, to glyphs no lookup covers,
// and that need no bidi, mark, ignorable, tab or fallback handling, the shaped width is
// exactly the sum of the characters' own advances, each measured once per call by the same
// horizontalAdvance. When the glyphs are covered only by pair kerning with fixed amounts, that
// sum plus the largest growth kerning can add per glyph is an upper bound: such a text is
// measured for real only when its bound beats the widest exact width found. Everything else
// is measured for real, each distinct text once, on several threads with their own metrics
// (Qt 6 fonts and metrics may be used outside the GUI thread).
namespace prx472 {
namespace {

constexpr char32_t kTableEnd = 0x180;  // ASCII, Latin-1 and Latin Extended-A

enum class Reach : std::uint8_t { Measure, Plain, Kerned };

// The fast-path facts of one font, worked out afresh on every call.
struct FontFacts {
  std::array<std::int32_t, kTableEnd> advance{};  // 1/64 pixel
  std::array<Reach, kTableEnd> reach{};           // all Measure unless proven otherwise
  std::int64_t kernSlack = 0;                     // 1/64 pixel per character
};

bool SimpleCharacter(char32_t cp) {
  // Printable, left-to-right or neutral, no marks, no soft hyphen (an ignorable), no tab.
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp < kTableEnd && cp != 0xAD);
}

bool PlainSpacing(const QFont& font) {
  return font.letterSpacing() == 0 && font.wordSpacing() == 0 &&
         font.capitalization() == QFont::MixedCase;
}

std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

std::uint32_t GlyphCount(const QRawFont& raw) {
  const QByteArray maxp = raw.fontTable("maxp");
  if (maxp.size() < 6) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(maxp[4]) << 8 |
                                    static_cast<unsigned char>(maxp[5]));
}

FontFacts LearnFont(const QFont& font) {
  FontFacts facts;  // every character measured for real
  if (!PlainSpacing(font)) return facts;
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return facts;
  // Apple layout tables are shaped by rules this reading does not model.
  for (const char* tag : {"morx", "mort", "kerx", "trak"}) {
    if (!raw.fontTable(tag).isEmpty()) return facts;
  }
  const std::uint32_t glyphs = GlyphCount(raw);
  const otl::LayoutReach reach =
      otl::ReadLayoutReach(View(raw.fontTable("GSUB")), View(raw.fontTable("GPOS")),
                           View(raw.fontTable("kern")), glyphs);
  if (!reach.understood || glyphs == 0 || raw.unitsPerEm() <= 0) return facts;

  const QFontMetricsF metrics(font);
  for (char32_t cp = 0; cp < kTableEnd; ++cp) {
    if (!SimpleCharacter(cp)) continue;
    const QString text(QChar(static_cast<char16_t>(cp)));
    const QList<quint32> ids = raw.glyphIndexesForString(text);
    if (ids.size() != 1 || ids[0] == 0) continue;  // not in the font itself: a fallback font
    const double fixed = metrics.horizontalAdvance(text) * 64.0;
    if (fixed < 0 || fixed > 1e9 || fixed != std::floor(fixed)) continue;
    facts.advance[cp] = static_cast<std::int32_t>(fixed);
    facts.reach[cp] = !reach.Triggers(ids[0])  ? Reach::Plain
                      : !reach.Complex(ids[0]) ? Reach::Kerned
                                               : Reach::Measure;
  }
  if (reach.maxPairGrowth > 0) {
    // Twice the growth at the font's pixel size, so that no scaling or hinting of the
    // kerning amounts can exceed it.
    const double perEm = raw.pixelSize() / raw.unitsPerEm();
    facts.kernSlack = static_cast<std::int64_t>(
        std::ceil(2.0 * static_cast<double>(reach.maxPairGrowth) * perEm * 64.0)) + 1;
  }
  return facts;
}

int RoundFixed(std::int64_t fixed) { return static_cast<int>((fixed + 32) >> 6); }

struct Scan {
  enum Kind : std::uint8_t { Exact, Bound, Measure } kind;
  int pixels;  // the width for Exact, an upper bound of it for Bound
};

Scan ScanText(std::string_view text, const FontFacts& facts) {
  std::int64_t sum = 0;
  std::int64_t count = 0;
  bool kerned = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    char32_t cp = *p;
    if (cp < 0x80) {
      ++p;
    } else if (cp >= 0xC2 && cp <= 0xC5 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      cp = (cp & 0x1F) << 6 | (p[1] & 0x3F);
      p += 2;
    } else {
      return {Scan::Measure, 0};  // beyond the table, or not valid UTF-8
    }
    const Reach reach = facts.reach[cp];
    if (reach == Reach::Measure) return {Scan::Measure, 0};
    kerned |= reach == Reach::Kerned;
    sum += facts.advance[cp];
    ++count;
  }
  if (!kerned) return {Scan::Exact, RoundFixed(sum)};
  return {Scan::Bound, RoundFixed(sum + count * facts.kernSlack)};
}

unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// Runs work(i) for i in [0, count) on up to WorkerCount() threads, in contiguous slices.
template <class Work>
void ParallelFor(std::size_t count, std::size_t minPerThread, const Work& work) {
  const std::size_t threads =
      std::min<std::size_t>(WorkerCount(), std::max<std::size_t>(1, count / minPerThread));
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i, 0);
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  const auto slice = [&](std::size_t t) {
    const std::size_t from = count * t / threads;
    const std::size_t to = count * (t + 1) / threads;
    for (std::size_t i = from; i < to; ++i) work(i, t);
  };
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(slice, t);
  slice(0);
}

// The widest of `texts` by the reference measurement, each thread with its own metrics.
int WidestMeasured(const std::vector<std::string_view>& texts, const QFont& font) {
  if (texts.empty()) return 0;
  constexpr std::size_t kMinPerThread = 64;
  std::vector<int> widest(WorkerCount(), 0);
  std::vector<std::unique_ptr<QFontMetrics>> metrics(widest.size());
  ParallelFor(texts.size(), kMinPerThread, [&](std::size_t i, std::size_t t) {
    if (!metrics[t]) metrics[t] = std::make_unique<QFontMetrics>(font);
    const std::string_view s = texts[i];
    const int w = metrics[t]->horizontalAdvance(
        QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
    widest[t] = std::max(widest[t], w);
  });
  return *std::max_element(widest.begin(), widest.end());
}

std::vector<std::string_view> Distinct(std::vector<std::string_view> texts) {
  std::unordered_set<std::string_view> seen(texts.size());
  std::erase_if(texts, [&](std::string_view s) { return !seen.insert(s).second; });
  return texts;
}

// What one slice of rows found in one column.
struct ColumnFindings {
  int exact = 0;                                      // widest exact width
  std::vector<std::pair<int, std::string_view>> bounded;  // (bound, text) above `exact`
  std::vector<std::string_view> measure;
};

// The widest text of column `col` over rows [from, to), all in one font.
int WidestInRows(const grid::CellGrid& cells, int col, int from, int to, const QFont& font,
                 const FontFacts& facts) {
  constexpr int kRowsPerSlice = 4096;
  const int rows = to - from;
  if (rows <= 0) return 0;
  const auto slices = static_cast<std::size_t>((rows + kRowsPerSlice - 1) / kRowsPerSlice);
  std::vector<ColumnFindings> found(slices);
  ParallelFor(slices, 1, [&](std::size_t s, std::size_t) {
    ColumnFindings& f = found[s];
    const int first = from + static_cast<int>(s) * kRowsPerSlice;
    const int last = std::min(to, first + kRowsPerSlice);
    for (int r = first; r < last; ++r) {
      const std::string_view text = cells.Cells(col, r);
      if (text.empty()) continue;
      const Scan scan = ScanText(text, facts);
      if (scan.kind == Scan::Exact) {
        f.exact = std::max(f.exact, scan.pixels);
      } else if (scan.kind == Scan::Bound) {
        if (scan.pixels > f.exact) f.bounded.emplace_back(scan.pixels, text);
      } else {
        f.measure.push_back(text);
      }
    }
  });

  int widest = 0;
  std::vector<std::string_view> measure;
  std::vector<std::pair<int, std::string_view>> bounded;
  for (ColumnFindings& f : found) {
    widest = std::max(widest, f.exact);
    measure.insert(measure.end(), f.measure.begin(), f.measure.end());
    bounded.insert(bounded.end(), f.bounded.begin(), f.bounded.end());
  }
  widest = std::max(widest, WidestMeasured(Distinct(std::move(measure)), font));

  // Bounded texts, highest bound first, measured in batches until no bound can beat the
  // widest width known.
  std::erase_if(bounded, [widest](const auto& b) { return b.first <= widest; });
  std::sort(bounded.begin(), bounded.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t batch = 4 * static_cast<std::size_t>(WorkerCount()) * 16;
  std::unordered_set<std::string_view> done;
  for (std::size_t i = 0; i < bounded.size() && bounded[i].first > widest;) {
    std::vector<std::string_view> texts;
    for (; i < bounded.size() && bounded[i].first > widest && texts.size() < batch; ++i) {
      if (done.insert(bounded[i].second).second) texts.push_back(bounded[i].second);
    }
    widest = std::max(widest, WidestMeasured(texts, font));
  }
  return widest;
}

}  // namespace

void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont) {
  const int rows = cells.RowCount();
  const int fixedRows = std::clamp(cells.FixedRows(), 0, rows);
  const FontFacts bodyFacts = LearnFont(font);
  const FontFacts titleFacts = fixedRows > 0 ? LearnFont(titleFont) : FontFacts{};
  std::vector<int> widths(static_cast<std::size_t>(cells.ColCount()));
  for (int c = 0; c < cells.ColCount(); ++c) {
    const int widest = std::max(WidestInRows(cells, c, 0, fixedRows, titleFont, titleFacts),
                                WidestInRows(cells, c, fixedRows, rows, font, bodyFacts));
    widths[static_cast<std::size_t>(c)] = widest == 0 ? cells.DefaultColWidth() : widest + 8;
  }
  cells.SetAllColWidths(widths);
}

}  // namespace prx472
