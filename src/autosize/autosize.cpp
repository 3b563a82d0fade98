#include "autosize/autosize.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRawFont>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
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
// Shaping changes a run's advances only through the layout lookups the shaper applies by
// default (GSUB, GPOS, the legacy kern table), and a lookup acts only where the run holds a
// glyph of its coverage. So for a text made only of characters that map, in the font itself,
// to glyphs no such lookup covers, and that need no bidi, mark, ignorable, tab or fallback
// handling, the shaped width is the sum of the characters' own advances. Where the only
// lookups that can start at a glyph are pair kerning that adjusts the first glyph of a pair,
// each glyph's advance changes by what its right neighbour asks for, nothing else: the width
// is the sum of the advances plus, for each neighbouring pair, what that pair measures beyond
// its two advances. Advances and pairs are measured with the same horizontalAdvance, once per
// call each. Every other text is measured for real, each distinct text once per column, on
// several threads with their own metrics (Qt 6 fonts and metrics may be used outside the GUI
// thread).
namespace prx472 {
namespace {

constexpr char32_t kTableEnd = 0x180;  // ASCII, Latin-1 and Latin Extended-A
constexpr std::size_t kPairs = std::size_t{kTableEnd} * kTableEnd;

enum class Reach : std::uint8_t { Measure, Plain, Kerned };

// The fast-path facts of one font, worked out afresh on every call.
struct FontFacts {
  std::array<std::int32_t, kTableEnd> advance{};  // 1/64 pixel
  std::array<Reach, kTableEnd> reach{};           // all Measure unless proven otherwise
  bool anyKerned = false;
  // What the pair (left, right) adds to the left character's advance, for a Kerned left one,
  // in 1/64 pixel; only the pairs that occur are measured.
  std::vector<std::int32_t> kerning;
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

// The shaped advance of a short text in 1/64 pixel, or -1 when it is not a whole number of
// those units (then the text's character is left to the shaper).
std::int64_t FixedAdvance(const QFontMetricsF& metrics, const QString& text) {
  const double fixed = metrics.horizontalAdvance(text) * 64.0;
  if (!(fixed >= 0 && fixed < 1e9) || fixed != std::floor(fixed)) return -1;
  return static_cast<std::int64_t>(fixed);
}

QString CharText(char32_t cp) { return QString(QChar(static_cast<char16_t>(cp))); }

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
  const otl::LayoutReach reach = otl::ReadLayoutReach(
      View(raw.fontTable("GDEF")), View(raw.fontTable("GSUB")), View(raw.fontTable("GPOS")),
      View(raw.fontTable("kern")), glyphs);
  if (!reach.understood || glyphs == 0) return facts;

  const QFontMetricsF metrics(font);
  for (char32_t cp = 0; cp < kTableEnd; ++cp) {
    if (!SimpleCharacter(cp)) continue;
    const QString text = CharText(cp);
    const QList<quint32> ids = raw.glyphIndexesForString(text);
    if (ids.size() != 1 || ids[0] == 0) continue;  // not in the font itself: a fallback font
    const std::int64_t advance = FixedAdvance(metrics, text);
    if (advance < 0) continue;
    facts.advance[cp] = static_cast<std::int32_t>(advance);
    facts.reach[cp] = !reach.Triggers(ids[0])  ? Reach::Plain
                      : !reach.Complex(ids[0]) ? Reach::Kerned
                                               : Reach::Measure;
    facts.anyKerned |= facts.reach[cp] == Reach::Kerned;
  }
  return facts;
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

// Calls pair(left, right) for each neighbouring pair whose left character is kerned; false
// when the text must be measured for real.
template <class Pair>
bool ForEachKernedPair(std::string_view text, const FontFacts& facts, std::int64_t& sum,
                       const Pair& pair) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  char32_t previous = 0;
  bool previousKerned = false;
  while (p != end) {
    char32_t cp = 0;
    if (!NextTableChar(p, end, cp)) return false;
    const Reach reach = facts.reach[cp];
    if (reach == Reach::Measure) return false;
    sum += facts.advance[cp];
    if (previousKerned) pair(previous, cp);
    previous = cp;
    previousKerned = reach == Reach::Kerned;
  }
  return true;
}

// The width of a text in whole pixels, or -1 when it must be measured for real.
int SummedWidth(std::string_view text, const FontFacts& facts) {
  std::int64_t sum = 0;
  const bool ok = ForEachKernedPair(text, facts, sum, [&](char32_t left, char32_t right) {
    sum += facts.kerning[std::size_t{left} * kTableEnd + right];
  });
  return ok ? RoundFixed(sum) : -1;
}

unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// Runs work(i, thread) for i in [0, count) on up to WorkerCount() threads, in contiguous
// slices; thread 0 is the calling one.
template <class Work>
void ParallelFor(std::size_t count, std::size_t minPerThread, const Work& work) {
  const std::size_t threads =
      std::min<std::size_t>(WorkerCount(), std::max<std::size_t>(1, count / minPerThread));
  const auto slice = [&](std::size_t t) {
    const std::size_t from = count * t / threads;
    const std::size_t to = count * (t + 1) / threads;
    for (std::size_t i = from; i < to; ++i) work(i, t);
  };
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(slice, t);
  slice(0);
}

constexpr int kRowsPerSlice = 4096;

std::size_t SliceCount(int from, int to) {
  return to > from ? static_cast<std::size_t>((to - from + kRowsPerSlice - 1) / kRowsPerSlice)
                   : 0;
}

// Measures the kerning of every neighbouring pair with a kerned left character that occurs
// in the cells of rows [from, to).
void LearnPairs(const grid::CellGrid& cells, int from, int to, const QFont& font,
                FontFacts& facts) {
  facts.kerning.assign(kPairs, 0);
  if (!facts.anyKerned) return;
  std::vector<std::atomic<bool>> seen(kPairs);
  ParallelFor(SliceCount(from, to), 1, [&](std::size_t s, std::size_t) {
    const int first = from + static_cast<int>(s) * kRowsPerSlice;
    const int last = std::min(to, first + kRowsPerSlice);
    for (int r = first; r < last; ++r) {
      for (int c = 0; c < cells.ColCount(); ++c) {
        std::int64_t sum = 0;
        ForEachKernedPair(cells.Cells(c, r), facts, sum, [&](char32_t left, char32_t right) {
          std::atomic<bool>& flag = seen[std::size_t{left} * kTableEnd + right];
          if (!flag.load(std::memory_order_relaxed)) flag.store(true, std::memory_order_relaxed);
        });
      }
    }
  });
  const QFontMetricsF metrics(font);
  for (std::size_t i = 0; i < kPairs; ++i) {
    if (!seen[i].load(std::memory_order_relaxed)) continue;
    const auto left = static_cast<char32_t>(i / kTableEnd);
    const auto right = static_cast<char32_t>(i % kTableEnd);
    const std::int64_t both = FixedAdvance(metrics, CharText(left) + CharText(right));
    if (both < 0) {
      facts.reach[left] = Reach::Measure;  // cannot happen with whole units; stay exact anyway
      continue;
    }
    facts.kerning[i] = static_cast<std::int32_t>(both - facts.advance[left] - facts.advance[right]);
  }
}

// What the summed path found in one column, over one slice of rows.
struct ColumnFindings {
  int summed = 0;                         // widest width summed exactly
  std::vector<std::string_view> measure;  // texts left to the shaper
};

// The widest text of every column over rows [from, to), all in one font.
std::vector<int> WidestInRows(const grid::CellGrid& cells, int from, int to, const QFont& font) {
  const auto cols = static_cast<std::size_t>(cells.ColCount());
  std::vector<int> widest(cols, 0);
  if (to <= from) return widest;
  FontFacts facts = LearnFont(font);
  LearnPairs(cells, from, to, font, facts);

  const std::size_t slices = SliceCount(from, to);
  std::vector<ColumnFindings> found(slices * cols);
  ParallelFor(slices, 1, [&](std::size_t s, std::size_t) {
    const int first = from + static_cast<int>(s) * kRowsPerSlice;
    const int last = std::min(to, first + kRowsPerSlice);
    for (int r = first; r < last; ++r) {
      for (std::size_t c = 0; c < cols; ++c) {
        const std::string_view text = cells.Cells(static_cast<int>(c), r);
        if (text.empty()) continue;
        ColumnFindings& f = found[s * cols + c];
        const int width = SummedWidth(text, facts);
        if (width >= 0) {
          f.summed = std::max(f.summed, width);
        } else {
          f.measure.push_back(text);
        }
      }
    }
  });

  // Each distinct text once per column, all columns in one pool of threads.
  std::vector<std::pair<std::size_t, std::string_view>> measure;
  for (std::size_t c = 0; c < cols; ++c) {
    std::unordered_set<std::string_view> distinct;
    for (std::size_t s = 0; s < slices; ++s) {
      const ColumnFindings& f = found[s * cols + c];
      widest[c] = std::max(widest[c], f.summed);
      for (std::string_view text : f.measure) {
        if (distinct.insert(text).second) measure.emplace_back(c, text);
      }
    }
  }
  found.clear();
  if (measure.empty()) return widest;
  constexpr std::size_t kMinPerThread = 64;
  const std::size_t workers = WorkerCount();
  std::vector<std::vector<int>> perThread(workers, std::vector<int>(cols, 0));
  std::vector<std::unique_ptr<QFontMetrics>> metrics(workers);
  ParallelFor(measure.size(), kMinPerThread, [&](std::size_t i, std::size_t t) {
    if (!metrics[t]) metrics[t] = std::make_unique<QFontMetrics>(font);
    const auto [c, text] = measure[i];
    const int w = metrics[t]->horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    perThread[t][c] = std::max(perThread[t][c], w);
  });
  for (const std::vector<int>& t : perThread) {
    for (std::size_t c = 0; c < cols; ++c) widest[c] = std::max(widest[c], t[c]);
  }
  return widest;
}

}  // namespace

void FitColumnWidths(grid::CellGrid& cells, const QFont& font, const QFont& titleFont) {
  const int rows = cells.RowCount();
  const int fixedRows = std::clamp(cells.FixedRows(), 0, rows);
  const std::vector<int> title = WidestInRows(cells, 0, fixedRows, titleFont);
  const std::vector<int> body = WidestInRows(cells, fixedRows, rows, font);
  std::vector<int> widths(title.size());
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const int widest = std::max(title[c], body[c]);
    widths[c] = widest == 0 ? cells.DefaultColWidth() : widest + 8;
  }
  cells.SetAllColWidths(widths);
}

}  // namespace prx472
