// The layout reading on hand-made tables: one script, one feature, one lookup, read through
// the shaping library's plan as Qt shapes Latin text.
#include <QtTest>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "autosize/otlayout.h"

namespace {

using prx472::otl::GlyphSequence;
using prx472::otl::LayoutReach;
using prx472::otl::ReadLayoutReach;

constexpr std::uint32_t Tag(const char (&t)[5]) {
  return static_cast<std::uint32_t>(t[0]) << 24 | static_cast<std::uint32_t>(t[1]) << 16 |
         static_cast<std::uint32_t>(t[2]) << 8 | static_cast<std::uint32_t>(t[3]);
}

std::string Bytes(std::initializer_list<std::uint16_t> words) {
  std::string s;
  for (std::uint16_t w : words) {
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
  }
  return s;
}

// A GSUB with script 'latn' whose default language uses feature `tag`, holding one lookup of
// `type` and `flags` with the one subtable given (offsets inside it are its own).
std::string Gsub(const char* tag, std::uint16_t type, std::uint16_t flags,
                 const std::string& subtable) {
  std::string s = Bytes({1, 0, 10, 30, 44});           // header: lists at 10, 30, 44
  s += Bytes({1, 'l' << 8 | 'a', 't' << 8 | 'n', 8});  // script list: the script at +8
  s += Bytes({4, 0});                                  // script: default language at +4
  s += Bytes({0, 0xFFFF, 1, 0});                       // language: feature 0
  s += Bytes({1, static_cast<std::uint16_t>(tag[0] << 8 | tag[1]),
              static_cast<std::uint16_t>(tag[2] << 8 | tag[3]), 8});  // feature list
  s += Bytes({0, 1, 0});                                              // feature: lookup 0
  s += Bytes({1, 4});                                                 // lookup list
  s += Bytes({type, flags, 1, 8});                                    // lookup
  return s + subtable;
}

// f (1) + i (2) -> fi (9).
const std::string kLigature = Bytes({1, 8, 1, 14, 1, 1, 1, 1, 4, 9, 2, 2});
// After 3, at 4, before 5.
const std::string kChain =
    Bytes({3, 1, 16, 1, 22, 1, 28, 0, 1, 1, 3, 1, 1, 4, 1, 1, 5});
// 7 -> 8.
const std::string kSingle = Bytes({1, 6, 1, 1, 1, 7});

const std::vector<std::uint32_t> kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// A face of ten glyphs with the given tables.
LayoutReach ReadTables(std::map<std::uint32_t, std::string> tables,
                       const std::vector<std::uint32_t>& wanted = kAll, bool kerning = true) {
  tables[Tag("maxp")] = Bytes({0, 0x5000, 10});  // version 0.5, ten glyphs
  const prx472::otl::Face face = prx472::otl::FaceFromTables(
      [tables](std::uint32_t tag) { return tables.count(tag) ? tables.at(tag) : std::string(); });
  return ReadLayoutReach(face.get(), {{HB_SCRIPT_LATIN}, kerning}, wanted);
}

LayoutReach Read(const std::string& gsub, const std::vector<std::uint32_t>& wanted = kAll) {
  return ReadTables({{Tag("GSUB"), gsub}}, wanted);
}

// After 4, at 4, before any glyph not in the lookahead's class 1 (glyph 5): class 0 is "any
// other glyph", which the shaping library's glyph sets do not name.
const std::string kChainClassZero = Bytes({2, 16, 0, 22, 32, 2, 0, 40, /* coverage */ 1, 1, 4,
                                           /* input classes */ 2, 1, 4, 4, 1,
                                           /* lookahead classes */ 1, 5, 1, 1,
                                           /* class set 1 */ 1, 4, /* rule */ 0, 1, 1, 0, 0});

std::vector<std::uint32_t> InertOf(const LayoutReach& reach) {
  std::vector<std::uint32_t> inert;
  for (std::uint32_t g = 0; g < 10; ++g) {
    if (reach.Inert(g)) inert.push_back(g);
  }
  return inert;
}

int ComplexCount(const LayoutReach& reach) {
  int n = 0;
  for (std::uint32_t g = 0; g < 10; ++g) n += reach.Complex(g) ? 1 : 0;
  return n;
}

}  // namespace

class OtLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void ligatureGivesItsWholeSequence() {
    const LayoutReach reach = Read(Gsub("liga", 4, 0, kLigature));
    QVERIFY(reach.understood);
    QCOMPARE(ComplexCount(reach), 0);
    QCOMPARE(reach.sequences.size(), std::size_t{1});
    QVERIFY(reach.sequences[0] == (GlyphSequence{{1}, {2}}));
  }

  void chainGivesBacktrackInputAndLookahead() {
    const LayoutReach reach = Read(Gsub("calt", 6, 0, kChain));
    QVERIFY(reach.understood);
    QCOMPARE(ComplexCount(reach), 0);
    QCOMPARE(reach.sequences.size(), std::size_t{1});
    QVERIFY(reach.sequences[0] == (GlyphSequence{{3}, {4}, {5}}));
  }

  void singleSubstitutionActsAlone() {
    const LayoutReach reach = Read(Gsub("ccmp", 1, 0, kSingle));
    QVERIFY(reach.understood);
    QVERIFY(reach.Complex(7));
    QCOMPARE(ComplexCount(reach), 1);
    QVERIFY(reach.sequences.empty());
  }

  void skippingBaseGlyphsLeavesTheFirstGlyphToTheShaper() {
    const LayoutReach reach = Read(Gsub("liga", 4, 0x2, kLigature));
    QVERIFY(reach.understood);
    QVERIFY(reach.Complex(1));
    QCOMPARE(ComplexCount(reach), 1);
    QVERIFY(reach.sequences.empty());
  }

  void sequenceOfUnwantedGlyphsIsLeftOut() {
    const LayoutReach reach = Read(Gsub("liga", 4, 0, kLigature), {1, 3, 4, 5});
    QVERIFY(reach.understood);
    QVERIFY(reach.sequences.empty());
    QCOMPARE(ComplexCount(reach), 0);
  }

  void featureNotAppliedByDefaultIsIgnored() {
    const LayoutReach reach = Read(Gsub("ss01", 1, 0, kSingle));
    QVERIFY(reach.understood);
    QCOMPARE(ComplexCount(reach), 0);
  }

  void lookupUnderAFeatureTheShaperAddsItselfCounts_data() {
    // Tags that no font names for a purpose, which the shaper applies all the same.
    QTest::addColumn<QString>("tag");
    for (const char* tag : {"Harf", "HARF", "Buzz", "BUZZ", "rvrn", "rclt"}) QTest::newRow(tag) << tag;
  }
  void lookupUnderAFeatureTheShaperAddsItselfCounts() {
    QFETCH(QString, tag);
    const LayoutReach reach = Read(Gsub(qPrintable(tag), 1, 0, kSingle));
    QVERIFY(reach.understood);
    QVERIFY(reach.Complex(7));
  }

  void kerningFeatureFollowsTheFontsKerning() {
    // A GPOS of one pair kerning lookup under 'kern', with the same list layout as the GSUB:
    // 1 followed by 2 moves 1 (the first glyph's advance only).
    const std::string pair =
        Bytes({1, 12, 4, 0, 1, 18, /* coverage */ 1, 1, 1, /* pair set */ 1, 2, static_cast<std::uint16_t>(-50)});
    const std::string gpos = Gsub("kern", 2, 0, pair);
    const LayoutReach on = ReadTables({{Tag("GPOS"), gpos}}, kAll, true);
    QVERIFY(on.understood);
    QVERIFY(on.Kerned(1));
    QVERIFY(!on.Complex(1));
    const LayoutReach off = ReadTables({{Tag("GPOS"), gpos}}, kAll, false);
    QVERIFY(off.understood);
    QVERIFY(!off.Kerned(1));
  }

  void inertGlyphsAreThoseNoLookupCanSee_data() {
    QTest::addColumn<std::string>("gsub");
    QTest::addColumn<std::vector<std::uint32_t>>("inert");
    QTest::newRow("ligature") << Gsub("liga", 4, 0, kLigature)
                              << std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("chain") << Gsub("calt", 6, 0, kChain) << std::vector<std::uint32_t>{1, 2, 6, 7, 8, 9};
    QTest::newRow("class 0 of a chain") << Gsub("calt", 6, 0, kChainClassZero)
                                        << std::vector<std::uint32_t>{5};
    // A lookup that skips base glyphs may match across any of them.
    QTest::newRow("skipping base glyphs") << Gsub("liga", 4, 0x2, kLigature) << std::vector<std::uint32_t>{};
    QTest::newRow("not applied") << Gsub("ss01", 1, 0, kSingle)
                                 << std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9};
  }
  void inertGlyphsAreThoseNoLookupCanSee() {
    QFETCH(std::string, gsub);
    QFETCH(std::vector<std::uint32_t>, inert);
    const LayoutReach reach = Read(gsub);
    QVERIFY(reach.understood);
    QCOMPARE(InertOf(reach), inert);
  }

  void damagedTableIsTakenAsTheShaperTakesIt() {
    // The shaper drops what it cannot read; what is left of these lookups can act nowhere.
    for (const std::string& full :
         {Gsub("liga", 4, 0, kLigature), Gsub("calt", 6, 0, kChain), Gsub("ccmp", 1, 0, kSingle)}) {
      for (std::size_t cut = 1; cut < 8; ++cut) {
        const LayoutReach reach = Read(full.substr(0, full.size() - cut));
        QVERIFY(!reach.understood || (ComplexCount(reach) == 0 && reach.sequences.empty()));
      }
    }
    const LayoutReach noSuchType = Read(Gsub("liga", 99, 0, kLigature));
    QVERIFY(!noSuchType.understood || (ComplexCount(noSuchType) == 0 && noSuchType.sequences.empty()));
  }

  void tableThatAsksForMoreThanTheBudgetIsNotUnderstood_data() {
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<bool>("understood");
    // Four subtables, each with a coverage of four ranges: some 80 steps.
    QTest::newRow("within the budget") << std::size_t{200} << true;
    QTest::newRow("past the budget") << std::size_t{40} << false;
    QTest::newRow("the usual budget") << prx472::otl::kTableBudget << true;
  }
  void tableThatAsksForMoreThanTheBudgetIsNotUnderstood() {
    QFETCH(std::size_t, budget);
    QFETCH(bool, understood);
    // One ligature lookup under 'liga' whose subtables all point at one subtable: 1 + 2 -> 9.
    constexpr std::uint16_t kSubtables = 4, kRanges = 4;
    std::string s = Bytes({1, 0, 10, 30, 44});
    s += Bytes({1, 'l' << 8 | 'a', 't' << 8 | 'n', 8, 4, 0, 0, 0xFFFF, 1, 0});
    s += Bytes({1, 'l' << 8 | 'i', 'g' << 8 | 'a', 8, 0, 1, 0});
    s += Bytes({1, 4});
    const auto toSubtable = static_cast<std::uint16_t>(6 + 2 * kSubtables);
    s += Bytes({4, 0, kSubtables});
    for (std::uint16_t i = 0; i < kSubtables; ++i) s += Bytes({toSubtable});
    s += Bytes({1, 18, 1, 8, /* set */ 1, 4, /* ligature */ 9, 2, 2});
    s += Bytes({2, kRanges});
    for (std::uint16_t i = 0; i < kRanges; ++i) s += Bytes({1, 1, 0});
    std::map<std::uint32_t, std::string> tables{{Tag("GSUB"), s}, {Tag("maxp"), Bytes({0, 0x5000, 10})}};
    const prx472::otl::Face face = prx472::otl::FaceFromTables(
        [tables](std::uint32_t tag) { return tables.count(tag) ? tables.at(tag) : std::string(); });
    const LayoutReach reach = ReadLayoutReach(face.get(), {{HB_SCRIPT_LATIN}, true}, kAll, budget);
    QCOMPARE(reach.understood, understood);
    if (understood) QVERIFY(!reach.sequences.empty());
  }
};

QTEST_APPLESS_MAIN(OtLayoutTest)
#include "otlayout_test.moc"
