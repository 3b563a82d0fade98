// Plain, slow restatements of the line, field and count rules, written independently of the
// loaders so that the fuzz targets can compare the fast code against them; and the checks the
// targets share. A failed check prints what differed and aborts, which libFuzzer and the
// corpus replay both report as a finding.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cellgrid.h"
#include "grid/parallel.h"

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) fuzzref::Fail(#cond, __FILE__, __LINE__);                        \
  } while (0)

namespace fuzzref {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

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

// Runs check(workers) as small inputs are loaded by the program (one part, no thread), then
// again on a pool that cuts the passes over the input into parts, so that every byte pattern
// meets a part's edge somewhere. Inputs above this size (the generated large ones) get the
// checks once, in the mode the program uses for them: the reference model is slow on them,
// and their parts' edges are no different from a small input's.
inline constexpr std::size_t kLargeInput = 64 << 10;

template <class Check>
void InBothModes(std::size_t size, Check&& check) {
  {
    grid::WorkerPool workers;
    check(workers);
  }
  if (size > kLargeInput) return;
  grid::ParallelTuning tuning;
  tuning.minParallelBytes = 1;
  // The parts' edges are where the parallel passes differ from the plain one; a second thread
  // (slow to start under the sanitizers) only for some inputs.
  tuning.maxThreads = size % 8 == 0 ? 2 : 1;
  // A few parts whose edges move with the input's length; one byte each for tiny inputs.
  tuning.partBytes = size < 16 ? 1 : size / (2 + size % 7);
  grid::WorkerPool workers(std::move(tuning));
  check(workers);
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
      widths.assign(static_cast<std::size_t>(n), grid::CellGrid::kDefaultColWidth);
      return;
    }
    if (n == cols) return;
    Reshape(n, rows, true);
    widths.resize(static_cast<std::size_t>(n), grid::CellGrid::kDefaultColWidth);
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

// Every cell inside the counts as the model says, none holding a NUL, nothing outside them,
// and the widths as the model says.
inline void ExpectSame(const grid::CellGrid& g, const Model& m) {
  FUZZ_CHECK(g.ColCount() == m.cols);
  FUZZ_CHECK(g.RowCount() == m.rows);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      const std::string_view cell = g.Cells(c, r);
      FUZZ_CHECK(cell.find('\0') == std::string_view::npos);
      FUZZ_CHECK(cell == m.cells[r][c]);
    }
  }
  for (int c = 0; c < m.cols; ++c) FUZZ_CHECK(g.ColWidths(c) == m.widths[c]);
  const int outside[][2] = {{-1, 0},        {0, -1},         {m.cols, 0},     {0, m.rows},
                            {m.cols, m.rows}, {-2147483647 - 1, 0}, {2147483647, 2147483647}};
  for (const auto& at : outside) FUZZ_CHECK(g.Cells(at[0], at[1]).empty());
}

// A grid and its model in the same, non-trivial state: tagged cells and a changed width, as
// the window has it after some editing.
inline void Prepare(grid::CellGrid& g, Model& m) {
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      const std::string tag = "c" + std::to_string(c) + "r" + std::to_string(r);
      g.SetCells(c, r, tag);
      m.SetCell(c, r, tag);
    }
  }
  g.SetColWidths(1, 50);
  m.widths[1] = 50;
}

}  // namespace fuzzref
