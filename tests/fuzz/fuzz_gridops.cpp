// Random sequences of grid operations (counts, cell writes, widths, update mode, both loads),
// compared after every step with a plain table that follows the count rules; and what the
// grid tells its observer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coreops.h"
#include "lineloads.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "text/stringlist.h"
#include "ownload/ownload.h"
#include "reference.h"

namespace {

class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] bool Done() const { return pos_ >= bytes_.size(); }
  std::uint8_t Byte() { return Done() ? 0 : static_cast<std::uint8_t>(bytes_[pos_++]); }
  // A length byte, then up to that many bytes (fewer at the end). The length is read first,
  // so that every compiler cuts the input the same way.
  std::string_view Text(std::size_t most) {
    const std::size_t wanted = Byte() % (most + 1);
    const std::string_view text = bytes_.substr(pos_, std::min(wanted, bytes_.size() - pos_));
    pos_ += text.size();
    return text;
  }
  // -2 .. 13: a little outside the small counts on both sides.
  int Index() { return static_cast<int>(Byte() % 16) - 2; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Only the bracket around a change may arrive inside the update mode, and every change is
// bracketed.
class Observer : public grid::GridObserver {
 public:
  explicit Observer(const grid::CellGrid& g) : grid_(g) {}
  void GridChanging() override { ++open_; }
  void GridChanged() override {
    FUZZ_CHECK(open_ > 0);
    --open_;
  }
  void CellChanged(int col, int row) override {
    FUZZ_CHECK(!grid_.Updating());
    FUZZ_CHECK(col >= 0 && row >= 0 && col < grid_.ColCount() && row < grid_.RowCount());
  }
  void CellsChanged(int left, int top, int right, int bottom) override {
    FUZZ_CHECK(!grid_.Updating());
    FUZZ_CHECK(0 <= left && left <= right && right < grid_.ColCount());
    FUZZ_CHECK(0 <= top && top <= bottom && bottom < grid_.RowCount());
  }
  void ColWidthChanged(int col) override {
    FUZZ_CHECK(!grid_.Updating());
    FUZZ_CHECK(col >= 0 && col < grid_.ColCount());
  }
  [[nodiscard]] int Open() const { return open_; }

 private:
  const grid::CellGrid& grid_;
  int open_ = 0;
};

std::string OutOfRange(int col, int row) {
  return "Index Out of range Cell[Col=" + std::to_string(col) + " Row=" + std::to_string(row) + "]";
}

}  // namespace

namespace {

void CheckInput(const std::uint8_t* data, std::size_t size, grid::WorkerPool& workers) {
  Input in(std::string_view(reinterpret_cast<const char*>(data), size));
  grid::CellGrid g(8, 10);
  fuzzref::Model m(8, 10);
  Observer observer(g);
  g.SetObserver(&observer);
  int depth = 0;

  for (int step = 0; step < 200 && !in.Done(); ++step) {
    const std::uint8_t op = in.Byte() % 12;
    switch (op) {
      case 0: {
        const int n = in.Byte() % 14;
        g.SetColCount(n);
        m.SetColCount(n);
        break;
      }
      case 1: {
        const int n = in.Byte() % 14;
        g.SetRowCount(n);
        m.SetRowCount(n);
        break;
      }
      case 2: {
        const int c = in.Index(), r = in.Index();
        const std::string_view text = in.Text(12);
        if (m.Inside(c, r)) {
          g.SetCells(c, r, text);
          m.SetCell(c, r, text);
        } else {
          bool refused = false;
          try {
            g.SetCells(c, r, text);
          } catch (const grid::EGridException& e) {
            refused = e.what() == OutOfRange(c, r);
          }
          FUZZ_CHECK(refused);
        }
        break;
      }
      case 3: {
        const int c = in.Index();
        const int w = static_cast<int>(in.Byte()) - 64;
        if (c >= 0 && c < m.cols) {
          g.SetColWidths(c, w);
          m.widths[c] = std::max(w, 0);
        } else {
          bool refused = false;
          try {
            g.SetColWidths(c, w);
          } catch (const grid::EGridException&) {
            refused = true;
          }
          FUZZ_CHECK(refused);
        }
        break;
      }
      case 4:
        if (depth < 3) {
          g.BeginUpdate();
          ++depth;
        }
        break;
      case 5:
        if (depth > 0) {
          g.EndUpdate();
          --depth;
        }
        break;
      case 6: {
        const std::string_view text = in.Text(48);
        {
          grid::TStringList lines;
          lines.SetText(text, workers);
          prxtest::LoadLinesToStringGrid(g, lines, workers);
        }
        m.OwnLoad(text);
        break;
      }
      case 7: {
        const std::string_view text = in.Text(48);
        {
          grid::TStringList lines;
          lines.SetText(text, workers);
          prxtest::LoadFromCSVLines(g, std::move(lines), ',', true, workers);
        }
        m.BuiltinLoad(text, ',');
        break;
      }
      case 8: {
        // Three pixels a byte; an empty column falls back to the default width.
        prxtest::AutoSizeColumns(
            g, [](std::string_view text, bool) { return static_cast<int>(text.size()) * 3; });
        for (int c = 0; c < m.cols; ++c) {
          std::size_t widest = 0;
          for (int r = 0; r < m.rows; ++r) widest = std::max(widest, m.cells[r][c].size());
          m.widths[c] = fuzzref::FittedWidth(static_cast<int>(widest) * 3);
        }
        break;
      }
      case 9: {
        std::vector<int> widths(in.Byte() % 16);
        for (int& w : widths) w = static_cast<int>(in.Byte()) - 16;
        g.SetAllColWidths(widths);
        for (std::size_t c = 0; c < widths.size() && c < m.widths.size(); ++c) m.widths[c] = std::max(widths[c], 0);
        break;
      }
      case 10: {
        // A cell written from another cell's own text (which the write may replace).
        const int c = in.Index(), r = in.Index(), c2 = in.Index(), r2 = in.Index();
        if (m.Inside(c, r)) {
          const std::string_view source = g.Cells(c2, r2);
          const std::string expected = m.Inside(c2, r2) ? m.cells[r2][c2] : std::string();
          g.SetCells(c, r, source);
          m.SetCell(c, r, expected);
        }
        break;
      }
      case 11: {
        // Setting a count to what it is changes nothing.
        g.SetColCount(g.ColCount());
        g.SetRowCount(g.RowCount());
        break;
      }
    }
    FUZZ_CHECK(g.Updating() == (depth > 0));
    FUZZ_CHECK(observer.Open() == (depth > 0 ? 1 : 0));
    fuzzref::ExpectSame(g, m);
  }
  while (depth-- > 0) g.EndUpdate();
  FUZZ_CHECK(observer.Open() == 0);
  g.SetObserver(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzref::InBothModes(size, [&](grid::WorkerPool& workers) { CheckInput(data, size, workers); });
  return 0;
}
