/*
 * Fits column widths by adding up the widths of words and spaces, remembered between texts,
 * instead of shaping whole texts. FitByWords measures title rows, then body rows, with
 * WidestInRows, whose threads hold a Words each and share one SpaceCheck that asks HarfBuzz
 * whether a space can be added on its own. Take sums a short text or shapes it whole, cuts a
 * longer one into stretches, and sets aside those over longBytes, which FitLong scans and measures
 * in chunks across the pool. Sums stay in 1/64 pixel until RoundWidth; -1 or an empty optional
 * means no sum is possible.
 */
#include "wordsum.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRawFont>
#include <QString>

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "autosize/longtext.h"

namespace prx472::wordsum {
namespace {

constexpr std::size_t kMaxSummedBytes = 1024;  // as the fit: longer ones go in stretches
constexpr std::uint64_t kStretchUnits = 3 * longtext::kItemLength;
constexpr qsizetype kMaxKeptUnits = 64;  // longer words of a long text are not kept
constexpr int kRowsPerChunk = 2048;

// HarfBuzz's table callback. The blob points into a heap QByteArray and owns it: the destroy
// function deletes it with the blob's last reference. A table the font lacks comes back as the
// empty blob, which HasTable reads as length 0.
hb_blob_t* TableOf(hb_face_t*, hb_tag_t tag, void* data) {
  const auto* raw = static_cast<const QRawFont*>(data);
  const char name[4] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16),
                        static_cast<char>(tag >> 8), static_cast<char>(tag)};
  auto* table = new QByteArray(raw->fontTable(name));
  if (table->isEmpty()) {
    delete table;
    return hb_blob_get_empty();
  }
  return hb_blob_create(table->constData(), static_cast<unsigned>(table->size()),
                        HB_MEMORY_MODE_READONLY, table,
                        [](void* kept) { delete static_cast<QByteArray*>(kept); });
}

bool HasTable(hb_face_t* face, const char* tag) {
  hb_blob_t* blob = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
  const bool has = hb_blob_get_length(blob) > 0;
  hb_blob_destroy(blob);
  return has;
}

// True if some lookup of `table` under these scripts mentions the glyph, as context before or
// after, input or output. `scripts` must end with HB_TAG_NONE; the null languages and features
// mean all of them.
bool LookupsTouch(hb_face_t* face, hb_tag_t table, const hb_tag_t* scripts, hb_codepoint_t glyph) {
  hb_set_t* lookups = hb_set_create();
  hb_ot_layout_collect_lookups(face, table, scripts, nullptr, nullptr, lookups);
  hb_set_t* sets[4] = {hb_set_create(), hb_set_create(), hb_set_create(), hb_set_create()};
  bool touches = false;
  for (hb_codepoint_t lookup = HB_SET_VALUE_INVALID; !touches && hb_set_next(lookups, &lookup);) {
    for (hb_set_t* set : sets) hb_set_clear(set);
    hb_ot_layout_lookup_collect_glyphs(face, table, lookup, sets[0], sets[1], sets[2], sets[3]);
    for (hb_set_t* set : sets) touches = touches || hb_set_has(set, glyph);
  }
  for (hb_set_t* set : sets) hb_set_destroy(set);
  hb_set_destroy(lookups);
  return touches;
}

// Whether the space glyph may be summed in a run of a script: asked of HarfBuzz once per
// script, for the lookups of that script's tags and of the default ones HarfBuzz falls back to.
class SpaceCheck {
 public:
  // An early return leaves plain_ false and face_ null, so Allows refuses for all scripts and
  // nothing is summed with this font.
  explicit SpaceCheck(const QFont& font) : raw_(QRawFont::fromFont(font)) {
    if (font.letterSpacing() != 0 || font.wordSpacing() != 0 ||
        font.capitalization() != QFont::MixedCase || !raw_.isValid()) {
      return;
    }
    const QList<quint32> glyphs = raw_.glyphIndexesForString(QStringLiteral(" "));
    // Glyph 0 is the missing glyph: this font has no space of its own, so its tables say nothing
    // about the one that would be drawn.
    if (glyphs.size() != 1 || glyphs.front() == 0) return;
    space_ = glyphs.front();
    // The face reads tables through the address of raw_, so this object must not be copied or
    // moved, and raw_ must outlive face_.
    face_ = hb_face_create_for_tables(TableOf, &raw_, nullptr);
    // Allows looks only at GSUB and GPOS lookups. Spacing that comes from morx or kerx would
    // escape it, and so would a kern table in a face without GPOS positioning, so such fonts are
    // refused here.
    plain_ = !HasTable(face_, "morx") && !HasTable(face_, "kerx") &&
             (!HasTable(face_, "kern") || hb_ot_layout_has_positioning(face_));
  }
  ~SpaceCheck() { hb_face_destroy(face_); }
  SpaceCheck(const SpaceCheck&) = delete;
  SpaceCheck& operator=(const SpaceCheck&) = delete;

  // For the script of `cp`.
  bool Allows(char32_t cp) {
    if (!plain_) return false;
    const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), cp);
    // Workers share this object. The lock is held through the lookup search, so two threads that
    // meet a new script together do not both search for it.
    const std::lock_guard lock(mutex_);
    const auto it = known_.find(script);
    if (it != known_.end()) return it->second;
    // At most 8 tags come back, and `count` becomes the number written; with the three defaults
    // and the terminator that fills the 12 entries at most.
    unsigned count = 8;
    hb_tag_t tags[12] = {};
    unsigned languages = 0;
    hb_ot_tags_from_script_and_language(script, HB_LANGUAGE_INVALID, &count, tags, &languages, nullptr);
    for (const char* fallback : {"DFLT", "dflt", "latn"}) tags[count++] = hb_tag_from_string(fallback, 4);
    tags[count] = HB_TAG_NONE;
    const bool allows = !LookupsTouch(face_, HB_OT_TAG_GSUB, tags, space_) &&
                        !LookupsTouch(face_, HB_OT_TAG_GPOS, tags, space_);
    known_.emplace(script, allows);
    return allows;
  }

 private:
  QRawFont raw_;
  hb_face_t* face_ = nullptr;
  hb_codepoint_t space_ = 0;
  bool plain_ = false;
  std::mutex mutex_;
  std::map<hb_script_t, bool> known_;
};

// A copied QFont shares its data until it is changed. Setting the opposite kerning forces a copy
// of the data and the second call restores the value, so the result equals `font` but shares
// nothing with it.
QFont Detached(const QFont& font) {
  QFont own(font);
  own.setKerning(!font.kerning());
  own.setKerning(font.kerning());
  return own;
}

// From 1/64 pixel to whole pixels, halves up: 95 gives 127 >> 6 = 1, and 96 gives 128 >> 6 = 2.
// Negative sums become 0, and the upper limit leaves room to add 8 without overflowing an int.
int RoundWidth(std::int64_t fixed) {
  return static_cast<int>(std::clamp<std::int64_t>((fixed + 32) >> 6, 0, INT_MAX - 8));
}

// Width in 1/64 pixel, or -1 when it is negative, not a number, 1e12 or more, or not a whole count
// of 64ths. So sums add no rounding error: 7.5 px gives 480, while 7.51 px would give 480.64 and
// is refused.
std::int64_t Fixed(const QFontMetricsF& metrics, const QString& text) {
  const double fixed = metrics.horizontalAdvance(text) * 64.0;
  if (!(fixed >= 0 && fixed < 1e12) || fixed != std::floor(fixed)) return -1;
  return static_cast<std::int64_t>(fixed);
}

// Measures a text in one piece, up to the first U+009C if it holds one.
int WholeWidth(const QFontMetrics& metrics, std::string_view text) {
  QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const qsizetype stop = decoded.indexOf(QChar(0x9C));
  if (stop >= 0) decoded.truncate(stop);
  return metrics.horizontalAdvance(decoded);
}

// Characters of these two scripts take the script of the text around them, so their width can
// depend on the run they stand in.
bool CommonLike(QChar::Script script) {
  return script == QChar::Script_Common || script == QChar::Script_Inherited;
}

// Characters a word may hold: no controls, nothing right to left or of explicit direction,
// nothing that ends one of Qt's items on its own kind.
bool Allowed(char32_t cp) {
  // A tab falls under the controls, so a short text with a tab is shaped whole. The separators
  // U+2028 and U+2029 and the object replacement character U+FFFC are refused as well.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFC) {
    return false;
  }
  switch (QChar::direction(cp)) {
    case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirRLE:
    case QChar::DirRLO: case QChar::DirLRE: case QChar::DirLRO: case QChar::DirPDF:
    case QChar::DirRLI: case QChar::DirLRI: case QChar::DirFSI: case QChar::DirPDI:
      return false;
    default:
      return true;
  }
}

// Decodes one character of valid UTF-8, or returns false.
bool Next(const unsigned char*& p, const unsigned char* end, char32_t& cp) {
  // Needs p < end, and moves p only on success. For E6 9D B1, cp goes 0x6, 0x19D, 0x6771, and p
  // advances by 3.
  const unsigned char b = *p;
  if (b < 0x80) {
    cp = b;
    ++p;
    return true;
  }
  int more = 0;
  char32_t least = 0;
  // `least` is the smallest code point that needs this many bytes; it rejects overlong forms such
  // as E0 80 80, which would decode to 0.
  if (b >= 0xC2 && b <= 0xDF) { more = 1; cp = b & 0x1F; least = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { more = 2; cp = b & 0x0F; least = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { more = 3; cp = b & 0x07; least = 0x10000; }
  else return false;
  if (end - p <= more) return false;
  for (int i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  p += more + 1;
  return true;
}

QChar::Script ScriptOf(char32_t cp) {
  if (cp < 0x80) {
    // Setting bit 0x20 folds capitals onto small letters, so one range test covers both; digits,
    // punctuation and the space are Common.
    return ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ? QChar::Script_Latin : QChar::Script_Common;
  }
  return QChar::script(cp);
}

// One thread's words for one font.
class Words {
 public:
  // font_ must be declared before metrics_ and fixed_, which are built from it. Several maps are
  // keyed by views into the texts, so the texts must stay in place and unchanged as long as this
  // object is used.
  Words(const QFont& font, SpaceCheck& check, std::size_t cols, std::size_t longBytes, std::size_t chunkBytes)
      : font_(Detached(font)), metrics_(font_), fixed_(font_), check_(check),
        longBytes_(longBytes), chunkBytes_(chunkBytes), seen_(cols), widest_(cols, 0) {
    // -1 here, for a space that is no whole count of 64ths, turns off summing in both Take and
    // SumItem.
    space_ = Fixed(fixed_, QStringLiteral(" "));
  }

  void Take(std::size_t col, std::string_view text) {
    if (text.empty()) return;
    if (text.size() > longBytes_) {
      long_.push_back({col, text});
      return;
    }
    // Repeated texts are summed again rather than looked up, since their words are already kept;
    // only texts that cannot be summed go through seen_.
    int width = space_ >= 0 && text.size() <= kMaxSummedBytes ? Short(text) : -1;
    if (width < 0) {
      // A text already seen in this column has had its width counted in widest_, so it is not
      // shaped twice.
      if (!seen_[col].insert(text).second) return;
      width = text.size() > kMaxSummedBytes
                  ? InStretches(text)
                  : metrics_.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    widest_[col] = std::max(widest_[col], width);
  }

  // The width in 1/64 pixel of one item of a Latin or Common run, or nothing.
  std::optional<std::int64_t> SumItem(QStringView units, bool latin) {
    // The letter or space only names the script to ask about. An empty result makes
    // MeasureStretchesIn shape the whole stretch.
    if (space_ < 0 || !Allows(latin ? QChar::Script_Latin : QChar::Script_Common, latin ? U'a' : U' ')) {
      return std::nullopt;
    }
    std::int64_t sum = 0;
    qsizetype at = 0;
    while (at < units.size()) {
      qsizetype end = units.indexOf(u' ', at);
      if (end < 0) end = units.size();
      // The last word has no space after it. For "ab  cd" the passes give ab and a space, a space
      // alone, then cd: two words and two spaces.
      sum += space_ * (end < units.size() ? 1 : 0);
      if (end > at) {
        const QStringView word = units.mid(at, end - at);
        // A mark at the start of a word combines with the space before it, so the two cannot be
        // measured apart.
        if (QChar::script(word.front().unicode()) == QChar::Script_Inherited) return std::nullopt;
        bool common = true;
        for (const QChar ch : word) {
          if (ch.isSurrogate() || !CommonLike(QChar::script(ch.unicode()))) {
            common = false;
            break;
          }
        }
        // A word such as "2024" has no script of its own and is shaped as Latin inside a Latin
        // run, so it is measured behind an "a". Other words are measured alone.
        const char32_t lead = latin && common ? U'a' : 0;
        const std::int64_t w = LongWord(word, lead);
        if (w < 0) return std::nullopt;
        sum += w;
      }
      at = end + 1;
    }
    return sum;
  }

  int InStretches(std::string_view text);

  struct LongCell {
    std::size_t col;
    std::string_view text;
  };
  [[nodiscard]] const std::vector<int>& Widest() const { return widest_; }
  [[nodiscard]] const std::vector<LongCell>& Long() const { return long_; }
  [[nodiscard]] const QFontMetricsF& FixedMetrics() const { return fixed_; }
  [[nodiscard]] const QFontMetrics& Metrics() const { return metrics_; }

 private:
  // A copy of the answers for this thread, so that the shared lock is taken only once per script.
  bool Allows(QChar::Script script, char32_t cp) {
    const auto it = allows_.find(script);
    if (it != allows_.end()) return it->second;
    return allows_.emplace(script, check_.Allows(cp)).first->second;
  }

  // A word's width in a run of `script` (0: its own), in 1/64 pixel, or -1.
  std::int64_t WordWidth(std::string_view word, QChar::Script script) {
    auto& kept = script == 0 ? alone_ : inRun_[script];
    const auto it = kept.find(word);
    if (it != kept.end()) return it->second;
    const QString units = QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
    std::int64_t w = -1;
    if (script == 0) {
      w = Fixed(fixed_, units);
    } else {
      // The lead letter gives its script to the word's common characters, and the tab keeps the
      // two from touching. If lead and tab take 5120 and the whole 5760, the word is 640, or 10
      // px. Short records a lead for a script before passing that script here.
      const QString lead = QString::fromUcs4(&lead_[script], 1) + u'\t';
      const std::int64_t before = Fixed(fixed_, lead);
      const std::int64_t with = Fixed(fixed_, lead + units);
      if (before >= 0 && with >= 0) w = with - before;
    }
    // A -1 is kept too, so a word that cannot be measured in 64ths is not tried again.
    kept.emplace(word, w);
    return w;
  }

  std::int64_t LongWord(QStringView word, char32_t lead) {
    // As WordWidth, but on UTF-16 units and with Latin as the only lead. The keys are owned
    // strings because the decoded units live only as long as one call of MeasureStretchesIn.
    auto& kept = lead == 0 ? longAlone_ : longInLatin_;
    const QString units = word.toString();
    const bool keep = word.size() <= kMaxKeptUnits;
    if (keep) {
      const auto it = kept.find(units);
      if (it != kept.end()) return it->second;
    }
    std::int64_t w = -1;
    if (lead == 0) {
      w = Fixed(fixed_, units);
    } else {
      const QString before = QString(QChar(static_cast<char16_t>(lead))) + u'\t';
      const std::int64_t b = Fixed(fixed_, before);
      const std::int64_t with = Fixed(fixed_, before + units);
      if (b >= 0 && with >= 0) w = with - b;
    }
    if (keep) kept.emplace(units, w);
    return w;
  }

  // The width of a short text in whole pixels, or -1 when it must be shaped whole.
  int Short(std::string_view text) {
    // Adds spaces and words from left to right while `run` follows the script in force. In "12 abc
    // 34", "12" waits in pending_ until "abc" shows the run is Latin, then is measured as Latin;
    // "abc" is measured alone, and "34" as Latin again.
    const auto* const start = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = start;
    const auto* const end = start + text.size();
    std::int64_t sum = 0;
    QChar::Script run = QChar::Script_Common;  // the last real script met; Common: none yet
    pending_.clear();
    while (p != end) {
      if (*p == ' ') {
        sum += space_;
        ++p;
        continue;
      }
      const auto* const wordBegin = p;
      QChar::Script first = QChar::Script_Common;
      QChar::Script last = QChar::Script_Common;
      bool startsCommon = false;
      while (p != end && *p != ' ') {
        char32_t cp = 0;
        const bool atStart = p == wordBegin;
        if (!Next(p, end, cp) || !Allowed(cp)) return -1;
        const QChar::Script script = ScriptOf(cp);
        if (atStart && script == QChar::Script_Inherited) return -1;
        if (atStart) startsCommon = CommonLike(script);
        if (!CommonLike(script)) {
          // Asked at each change of script within the word, because spaces beside it will stand in
          // a run of that script.
          if (script != last && !Allows(script, cp)) return -1;
          if (first == QChar::Script_Common) first = script;
          last = script;
          if (lead_.find(script) == lead_.end()) lead_.emplace(script, cp);
        }
      }
      const std::string_view word(reinterpret_cast<const char*>(wordBegin), static_cast<std::size_t>(p - wordBegin));
      std::int64_t w = 0;
      if (first == QChar::Script_Common) {
        if (run == QChar::Script_Common) {
          pending_.push_back(word);
          continue;
        }
        w = WordWidth(word, run);
      } else {
        if (run == QChar::Script_Common) {
          for (const std::string_view before : pending_) {
            const std::int64_t b = WordWidth(before, first);
            if (b < 0) return -1;
            sum += b;
          }
          pending_.clear();
        } else if (startsCommon && run != first) {
          // Leading common characters would join the run before them, but measured alone they
          // would take the word's own script: after "abc", the bracket of "(東" belongs to the
          // Latin run. Such a text is shaped whole.
          return -1;
        }
        w = WordWidth(word, static_cast<QChar::Script>(0));
        // A word can mix scripts; what follows it continues the last one.
        run = last;
      }
      if (w < 0) return -1;
      sum += w;
    }
    // No real script was met, so the spaces stand in a Common run, which has not been asked about
    // yet. The waiting words are then measured alone.
    if (run == QChar::Script_Common && !Allows(QChar::Script_Common, U' ')) return -1;
    for (const std::string_view word : pending_) {
      const std::int64_t w = WordWidth(word, static_cast<QChar::Script>(0));
      if (w < 0) return -1;
      sum += w;
    }
    return RoundWidth(sum);
  }

  QFont font_;
  QFontMetrics metrics_;
  QFontMetricsF fixed_;
  // Shared with the other threads' Words; it must outlive this object.
  SpaceCheck& check_;
  std::map<QChar::Script, bool> allows_;
  std::size_t longBytes_;
  std::size_t chunkBytes_;
  std::int64_t space_ = -1;
  std::vector<std::unordered_set<std::string_view>> seen_;
  std::vector<int> widest_;
  std::vector<LongCell> long_;
  std::vector<std::string_view> pending_;
  std::map<QChar::Script, char32_t> lead_;
  std::unordered_map<std::string_view, std::int64_t> alone_;
  std::map<QChar::Script, std::unordered_map<std::string_view, std::int64_t>> inRun_;
  std::unordered_map<QString, std::int64_t> longAlone_;
  std::unordered_map<QString, std::int64_t> longInLatin_;
};

// Running totals, one entry more than there are chunks: units 5 and 3 give 0, 5, 8. Chunk k covers
// units begins[k] up to begins[k + 1].
std::vector<std::uint64_t> UnitBegins(const std::vector<longtext::ChunkScan>& scans) {
  std::vector<std::uint64_t> begins{0};
  for (const longtext::ChunkScan& scan : scans) begins.push_back(begins.back() + scan.units);
  return begins;
}

std::int64_t TabStop(const QFontMetricsF& metrics) {
  return static_cast<std::int64_t>(std::llround(metrics.horizontalAdvance(QStringLiteral("\t")) * 64.0));
}

// The stretches that begin in chunk k, measured (words summed where they may be).
void MeasureStretchesIn(std::string_view text, const std::vector<longtext::Chunk>& chunks,
                        const std::vector<std::uint64_t>& begins, std::size_t k,
                        const std::vector<longtext::Stretch>& stretches,
                        std::vector<std::int64_t>& widths, Words& words) {
  // A stretch belongs to the chunk its first unit lies in, even if it runs on into later ones. So
  // chunks can be measured on different threads: no two write the same entry of `widths`. The
  // search needs the stretches sorted by `begin`.
  const std::uint64_t from = begins[k];
  const std::uint64_t to = begins[k + 1];
  auto it = std::lower_bound(stretches.begin(), stretches.end(), from,
                             [](const longtext::Stretch& s, std::uint64_t at) { return s.begin < at; });
  if (it == stretches.end() || it->begin >= to) return;
  auto last = it;
  while (last + 1 != stretches.end() && (last + 1)->begin < to) ++last;
  QString units;
  // Decodes from chunk k to the end of its last stretch. With begins 0, 100, 200, a stretch from
  // 90 to 150 is measured with chunk 0 and needs chunk 1 decoded too.
  for (std::size_t j = k; j < chunks.size() && begins[j] < last->end; ++j) {
    units += longtext::Decode(text, chunks[j]);
  }
  for (; it != stretches.end() && it->begin < to; ++it) {
    // A tab's entry stays 0; Join is given the tab stop instead.
    if (it->tab) continue;
    std::optional<std::int64_t> width = it->plain ? std::optional<std::int64_t>(0) : std::nullopt;
    // Goes item by item from the stretch's own beginning. One item that cannot be summed ends the
    // loop, and the stretch is measured by StretchWidth instead.
    for (std::uint64_t at = it->begin; width && at < it->end; at += longtext::kItemLength) {
      const std::optional<std::int64_t> item = words.SumItem(QStringView(units).mid(
          static_cast<qsizetype>(at - from),
          static_cast<qsizetype>(std::min(it->end - at, longtext::kItemLength))), it->latin);
      width = item ? std::optional<std::int64_t>(*width + *item) : std::nullopt;
    }
    widths[static_cast<std::size_t>(it - stretches.begin())] =
        width ? *width : longtext::StretchWidth(words.FixedMetrics(), units, from, *it);
  }
}

int Words::InStretches(std::string_view text) {
  // The steps of FitLong on the calling thread alone, for one text.
  const std::vector<longtext::Chunk> chunks = longtext::Chunks(text, chunkBytes_);
  std::vector<longtext::ChunkScan> scans;
  for (const longtext::Chunk& chunk : chunks) scans.push_back(longtext::Scan(text, chunk));
  const auto stretches = longtext::Stretches(scans, kStretchUnits);
  if (!stretches) return WholeWidth(metrics_, text);
  const std::vector<std::uint64_t> begins = UnitBegins(scans);
  std::vector<std::int64_t> widths(stretches->size(), 0);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    MeasureStretchesIn(text, chunks, begins, k, *stretches, widths, *this);
  }
  return RoundWidth(longtext::Join(*stretches, widths, {}, TabStop(fixed_)));
}

// The widest text of every column over rows [from, to); the long texts are left in `longs`.
std::vector<int> WidestInRows(const grid::CellGrid& cells, int from, int to, const QFont& font,
                              grid::WorkerPool& workers, std::size_t longBytes, std::size_t chunkBytes,
                              std::vector<Words::LongCell>& longs) {
  const auto cols = static_cast<std::size_t>(cells.ColCount());
  std::vector<int> widest(cols, 0);
  if (to <= from || cols == 0) return widest;
  SpaceCheck check(font);
  // Rounded up: 5000 rows make 3 chunks, the last holding the 904 rows from 4096 on.
  const auto chunks = static_cast<std::size_t>((to - from + kRowsPerChunk - 1) / kRowsPerChunk);
  const grid::ParallelPlan plan = workers.PlanForParts(chunks);
  // One slot per worker, filled on that worker's first chunk, so the word maps need no lock. The
  // slots refer to `check` and so must not outlive it.
  std::vector<std::optional<Words>> words(plan.threads);
  workers.Run(plan, [&](std::size_t chunk, unsigned worker) {
    std::optional<Words>& w = words[worker];
    if (!w) w.emplace(font, check, cols, longBytes, chunkBytes);
    const int first = from + static_cast<int>(chunk) * kRowsPerChunk;
    const int last = std::min(to, first + kRowsPerChunk);
    for (int r = first; r < last; ++r) {
      for (std::size_t c = 0; c < cols; ++c) w->Take(c, cells.Cells(static_cast<int>(c), r));
    }
  });
  // Runs after the pool is done; a worker that got no chunk has an empty slot. The order of
  // `longs` depends on the threads, which does not matter to a maximum.
  for (const std::optional<Words>& w : words) {
    if (!w) continue;
    for (std::size_t c = 0; c < cols; ++c) widest[c] = std::max(widest[c], w->Widest()[c]);
    longs.insert(longs.end(), w->Long().begin(), w->Long().end());
  }
  return widest;
}

// The long texts, each in chunks on the pool's threads, as the fit measures them.
void FitLong(const std::vector<Words::LongCell>& cells, const QFont& font, grid::WorkerPool& workers,
             std::size_t chunkBytes, std::vector<int>& widest) {
  if (cells.empty()) return;
  struct Text {
    std::vector<longtext::Chunk> chunks;
    std::vector<longtext::ChunkScan> scans;
    std::vector<std::uint64_t> begins;
    std::optional<std::vector<longtext::Stretch>> stretches;
    std::vector<std::int64_t> widths;
    int whole = 0;
  };
  std::vector<Text> texts(cells.size());
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  for (std::size_t t = 0; t < cells.size(); ++t) {
    texts[t].chunks = longtext::Chunks(cells[t].text, chunkBytes);
    // Sized before the threads start, so that each part writes only its own element and no vector
    // grows under them.
    texts[t].scans.resize(texts[t].chunks.size());
    for (std::size_t k = 0; k < texts[t].chunks.size(); ++k) parts.emplace_back(t, k);
  }
  workers.Run(workers.PlanForParts(parts.size()), [&](std::size_t part) {
    const auto [t, k] = parts[part];
    texts[t].scans[k] = longtext::Scan(cells[t].text, texts[t].chunks[k]);
  });
  // Stands in place of a chunk number for a text without stretches, which becomes a single part
  // measured whole.
  constexpr std::size_t kWhole = SIZE_MAX;
  std::vector<std::pair<std::size_t, std::size_t>> measures;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    Text& text = texts[t];
    // Needs the scans of all the text's chunks, so it comes between the two parallel passes.
    text.stretches = longtext::Stretches(text.scans, kStretchUnits);
    text.begins = UnitBegins(text.scans);
    text.scans = {};
    if (!text.stretches) {
      measures.emplace_back(t, kWhole);
      continue;
    }
    text.widths.assign(text.stretches->size(), 0);
    for (std::size_t k = 0; k < text.chunks.size(); ++k) measures.emplace_back(t, k);
  }
  SpaceCheck check(font);
  const grid::ParallelPlan plan = workers.PlanForParts(measures.size());
  std::vector<std::optional<Words>> words(plan.threads);
  workers.Run(plan, [&](std::size_t part, unsigned worker) {
    const auto [t, k] = measures[part];
    std::optional<Words>& w = words[worker];
    // No columns: Take must not be called on these objects, which serve only for their metrics and
    // SumItem.
    if (!w) w.emplace(font, check, 0, SIZE_MAX, chunkBytes);
    Text& text = texts[t];
    if (k == kWhole) {
      text.whole = WholeWidth(w->Metrics(), cells[t].text);
      return;
    }
    MeasureStretchesIn(cells[t].text, text.chunks, text.begins, k, *text.stretches, text.widths, *w);
  });
  const std::int64_t tabStop = TabStop(QFontMetricsF(font));
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const Text& text = texts[t];
    const int width = text.stretches ? RoundWidth(longtext::Join(*text.stretches, text.widths, {}, tabStop)) : text.whole;
    widest[cells[t].col] = std::max(widest[cells[t].col], width);
  }
}

}  // namespace

// Builds a new face and keeps no answer between calls.
bool SpaceUntouched(const QFont& font, char32_t cp) { return SpaceCheck(font).Allows(cp); }

// Text i is given column i to itself, so that column's widest is the text's own width. An empty
// text gives 0, and so does one over longBytes, which Take only sets aside.
std::vector<int> TextWidths(const QFont& font, const std::vector<std::string_view>& texts,
                            std::size_t longBytes) {
  SpaceCheck check(font);
  Words words(font, check, texts.size(), longBytes, 256 * 1024);
  for (std::size_t i = 0; i < texts.size(); ++i) words.Take(i, texts[i]);
  return words.Widest();
}

void FitByWords(grid::CellGrid& cells, const QFont& font, const QFont& titleFont,
                grid::WorkerPool& workers, std::size_t longBytes, std::size_t chunkBytes) {
  const int rows = cells.RowCount();
  // Keeps both row ranges valid: with 3 rows and 5 fixed ones, all 3 are titles and the body is
  // empty, giving zeros.
  const int fixedRows = std::clamp(cells.FixedRows(), 0, rows);
  std::vector<Words::LongCell> titleLong;
  std::vector<Words::LongCell> bodyLong;
  std::vector<int> widest = WidestInRows(cells, 0, fixedRows, titleFont, workers, longBytes, chunkBytes, titleLong);
  const std::vector<int> body = WidestInRows(cells, fixedRows, rows, font, workers, longBytes, chunkBytes, bodyLong);
  for (std::size_t c = 0; c < widest.size(); ++c) widest[c] = std::max(widest[c], body[c]);
  // The long texts come last because FitLong only raises entries of `widest`; each list needs the
  // font its rows were measured with.
  FitLong(titleLong, titleFont, workers, chunkBytes, widest);
  FitLong(bodyLong, font, workers, chunkBytes, widest);
  cells.SetFittedWidths(widest);
}

}  // namespace prx472::wordsum
