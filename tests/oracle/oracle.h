// The rules of the lines, the fields, the counts and both loads, restated plainly and slowly,
// written apart from the code they check: the one reference that the core tests, the fuzz
// targets and the window's session test compare the program with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oracle {

// What every column is wide until it is given a width.
inline constexpr int kDefaultColWidth = 128;

// Fitting: a column is its widest text's width plus 8 pixels, or the default width when it
// holds no text (`widest` 0).
inline int FittedWidth(int widest) { return widest == 0 ? kDefaultColWidth : widest + 8; }

inline bool BlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

inline std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && BlankByte(s[b])) ++b;
  while (e > b && BlankByte(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

inline bool Blank(std::string_view s) { return std::all_of(s.begin(), s.end(), BlankByte); }

inline std::string CutAtNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

struct Line {
  std::string text;
  std::string lineBreak;  // "\r", "\n", "\r\n", or empty for a last line without one
};

// CR, LF and CR LF end a line; a break at the very end starts no further line.
inline std::vector<Line> SplitLines(std::string_view s) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < s.size()) {
    Line line;
    while (i < s.size() && s[i] != '\r' && s[i] != '\n') line.text += s[i++];
    if (i < s.size()) {
      line.lineBreak += s[i];
      if (s[i++] == '\r' && i < s.size() && s[i] == '\n') line.lineBreak += s[i++];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The lines' texts alone.
inline std::vector<std::string> LineTexts(std::string_view s) {
  std::vector<std::string> texts;
  for (Line& line : SplitLines(s)) texts.push_back(std::move(line.text));
  return texts;
}

// The own splitter's rule: every comma separates, nothing quotes. An empty line is one field.
inline std::vector<std::string> CommaFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The delimited-text rule, step by step as the built-in load describes it.
inline std::vector<std::string> DelimitedFields(std::string_view line, char delim) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  const std::size_t n = line.size();
  bool taken = false;
  while (pos < n) {
    if (taken && line[pos] == delim) ++pos;
    while (pos < n && BlankByte(line[pos])) ++pos;
    if (pos >= n) {
      if (taken) fields.emplace_back();
      break;
    }
    std::string field;
    if (line[pos] == '"') {
      ++pos;
      while (pos < n) {
        if (line[pos] == '"') {
          if (pos + 1 < n && line[pos + 1] == '"') {
            field += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        field += line[pos++];
      }
    } else {
      while (pos < n && !BlankByte(line[pos]) && line[pos] != delim) field += line[pos++];
    }
    fields.push_back(std::move(field));
    taken = true;
    while (pos < n && BlankByte(line[pos])) ++pos;
  }
  return fields;
}

// The grid's count rules on a plain table, the reference the grid is compared with.
struct Model {
  int cols = 0;
  int rows = 0;
  std::vector<std::vector<std::string>> cells;  // [row][col]
  std::vector<int> widths;
  bool emptied = false;
  int remembered = 0;

  Model(int c, int r) {
    SetRowCount(r);
    SetColCount(c);
  }
  void Reshape(int c, int r, bool keep) {
    std::vector<std::vector<std::string>> next(static_cast<std::size_t>(r),
                                               std::vector<std::string>(static_cast<std::size_t>(c)));
    if (keep) {
      for (int y = 0; y < std::min(r, rows); ++y)
        for (int x = 0; x < std::min(c, cols); ++x) next[y][x] = cells[y][x];
    }
    cells = std::move(next);
    cols = c;
    rows = r;
  }
  void SetRowCount(int n) {
    if (n == rows) return;
    if (n == 0) {
      if (!emptied) remembered = rows;
      emptied = true;
      Reshape(0, 0, false);
      widths.clear();
      return;
    }
    emptied = false;
    Reshape(cols, n, true);
  }
  void SetColCount(int n) {
    if (emptied && n > 0) {
      emptied = false;
      Reshape(n, remembered, false);
      widths.assign(static_cast<std::size_t>(n), kDefaultColWidth);
      return;
    }
    if (n == cols) return;
    Reshape(n, rows, true);
    widths.resize(static_cast<std::size_t>(n), kDefaultColWidth);
  }
  bool Inside(int c, int r) const { return c >= 0 && r >= 0 && c < cols && r < rows; }
  void SetCell(int c, int r, std::string_view text) { cells[r][c] = CutAtNul(text); }

  // The own load: one row per line, max(7, most fields) columns, earlier text kept where no
  // field reaches; no cell starts with a blank, and none ends with one unless a NUL cut it.
  void OwnLoad(std::string_view bytes) {
    const std::vector<Line> lines = SplitLines(bytes);
    std::size_t most = 0;
    for (const Line& l : lines) most = std::max(most, CommaFields(l.text).size());
    SetRowCount(static_cast<int>(lines.size()));
    SetColCount(std::max<int>(7, static_cast<int>(most)));
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const std::vector<std::string> fields = CommaFields(lines[r].text);
      // Trimmed, then cut at a NUL like every cell write.
      for (std::size_t c = 0; c < fields.size(); ++c) {
        SetCell(int(c), int(r), Trimmed(fields[c]));
      }
    }
  }

  // The built-in load: blank lines dropped, the first line's field count fixing the columns,
  // every cell rewritten; nothing at all when no line remains.
  void BuiltinLoad(std::string_view bytes, char delim) {
    std::vector<std::string> kept;
    for (Line& l : SplitLines(bytes)) {
      if (!Blank(l.text)) kept.push_back(std::move(l.text));
    }
    if (kept.empty()) return;
    const int f = static_cast<int>(DelimitedFields(kept[0], delim).size());
    SetColCount(f);
    SetRowCount(static_cast<int>(kept.size()));
    for (std::size_t r = 0; r < kept.size(); ++r) {
      const std::vector<std::string> fields = DelimitedFields(kept[r], delim);
      for (int c = 0; c < f; ++c) {
        SetCell(c, int(r), static_cast<std::size_t>(c) < fields.size() ? fields[c] : std::string());
      }
    }
  }
};

// ---- the comparison of both loads ----

// How the delimited-text rule took one field, besides its text: whether it was quoted, and
// what lay between it and the field before (nothing for the first field).
struct NotedField {
  std::string text;
  bool quoted = false;
  bool afterDelimiter = false;  // a delimiter was stepped over before it
  std::string blanksBefore;     // the blanks right after the field before, when no delimiter
};

// DelimitedFields again, noting each field's kind. The empty field taken at the line's end
// after a delimiter is left out: it holds no text and splits nothing.
inline std::vector<NotedField> NotedDelimitedFields(std::string_view line, char delim) {
  std::vector<NotedField> fields;
  std::size_t i = 0;
  std::string blanksAfterLast;
  while (i < line.size()) {
    NotedField f;
    if (!fields.empty() && line[i] == delim) {
      f.afterDelimiter = true;
      ++i;
    }
    while (i < line.size() && BlankByte(line[i])) ++i;
    if (i == line.size()) break;
    if (!fields.empty() && !f.afterDelimiter) f.blanksBefore = blanksAfterLast;
    if (line[i] == '"') {
      f.quoted = true;
      ++i;
      for (;;) {
        if (i == line.size()) break;
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          f.text += '"';
          i += 2;
        } else if (line[i] == '"') {
          ++i;
          break;
        } else {
          f.text += line[i++];
        }
      }
    } else {
      while (i < line.size() && !BlankByte(line[i]) && line[i] != delim) f.text += line[i++];
    }
    blanksAfterLast.clear();
    while (i < line.size() && BlankByte(line[i])) blanksAfterLast += line[i++];
    fields.push_back(std::move(f));
  }
  return fields;
}

// The reasons of one differing line, by name in their fixed order, from the noted fields;
// `f` is the built-in load's column count.
inline std::vector<std::string> CompareReasons(std::string_view line, std::size_t f) {
  if (Blank(line)) return {"blank"};
  bool quotes = false, blanks = false, nul = false, more = false;
  const std::vector<NotedField> fields = NotedDelimitedFields(line, ',');
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const NotedField& field = fields[k];
    quotes = quotes || field.quoted;
    for (char c : field.blanksBefore) (c == '\0' ? nul : blanks) = true;
    more = more || (k >= f && !field.text.empty());
  }
  std::vector<std::string> names;
  if (quotes) names.push_back("quotes");
  if (blanks) names.push_back("blanks");
  if (nul) names.push_back("nul");
  if (more) names.push_back("more_fields");
  return names;
}

// Both loads of a file side by side, each on a grid that starts as the window's does (8 by
// 10, empty), and for every line: dropped (blank), the same, or differing with its reasons.
struct LineVerdict {
  enum Kind { Same, Differ, Dropped } kind = Same;
  int builtinRow = -1;  // -1 for a dropped line
  std::vector<std::string> reasons;
};

struct Comparison {
  Model own{8, 10};
  Model builtin{8, 10};
  std::vector<LineVerdict> lines;

  explicit Comparison(std::string_view bytes) {
    own.OwnLoad(bytes);
    builtin.BuiltinLoad(bytes, ',');
    const std::vector<std::string> texts = LineTexts(bytes);
    std::size_t f = 0;
    for (const std::string& t : texts) {
      if (!Blank(t)) {
        f = DelimitedFields(t, ',').size();
        break;
      }
    }
    int row = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      LineVerdict v;
      if (Blank(texts[i])) {
        v.kind = LineVerdict::Dropped;
        v.reasons = {"blank"};
      } else {
        v.builtinRow = row++;
        bool same = true;
        for (int c = 0; c < std::max(own.cols, builtin.cols); ++c) {
          const std::string a = c < own.cols ? own.cells[i][c] : std::string();
          const std::string b = c < builtin.cols ? builtin.cells[v.builtinRow][c] : std::string();
          same = same && a == b;
        }
        if (!same) {
          v.kind = LineVerdict::Differ;
          v.reasons = CompareReasons(texts[i], f);
        }
      }
      lines.push_back(std::move(v));
    }
  }
};

}  // namespace oracle
