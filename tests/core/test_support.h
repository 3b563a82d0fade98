// Small helpers shared by the core tests: temporary folders, grid snapshots, an observer
// that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "grid/cellgrid.h"

namespace prxtest {

using Rows = std::vector<std::vector<std::string>>;

inline Rows CellsOf(const grid::CellGrid& g) {
  Rows rows(static_cast<std::size_t>(g.RowCount()));
  for (int r = 0; r < g.RowCount(); ++r) {
    for (int c = 0; c < g.ColCount(); ++c) rows[static_cast<std::size_t>(r)].emplace_back(g.Cells(c, r));
  }
  return rows;
}

inline std::vector<int> WidthsOf(const grid::CellGrid& g) {
  std::vector<int> widths;
  for (int c = 0; c < g.ColCount(); ++c) widths.push_back(g.ColWidths(c));
  return widths;
}

// Every cell gets a text naming its place, so that kept and dropped cells can be told apart.
inline std::string Tag(int col, int row) {
  return "c" + std::to_string(col) + "r" + std::to_string(row);
}
inline void FillTagged(grid::CellGrid& g) {
  for (int r = 0; r < g.RowCount(); ++r) {
    for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, r, Tag(c, r));
  }
}

// The counts, widths and every cell of a grid, for "nothing changed" checks.
struct Snapshot {
  int cols = 0;
  int rows = 0;
  std::vector<int> widths;
  Rows cells;
  explicit Snapshot(const grid::CellGrid& g)
      : cols(g.ColCount()), rows(g.RowCount()), widths(WidthsOf(g)), cells(CellsOf(g)) {}
  bool operator==(const Snapshot&) const = default;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      path_ = base / ("prx472-test-" + std::to_string(rd()) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes the bytes exactly as given and returns the file's full name.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out) << "could not write " << file;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

class RecordingObserver : public grid::GridObserver {
 public:
  std::vector<std::string> events;
  void GridChanging() override { events.emplace_back("changing"); }
  void GridChanged() override { events.emplace_back("changed"); }
  void CellChanged(int col, int row) override {
    events.push_back("cell " + std::to_string(col) + " " + std::to_string(row));
  }
  void CellsChanged(int left, int top, int right, int bottom) override {
    events.push_back("cells " + std::to_string(left) + " " + std::to_string(top) + " " +
                     std::to_string(right) + " " + std::to_string(bottom));
  }
  void ColWidthChanged(int col) override { events.push_back("width " + std::to_string(col)); }
};

}  // namespace prxtest
