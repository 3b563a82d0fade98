// Fitting the column widths of a 1,000,000 x 7 grid, beside loading the same file with the
// own load. Needs a display: run under xvfb-run or with QT_QPA_PLATFORM=offscreen.
//
//   autosize_bench [benchmark flags]
//
// Two data sets: "distinct" (ids, amounts and comments nearly all different) and "repeats"
// (comments from a small pool). BM_FitReference measures every cell, one thread, for scale.
// BM_FitThreads fits the distinct set on 1, 2, 4 and 8 threads; BM_ShapeThreads sends every
// distinct text of its first 100,000 rows to the shaper, on as many threads, to show how the
// shaper itself scales (vcsw and ivcsw: the process's voluntary and forced context switches
// per fit, telling waits on locks from a busy machine). BM_FitLongCell fits a column that holds
// one text of 1 KB to 40 MB, beside BM_MeasureLongCellWhole, that text measured whole (up to
// 10 MB: past about 5 MB its width no longer fits Qt's 32-bit sum).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "autosize/autosize.h"
#include "coreops.h"
#include "grid/cellgrid.h"
#include "ownload/ownload.h"
#include "wordsum.h"

namespace {

constexpr int kRows = 1'000'000;

const char* const kFirst[] = {"John", "Mary", "Ahmed", "Li", "Olga", "Pierre", "Ana", "Kenji",
                              "Fatima", "Lars", "Priya", "Diego", "Chlo\xC3\xA9", "Tomasz",
                              "Aisha", "Noah", "J\xC3\xBCrgen", "Zo\xC3\xAB"};
const char* const kLast[] = {"Smith", "Garcia", "Kowalski", "Nguyen", "M\xC3\xBCller", "Rossi",
                             "O'Brien", "Tanaka", "Haddad", "Johansson", "Patel", "Silva",
                             "Dubois", "Ivanova", "Okafor", "Brown", "\xC5\x81ukasz"};
const char* const kCity[] = {"London", "Paris", "Berlin", "New York", "Tokyo", "Lagos",
                             "S\xC3\xA3o Paulo", "Mumbai", "Toronto", "Sydney", "Los Angeles",
                             "Madrid", "Oslo", "Warsaw", "Cairo", "Lima", "Z\xC3\xBCrich",
                             "\xE6\x9D\xB1\xE4\xBA\xAC", "Reykjav\xC3\xADk"};
const char* const kStatus[] = {"active", "pending", "closed", "overdue", "on hold"};
const char* const kWords[] = {"order", "shipped", "late", "customer", "called", "refund",
                              "invoice", "paid", "partial", "review", "back", "stock",
                              "priority", "note", "address", "changed", "box", "damaged",
                              "replaced", "and", "the", "with", "for", "again", "Friday",
                              "VAT", "caf\xC3\xA9", "d\xC3\xA9j\xC3\xA0", "ok"};

template <std::size_t N>
const char* Pick(std::mt19937_64& rng, const char* const (&items)[N]) {
  return items[rng() % N];
}

std::string Comment(std::mt19937_64& rng) {
  std::string s;
  const int words = 3 + static_cast<int>(rng() % 12);
  for (int w = 0; w < words; ++w) {
    if (w > 0) s += ' ';
    s += Pick(rng, kWords);
  }
  return s;
}

// One line per row, seven fields, no commas inside fields.
std::string Generate(bool repeats) {
  std::mt19937_64 rng(472);
  std::vector<std::string> pool;
  for (int i = 0; i < 1000; ++i) pool.push_back(Comment(rng));
  std::string out;
  out.reserve(static_cast<std::size_t>(kRows) * 110);
  for (int r = 0; r < kRows; ++r) {
    out += "ID" + std::to_string(1'000'000 + r) + ',';
    out += Pick(rng, kFirst);
    out += ' ';
    out += Pick(rng, kLast);
    out += ',';
    out += Pick(rng, kCity);
    out += ',' + std::to_string(2000 + rng() % 26) + '-' + std::to_string(10 + rng() % 3) +
           '-' + std::to_string(10 + rng() % 19) + ',';
    out += std::to_string(rng() % 100000) + '.' + std::to_string(10 + rng() % 90) + ',';
    out += Pick(rng, kStatus);
    out += ',';
    out += repeats ? pool[rng() % pool.size()] : Comment(rng);
    out += "\r\n";
  }
  return out;
}

struct DataSet {
  QTemporaryDir dir;
  std::string path;
  std::int64_t bytes = 0;
  std::unique_ptr<grid::CellGrid> grid;
};

DataSet& Data(bool repeats) {
  static DataSet sets[2];
  DataSet& d = sets[repeats ? 1 : 0];
  if (!d.grid) {
    const std::string text = Generate(repeats);
    d.path = d.dir.filePath("TestDataPRX472.txt").toStdString();
    QFile file(QString::fromStdString(d.path));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size())) {
      std::abort();
    }
    d.bytes = static_cast<std::int64_t>(text.size());
    d.grid = std::make_unique<grid::CellGrid>(8, 10);
    grid::WorkerPool workers;
    prx472::LoadFileToStringGrid(*d.grid, d.path, workers);
  }
  return d;
}

void Label(benchmark::State& state, const DataSet& d) {
  state.counters["rows"] = d.grid->RowCount();
  state.counters["cols"] = d.grid->ColCount();
  state.counters["MB"] = static_cast<double>(d.bytes) / 1e6;
}

// Each benchmark has a pool of its own for all its runs, as the window has one for its life.
void BM_Load(benchmark::State& state) {
  DataSet& d = Data(state.range(0) != 0);
  grid::WorkerPool workers;
  for (auto _ : state) {
    grid::CellGrid g(8, 10);
    prx472::LoadFileToStringGrid(g, d.path, workers);
    benchmark::DoNotOptimize(g.RowCount());
  }
  Label(state, d);
}

void BM_Fit(benchmark::State& state) {
  DataSet& d = Data(state.range(0) != 0);
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  for (auto _ : state) prx472::FitColumnWidths(*d.grid, font, font, workers);
  Label(state, d);
}

// As BM_Fit, with the font's facts kept from one fit to the next, as the window keeps them:
// the fit's own rule as a user meets it, beside BM_FitWords.
void BM_FitKept(benchmark::State& state) {
  DataSet& d = Data(state.range(0) != 0);
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  prx472::FontMemory fonts;
  for (auto _ : state) prx472::FitColumnWidths(*d.grid, font, font, workers, {.fonts = &fonts});
  Label(state, d);
}

struct Switches {
  double voluntary = 0;
  double forced = 0;
};

Switches ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_nvcsw), static_cast<double>(usage.ru_nivcsw)};
}

void FitOn(benchmark::State& state, grid::CellGrid& g, unsigned threads,
           const prx472::FitOptions& options) {
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers({.maxThreads = threads});
  const Switches before = ContextSwitches();
  for (auto _ : state) prx472::FitColumnWidths(g, font, font, workers, options);
  const Switches after = ContextSwitches();
  const double fits = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["vcsw"] = (after.voluntary - before.voluntary) / fits;
  state.counters["ivcsw"] = (after.forced - before.forced) / fits;
}

void BM_FitThreads(benchmark::State& state) {
  DataSet& d = Data(false);
  FitOn(state, *d.grid, static_cast<unsigned>(state.range(0)), {true});
  Label(state, d);
}

void BM_ShapeThreads(benchmark::State& state) {
  static std::unique_ptr<grid::CellGrid> part;
  if (!part) {
    const grid::CellGrid& all = *Data(false).grid;
    part = std::make_unique<grid::CellGrid>(all.ColCount(), 100'000);
    for (int r = 0; r < part->RowCount(); ++r) {
      for (int c = 0; c < all.ColCount(); ++c) part->SetCells(c, r, all.Cells(c, r));
    }
  }
  FitOn(state, *part, static_cast<unsigned>(state.range(0)), {false});
  state.counters["rows"] = part->RowCount();
}

void BM_FitReference(benchmark::State& state) {
  DataSet& d = Data(state.range(0) != 0);
  const QFontMetrics metrics(QGuiApplication::font());
  for (auto _ : state) {
    prxtest::AutoSizeColumns(*d.grid, [&](std::string_view text, bool) {
      return metrics.horizontalAdvance(
          QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
  }
  Label(state, d);
}

// A text of `bytes` bytes made of the comment words, as a notes field of an export may be.
const std::string& LongText(std::size_t bytes) {
  static std::map<std::size_t, std::string> texts;
  std::string& text = texts[bytes];
  if (text.empty()) {
    std::mt19937_64 rng(18);
    text.reserve(bytes + 64);
    while (text.size() < bytes) {
      text += Comment(rng);
      text += rng() % 4 == 0 ? ". " : ", ";
    }
    text.resize(bytes);
  }
  return text;
}

// Long texts of other kinds, as CSV files hold them: words with single spaces between them,
// base64, CJK, emoji, Hebrew words, digits and the punctuated text above; Hebrew and Latin
// words with digits between (both directions), the same with explicit bidirectional
// formatting, Arabic words; Hebrew and Latin words and digits with tabs between (a table pasted
// into one cell); the mixed words inside one right-to-left override, and inside a left-to-right
// isolate inside a right-to-left one.
enum LongKind {
  kPunctuatedText, kWordsText, kBase64Text, kCjkText, kEmojiText, kHebrewText, kHanText,
  kMixedText, kBidiText, kArabicText, kTabbedText, kOverriddenText, kNestedText
};
const char* const kKindNames[] = {"punctuated", "words", "base64", "CJK", "emoji", "Hebrew", "Han",
                                  "mixed", "bidi controls", "Arabic", "tabbed", "overridden", "nested"};

const std::string& KindText(int kind, std::size_t bytes) {
  static std::map<std::pair<int, std::size_t>, std::string> texts;
  std::string& text = texts[{kind, bytes}];
  if (!text.empty()) return text;
  if (kind == kPunctuatedText) return text = LongText(bytes);
  if (kind == kOverriddenText) return text = "\xE2\x80\xAE" + KindText(kMixedText, bytes) + "\xE2\x80\xAC";
  if (kind == kNestedText) {
    return text = "\xE2\x81\xA7\xE2\x81\xA6" + KindText(kMixedText, bytes) + "\xE2\x81\xA9\xE2\x81\xA9";
  }
  std::mt19937_64 rng(24);
  text.reserve(bytes + 64);
  static const char* const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  static const char* const cjk[] = {"\xE6\x9D\xB1", "\xE4\xBA\xAC", "\xE9\x83\xBD", "\xE3\x81\xAE", "\xE3\x80\x82"};
  static const char* const emoji[] = {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "\xF0\x9F\x8E\x89", " "};
  static const char* const hebrew[] = {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "\xD7\x98\xD7\x95\xD7\x91"};
  static const char* const mixed[] = {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\x98\xD7\x95\xD7\x91", "alpha", "beta", "2024", "12.5"};
  static const char* const bidi[] = {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "alpha", "\xE2\x80\xAB" "beta\xE2\x80\xAC",
                                     "\xE2\x81\xA7" "gamma\xE2\x81\xA9", "\xE2\x80\x8F" "12", "\xD7\x98\xD7\x95\xD7\x91\xE2\x80\x8E"};
  static const char* const arabic[] = {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A"};
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (text.size() < bytes) {
    switch (kind) {
      case kWordsText: text += words[rng() % 6]; text += ' '; break;
      case kBase64Text: for (int i = 0; i < 64; ++i) text += kBase64[rng() % 64]; break;
      case kCjkText: text += cjk[rng() % 5]; break;
      case kEmojiText: text += emoji[rng() % 4]; break;
      case kHebrewText: text += hebrew[rng() % 3]; text += ' '; break;
      case kMixedText: text += mixed[rng() % 6]; text += ' '; break;
      case kBidiText: text += bidi[rng() % 6]; text += ' '; break;
      case kArabicText: text += arabic[rng() % 3]; text += ' '; break;
      case kTabbedText: text += mixed[rng() % 6]; text += rng() % 3 == 0 ? '\t' : ' '; break;
      case kHanText: {  // any of the 20,902 unified ideographs of the basic block
        const auto cp = static_cast<char32_t>(0x4E00 + rng() % 20902);
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
        break;
      }
      default: break;
    }
  }
  while (text.size() > bytes) text.pop_back();
  // Whole characters only.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

// Two long texts of a kind in one column (as the window test has them), beside short ones.
void BM_FitLongCells(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::size_t bytes = static_cast<std::size_t>(state.range(1));
  grid::CellGrid g(2, 100);
  for (int r = 0; r < g.RowCount(); ++r) g.SetCells(0, r, "row " + std::to_string(r));
  g.SetCells(1, 30, KindText(kind, bytes));
  g.SetCells(1, 60, KindText(kind, bytes));
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  prx472::FontMemory fonts;
  for (auto _ : state) prx472::FitColumnWidths(g, font, font, workers, {.fonts = &fonts});
  state.SetLabel(kKindNames[kind]);
  state.counters["MB"] = static_cast<double>(2 * bytes) / 1e6;
  state.counters["width"] = g.ColWidths(1);
}

// Fitting a column that holds one long text beside short ones: the time should not grow much
// faster than the text.
void BM_FitLongCell(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  grid::CellGrid g(2, 100);
  for (int r = 0; r < g.RowCount(); ++r) g.SetCells(0, r, "row " + std::to_string(r));
  g.SetCells(1, 50, LongText(bytes));
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  for (auto _ : state) prx472::FitColumnWidths(g, font, font, workers);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["width"] = g.ColWidths(1);
}

// The same text measured whole, as every cell's reference is.
void BM_MeasureLongCellWhole(benchmark::State& state) {
  const std::string& text = LongText(static_cast<std::size_t>(state.range(0)));
  const QFontMetrics metrics(QGuiApplication::font());
  int width = 0;
  for (auto _ : state) {
    width = metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["width"] = width + 8;
}

// The simpler rule (wordsum.h) must give the fit's widths, or its figures mean nothing: checked
// once per grid before it is timed, against every distinct text shaped whole (and, for long
// texts, Qt's items shaped one by one). A difference stops the benchmark.
std::vector<int> WidthsOf(const grid::CellGrid& g) {
  std::vector<int> widths;
  for (int c = 0; c < g.ColCount(); ++c) widths.push_back(g.ColWidths(c));
  return widths;
}

void CheckWordRule(grid::CellGrid& g, const char* what) {
  static std::map<const grid::CellGrid*, bool> checked;
  if (checked[&g]) return;
  checked[&g] = true;
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  prx472::FitColumnWidths(g, font, font, workers, {.summing = false});
  const std::vector<int> shaped = WidthsOf(g);
  prx472::wordsum::FitByWords(g, font, font, workers);
  if (WidthsOf(g) != shaped) {
    std::fprintf(stderr, "%s: the word rule's column widths differ from shaping every text whole\n", what);
    std::abort();
  }
  // Text by text too, on the first rows (the widest text alone would hide a wrong narrow one).
  std::vector<std::string_view> texts;
  for (int r = g.FixedRows(); r < std::min(g.RowCount(), 20'000); ++r) {
    for (int c = 0; c < g.ColCount(); ++c) {
      if (!g.Cells(c, r).empty() && g.Cells(c, r).size() <= (1u << 20)) texts.push_back(g.Cells(c, r));
    }
  }
  const std::vector<int> summed = prx472::wordsum::TextWidths(font, texts, 1u << 20);
  const QFontMetrics metrics(font);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const int whole = metrics.horizontalAdvance(QString::fromUtf8(texts[i].data(), static_cast<qsizetype>(texts[i].size())));
    if (summed[i] != whole) {
      std::fprintf(stderr, "%s: the word rule gives %d px for a text of %zu bytes, shaped whole %d px\n", what,
                   summed[i], texts[i].size(), whole);
      std::abort();
    }
  }
  std::fprintf(stderr, "%s: the word rule agrees (%zu texts one by one, %d columns; space in Latin runs %s)\n", what,
               texts.size(), g.ColCount(), prx472::wordsum::SpaceUntouched(font, U'a') ? "untouched" : "touched");
}

// The simpler rule on the 1M x 7 grids, to set beside BM_Fit.
void BM_FitWords(benchmark::State& state) {
  DataSet& d = Data(state.range(0) != 0);
  CheckWordRule(*d.grid, state.range(0) != 0 ? "repeats" : "distinct");
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  for (auto _ : state) prx472::wordsum::FitByWords(*d.grid, font, font, workers);
  Label(state, d);
}

// The simpler rule on the long cells of BM_FitLongCell and BM_FitLongCells.
grid::CellGrid& LongCellGrid(std::size_t bytes) {
  static std::map<std::size_t, std::unique_ptr<grid::CellGrid>> grids;
  auto& g = grids[bytes];
  if (!g) {
    g = std::make_unique<grid::CellGrid>(2, 100);
    for (int r = 0; r < g->RowCount(); ++r) g->SetCells(0, r, "row " + std::to_string(r));
    g->SetCells(1, 50, LongText(bytes));
  }
  return *g;
}

// As BM_FitLongCell, on the same grid as BM_FitLongCellWords, with the font's facts kept.
void BM_FitLongCellKept(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  grid::CellGrid& g = LongCellGrid(bytes);
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  prx472::FontMemory fonts;
  for (auto _ : state) prx472::FitColumnWidths(g, font, font, workers, {.fonts = &fonts});
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["width"] = g.ColWidths(1);
}

void BM_FitLongCellWords(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  grid::CellGrid& g = LongCellGrid(bytes);
  CheckWordRule(g, "long cell");
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  for (auto _ : state) prx472::wordsum::FitByWords(g, font, font, workers);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["width"] = g.ColWidths(1);
}

void BM_FitLongCellsWords(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::size_t bytes = static_cast<std::size_t>(state.range(1));
  static std::map<int, std::unique_ptr<grid::CellGrid>> grids;
  auto& g = grids[kind];
  if (!g) {
    g = std::make_unique<grid::CellGrid>(2, 100);
    for (int r = 0; r < g->RowCount(); ++r) g->SetCells(0, r, "row " + std::to_string(r));
    g->SetCells(1, 30, KindText(kind, bytes));
    g->SetCells(1, 60, KindText(kind, bytes));
  }
  CheckWordRule(*g, kKindNames[kind]);
  const QFont font = QGuiApplication::font();
  grid::WorkerPool workers;
  for (auto _ : state) prx472::wordsum::FitByWords(*g, font, font, workers);
  state.SetLabel(kKindNames[kind]);
  state.counters["MB"] = static_cast<double>(2 * bytes) / 1e6;
  state.counters["width"] = g->ColWidths(1);
}

}  // namespace

BENCHMARK(BM_FitKept)->ArgName("repeats")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitLongCellKept)->ArgName("bytes")->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)
    ->Arg(1 << 20)->Arg(10 << 20)->Arg(40 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitWords)->ArgName("repeats")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitLongCellWords)->ArgName("bytes")->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)
    ->Arg(1 << 20)->Arg(10 << 20)->Arg(40 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitLongCellsWords)->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{kPunctuatedText, kWordsText, kBase64Text}, {40 << 20}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitLongCell)->ArgName("bytes")->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)
    ->Arg(1 << 20)->Arg(10 << 20)->Arg(40 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitLongCells)->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{kPunctuatedText, kWordsText, kBase64Text, kCjkText, kEmojiText, kHebrewText, kHanText,
                    kMixedText, kBidiText, kArabicText, kTabbedText, kOverriddenText, kNestedText},
                   {40 << 20}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureLongCellWhole)->ArgName("bytes")->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)
    ->Arg(1 << 20)->Arg(10 << 20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->ArgName("repeats")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fit)->ArgName("repeats")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitThreads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeThreads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitReference)
    ->ArgName("repeats")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
