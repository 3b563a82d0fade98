// loadprobe: one load of a given file, as the window does it, and what it left behind.
//
//   loadprobe own|builtin FILE
//
// Prints one JSON line: the error (if any), the grid's counts, a few cells of the first and
// the last row, the load's wall time, the resident memory after the load (the line list is
// gone by then, only the grid holds memory) and the peak during it. The grid starts as the
// window has it (8 columns, 10 rows, empty).
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "builtinload/builtinload.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "memstat.h"
#include "ownload/ownload.h"

namespace {

std::string Json(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes.substr(0, 200)) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Row(const grid::CellGrid& g, int row) {
  std::string out = "[";
  for (int c = 0; c < g.ColCount() && c < 8; ++c) {
    if (c > 0) out += ", ";
    out += Json(g.Cells(c, row));
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "own" && std::string_view(argv[1]) != "builtin")) {
    std::fputs("usage: loadprobe own|builtin FILE\n", stderr);
    return 2;
  }
  const bool own = std::string_view(argv[1]) == "own";
  grid::WorkerPool workers;  // its threads start with the load, as in the program
  grid::CellGrid g(8, 10);
  const std::int64_t before = prxbench::ResidentBytes();
  std::optional<grid::ErrorInfo> error;
  const auto start = std::chrono::steady_clock::now();
  try {
    if (own) {
      prx472::LoadFileToStringGrid(g, argv[2], workers);
    } else {
      grid::LoadFromCSVFile(g, argv[2], ',', true, workers);
    }
  } catch (...) {
    error = grid::Describe(std::current_exception());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t after = prxbench::ResidentBytes();
  std::string out = "{\"load\": \"" + std::string(argv[1]) + "\", \"error\": ";
  out += error ? "{\"class\": " + Json(error->className) + ", \"message\": " + Json(error->message) + "}"
               : std::string("null");
  out += ", \"cols\": " + std::to_string(g.ColCount()) + ", \"rows\": " + std::to_string(g.RowCount());
  out += ", \"seconds\": " + std::to_string(seconds);
  out += ", \"rss_before\": " + std::to_string(before);
  out += ", \"rss_after\": " + std::to_string(after);
  out += ", \"rss_peak\": " + std::to_string(prxbench::PeakResidentBytes());
  if (g.RowCount() > 0) {
    out += ", \"first\": " + Row(g, 0);
    out += ", \"last\": " + Row(g, g.RowCount() - 1);
  }
  out += "}\n";
  std::fputs(out.c_str(), stdout);
  return error ? 1 : 0;
}
