// griddump: runs grid operations headlessly and prints the grid after each one as a line of
// JSON. It starts from the grid as the window has it before any load (8 columns, 10 rows,
// empty, every column 128 wide).
//
//   griddump [--summary] [--file FILE] OP...
//   OP: own | builtin | rowcount=N | colcount=N
// own and builtin read FILE, by default TestDataPRX472.txt in the current directory.
//
// Cell bytes are written one byte to one character (byte b as U+00bb), so that any bytes
// survive the trip through JSON.
#include <charconv>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "grid/cellgrid.h"
#include "grid/errors.h"
#include "ownload/ownload.h"

namespace {

constexpr const char* kDefaultDataFile = "TestDataPRX472.txt";

struct Op {
  enum Kind { Own, Builtin, RowCount, ColCount } kind;
  int count = 0;
  std::string text;
};

std::optional<int> ParseCount(std::string_view digits) {
  int value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<Op> ParseOp(std::string_view arg) {
  if (arg == "own") return Op{Op::Own, 0, std::string(arg)};
  if (arg == "builtin") return Op{Op::Builtin, 0, std::string(arg)};
  for (auto [prefix, kind] : {std::pair{std::string_view("rowcount="), Op::RowCount},
                              std::pair{std::string_view("colcount="), Op::ColCount}}) {
    if (arg.substr(0, prefix.size()) == prefix) {
      if (auto n = ParseCount(arg.substr(prefix.size()))) return Op{kind, *n, std::string(arg)};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else {  // U+0080..U+00FF in UTF-8
      out += static_cast<char>(0xc0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  out += '"';
}

void Print(const grid::CellGrid& grid, const Op& op, const std::optional<grid::ErrorInfo>& error,
           bool summary) {
  std::string out = "{\"op\": ";
  AppendJsonString(out, op.text);
  out += ", \"error\": ";
  if (error) {
    out += "{\"class\": ";
    AppendJsonString(out, error->className);
    out += ", \"message\": ";
    AppendJsonString(out, error->message);
    out += '}';
  } else {
    out += "null";
  }
  out += ", \"cols\": " + std::to_string(grid.ColCount());
  out += ", \"rows\": " + std::to_string(grid.RowCount());
  if (!summary) {
    out += ", \"widths\": [";
    for (int c = 0; c < grid.ColCount(); ++c) {
      if (c > 0) out += ", ";
      out += std::to_string(grid.ColWidths(c));
    }
    out += "], \"cells\": [";
    for (int r = 0; r < grid.RowCount(); ++r) {
      out += r > 0 ? ", [" : "[";
      for (int c = 0; c < grid.ColCount(); ++c) {
        if (c > 0) out += ", ";
        AppendJsonString(out, grid.Cells(c, r));
      }
      out += ']';
      if (out.size() > (1u << 20)) {  // keep memory flat on large grids
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    out += ']';
  }
  out += "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void Run(grid::CellGrid& grid, const Op& op, const std::string& dataFile,
         grid::WorkerPool& workers) {
  switch (op.kind) {
    case Op::Own:
      prx472::LoadFileToStringGrid(grid, dataFile, workers);
      break;
    case Op::Builtin:
      grid.LoadFromCSVFile(dataFile, ',', true, workers);
      break;
    case Op::RowCount:
      grid.SetRowCount(op.count);
      break;
    case Op::ColCount:
      grid.SetColCount(op.count);
      break;
  }
}

int Usage() {
  std::fputs(
      "usage: griddump [--summary] [--file FILE] OP...\n"
      "  OP: own | builtin | rowcount=N | colcount=N  (N a whole number, 0 or more)\n"
      "Runs the operations in order on one grid (8 columns, 10 rows, empty) and prints the\n"
      "grid as a line of JSON after each; own and builtin load FILE, by default\n"
      "TestDataPRX472.txt from the current directory. --summary leaves out widths and cells.\n",
      stderr);
  return 2;
}

// Everything after the program name.
int Main(const std::vector<std::string>& args) {
#ifdef _WIN32
  // The same bytes as everywhere else: no CR put before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  bool summary = false;
  std::optional<std::string> dataFile;
  std::vector<Op> ops;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--summary") {
      summary = true;
    } else if (arg == "--file") {
      // The name goes to the loads exactly as given, so their errors name it so too.
      if (dataFile || i + 1 == args.size()) return Usage();
      dataFile = args[++i];
    } else if (auto op = ParseOp(arg)) {
      ops.push_back(std::move(*op));
    } else {
      return Usage();
    }
  }
  if (ops.empty()) return Usage();

  const std::string fileName = dataFile.value_or(kDefaultDataFile);
  grid::WorkerPool workers;  // started on first need, joined at the end
  grid::CellGrid grid(8, 10);
  for (const Op& op : ops) {
    std::optional<grid::ErrorInfo> error;
    try {
      Run(grid, op, fileName, workers);
    } catch (...) {
      error = grid::Describe(std::current_exception());
    }
    Print(grid, op, error, summary);
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// The arguments in UTF-8, the form the core takes file names in: the narrow argv would hold
// them in the ANSI code page, which loses every character it has no byte for.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
    arg.pop_back();  // the terminating NUL
    args.push_back(std::move(arg));
  }
  return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
