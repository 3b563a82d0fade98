// Column fitting: the width rule, and the fast measurement against measuring every cell.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "autosize/autosize.h"
#include "autosize/longtext.h"
#include "grid/cellgrid.h"
#include "work/work.h"
#include "oracle.h"

namespace {

using grid::CellGrid;

int Measure(const QFontMetrics& metrics, std::string_view text) {
  return metrics.horizontalAdvance(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The rule done the plain way: every cell measured, in its own font.
std::vector<int> ReferenceWidths(const CellGrid& g, const QFont& font, const QFont& titleFont) {
  const QFontMetrics body(font);
  const QFontMetrics title(titleFont);
  std::vector<int> widths;
  for (int c = 0; c < g.ColCount(); ++c) {
    int widest = 0;
    for (int r = 0; r < g.RowCount(); ++r) {
      widest = std::max(widest, Measure(r < g.FixedRows() ? title : body, g.Cells(c, r)));
    }
    widths.push_back(oracle::FittedWidth(widest));
  }
  return widths;
}

// The fonts that draw `text` in `font` (fallbacks included), or an empty list when some character
// has no glyph in any installed font and would show as a box.
QStringList FontsDrawing(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    if (run.glyphIndexes().contains(0)) return {};  // glyph 0 is the font's missing-glyph box
    families << run.rawFont().familyName();
  }
  return families;
}

std::vector<int> Widths(const CellGrid& g) {
  std::vector<int> widths;
  for (int c = 0; c < g.ColCount(); ++c) widths.push_back(g.ColWidths(c));
  return widths;
}

std::vector<int> Fitted(CellGrid& g, const QFont& font) {
  grid::WorkerPool workers;
  prx472::FitColumnWidths(g, font, font, workers);
  return Widths(g);
}

// One column per text, one row: every text's width is checked on its own.
std::unique_ptr<CellGrid> OneColumnEach(const std::vector<std::string>& texts) {
  auto g = std::make_unique<CellGrid>(static_cast<int>(texts.size()), 1);
  for (std::size_t i = 0; i < texts.size(); ++i) g->SetCells(static_cast<int>(i), 0, texts[i]);
  return g;
}

// The same texts down one column, each `copies` times.
std::unique_ptr<CellGrid> OneColumn(const std::vector<std::string>& texts, int copies = 1) {
  auto g = std::make_unique<CellGrid>(1, static_cast<int>(texts.size()) * copies);
  int r = 0;
  for (int k = 0; k < copies; ++k) {
    for (const std::string& t : texts) g->SetCells(0, r++, t);
  }
  return g;
}

// Fits the texts, one a column and each long, in small chunks: the widths are those of each text
// measured whole, and the check finds nothing to mend.
void FitsInSmallChunksAsWhole(const QFont& font, const std::vector<std::string>& texts) {
  auto g = OneColumnEach(texts);
  prx472::FitOptions options;
  options.longBytes = 1500;
  options.chunkBytes = 997;
  std::ostringstream report;
  options.report = &report;
  grid::WorkerPool workers;
  prx472::FitColumnWidths(*g, font, font, workers, options);
  QCOMPARE(Widths(*g), ReferenceWidths(*g, font, font));
  QVERIFY2(report.str().empty(), report.str().c_str());
}

std::string Repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Texts that exercise every way a text can be measured: plain sums, kerned pairs, ligatures,
// marks, other scripts, fallback fonts, bidi, ignorables, tabs and broken UTF-8.
std::vector<std::string> VariedTexts() {
  return {
      "1", "i", ".", "l", " ", "  ", "0123456789", "2024-02-29", "12345.67", "id,name",
      "AV", "AVAVAV", "To", "Ta.", "LT", "Wa", "Yo", "r.", "F,", "P.", "VA",
      "fi", "fl", "ffi", "ffl", "office", "waffle", "dij", "ij", "i\xCC\x81", "f i",
      "John Smith", "O'Brien", "Kowalski", "\"New York\"", "order shipped late",
      "caf\xC3\xA9", "\xC3\x85ngstr\xC3\xB6m", "na\xC3\xAFve", "\xC5\x81\xC3\xB3" "d\xC5\xBA",
      "e\xCC\x81", "a\xCC\x8A\xCC\x81", "\xC3\xA9\xCC\xA7",                   // combining marks
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", "\xE4\xB8\xAD\xE6\x96\x87 text",  // CJK
      "\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "ok \xF0\x9F\x98\x80",  // emoji
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",      // RTL
      "abc \xD7\x90 123", "(1) \xD7\x90",
      "\xC3\x28", "\xC0\x80", "\xFF\xFE", "abc\xC3", "\xE2\x82", "\xED\xA0\x80",  // invalid
      "tab\there", "soft\xC2\xADhyphen", "no\xC2\xA0" "break", "x\xC2\x9Cy", "\xEF\xBB\xBF" "bom",
      "zero\xE2\x80\x8Bwidth", "\xC5\xBF" "t", "\xC3\x9F" "e", "\xC2\xAB quoted \xC2\xBB",
      Repeat("long text ", 2000), Repeat("W", 5000), Repeat("\xE6\x9D\xB1", 3000),
      Repeat("AV To ", 200), Repeat("office ", 150),
      // Ligature and context sequences, whole, split by spaces and at the ends.
      "of fice", "f i", "ff i", " fi ", "fi ", " ffl", "f\xC2\xA0i", "f.i", "fif", "fff",
      "1/2", "3/4 cup", "1 / 2", "Nr. 5", "N r.", "Nr", "%0", "100%0", "0/0", "\xC2\xB9/\xC2\xB2",
      "Lee, Ann", "San Jose", "  two  spaces  ", "   ", "a  b", "\xC2\xA0\xC2\xA0" "x",
      "T o", "A V", "Ta Ta Ta", "\xC5\x8A", "\xC5\x8A" "a b",
  };
}


// Random text of `bytes` bytes or a little more, of the given pieces.
std::string Mix(const std::vector<std::string>& pieces, std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string t;
  while (t.size() < bytes) t += pieces[rng() % pieces.size()];
  return t;
}

std::vector<std::string> Letters() {
  std::vector<std::string> out;
  for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(1, c);
  for (const char* s : {"A", "V", "T", "o", "W", "y", "f", "i", "x", "e"}) out.emplace_back(s);
  return out;
}

std::vector<std::string> Base64() {
  std::vector<std::string> out;
  for (const char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) {
    out.emplace_back(1, c);
  }
  return out;
}

// Long texts of both directions, cut where the levels change: beside a strong character after
// neutrals or before them, or between two strong ones; left to right and right to left
// paragraphs; numbers of both kinds between; brackets paired near and far, or never; each
// explicit formatting character, open across the places a cut could be; a first strong
// character inside an isolate.
std::vector<std::string> BidiTexts() {
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", tov = "\xD7\x98\xD7\x95\xD7\x91";
  const std::string pointed = "\xD7\xA9\xD7\x81\xD6\xB8\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D";  // shin dot, qamats, holam
  const std::string salam = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", marhaba = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";
  const std::string arabicDigits = "\xD9\xA1\xD9\xA2\xD9\xA3";
  const std::string lre = "\xE2\x80\xAA", rle = "\xE2\x80\xAB", pdf = "\xE2\x80\xAC", lro = "\xE2\x80\xAD",
                    rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", rli = "\xE2\x81\xA7", fsi = "\xE2\x81\xA8",
                    pdi = "\xE2\x81\xA9", lrm = "\xE2\x80\x8E", rlm = "\xE2\x80\x8F";
  // Words of both directions with digits, Latin and punctuation between.
  const std::vector<std::string> mixed = {shalom + " ", "abc ", "123 ", tov, " ", ", ", "world", "AV ", "office ",
                                          "4.5 ", "$7 ", "-", "! ", shalom, "x" + tov, tov + "y", " . "};
  std::vector<std::string> texts = {
      // Right to left only (summed from its spaces' advances and its words shaped alone): points
      // after a space, brackets (another glyph right to left), tabs, words longer than a kept
      // piece.
      Mix({shalom + " ", pointed + " ", tov + ", ", "(", ")", "\xD6\xBC", " . ", "! ", shalom + "\t", Repeat(tov, 30) + " "},
          70000, 20),
      Mix(mixed, 70000, 21),
      // Right to left from the first strong character on.
      tov + " " + Mix(mixed, 70000, 22),
      // Arabic with joining, Arabic and European digits, Latin between.
      Mix({salam + " ", marhaba, " ", "abc ", arabicDigits + " ", "12 ", "\xD8\x8C ", salam + marhaba, "Ta. "}, 70000, 23),
      // Hebrew with points, beside Latin.
      Mix({pointed + " ", shalom + "\xD6\xBC ", "abc ", "e\xCC\x81 ", " ", "12 "}, 70000, 24),
      // Strong characters of both directions side by side, no neutral between.
      Mix({"abc", shalom, "AV", tov, " "}, 70000, 25),
      // Brackets: pairs near, a pair around a long stretch, brackets never closed or closed
      // without an opening one, mirrored characters that are not brackets.
      Mix({"(" + shalom + ") ", "[abc " + tov + "] ", "abc ", shalom + " ", "< ", "> ", "{x} ", ") ", "\xE3\x80\x88" "a\xE2\x8C\xAA "}, 70000, 26),
      // (Appended rather than "(" + ...: GCC 12 warns falsely of an overlapping copy at -O3.)
      std::string("(").append(Mix(mixed, 35000, 27)) + ")" + Mix(mixed, 35000, 28),
      shalom + " (" + Mix(mixed, 35000, 29) + "] " + Mix(mixed, 35000, 30) + ") " + tov,
      Repeat("(", 70) + Mix(mixed, 70000, 31),
      // More brackets open at once than the rules hold (they pair none of the text's brackets,
      // not even those closed before), beside pairs before and after, in both paragraphs.
      Mix({shalom + " (", "abc (" + tov + ") ", tov + " [x] ", "abc ", "12 ", ") ", "(" + shalom + "] ", "AV "}, 70000, 90),
      tov + " " + Mix({"abc (", "(" + tov + " x) ", "abc ", shalom + " ", "4.5 ", "[(" + tov + ")] "}, 70000, 91),
      // Where a font kerns or substitutes across a space (PRX Space Kern: "y " and " A"; PRX
      // Space Chain: "e x"), both beside a level change and inside one level.
      Mix({"Ay Ay ", shalom + " Ay ", "e x ", tov + " A", "y " + shalom, "e " + tov + " x", "y. A"}, 70000, 38),
      tov + " " + Mix({"Ay Ay ", shalom + " Ay ", "e x ", tov + " A", "y " + shalom, "e " + tov + " x", "y. A"}, 70000, 39),
      // Runs of one level longer than an item, where Qt's item ends fall between a kerned or
      // substituted pair: a cut inside such a run would move them.
      "x " + shalom + " " + Repeat("Ay  ", 9000) + tov + " " + Repeat("e x ", 9000) + shalom,
      tov + " abc " + Repeat(shalom + "  ", 4000) + "x " + Repeat("Ay  ", 9000) + tov,
  };
  // Pieces of one level, summed: digits, separators and terminators after a Latin letter, a
  // mark of either direction inside a piece of its direction (and of the other), neutrals
  // after a cut longer than a kept piece, Latin and neutrals ending a right-to-left paragraph,
  // kerned and substituted pairs beside and inside pieces.
  const std::vector<std::string> pieces = {shalom + " ", "abc 12 ", "x 4.5, ", "$7 abc", tov + "  ", "AV ", " . ",
                                           shalom + rlm + " ", "abc" + lrm + " ", tov + lrm, "e x ", "Ay ", "y A",
                                           pointed + " ", "To.", "1-2 ", "50% ", Repeat(" ", 70), "office "};
  texts.push_back("abc " + Mix(pieces, 70000, 42) + "abc   ");
  texts.push_back(tov + " " + Mix(pieces, 70000, 43) + "abc   ");
  texts.push_back(tov + " " + Mix(pieces, 70000, 44) + "abc 12");
  // Numbers after Hebrew, each an item a level higher, before Hebrew or Latin, in both
  // paragraphs; with separators, terminators and marks beside them, and numbers longer than a
  // kept piece.
  const std::vector<std::string> numbers = {shalom + " ", tov + " ", "12 ", "4.5 ", "1,2 ", "3- ", "7% ", "$8 ",
                                            "9\xCC\x81 ", "abc ", "AV ", "Ay ", "0.", " ", Repeat("1", 70) + " ",
                                            tov + "12 ", "12" + tov + " "};
  texts.push_back("abc " + Mix(numbers, 70000, 45));
  texts.push_back(tov + " " + Mix(numbers, 70000, 46));
  // Each explicit formatting character, opened and closed among the words, or left open.
  for (const std::string& open : {lre, rle, lro, rlo, lri, rli, fsi}) {
    const std::string close = open == lri || open == rli || open == fsi ? pdi : pdf;
    texts.push_back(Mix({shalom + " ", "abc ", "12 ", open + "x " + tov + close + " ", open + shalom + " abc" + close,
                         close + " ", tov + "."}, 70000, 32));
    texts.push_back(Mix(mixed, 35000, 33) + open + Mix(mixed, 35000, 34));
  }
  // Cut inside embeddings and isolates, nested, closed, in both paragraphs; an isolate after a
  // Latin word whose level what follows it sets, with brackets around it.
  texts.push_back(rle + Mix(mixed, 30000, 54) + lre + Mix(mixed, 20000, 55) + pdf + Mix(mixed, 20000, 56) + pdf + " " +
                  Mix(mixed, 5000, 57));
  texts.push_back(tov + " " + lre + Mix(mixed, 40000, 58) + pdf + rle + Mix(mixed, 30000, 59));
  texts.push_back(rli + Mix(mixed, 30000, 60) + lre + Mix(mixed, 20000, 61) + pdf + Mix(mixed, 20000, 62) + pdi + " " +
                  Mix(mixed, 5000, 63));
  texts.push_back(tov + " (abc " + lri + Mix(mixed, 40000, 64) + pdi + ". 12) " + tov + " " + Mix(mixed, 30000, 65));
  // Isolates after a European number (what follows them is measured after the number too), in
  // both paragraphs.
  texts.push_back("abc 12 " + rli + Mix(mixed, 40000, 86) + pdi + " " + Mix(mixed, 20000, 87));
  texts.push_back(tov + " $3.5% " + lri + Mix(mixed, 40000, 88) + pdi + ", " + Mix(mixed, 20000, 89));
  // Isolates nested in isolates, each after a strong character or right at the outer one's start.
  texts.push_back(rli + Mix(mixed, 20000, 70) + lri + Mix(mixed, 20000, 71) + fsi + Mix(mixed, 20000, 72) + pdi +
                  Mix(mixed, 10000, 73) + pdi + " " + Mix(mixed, 5000, 74) + pdi + Mix(mixed, 5000, 75));
  texts.push_back("abc " + lri + rli + Mix(mixed, 40000, 76) + pdi + " " + tov + pdi + " " + Mix(mixed, 20000, 77));
  // Cut inside overrides where the script run changes, with an embedding inside one.
  texts.push_back(rlo + Mix(mixed, 40000, 66) + pdf + " " + lro + Mix(mixed, 20000, 67) + lre + Mix(mixed, 10000, 68) +
                  pdf + Mix(mixed, 5000, 69) + pdf);
  // Overrides holding kerned and substituted pairs (forced to the other direction, where the
  // font kerns them in their visual order), pairs across a space, mirrored signs and brackets,
  // marks, Arabic and digits, whitespace where the script run changes, words longer than a kept
  // piece; in both paragraphs, each override closed and another opened.
  const std::vector<std::string> overridden = {"AV ", "Ay ", "y " + shalom, "e x ", tov + " A", "office ", "(abc) ",
                                               "< ", "> ", shalom + " ", pointed + " ", "e\xCC\x81 ", "12.5 ",
                                               salam + " ", arabicDigits + " ", "To. ", Repeat("w", 70) + " ", "x" + tov};
  texts.push_back(rlo + Mix(overridden, 40000, 78) + pdf + " " + lro + Mix(overridden, 30000, 79) + pdf);
  texts.push_back(tov + " " + lro + Mix(overridden, 40000, 80) + pdf + rlo + Mix(overridden, 30000, 81) + "Ay ");
  // An override left open to the end of a paragraph of the other direction, ending in whitespace
  // (which takes the paragraph's level there: PRX Space Kern's "y " is not kerned).
  texts.push_back(tov + " " + lro + Repeat("x" + tov + "Ay ", 8000) + "x" + tov + "Ay  ");
  texts.push_back(Mix({shalom + lrm + " ", "abc" + rlm + " ", lrm + "12 ", rlm, lrm, tov + " ", "def "}, 70000, 35));
  // A mark of no script after Hebrew: the neutrals after it are of the Hebrew run, not of the
  // Latin one that follows (PRX Space Kern kerns " A").
  texts.push_back("abc " + Mix({shalom + rlm + " Ay ", tov + rlm + " Ay", " ", "abc "}, 70000, 40));
  // Tabs beside strong characters of both directions, after neutrals and numbers, in a row,
  // before numbers; line feeds and other separators, kerned pairs across them; in both
  // paragraphs. And paragraph separators.
  const std::vector<std::string> tabbed = {"abc ", shalom + " ", tov + "\t", "abc.\t", "x\t", "\t", tov + " \t",
                                           "AV\t", "Ay ", "y " + shalom, "\n", "\r\n", "\x0B", "\x1F", "\xC2\x85",
                                           "e x ", "\t\t", " ", "A\tV", "y\n A", "12 ", "x\t1. y", "ab\t 12 cd ", "x\t1.\t"};
  texts.push_back(Mix(tabbed, 70000, 47));
  std::vector<std::string> tabbedRtl = tabbed;  // where the stop after a strong character is cut
  tabbedRtl[3] = tov + ".\t";
  texts.push_back(tov + " " + Mix(tabbedRtl, 70000, 48));
  texts.push_back(Mix({shalom + " ", "abc ", "\xE2\x80\xA9", tov + "\xE2\x80\xA9 ", "x\n", " . ", "12 ", "Ay\xE2\x80\xA9" "A"},
                      70000, 49));
  // Tabs the stretches' own rules cannot cut out, measured from the levels of their stretch:
  // inside embeddings and isolates, inside bracket pairs, after a stop after Hebrew before more
  // Hebrew (left to right), after a bracket or a mark not followed by a strong character.
  const std::vector<std::string> tabsInside = {shalom + " ", "abc ", rle + "x	y" + pdf + " ", rli + tov + "	12" + pdi + " ",
                                               "	", "12 ", "(abc	" + tov + ") ", "[" + shalom + "	x] ",
                                               shalom + ".	" + tov + " ", ")	12 ", rlm + "	. ", "(x)	", "Ay 	"};
  texts.push_back(Mix(tabsInside, 70000, 52));
  texts.push_back(tov + " " + Mix(tabsInside, 70000, 53));
  // And such tabs among Arabic (shaped item by item), and inside overrides (their runs shaped in
  // the override's direction), with kerned pairs and a stop after Arabic before a tab.
  const std::vector<std::string> tabsForced = {salam + ".\t" + marhaba + " ", "abc ", marhaba + salam + " ",
                                               rlo + "AV\tAy " + tov + pdf + " ", lro + shalom + " x\t" + tov + pdf,
                                               rlo + "(abc)\t" + salam + pdf + " ", "\t", "12 ", arabicDigits + " "};
  texts.push_back(Mix(tabsForced, 70000, 82));
  texts.push_back(tov + " " + Mix(tabsForced, 70000, 83));
  texts.push_back(rlo + Mix(tabsForced, 70000, 84));
  // The first strong character in an isolate: the paragraph's direction is that of the next.
  texts.push_back(rli + shalom + pdi + " abc " + Mix(mixed, 70000, 36));
  texts.push_back(lri + "abc" + pdi + " " + shalom + " " + Mix(mixed, 70000, 37));
  return texts;
}

// The long texts of every kind, each cut by Qt's items, the chunks and the stretches at
// places of every kind: a script run or the direction changing, a tab, a separator, a pair
// of UTF-16 units across the 4096th unit, bytes that are not UTF-8, the character where Qt's
// measuring stops.
std::vector<std::string> LongTexts() {
  const std::vector<std::string> cjk = {"\xE6\x9D\xB1", "\xE4\xBA\xAC", "\xE9\x83\xBD", "\xE3\x81\xAE",
                                        "\xE3\x80\x82", "\xE3\x82\xAB", "\xEF\xBC\x8C", "\xE3\x80\x80"};
  const std::vector<std::string> emoji = {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                                          "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xE2\x9D\xA4\xEF\xB8\x8F", " ",
                                          "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "1\xEF\xB8\x8F\xE2\x83\xA3"};
  const std::vector<std::string> hebrew = {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", " ", " ",
                                           ", ", ". ", "\xD7\x98\xD7\x95\xD7\x91", "(", ")", "\xD6\xBC"};
  const std::vector<std::string> arabic = {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", " ", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD8\x8C "};
  const std::vector<std::string> words = {"alpha ", "beta ", "gamma ", "delta ", "office ", "AV ", "Ta. ", "e x ", "fi ", "y A "};
  std::vector<std::string> texts = {
      Mix(Letters(), 20000, 1), Mix(Base64(), 20000, 2), Mix(cjk, 20000, 3), Mix(emoji, 5000, 4),
      Mix(hebrew, 20000, 5), Mix(arabic, 12000, 6), Mix(words, 30000, 7),
      // Several scripts, each run shorter or longer than an item.
      Mix({"abc ", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 ", "12 ", "\xCE\xB1\xCE\xB2"}, 20000, 8),
      Mix({"x", "y", " ", "a"}, 9000, 9) + Mix(cjk, 9000, 10) + Mix(Letters(), 9000, 11),
      // Digits and stops alone, then a letter far down: the run is Latin from its start.
      Repeat("1. 2, ", 3000) + "a", Repeat("1. 2, ", 3000),
      // Tabs, separators, objects, marks, soft hyphens.
      Mix({"ab", "\t", "cd ", "AV", "\xE2\x80\xA8", "\xEF\xBF\xBC", "e\xCC\x81", "\xC2\xAD", "\t\t"}, 20000, 12),
      Mix({"ab", "cd ", "AV", "\xE2\x80\xA8"}, 20000, 12), Mix({"ab", "cd ", "AV", "\xEF\xBF\xBC"}, 20000, 12),
      Mix({"ab", "cd ", "AV", "e\xCC\x81", "\xC2\xAD"}, 20000, 12), Mix({"ab", "cd ", "AV", "\t"}, 20000, 12),
      // Line and paragraph breaks and other separators, which Qt measures as it does any text.
      Mix({"ab", "cd ", "AV", "\n", "\r", "\r\n", "\x0B", "\x1F", "\xC2\x85", "\xE2\x80\xA9", "\t", "V\nA"}, 20000, 16),
      // A pair of units across the 4096th unit, and across the first chunk's end.
      Repeat("x", 4095) + "\xF0\x9F\x98\x80" + Repeat("ab", 3000),
      Repeat("y", 4094) + "A\xF0\x9F\x98\x80V" + Repeat("cd", 3000),
      // Tabs after more than 2^19 pixels of text (where a quotient of 1/64 pixels passes 32 bits).
      Repeat("W", 46000) + "\tW\t" + Repeat("abc\t", 3000),
      "\xD7\x98" + Repeat("\xD7\xA9", 46000) + "\t\xD7\xA9\t" + Repeat("\xD7\x98\xD7\x95\t", 3000),
      // Bytes that are not UTF-8, and Qt's stop.
      Mix({"ab", "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\x80", "z "}, 20000, 13),
      Repeat("ab ", 2000) + "x\xC2\x9Cy" + Repeat(" z", 3000),
      // Characters summed on their own font engine's facts, beside pieces shaped alone: a mark,
      // a selector or a joiner after a character that could be summed; a kerned pair, digits
      // and ideographic punctuation inside a Han run; runs of scripts that are not summed
      // (Hangul, Devanagari) between Han runs; a pair of units across the 4096th unit of a Han
      // or an emoji run; a long piece of joined emoji with nothing summable between.
      Mix({"\xE6\x9D\xB1", "\xE6\x9D\xB1\xCC\x81", "\xF0\x9F\x8E\x89\xEF\xB8\x8F", "\xF0\x9F\x98\x80\xE2\x80\x8D\xF0\x9F\x8E\x89",
           "AV", "To", "12", "\xE3\x80\x82", " ", "\xED\x95\x9C\xEA\xB8\x80", "\xE0\xA4\xB9\xE0\xA4\xBF",
           "\xE3\x81\xAE", "\xE3\x82\xAB"}, 20000, 15),
      Repeat("\xE6\x9D\xB1", 4095) + "\xF0\x9F\x98\x80" + Repeat("\xE4\xBA\xAC", 3000),
      // Scripts changing every few characters (most changes left out of the scan), with kerned
      // Latin pairs between: a wrong item end would cut one.
      Mix({"AV", "\xE6\x9D\xB1", "\xE3\x81\xAE", "To ", "AVAV", "\xD0\x9C\xD0\xBE", "Wa"}, 70000, 41),
      Repeat("AVAV\xE6\x9D\xB1", 14000),
      Repeat("\xF0\x9F\x8E\x89", 2047) + "A\xF0\x9F\x98\x80" + Repeat("\xF0\x9F\x8E\x89 ", 3000),
      Repeat("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1500),
      // Both directions mixed, shorter than the default long text (measured whole there).
      Mix({"abc ", "\xD7\xA9\xD7\x9C ", "12 "}, 12000, 14),
  };
  for (std::string& t : BidiTexts()) texts.push_back(std::move(t));
  return texts;
}

QList<QFont> Fonts() {
  QFont bold = QGuiApplication::font();
  bold.setBold(true);
  QFont big("DejaVu Serif");
  big.setPixelSize(31);
  QFont noKerning("DejaVu Sans");
  noKerning.setKerning(false);
  QFont spaced = QGuiApplication::font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  QFont italic("DejaVu Sans");
  italic.setItalic(true);
  italic.setPointSizeF(10.5);
  // OpenType fonts with fraction, numero and per-mille sequences besides the f ligatures.
  QFont gothic("URW Gothic");
  gothic.setPixelSize(17);
  // The fonts made for these tests (make_test_fonts.py), with what each is made to show.
  QFont harf("PRX Harf");
  harf.setPixelSize(15);
  QFont scriptKern("PRX Script Kern");
  scriptKern.setPixelSize(16);
  QFont spaceChain("PRX Space Chain");
  spaceChain.setPixelSize(14);
  return {QGuiApplication::font(), bold, big, QFont("DejaVu Sans Mono"), noKerning, spaced,
          italic, QFont("C059"), gothic, harf, scriptKern, spaceChain};
}

}  // namespace

class AutoSizeTest : public QObject {
  Q_OBJECT

  // The long texts measured whole, per font: the slowest part of the long-text test, the same
  // for each of a font's rows.
  std::map<QString, std::vector<int>> longReference_;

 private slots:
  void initTestCase() {
    for (const char* file : {"prx-harf.ttf", "prx-script-kern.ttf", "prx-space-chain.ttf", "prx-space-kern.ttf"}) {
      QVERIFY2(QFontDatabase::addApplicationFont(QStringLiteral(PRX472_TEST_FONTS "/") + file) >= 0,
               file);
    }
  }

  void layoutThatANamedListOfFeaturesMisses_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<std::vector<std::string>>("texts");
    // 'x' after 'a' is substituted under the tag 'Harf', which the shaper applies though no
    // list of a font's default features names it.
    QFont harf("PRX Harf");
    harf.setPixelSize(20);
    QTest::newRow("feature the shaper adds") << harf << std::vector<std::string>{"x", "ax", "a x", "xax", "Bax"};
    // '1' '.' is kerned under the Latin script only: inside a Latin text, not alone, where a
    // text of digits and stops is of the Common script.
    QFont scriptKern("PRX Script Kern");
    scriptKern.setPixelSize(20);
    QTest::newRow("kerning of one script") << scriptKern
                                           << std::vector<std::string>{"1.", "a1.", "No 1.", "1.5", "1. a", "11.."};
  }
  void layoutThatANamedListOfFeaturesMisses() {
    QFETCH(QFont, font);
    QFETCH(std::vector<std::string>, texts);
    QVERIFY(QFontInfo(font).family() == font.family());
    auto g = OneColumnEach(texts);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  // The font rows are only worth their names where those fonts are installed: a missing one falls
  // back to the default font, and its row would measure that font once more.
  void fontsByNameAreInstalled() {
    for (const QFont& f : Fonts()) {
      if (f.family() == QGuiApplication::font().family()) continue;
      // Qt names the foundry too, "C059 [UKWN]", where several files carry one family.
      QVERIFY2(QFontInfo(f).family().section(QStringLiteral(" ["), 0, 0) == f.family(),
               qPrintable(f.family() + " is not installed (scripts/setup.sh test installs it)"));
    }
  }

  void freshGridKeepsTheDefaultWidth() {
    CellGrid g(8, 10);
    QCOMPARE(Fitted(g, QGuiApplication::font()), std::vector<int>(8, 128));
  }

  void loadedGridGetsWidestTextPlusEight() {
    const QFont font = QGuiApplication::font();
    const QFontMetrics m(font);
    CellGrid g(4, 3);
    g.SetCells(0, 0, "short");
    g.SetCells(0, 2, "a rather longer text than the others");
    g.SetCells(1, 1, ".");  // a single narrow character
    g.SetCells(3, 0, "x");
    g.SetCells(3, 1, "xx");
    const std::vector<int> widths = Fitted(g, font);
    QCOMPARE(widths[0], Measure(m, "a rather longer text than the others") + 8);
    QCOMPARE(widths[1], Measure(m, ".") + 8);
    QVERIFY(widths[1] < 128);
    QCOMPARE(widths[2], 128);  // no text at all
    QCOMPARE(widths[3], Measure(m, "xx") + 8);
  }

  void fittingAgainChangesNothing() {
    const QFont font = QGuiApplication::font();
    auto g = OneColumnEach(VariedTexts());
    const std::vector<int> first = Fitted(*g, font);
    QCOMPARE(Fitted(*g, font), first);
    QCOMPARE(g->RowCount(), 1);
    QCOMPARE(g->Cells(0, 0), std::string_view("1"));
  }

  void narrowingAColumnIsFollowed() {
    // Nothing is kept from the last fit: a shorter text gives a narrower column.
    const QFont font = QGuiApplication::font();
    CellGrid g(1, 2);
    g.SetCells(0, 0, "wide wide wide wide");
    const int wide = Fitted(g, font)[0];
    g.SetCells(0, 0, "n");
    QVERIFY(Fitted(g, font)[0] < wide);
    g.SetCells(0, 0, "");
    QCOMPARE(Fitted(g, font)[0], 128);
  }

  void eachTextMeasuresAsTheReference_data() {
    QTest::addColumn<QFont>("font");
    for (const QFont& f : Fonts()) QTest::newRow(qPrintable(f.toString())) << f;
  }
  void eachTextMeasuresAsTheReference() {
    QFETCH(QFont, font);
    auto g = OneColumnEach(VariedTexts());
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  void everyPairOfLatinCharactersMeasuresAsTheReference_data() {
    eachTextMeasuresAsTheReference_data();
  }
  void everyPairOfLatinCharactersMeasuresAsTheReference() {
    // Kerning and ligatures act between neighbours: every pair of the characters that can
    // take the summed path, each pair alone in its column.
    QFETCH(QFont, font);
    std::vector<std::string> chars;
    for (char32_t cp = 0x20; cp < 0x180; ++cp) {
      if (cp >= 0x7F && cp < 0xA0) continue;
      chars.push_back(QString(QChar(static_cast<char16_t>(cp))).toUtf8().toStdString());
    }
    std::vector<std::string> pairs;
    for (const std::string& a : chars) {
      for (const std::string& b : chars) pairs.push_back(a + b);
    }
    auto g = OneColumnEach(pairs);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  void randomTextsMeasureAsTheReference_data() { eachTextMeasuresAsTheReference_data(); }
  void randomTextsMeasureAsTheReference() {
    QFETCH(QFont, font);
    // Words of kerned, ligating and plain letters, some accented, of many lengths.
    const std::vector<std::string> alphabet = {
        "A", "V", "T", "o", "W", "a", "f", "i", "l", "y", ".", ",", " ", "1", "7", "-", "r",
        "\xC3\xA9", "\xC3\x85", "\xC5\x81", "ff", "fi", "LT", "Yo", "\xC2\xAB", "e\xCC\x81"};
    std::mt19937 rng(472);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
      std::string t;
      const int len = 1 + static_cast<int>(rng() % 24);
      for (int k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
      texts.push_back(std::move(t));
    }
    auto g = OneColumnEach(texts);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  void wordTextsMeasureAsTheReference_data() { eachTextMeasuresAsTheReference_data(); }
  void wordTextsMeasureAsTheReference() {
    // Names, places and comments: words with ligatures, kerned pairs and accents, joined by
    // one or more spaces or no-break spaces, with punctuation at the word ends.
    QFETCH(QFont, font);
    const std::vector<std::string> words = {
        "Lee", "Ann", "San", "Jose", "office", "staff", "fluffy", "Taffy", "AVA", "To", "of",
        "fice", "ff", "f", "i", "l", "fi", "Nr.", "1/2", "3/8", "%0", "0", "Wall", "Yvonne",
        "caf\xC3\xA9", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "d\xC3\xA9j\xC3\xA0", "VAT", "P.O.", "L'Oreal",
        "\xC3\x85ngstr\xC3\xB6m", "x"};
    const std::vector<std::string> gaps = {" ", " ", " ", ", ", "  ", "\xC2\xA0", " - ", ". ", ""};
    std::mt19937 rng(4721);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
      std::string t = (rng() % 8 == 0) ? " " : "";
      const int n = 1 + static_cast<int>(rng() % 15);
      for (int k = 0; k < n; ++k) {
        if (k > 0) t += gaps[rng() % gaps.size()];
        t += words[rng() % words.size()];
      }
      if (rng() % 8 == 0) t += ' ';
      texts.push_back(std::move(t));
    }
    auto g = OneColumnEach(texts);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  void spaceHeavyTextsMeasureAsTheReference_data() { eachTextMeasuresAsTheReference_data(); }
  void spaceHeavyTextsMeasureAsTheReference() {
    // Every short string over space, no-break space and the letters of the sequences.
    QFETCH(QFont, font);
    const std::vector<std::string> alphabet = {" ", "\xC2\xA0", "f", "i", "l", "N", "r", ".",
                                               "1", "/", "2", "%", "0", "A", "V"};
    std::vector<std::string> texts = {""};
    for (int len = 1; len <= 4; ++len) {
      std::vector<std::string> longer;
      for (const std::string& t : texts) {
        if (static_cast<int>(t.size()) < len - 1) continue;
        for (const std::string& a : alphabet) longer.push_back(t + a);
      }
      texts.insert(texts.end(), longer.begin(), longer.end());
    }
    texts.erase(texts.begin());
    auto g = OneColumnEach(texts);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  void threadsAndSummingDoNotChangeTheWidths() {
    // Many rows of distinct texts, some only the shaper measures, spread over many chunks.
    const QFont font = QGuiApplication::font();
    const std::vector<std::string> words = {"Lee", "Ann", "office", "Taffy", "To", "AV", "1/2",
                                            "\xE6\x9D\xB1", "caf\xC3\xA9", "e\xCC\x81", "fi"};
    std::mt19937 rng(47);
    CellGrid g(3, 60000);
    for (int r = 0; r < g.RowCount(); ++r) {
      for (int c = 0; c < 3; ++c) {
        std::string t;
        const int n = static_cast<int>(rng() % (4 + 4 * c));
        for (int k = 0; k < n; ++k) t += (k ? " " : "") + words[rng() % words.size()];
        g.SetCells(c, r, t);
      }
    }
    g.SetCells(2, 59999, "the widest text of all, far down, in the last row: office Taffy AV");
    const std::vector<int> widths = Fitted(g, font);
    QCOMPARE(widths, ReferenceWidths(g, font, font));
    for (unsigned threads : {1u, 2u, 3u, 16u}) {
      grid::WorkerPool workers({.maxThreads = threads});
      for (bool summing : {true, false}) {
        prx472::FitColumnWidths(g, font, font, workers, {summing});
        QCOMPARE(Widths(g), widths);
      }
    }
  }

  void failureOnAnyThreadReachesTheCallerWithTheWidthsUnchanged_data() {
    QTest::addColumn<bool>("onHelper");
    QTest::newRow("on a helper thread") << true;
    QTest::newRow("on the calling thread") << false;
  }
  void failureOnAnyThreadReachesTheCallerWithTheWidthsUnchanged() {
    // Memory running out while a chunk of rows is measured, on the chosen thread only.
    QFETCH(bool, onHelper);
    CellGrid g(2, 40000);
    for (int r = 0; r < g.RowCount(); ++r) g.SetCells(r % 2, r, "row " + std::to_string(r));
    g.SetColWidths(0, 33);
    const std::vector<int> before = Widths(g);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> failed{false};
    grid::ParallelTuning tuning;
    tuning.maxThreads = 4;
    tuning.beforePart = [&](std::size_t) {
      if ((std::this_thread::get_id() != caller) == onHelper) {
        failed = true;
        throw std::bad_alloc();
      }
      // The other threads wait until the failure has happened, so that it surely does.
      for (int i = 0; i < 20000 && !failed; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    grid::WorkerPool workers(std::move(tuning));
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, prx472::FitColumnWidths(g, QGuiApplication::font(),
                                                                     QGuiApplication::font(), workers));
    QVERIFY(failed.load());
    QCOMPARE(Widths(g), before);
  }

  void longTextsMeasureAsTheWholeText_data() {
    // Texts long enough to be measured in pieces, each in a column of its own, in fonts whose
    // lookups do or do not read across spaces; and long texts that must be measured whole.
    QTest::addColumn<QFont>("font");
    QTest::addColumn<std::vector<std::string>>("texts");
    const std::vector<std::string> words = {
        "office", "fi", "ff", "AV", "To", "Ta.", "1/2", "caf\xC3\xA9", "Wall", "e", "x", "e x",
        "\xE2\x80\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D", "100\xE2\x82\xAC", "\xE1\xBA\x9E",
        "e\xCC\x81", "1.", "a1.", "(7)", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "--", "...", "N\xC2\xBA"};
    const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\xC2\xA0", ", ", " \xCC\x81", ""};
    std::mt19937 rng(18);
    const auto wordsText = [&](std::size_t units, bool latin) {
      std::string t;
      while (t.size() < units) {
        const std::string& w = words[rng() % words.size()];
        if (!latin && w.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\xC5\xE1") !=
                          std::string::npos) {
          continue;
        }
        t += w;
        t += gaps[rng() % gaps.size()];
      }
      return t;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) texts.push_back(wordsText(9000 + 2500 * static_cast<std::size_t>(i), true));
    // Without a single Latin letter the text is shaped as Common throughout.
    texts.push_back(wordsText(12000, false));
    texts.push_back(Repeat("123 4.5 6,7 (8) 1. ", 900));
    // Lookups and kerned pairs across the edges of Qt's items, every 4096 units.
    for (const int before : {4094, 4095, 4096, 8190, 8191}) {
      for (const char* across : {"AV", "office", "Ta.", "e x", "fi", "1.", "\xE2\x80\x94"}) {
        texts.push_back(Repeat("x", before) + across + Repeat(" a", 40));
        texts.push_back(Repeat("x ", before / 2) + across + " " + Repeat("v", 100));
      }
    }
    // Measured whole: right to left, other scripts, a tab, a pair split by an item's edge; and
    // cut short where Qt stops.
    texts.push_back(Repeat("abc ", 2000) + "\xD7\x90" + Repeat(" def", 100));
    texts.push_back(Repeat("abc ", 2000) + "\xE6\x9D\xB1" + Repeat(" def", 100));
    texts.push_back(Repeat("abc ", 2000) + "\t" + Repeat(" def", 100));
    texts.push_back(Repeat("x", 4095) + "\xF0\x9F\x91\x8D" + Repeat(" y", 100));
    texts.push_back(Repeat("ab ", 2000) + "x\xC2\x9Cy" + Repeat(" z", 3000));
    texts.push_back(Repeat("ab\xFF ", 2000) + "\xC3" + Repeat(" z\xE2\x82", 300));
    QFont serif("DejaVu Serif");
    serif.setPixelSize(15);
    QFont noKerning("DejaVu Sans");
    noKerning.setKerning(false);
    QFont spaceChain("PRX Space Chain");
    spaceChain.setPixelSize(14);
    QFont scriptKern("PRX Script Kern");
    scriptKern.setPixelSize(16);
    QTest::newRow("default") << QGuiApplication::font() << texts;
    QTest::newRow("serif") << serif << texts;
    QTest::newRow("mono") << QFont("DejaVu Sans Mono") << texts;
    QTest::newRow("no kerning") << noKerning << texts;
    QTest::newRow("a lookup across the space") << spaceChain << texts;
    QTest::newRow("kerning of one script") << scriptKern << texts;
  }
  void longTextsMeasureAsTheWholeText() {
    QFETCH(QFont, font);
    QFETCH(std::vector<std::string>, texts);
    auto g = OneColumnEach(texts);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }


  // Where a stretch of a text of both directions is cut into pieces, and which of them are of
  // one level (summed): each piece as "begin-end" with "=L" or "=R" for one level, left to
  // right or right to left, and "+N" where its first strong character is, when after its start.
  void bidiPiecesAreOfOneLevelOnlyWhereTheRulesSaySo_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<QString>("pieces");
    const QString shalom = QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    const QString tov = QString::fromUtf8("\xD7\x98\xD7\x95\xD7\x91");
    QTest::newRow("words, left to right") << "abc " + shalom + " def" << false << "0-4=L 4-8=R 8-12=L+9";
    QTest::newRow("words, right to left") << shalom + " abc " + tov << true << "0-5=R 5-8=L 8-12=R+9";
    // Digits after a Latin letter are left to right, and so are terminators after them: the
    // letter's run goes on to their end.
    QTest::newRow("digits after Latin") << "ab 12.5 " + shalom << false << "0-8=L 8-12=R";
    QTest::newRow("digits after Latin, then Latin") << "ab 12.5 x " + shalom << false << "0-10=L 10-14=R";
    // European digits after Hebrew are raised a level, an item of their own; the neutrals
    // after them take the level of what follows.
    QTest::newRow("digits after Hebrew, then Latin") << shalom + " 12 abc" << false << "0-7=R 7-11=L+8";
    QTest::newRow("digits after Hebrew, then Latin, right to left") << tov + " 12 abc" << true << "0-7=R 7-10=L";
    QTest::newRow("digits in a right-to-left piece") << tov + " 1.5 " + tov + " abc" << true << "0-12=R 12-15=L";
    QTest::newRow("digits with a terminator") << tov + " 12% " + tov + " abc" << true << "0-12 12-15=L";
    QTest::newRow("digits after Hebrew with a mark") << tov + " 12\u0301 " + tov + " abc" << true << "0-12 12-15=L";
    QTest::newRow("digits after Hebrew and Latin") << tov + " 1 a " + tov << false << "0-5=R 5-8=L+6 8-11=R";
    // Neutrals ending a paragraph of the other direction take the paragraph's level.
    QTest::newRow("Latin ending a right-to-left paragraph") << tov + " abc  " << true << "0-4=R 4-9";
    QTest::newRow("Hebrew ending a left-to-right paragraph") << "abc " + tov + "  " << false << "0-4=L 4-9";
    // A mark of no script of its own: no cut after it.
    QTest::newRow("marks of each direction") << "ab\u200E " + tov + "\u200F abc" << false << "0-4=L 4-12";
    QTest::newRow("a mark of the other direction") << "ab\u200F " + tov + " abc" << false << "0-7 7-11=L+8";
    QTest::newRow("leading neutrals longer than kept") << tov + QString(70, ' ') + "abc" << false << "0-3=R 3-76";
    QTest::newRow("separators and terminators") << "a, $5 " + tov + ", " + tov + " x" << false
                                                << "0-6=L 6-14=R 14-16=L+15";
    QTest::newRow("digits after Latin, right to left") << tov + " ab 12% " + tov << true << "0-4=R 4-10 10-14=R+11";
    QTest::newRow("separators and digits inside pieces") << "a $5, 1-2 x " + tov + ", " + tov + " x" << false
                                                         << "0-12=L 12-20=R 20-22=L+21";
    QTest::newRow("an embedding") << "abc \u202B" + tov + "\u202C " + shalom + " x" << false << "0-14 14-16=L+15";
    QTest::newRow("brackets") << "abc (" + tov + ") x" << false << "none";
  }
  void bidiPiecesAreOfOneLevelOnlyWhereTheRulesSaySo() {
    QFETCH(QString, text);
    QFETCH(bool, rightToLeft);
    QFETCH(QString, pieces);
    prx472::longtext::Stretch stretch;
    stretch.bidi = true;
    stretch.rightToLeft = rightToLeft;
    const auto found = prx472::longtext::BidiPieces(text, stretch);
    QStringList told;
    for (const prx472::longtext::BidiPiece& p : found.value_or(std::vector<prx472::longtext::BidiPiece>{})) {
      QString piece = QString("%1-%2").arg(p.begin).arg(p.end);
      if (p.oneLevel) piece += p.rightToLeft ? "=R" : "=L";
      if (p.oneLevel && p.body > p.begin) piece += QString("+%1").arg(p.body);
      told << piece;
    }
    QCOMPARE(found ? told.join(' ') : QString("none"), pieces);
  }

  // Where a text of both directions is cut, and its stretches into segments around their tabs
  // ("T" and where a tab stands), every place a cut can be made taken; "L" before a stretch
  // measured from its levels, whole (from the first whose tab cannot be cut out so on).
  void bidiTextsAreCutAroundTabsOnlyWhereTheRulesSaySo_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stretches");
    const QString tov = QString::fromUtf8("\xD7\x98\xD7\x95\xD7\x91");
    QTest::newRow("Latin, a tab, Hebrew") << "abc\t" + tov << "0-3 T3 4-7";
    QTest::newRow("Hebrew, a tab, Hebrew") << "x " + tov + "\t" + tov << "0-2 2-5 T5 6-9";
    QTest::newRow("Hebrew, whitespace, a tab") << "x " + tov + " \tabc" << "0-2 2-6 T6 7-10";
    // Neutrals after a strong character of the paragraph's direction take its level whatever
    // follows the tab; after one of the other direction they take the level of what follows.
    QTest::newRow("Latin, a stop, a tab") << "abc.\t" + tov << "0-4 T4 5-8";
    QTest::newRow("Hebrew, a stop, a tab, Hebrew") << "x " + tov + ".\t" + tov << "0-2 L2-10";
    QTest::newRow("Hebrew, a stop, a tab, Latin") << "x " + tov + ".\tabc" << "0-2 2-6 T6 7-10";
    QTest::newRow("Hebrew, a stop, a tab, the end") << "x " + tov + ".\t " << "0-2 2-6 T6 7-8";
    QTest::newRow("Hebrew, a stop, a tab, a number") << "x " + tov + ".\t12" << "0-2 L2-9";
    QTest::newRow("a stop between tabs after Latin") << "abc\t.\t" + tov << "0-3 T3 4-5 T5 6-9";
    QTest::newRow("a stop between tabs after Hebrew") << "x " + tov + "\t.\t" + tov << "0-2 L2-11";
    // After a number the stretch after the tab is measured after the strong character and the
    // number; after a bracket it must begin with a strong character.
    QTest::newRow("a number, a tab, Latin") << "x " + tov + " 12\tabc" << "0-2 2-8 T8 9-12";
    QTest::newRow("a number, a tab, a space") << "x " + tov + " 12\t abc" << "0-2 2-8 T8 9-13";
    QTest::newRow("numbers between tabs") << tov + "\t12\t34\t" + tov << "0-3 T3 4-6 T6 7-9 T9 10-13";
    QTest::newRow("a bracket, a number, a tab, a space") << "x " + tov + " (12\t abc" << "0-2 L2-14";
    QTest::newRow("a bracket, a number, a tab, Latin") << "x " + tov + " (12\tabc" << "0-2 2-9 T9 10-13";
    QTest::newRow("right to left") << tov + " abc\t" + tov << "0-4 4-7 T7 8-11";
    QTest::newRow("a tab first") << "\t" + tov + " abc" << "T0 1-5 5-8";
    // Explicit formatting open, or a pair of brackets, across a tab: not cut there.
    QTest::newRow("inside an embedding") << "abc \u202B" + tov + "\t" + tov + "\u202C x" << "L0-15";
    QTest::newRow("inside brackets") << "abc (" + tov + "\t" + tov + ") x" << "L0-15";
    // Inside embeddings and isolates the levels change as in a paragraph of the innermost one's
    // direction: cut there too, but not after whitespace (at the end of a line it takes the
    // paragraph's level); and inside an isolate only where it is opened at the paragraph's
    // level after a strong character and plain neutrals (or none, or a European number after
    // them, which it is measured after too), one whose direction its text sets as the isolate
    // of that direction; and so inside an isolate opened right inside such an isolate.
    QTest::newRow("inside a right-to-left embedding") << "abc \u202B" + tov + " xy " + tov + "\u202C z"
        << "0-11 11-18";
    QTest::newRow("inside a right-to-left embedding, after a sign") << "abc \u202B" + tov + " !xy " + tov + "\u202C z"
        << "0-10 10-12 12-19";
    QTest::newRow("inside a left-to-right embedding") << tov + " \u202Aabc !" + tov + " xy\u202C " + tov
        << "0-10 10-13 13-21";
    QTest::newRow("nested embeddings") << "ab \u202B" + tov + " !x \u202Ayz !" + tov + " w\u202C " + tov + " !v\u202C"
        << "0-9 9-16 16-19 19-28 28-30";
    // Inside an override every character takes its direction: cut where the script run
    // changes, and after whitespace with an open end ("~", measured before a joiner).
    QTest::newRow("inside an override") << "abc \u202E" + tov + " xy " + tov + "\u202C z" << "0-9~ 9-12~ 12-18";
    QTest::newRow("inside an override, after a sign") << "abc \u202E" + tov + "!xy" + tov + "\u202C z"
        << "0-9 9-11 11-17";
    QTest::newRow("an embedding inside an override") << "abc \u202E" + tov + " \u202Ax !" + tov + " y\u202C\u202C"
        << "0-13 13-16 16-20";
    QTest::newRow("inside an isolate") << "abc \u2067" + tov + " xy " + tov + "\u2069 z" << "0-11 11-18";
    QTest::newRow("an embedding inside an isolate") << "abc \u2067\u202B" + tov + " xy " + tov + "\u202C\u2069 z"
        << "0-12 12-20";
    QTest::newRow("an isolate first") << "\u2066abc " + tov + " xy\u2069 z" << "0-8 8-14";
    QTest::newRow("an isolate after a number") << "abc 1 \u2067" + tov + " xy " + tov + "\u2069 z" << "0-13 13-20";
    QTest::newRow("an isolate after a number and a sign") << "abc $1% \u2067" + tov + " xy " + tov + "\u2069 z"
        << "0-15 15-22";
    QTest::newRow("an isolate after an Arabic-Indic digit") << "abc \u0661 \u2067" + tov + " xy " + tov + "\u2069 z"
        << "0-20";
    QTest::newRow("an isolate after a bracket") << "abc ( \u2067" + tov + " xy " + tov + "\u2069 z" << "0-20";
    QTest::newRow("an isolate of its text's direction") << "abc \u2068" + tov + " xy " + tov + "\u2069 z"
        << "0-11 11-18";
    QTest::newRow("an isolate of its text's direction, left to right")
        << tov + " \u2068" + "\u2067" + tov + "\u2069ab " + tov + " !xy\u2069 " + tov << "0-16 16-25";
    QTest::newRow("an isolate inside an isolate") << "abc \u2067\u2067" + tov + " xy " + tov + "\u2069\u2069 z"
        << "0-12 12-20";
    QTest::newRow("an isolate inside an isolate, after Hebrew")
        << "abc \u2067" + tov + " \u2066ab " + tov + " cd\u2069 " + tov + "\u2069 z" << "0-16 16-27";
    QTest::newRow("an isolate inside an embedding inside an isolate")
        << "abc \u2067\u202B\u2066ab " + tov + " cd\u2069\u202C\u2069 z" << "0-21";
    QTest::newRow("an isolate after a number inside an isolate")
        << "abc \u2067" + tov + " 1 \u2066ab " + tov + " cd\u2069\u2069 z" << "0-18 18-25";
    // Closed and opened again at the same level, the same sequence goes on (its brackets pair),
    // and no cut is made in it.
    QTest::newRow("an embedding closed and opened again")
        << "abc \u202B" + tov + " (x\u202C\u202B " + tov + " y) " + tov + "\u202C"
        << "0-25";
    QTest::newRow("an embedding closed and another opened")
        << "abc \u202B" + tov + " (x\u202C\u202A " + tov + " y) " + tov + "\u202C"
        << "0-17 17-25";
    QTest::newRow("after a bracket never closed") << "abc (" + tov + "\t" + tov + " x" << "0-8 T8 9-12 12-14";
    // More brackets open at once than the rules hold: no bracket of the text pairs, not even one
    // closed before, so cuts stay beside them; not where a paragraph separator or the bracket
    // measured before such a text (U+2046, which would pair) is among them.
    const QString open64 = QString(64, QLatin1Char('('));
    QTest::newRow("more brackets open than the rules hold") << "(" + tov + ") x " + open64 + tov + " x) " + tov << "0-76 76-82";
    QTest::newRow("more brackets open, and a paragraph separator") << "x \u2029" + open64 + tov + " x" << "none";
    QTest::newRow("more brackets open, and a closing quill") << "x \u2046" + open64 + tov + " x" << "none";
    // A line feed is a neutral whose level the paragraph sets; a paragraph separator ends the
    // paragraph, and no cut is made across it.
    QTest::newRow("a line feed") << "abc " + tov + "\n" + "x" << "0-4 4-7 7-9";
    QTest::newRow("a paragraph separator") << "abc\u2029" + tov + " x\n" + tov << "0-7 7-10 10-13";
  }
  void bidiTextsAreCutAroundTabsOnlyWhereTheRulesSaySo() {
    QFETCH(QString, text);
    QFETCH(QString, stretches);
    namespace lt = prx472::longtext;
    const std::string utf8 = text.toStdString();
    const std::vector<lt::Chunk> chunks = lt::Chunks(utf8, 5);
    std::vector<lt::ChunkScan> scans;
    for (const lt::Chunk& c : chunks) scans.push_back(lt::Scan(utf8, c));
    const auto found = lt::BidiStretches(utf8, chunks, scans, 1);
    QStringList told;
    for (const lt::Stretch& st : found.value_or(std::vector<lt::Stretch>{})) {
      if (st.levels) {
        told << QString("L%1-%2").arg(st.begin).arg(st.end);
        continue;
      }
      const auto segments = lt::TabSegments(QStringView(text).mid(st.begin, st.end - st.begin), st);
      QVERIFY(segments.size() == st.tabs + 1u);
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].end > segments[i].begin) told << QString("%1-%2").arg(segments[i].begin).arg(segments[i].end);
        if (i + 1 < segments.size()) told << QString("T%1").arg(segments[i].end);
      }
      if (st.openEnd) told.last() += '~';
    }
    QCOMPARE(found ? told.join(' ') : QString("none"), stretches);
  }

  // Short texts of both directions of random pieces (tabs beside every kind of character,
  // separators, numbers, brackets, explicit formatting), cut at every place BidiStretches
  // allows, each stretch measured alone: together they measure as the whole text. (In the
  // fonts made for the tests '<' and '>' differ in width, so a mirrored sign shows its level.)
  void bidiStretchesAddUpToTheWholeText_data() {
    QTest::addColumn<QFont>("font");
    QFont dejaVu("DejaVu Sans");
    dejaVu.setPointSize(9);
    QFont spaceKern("PRX Space Kern");
    spaceKern.setPixelSize(17);
    QFont chain("PRX Space Chain");
    chain.setPixelSize(14);
    QFont scriptKern("PRX Script Kern");
    scriptKern.setPixelSize(16);
    for (const QFont& f : {dejaVu, spaceKern, chain, scriptKern}) QTest::newRow(qPrintable(f.family())) << f;
  }
  void bidiStretchesAddUpToTheWholeText() {
    QFETCH(QFont, font);
    namespace lt = prx472::longtext;
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", tov = "\xD7\x98\xD7\x95\xD7\x91";
    const std::vector<std::string> pieces = {
        "abc ", shalom + " ", tov + "\t", "abc.\t", "x\t", "\t", tov + " \t", "AV\t", "Ay ", "y " + shalom, "\n",
        "\r\n", "\x0B", "\x1F", "\xC2\x85", "e x ", "\t\t", " ", "A\tV", "y\n A", tov + ".\t", "12\t", " 4.5", tov,
        "(", ")", ". ", "\xE2\x80\xA9", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x81\xA7", "\xE2\x81\xA9",
        "\xE2\x81\xA6", "\xE2\x81\xA8",
        "\xE2\x80\xAA", "\xE2\x80\xAC\xE2\x80\xAB", "\xE2\x80\xAB" + tov + " x", "!", tov + "!x", "x!" + tov,
        "\xD8\xB3\xD9\x84", "\xD9\xA1", "\xD6\xBC", "\xE2\x80\x8F", tov + "<\t", "<", "abc<\t", "< \t",
        "\t12", "34\t", "\xD9\xA1\t", "7 ", "\t5.", "\t<", "x 1.5", "50%", "$3 ", "9,", "AV 2"};
    const QFontMetricsF metrics(font);
    const auto fixed = [&](const QString& s) { return std::llround(metrics.horizontalAdvance(s) * 64); };
    // Where the rules look past a tab: a mirrored sign after it between an Arabic number (of
    // the direction of Hebrew to the neutrals' rule) and Hebrew, or after Hebrew; an Arabic
    // letter before a European number (which makes it Arabic).
    const std::vector<std::string> made = {"abc \xD9\xA1\t<" + tov, "abc 12\t<" + tov, tov + " 12\t<abc",
                                           "\xD8\xB3 12\t<" + tov, "abc \xD8\xB3 1\t<abc", "abc " + tov + "\t<" + tov,
                                           "abc " + tov + "<\t" + tov, "abc " + tov + "<\tabc",
                                           // An Arabic-Indic digit before a tab sets the script of
                                           // what follows, but not the level of the neutrals after
                                           // a European number after it; an embedding after a
                                           // paragraph separator sets the level at the end of the
                                           // run before it, and formatting before it stays open;
                                           // brackets in an embedding closed and opened again.
                                           "\xD9\xA1" "34\t7 Ay " + tov + " \t" + tov + "\t" + tov + "!x\x0B" "9,",
                                           "\t!x\t\t<\xD9\xA1\t<12\t<" + tov + "\t",
                                           "abc x\t\t12" + shalom + " < \t\xE2\x80\xA9\xE2\x80\xAB\xE2\x80\x8F",
                                           "\nx 1.5 4.5\xE2\x80\xAB(\xE2\x80\xA9<y " + shalom,
                                           "\xE2\x80\xAE\xE2\x80\x8F\xC2\x85\xE2\x80\xA9!y " + shalom +
                                               "e x \xE2\x80\xAC",
                                           "\xE2\x80\xAB\xE2\x80\xAB" + tov +
                                               "!x9,(\xE2\x81\xA9\xE2\x80\xAC\xE2\x80\xAB" "Ay " + tov +
                                               "\xE2\x81\xA7\x0B"};
    const std::int64_t separator = fixed(QString(QChar(0x1F)));
    int cut = 0;
    int cutInside = 0;  // inside an embedding, an isolate or an override
    // Random texts, the made ones, and random ones inside an embedding, an isolate (of either
    // direction or of its text's) or an override of either direction from their first
    // character on (without tabs, which make a text inside one measured from its levels).
    std::vector<std::string> tabless;
    std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(tabless),
                 [](const std::string& p) { return p.find('\t') == std::string::npos; });
    const unsigned random = 5000, embedded = random + static_cast<unsigned>(made.size());
    for (unsigned seed = 0; seed < embedded + 3000; ++seed) {
      std::mt19937 rng(seed);
      const bool isMade = seed >= random && seed < embedded;
      std::string text = isMade ? made[seed - random] : std::string();
      if (seed >= embedded) {
        const char* const openers[] = {"\xE2\x80\xAB", "\xE2\x80\xAA", "\xE2\x81\xA7",
                                       "\xE2\x81\xA6", "\xE2\x80\xAE", "\xE2\x80\xAD", "\xE2\x81\xA8"};
        text = openers[seed % 7];
      }
      const std::vector<std::string>& from = seed >= embedded ? tabless : pieces;
      for (unsigned i = 0, n = 2 + rng() % 9; !isMade && i < n; ++i) text += from[rng() % from.size()];
      const std::vector<lt::Chunk> chunks = lt::Chunks(text, 7);
      std::vector<lt::ChunkScan> scans;
      for (const lt::Chunk& c : chunks) scans.push_back(lt::Scan(text, c));
      const auto stretches = lt::BidiStretches(text, chunks, scans, 1);
      // (A stretch measured from its levels has no segments that measure alone.)
      if (!stretches || std::any_of(stretches->begin(), stretches->end(), [](const lt::Stretch& st) { return st.levels; })) {
        continue;
      }
      ++cut;
      if (std::any_of(stretches->begin(), stretches->end(), [](const lt::Stretch& st) { return st.open.Any(); })) {
        ++cutInside;
      }
      const QString units = QString::fromStdString(text);
      std::vector<std::int64_t> widths, afterFirstTab, all;
      for (const lt::Stretch& st : *stretches) {
        const auto segments = lt::TabSegments(QStringView(units).mid(st.begin, st.end - st.begin), st);
        std::vector<std::int64_t> segmentWidths;
        for (std::size_t i = 0; i < segments.size(); ++i) {
          const lt::Stretch& segment = segments[i];
          const std::int64_t width = lt::StretchWidth(metrics, units, 0, segment);
          segmentWidths.push_back(width);
          all.push_back(width);
          // And the segment's pieces, each measured alone after the strong character before
          // its cut (one whose end is open together with the next), add up to it too.
          const auto pieces = lt::BidiPieces(QStringView(units).mid(segment.begin, segment.end - segment.begin), segment);
          if (!pieces) continue;
          std::int64_t sum = 0;
          for (std::size_t k = 0; k < pieces->size(); ++k) {
            const lt::BidiPiece& p = (*pieces)[k];
            lt::Stretch alone = segment;
            alone.begin = segment.begin + p.begin;
            while ((*pieces)[k].openEnd) ++k;
            alone.end = segment.begin + (*pieces)[k].end;
            alone.before = p.before;
            alone.beforeNumberScript = p.beforeNumberScript;
            alone.beforeNumber = p.beforeNumber;
            alone.tabBefore = p.tabBefore;
            sum += lt::StretchWidth(metrics, units, 0, alone);
          }
          QVERIFY2(sum == width, qPrintable(QString("seed %1, pieces of %2-%3: %4").arg(seed).arg(segment.begin)
                                                .arg(segment.end).arg(units.toHtmlEscaped())));
        }
        widths.push_back(segmentWidths.front());
        afterFirstTab.push_back(lt::AfterFirstTab(segmentWidths, fixed("\t")));
      }
      QVERIFY2(lt::Join(*stretches, widths, afterFirstTab, fixed("\t")) == fixed(units),
               qPrintable(QString("seed %1: %2").arg(seed).arg(units.toHtmlEscaped())));
      // A tab's width hides a wrong width before it that does not pass a tab stop: with each
      // tab a unit separator instead (a segment separator to the rules too, of one width), the
      // segments add up to the text measured whole as well.
      std::int64_t separated = separator * (static_cast<std::int64_t>(all.size()) - static_cast<std::int64_t>(stretches->size()));
      for (const std::int64_t w : all) separated += w;
      QString unitSeparated = units;
      unitSeparated.replace(QLatin1Char('\t'), QChar(0x1F));
      QVERIFY2(separated == fixed(unitSeparated), qPrintable(QString("seed %1, tabs as unit separators: %2")
                                                                 .arg(seed).arg(units.toHtmlEscaped())));
    }
    // Most are cut: the rules are not so strict that the test says nothing.
    QVERIFY2(cut > 2500, qPrintable(QString::number(cut)));
    QVERIFY2(cutInside > 500, qPrintable(QString::number(cutInside)));
  }

  // Numbers alone between tabs after a Latin letter (summed as of the letter's run), and after
  // Hebrew, with a number before the tab or none, in a font that kerns "1." in a Latin run only,
  // against the texts measured whole. (Each tab here can be cut out: none follows a stop.)
  void numbersAfterATabAreOfTheRunBeforeIt() {
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    QFont font("PRX Script Kern");
    font.setPixelSize(16);
    FitsInSmallChunksAsWhole(font, {Repeat("ab " + shalom + " x\t1.5\t", 400), Repeat("ab " + shalom + " x\t1.5 1.5\tab ", 400),
                            Repeat("x " + shalom + "\t1.5\t", 400),
                            // A number before the tab as well. (Each ends in such a segment: a tab after a
                            // segment hides most of what is wrong with its width.)
                            Repeat("ab " + shalom + " x 12\t1.5\t", 400) + "x 12\t1.5 1.5 1.5",
                            Repeat("x " + shalom + " 12\t1.5 ab\t", 400) + shalom + " 12\t1.5 1.5 ab",
                            Repeat("ab " + shalom + " 3\t1.5 " + shalom + "\t", 400) + shalom + " 3\t1.5 1.5 " + shalom});
  }

  // Whitespace before a tab has the paragraph's level, whatever the level of what it follows:
  // after Latin in a right-to-left paragraph it is an item of its own, and PRX Space Kern's
  // "y " is not kerned there. Many such segments, of many lengths, so that a wrong width
  // before a tab moves a tab stop somewhere (a tab hides most of one). And after Hebrew and
  // after numbers, in both paragraphs.
  void whitespaceBeforeATabIsOfTheParagraphsLevel() {
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", tov = "\xD7\x98\xD7\x95\xD7\x91";
    QFont font("PRX Space Kern");
    font.setPixelSize(17);
    const std::vector<std::string> rtl = {"abc ", "Ay ", "Ay \t", "Ay  \t", "b\t", "x\t12 \t", "x\t1.5 2 \t", tov + " "};
    const std::vector<std::string> ltr = {"abc ", tov + " ", shalom + " \t", tov + "  \t", "12 \t", "x\t",
                                          tov + " 12 \t", tov + "\t3 \t", "Ay \t"};
    FitsInSmallChunksAsWhole(font, {tov + " " + Mix(rtl, 20000, 50), "abc " + Mix(ltr, 20000, 51)});
  }

  void longTextsOfEveryKindMeasureAsTheWholeText_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<prx472::FitOptions>("options");
    QFont cjk("WenQuanYi Micro Hei");
    cjk.setPixelSize(15);
    QFont chain("PRX Space Chain");
    chain.setPixelSize(14);
    QFont emoji("Noto Color Emoji");
    emoji.setPixelSize(16);
    QFont spaceKern("PRX Space Kern");
    spaceKern.setPixelSize(17);
    prx472::FitOptions small;  // every text long, cut in many small chunks
    small.longBytes = 1500;
    small.chunkBytes = 997;
    QFont dejaVu("DejaVu Sans");
    dejaVu.setPointSize(9);
    // A fallback font's lookups read for each glyph met, as for a font too large to read whole.
    prx472::FitOptions perGlyph;
    perGlyph.allGlyphsBound = 0;
    // The fonts may be shared out among several runs of the test, so that they run side by side:
    // PRX472_LONG_TEXT_FONTS names the families of this run, separated by '|'.
    const QString only = qEnvironmentVariable("PRX472_LONG_TEXT_FONTS");
    for (const QFont& f : {dejaVu, cjk, chain, emoji, spaceKern}) {
      if (!only.isEmpty() && !only.split('|').contains(f.family())) continue;
      QTest::addRow("%s, as they come", qPrintable(f.family())) << f << prx472::FitOptions{};
      QTest::addRow("%s, small chunks", qPrintable(f.family())) << f << small;
      QTest::addRow("%s, lookups read per glyph", qPrintable(f.family())) << f << perGlyph;
    }
  }
  void longTextsOfEveryKindMeasureAsTheWholeText() {
    if (QTest::currentDataTag() == nullptr) QSKIP("no font of this run (PRX472_LONG_TEXT_FONTS)");
    QFETCH(QFont, font);
    QFETCH(prx472::FitOptions, options);
    QVERIFY2(QFontInfo(font).family().section(QStringLiteral(" ["), 0, 0) == font.family(),
             qPrintable(font.family() + " is not installed (scripts/setup.sh installs it)"));
    const std::vector<std::string> texts = LongTexts();
    auto g = OneColumnEach(texts);
    auto reference = longReference_.find(font.key());
    if (reference == longReference_.end()) {
      reference = longReference_.emplace(font.key(), ReferenceWidths(*g, font, font)).first;
    }
    std::ostringstream report;
    options.report = &report;
    grid::WorkerPool workers;
    prx472::FitColumnWidths(*g, font, font, workers, options);
    const std::vector<int> widths = Widths(*g);
    QCOMPARE(widths.size(), reference->second.size());
    for (std::size_t i = 0; i < widths.size(); ++i) {
      QVERIFY2(widths[i] == reference->second[i],
               qPrintable(QString("text %1 (%2...): %3 px, %4 px measured whole").arg(i)
                              .arg(QString::fromStdString(texts[i].substr(0, 60)).toHtmlEscaped())
                              .arg(widths[i]).arg(reference->second[i])));
    }
    // And the check found nothing to mend.
    QVERIFY2(report.str().empty(), report.str().c_str());
  }

  // A long text of each kind the fit cuts is measured in pieces: no call to Qt shapes more
  // than a few stretches' worth of it at once, however it is cut (a text measured whole, or
  // one stretch left uncut, would be shaped at once in its million units).
  void longTextsOfEveryKindAreMeasuredInPieces_data() {
    QTest::addColumn<std::string>("text");
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", tov = "\xD7\x98\xD7\x95\xD7\x91";
    const std::string salam = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";
    const std::string rle = "\xE2\x80\xAB", pdf = "\xE2\x80\xAC", rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6",
                      rli = "\xE2\x81\xA7", fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
    constexpr std::size_t kBytes = 1 << 20;
    const std::vector<std::string> mixed = {shalom + " ", tov + " ", "alpha ", "beta ", "2024 ", "12.5 "};
    std::vector<std::string> tabbed = mixed;
    tabbed.insert(tabbed.end(), {"\t", shalom + "\t", "alpha\t", "2024\t"});
    QTest::addRow("words") << Mix({"alpha ", "beta ", "gamma "}, kBytes, 1);
    QTest::addRow("base64") << Mix({"QUJD", "ZGVm", "+/9x", "a2V5"}, kBytes, 2);
    QTest::addRow("CJK") << Mix({"\xE6\x9D\xB1", "\xE4\xBA\xAC", "\xE3\x81\xAE", "\xE3\x80\x82"}, kBytes, 3);
    QTest::addRow("Hebrew") << Mix({shalom + " ", tov + " "}, kBytes, 4);
    QTest::addRow("Arabic") << Mix({salam + " ", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "}, kBytes, 5);
    QTest::addRow("both directions") << Mix(mixed, kBytes, 6);
    QTest::addRow("tabs") << Mix(tabbed, kBytes, 7);
    QTest::addRow("inside an embedding") << rle + Mix(mixed, kBytes, 8) + pdf;
    QTest::addRow("inside an isolate") << rli + Mix(mixed, kBytes, 9) + pdi;
    QTest::addRow("inside an isolate of its text's direction") << fsi + Mix(mixed, kBytes, 10) + pdi;
    QTest::addRow("inside an isolate inside an isolate") << rli + lri + Mix(mixed, kBytes, 11) + pdi + pdi;
    QTest::addRow("inside an isolate after a number") << "abc 12 " + rli + Mix(mixed, kBytes, 15) + pdi + " x";
    // More brackets open at once than the rules hold: none of them pairs.
    QTest::addRow("brackets never closed") << Mix({shalom + " (", "alpha ", "(" + tov + ") ", "2024 "}, kBytes, 16);
    QTest::addRow("inside an override") << rlo + Mix(mixed, kBytes, 12) + pdf;
    // From the first tab after a stop after Arabic on, measured from the levels.
    QTest::addRow("Arabic, a stop, a tab") << "alpha " + Mix({salam + " ", "alpha ", "2024\t", salam + ".\t"}, kBytes, 14);
  }
  void longTextsOfEveryKindAreMeasuredInPieces() {
    QFETCH(std::string, text);
    QFont font("DejaVu Sans");
    font.setPointSize(9);
    auto g = OneColumnEach({text});
    std::atomic<std::uint64_t> most{0};
    prx472::FitOptions options;
    options.mostShapedAtOnce = &most;
    grid::WorkerPool workers;
    prx472::FitColumnWidths(*g, font, font, workers, options);
    QVERIFY2(most.load() <= 65536, qPrintable(QString::number(most.load())));
  }

  // Random long texts of pieces of every kind, with explicit formatting now and then (most of
  // each text inside what it opens), cut in small chunks: the fit against each measured whole,
  // and the check finds nothing to mend. (Seeds 52 and 53 found that inside an override the
  // levels FriBidi gives around a tab are not Qt's.)
  void randomLongTextsMeasureAsTheWholeText() {
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", tov = "\xD7\x98\xD7\x95\xD7\x91";
    const std::string salam = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";
    const std::string lre = "\xE2\x80\xAA", rle = "\xE2\x80\xAB", pdf = "\xE2\x80\xAC", lro = "\xE2\x80\xAD",
                      rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", rli = "\xE2\x81\xA7", fsi = "\xE2\x81\xA8",
                      pdi = "\xE2\x81\xA9", lrm = "\xE2\x80\x8E", rlm = "\xE2\x80\x8F";
    const std::vector<std::string> formatting = {rle, lre, pdf, rlo, lro, lri, rli, fsi, pdi};
    const std::vector<std::string> pieces = {shalom + " ", tov, "abc ", "AV ", "Ay ", "y ", "e x ", "12 ", "4.5", "$3 ", "50% ",
        "(" + tov + ") ", "[x] ", "\t", ". ", "! ", salam + " ", "\xD9\xA1\xD9\xA2 ", rle, lre, pdf, rlo, lro,
        lri, rli, fsi, pdi, lrm, rlm, "\n", "\xD6\xBC", "office ", "x" + tov, tov + ".", "< ", "> ", "  "};
    const std::vector<std::string> openers = {"", rle, rli, rlo, lro, lri + rli, fsi, "abc 12 " + rli, tov + " " + lro};
    QFont spaceKern("PRX Space Kern");
    spaceKern.setPixelSize(17);
    QFont dejaVu("DejaVu Sans");
    dejaVu.setPointSize(9);
    for (const QFont& font : {spaceKern, dejaVu}) {
      for (const unsigned seed : {1u, 2u, 4u, 5u, 7u, 8u, 52u, 53u}) {
        std::mt19937 rng(seed * 7 + 1);
        std::string t = openers[rng() % openers.size()];
        const std::size_t size = 20000 + rng() % 40000;
        while (t.size() < size) {
          const std::string& p = pieces[rng() % pieces.size()];
          const bool format = std::find(formatting.begin(), formatting.end(), p) != formatting.end();
          if (format && rng() % 30 != 0) continue;
          const int times = !format && rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 200) : 1;
          for (int k = 0; k < times; ++k) t += p;
        }
        auto g = OneColumnEach({t});
        prx472::FitOptions options;
        options.chunkBytes = std::size_t{1} << (12 + seed % 4);
        options.longBytes = 4096;
        std::ostringstream report;
        options.report = &report;
        grid::WorkerPool workers;
        prx472::FitColumnWidths(*g, font, font, workers, options);
        QCOMPARE(Widths(*g), ReferenceWidths(*g, font, font));
        QVERIFY2(report.str().empty(), qPrintable(QString("seed %1, %2: %3").arg(seed).arg(font.family(),
                                                                                           QString::fromStdString(report.str()))));
      }
    }
  }

  void aWrongSummedWidthIsCaughtAndTheColumnShapedWhole_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::size_t>("longBytes");
    QTest::addRow("short text, summed") << std::string("plain words") << std::size_t{65536};
    QTest::addRow("text of stretches") << Repeat("words and more ", 200) << std::size_t{65536};
    QTest::addRow("long text, in chunks") << Repeat("words and more ", 2000) << std::size_t{1000};
    QTest::addRow("long text of both directions, in chunks")
        << Repeat("words \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D and more ", 2000) << std::size_t{1000};
  }
  void aWrongSummedWidthIsCaughtAndTheColumnShapedWhole() {
    QFETCH(std::string, text);
    QFETCH(std::size_t, longBytes);
    const QFont font = QGuiApplication::font();
    CellGrid g(2, 3);
    g.SetCells(0, 0, "a");
    g.SetCells(0, 1, text);
    g.SetCells(1, 2, text);
    std::ostringstream report;
    prx472::FitOptions options;
    options.longBytes = longBytes;
    options.chunkBytes = 4096;
    options.report = &report;
    // Every width of column 1 found without shaping comes out 3 pixels too wide.
    options.alterSummed = [](std::size_t col, int width) { return col == 1 ? width + 3 : width; };
    grid::WorkerPool workers;
    prx472::FitColumnWidths(g, font, font, workers, options);
    QCOMPARE(Widths(g), ReferenceWidths(g, font, font));
    const std::string told = report.str();
    QVERIFY2(told.find("fitting column 1:") != std::string::npos, told.c_str());
    QCOMPARE(std::count(told.begin(), told.end(), '\n'), 1);
  }

  void aFontIsLearnedOncePerRun() {
    CellGrid g(1, 2);
    g.SetCells(0, 0, "learned once");
    QFont font = QGuiApplication::font();
    prx472::FontMemory fonts;
    grid::WorkerPool workers;
    prx472::FitOptions options;
    options.fonts = &fonts;
    prx472::FitColumnWidths(g, font, font, workers, options);
    QCOMPARE(fonts.Learned(), 1);
    prx472::FitColumnWidths(g, font, font, workers, options);
    QCOMPARE(fonts.Learned(), 1);
    const int width = g.ColWidths(0);
    // Another size, another font; and the first one is kept.
    font.setPointSizeF(font.pointSizeF() * 2);
    prx472::FitColumnWidths(g, font, font, workers, options);
    QCOMPARE(fonts.Learned(), 2);
    QVERIFY(g.ColWidths(0) > width);
    prx472::FitColumnWidths(g, QGuiApplication::font(), QGuiApplication::font(), workers, options);
    QCOMPARE(fonts.Learned(), 2);
    QCOMPARE(g.ColWidths(0), width);
  }

  void longCellsShowProgressAndCancel_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("to the end") << false;
    QTest::newRow("cancelled half way") << true;
  }
  void longCellsShowProgressAndCancel() {
    // Two long cells and nothing else: the progress must move with their bytes, and a cancel
    // must stop the fit with the widths as they were.
    QFETCH(bool, cancel);
    CellGrid g(2, 2);
    g.SetCells(0, 0, Repeat("alpha beta gamma ", 200000));
    g.SetCells(1, 1, Mix(Base64(), 3'000'000, 5));
    g.SetColWidths(0, 33);
    const std::vector<int> before = Widths(g);
    struct Watch final : grid::WorkControl {
      bool cancelAtHalf = false;
      std::atomic<int> moves{0};
      std::atomic<double> last{0};
    } control;
    control.cancelAtHalf = cancel;
    grid::ParallelTuning tuning;
    tuning.maxThreads = 3;
    tuning.beforePart = [&](std::size_t) {
      const double now = control.Fraction();
      if (now > control.last) {
        control.last = now;
        ++control.moves;
      }
      if (control.cancelAtHalf && now > 0.5) control.Cancel();
    };
    grid::WorkerPool workers(std::move(tuning));
    const grid::Work work(workers, &control);
    if (cancel) {
      QVERIFY_THROWS_EXCEPTION(grid::ECancelled, prx472::FitColumnWidths(g, QGuiApplication::font(),
                                                                          QGuiApplication::font(), work));
      QCOMPARE(Widths(g), before);
      QVERIFY(control.last < 0.9);
    } else {
      prx472::FitColumnWidths(g, QGuiApplication::font(), QGuiApplication::font(), work);
      QVERIFY(control.moves > 10);
      QVERIFY(Widths(g) != before);
    }
  }

  void textWiderThanQtCanSumIsMeasuredInFull() {
    // Qt sums a text's width in 32 bits of 1/64 pixel, which wraps past 2^25 pixels; its
    // items, measured one by one and summed in 64 bits, give the true width.
    const QFont font = QGuiApplication::font();
    const std::string text = Repeat("Wide words, AV To office. ", 320000);
    const QString decoded = QString::fromStdString(text);
    const QFontMetricsF metrics(font);
    std::int64_t fixed = 0;
    for (qsizetype at = 0; at < decoded.size(); at += 4096) {
      fixed += static_cast<std::int64_t>(metrics.horizontalAdvance(decoded.mid(at, 4096)) * 64);
    }
    const std::int64_t width = (fixed + 32) >> 6;
    QVERIFY(width > (std::int64_t{1} << 25));
    CellGrid g(1, 1);
    g.SetCells(0, 0, text);
    QCOMPARE(std::int64_t{Fitted(g, font)[0]}, width + 8);
  }

  void columnMaximumMatchesTheReference_data() {
    QTest::addColumn<QFont>("font");
    QTest::addColumn<std::vector<std::string>>("texts");
    QTest::addColumn<int>("copies");
    const QFont font = QGuiApplication::font();
    // Bounds that differ by less than kerning can take away: the pruning must not stop
    // at a text whose bound is highest but whose width is not.
    std::vector<std::string> close;
    for (int n = 1; n <= 40; ++n) {
      close.push_back(Repeat("AV", n));
      close.push_back(Repeat("Wo", n));
      close.push_back(Repeat("xx", n) + "x");
      close.push_back(Repeat("T.", n));
    }
    QTest::newRow("close bounds") << font << close << 1;
    QTest::newRow("repeated texts") << font
                                    << std::vector<std::string>{"Paris", "Oslo", "Lima",
                                                                "\"Los Angeles\"", "Tokyo"}
                                    << 5000;
    QTest::newRow("varied") << font << VariedTexts() << 3;
    QTest::newRow("varied serif") << QFont("DejaVu Serif") << VariedTexts() << 2;
    std::vector<std::string> amounts;
    for (int i = 0; i < 30000; ++i) amounts.push_back(std::to_string(i * 7919 % 100000) + ".5");
    QTest::newRow("amounts") << font << amounts << 1;
  }
  void columnMaximumMatchesTheReference() {
    QFETCH(QFont, font);
    QFETCH(std::vector<std::string>, texts);
    QFETCH(int, copies);
    auto g = OneColumn(texts, copies);
    QCOMPARE(Fitted(*g, font), ReferenceWidths(*g, font, font));
  }

  void textFarDownInAMillionRowsCounts_data() {
    QTest::addColumn<QString>("last");
    QTest::newRow("plain") << QString("9999999999999999");
    QTest::newRow("kerned") << QString("AVAVAVAVAVAVAVAV");
    QTest::newRow("ligature") << QString("office of affairs");
    QTest::newRow("CJK") << QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD");
  }
  void textFarDownInAMillionRowsCounts() {
    QFETCH(QString, last);
    const QFont font = QGuiApplication::font();
    // Measured boxes would pass for text: every character must come from a real glyph.
    QVERIFY2(!FontsDrawing(font, last).isEmpty(),
             qPrintable(last + ": no installed font has these characters (scripts/setup.sh run "
                               "installs fonts-wqy-microhei for CJK)"));
    constexpr int kRows = 1'000'000;
    CellGrid g(3, kRows);
    const char* fillers[] = {"123", "Ab", "fi"};
    for (int r = 0; r < kRows - 1; ++r) {
      for (int c = 0; c < 3; ++c) g.SetCells(c, r, fillers[(r + c) % 3]);
    }
    const std::string lastText = last.toUtf8().toStdString();
    g.SetCells(1, kRows - 1, lastText);
    const std::vector<int> widths = Fitted(g, font);
    const QFontMetrics m(font);
    const int filler = std::max({Measure(m, "123"), Measure(m, "Ab"), Measure(m, "fi")});
    QCOMPARE(widths[1], std::max(filler, Measure(m, lastText)) + 8);
    QVERIFY(widths[1] > filler + 8);
    QCOMPARE(widths, ReferenceWidths(g, font, font));
  }
};

QTEST_MAIN(AutoSizeTest)
#include "autosize_test.moc"
