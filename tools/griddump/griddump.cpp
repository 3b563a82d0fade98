// griddump: runs grid operations headlessly and prints the grid after each one as a line of
// JSON. It starts from the grid as the window has it before any load (8 columns, 10 rows,
// empty, every column 128 wide).
//
//   griddump [--summary] [--file FILE] [--progress] [--cancel-at=P] OP...
//   OP: own | builtin | rowcount=N | colcount=N
//   griddump --compare [--compare-lines] [--file FILE] [--progress] [--cancel-at=P]
// own and builtin read FILE, by default TestDataPRX472.txt in the current directory. They run
// as the window runs long work: with --progress each tells the share of it done on standard
// error as it grows, and --cancel-at=P cancels each once P percent of it are done.
//
// --compare reads FILE once into both loads, each on a grid of its own, and prints one line of
// JSON with the counts of lines that read the same, differently and not at all (dropped), per
// reason, and the first lines that read differently; --compare-lines prints every line that
// reads differently, one line of JSON each. Exit status 0 when every line reads the same, 1
// when one does not, 2 on an error.
//
// Cell bytes are written one byte to one character (byte b as U+00bb), so that any bytes
// survive the trip through JSON.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "compare/compare.h"
#include "builtinload/builtinload.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "work/work.h"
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

// A load's link to the options: the load's parts run on the pool's threads while this thread
// looks at the share done every millisecond, tells it, and cancels when asked to.
class Watch final : public grid::WorkControl {
 public:
  Watch(const std::string& op, bool tell, std::optional<int> cancelAt)
      : op_(op), tell_(tell), cancelAt_(cancelAt) {}

  [[nodiscard]] bool KeepsDriverFree() const noexcept override { return true; }
  void WaitUntil(const std::function<bool()>& finished) override {
    Look();
    while (!finished()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Look();
    }
  }

  // Tells the share done when it has grown to another whole percent; cancels once it has
  // reached the percent asked for.
  void Look() {
    const int percent = static_cast<int>(std::floor(Fraction() * 100 + 1e-9));
    if (cancelAt_ && percent >= *cancelAt_) Cancel();
    if (tell_ && percent > told_) {
      std::fprintf(stderr, "progress %s %d\n", op_.c_str(), percent);
      std::fflush(stderr);
      told_ = percent;
    }
  }

 private:
  const std::string& op_;
  bool tell_;
  std::optional<int> cancelAt_;
  int told_ = -1;
};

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

struct WatchOptions {
  bool tell = false;
  std::optional<int> cancelAt;
  [[nodiscard]] bool Wanted() const { return tell || cancelAt; }
};

// Runs a load as long work on `workers`, watched as the options ask.
void Watched(const Op& op, const WatchOptions& options, grid::WorkerPool& workers,
             const std::function<void(grid::Work)>& load) {
  if (!options.Wanted()) return load(grid::Work(workers));
  Watch watch(op.text, options.tell, options.cancelAt);
  watch.Look();  // a cancel at 0 comes before any of the work
  load(grid::Work(workers, &watch));
  watch.Look();
}

void Run(grid::CellGrid& grid, const Op& op, const std::string& dataFile,
         grid::WorkerPool& workers, const WatchOptions& watch) {
  switch (op.kind) {
    case Op::Own:
      Watched(op, watch, workers,
              [&](grid::Work work) { prx472::LoadFileToStringGrid(grid, dataFile, work); });
      break;
    case Op::Builtin:
      Watched(op, watch, workers,
              [&](grid::Work work) { grid::LoadFromCSVFile(grid, dataFile, ',', true, work); });
      break;
    case Op::RowCount:
      grid.SetRowCount(op.count);
      break;
    case Op::ColCount:
      grid.SetColCount(op.count);
      break;
  }
}

// ---- --compare ----

// The lines shown in full in the summary.
constexpr std::size_t kFirstLines = 10;

// A row's cells up to the last that holds text.
void AppendRow(std::string& out, const grid::CellGrid& grid, int row) {
  int last = grid.ColCount();
  while (last > 0 && grid.Cells(last - 1, row).empty()) --last;
  out += '[';
  for (int c = 0; c < last; ++c) {
    if (c > 0) out += ", ";
    AppendJsonString(out, grid.Cells(c, row));
  }
  out += ']';
}

// One line that reads differently: its number from 1, both rows, the columns that differ and
// the reasons. A dropped line has no built-in row.
void AppendLine(std::string& out, const compare::Result& result, const grid::CellGrid& own,
                const grid::CellGrid& builtin, compare::Line line) {
  const int ownRow = static_cast<int>(line);
  const std::optional<int> builtinRow = result.index.BuiltinRow(line);
  out += "{\"line\": " + std::to_string(std::uint64_t{line} + 1) + ", \"own\": ";
  AppendRow(out, own, ownRow);
  out += ", \"builtin\": ";
  if (builtinRow) {
    AppendRow(out, builtin, *builtinRow);
  } else {
    out += "null";
  }
  out += ", \"differ_cols\": [";
  if (builtinRow) {
    bool first = true;
    for (int c = 0; c < std::max(own.ColCount(), builtin.ColCount()); ++c) {
      if (own.Cells(c, ownRow) == builtin.Cells(c, *builtinRow)) continue;
      out += first ? "" : ", ";
      out += std::to_string(c);
      first = false;
    }
  }
  out += "], \"reasons\": [";
  const compare::Reasons reasons = result.index.ReasonsOf(line);
  bool first = true;
  for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
    if (!compare::Has(reasons, static_cast<compare::Reason>(r))) continue;
    out += first ? "\"" : ", \"";
    out += compare::ReasonName(static_cast<compare::Reason>(r));
    out += '"';
    first = false;
  }
  out += "]}";
}

// Every line that reads differently, in file order: the differing and the dropped ones.
template <class OnLine>
void ForEachLineReadDifferently(const compare::LineIndex& index, std::size_t most, OnLine&& onLine) {
  std::size_t d = 0, p = 0;
  for (std::size_t n = 0; n < most && (d < index.DifferingCount() || p < index.DroppedCount()); ++n) {
    if (p == index.DroppedCount() ||
        (d < index.DifferingCount() && index.Differing(d) < index.Dropped(p))) {
      onLine(index.Differing(d++));
    } else {
      onLine(index.Dropped(p++));
    }
  }
}

void PrintSummary(const compare::Result& result, const grid::CellGrid& own,
                  const grid::CellGrid& builtin) {
  const compare::Counts& c = result.counts;
  std::string out = "{\"op\": \"compare\", \"error\": null";
  out += ", \"lines\": " + std::to_string(c.lines);
  out += ", \"same\": " + std::to_string(c.same);
  out += ", \"differ\": " + std::to_string(c.differ);
  out += ", \"dropped\": " + std::to_string(c.dropped);
  out += ", \"reasons\": {";
  for (std::size_t r = 0; r < compare::kReasonCount; ++r) {
    if (r > 0) out += ", ";
    out += '"';
    out += compare::ReasonName(static_cast<compare::Reason>(r));
    out += "\": " + std::to_string(c.reasons[r]);
  }
  out += "}, \"first\": [";
  bool first = true;
  ForEachLineReadDifferently(result.index, kFirstLines, [&](compare::Line line) {
    out += first ? "" : ", ";
    AppendLine(out, result, own, builtin, line);
    first = false;
  });
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void PrintLines(const compare::Result& result, const grid::CellGrid& own,
                const grid::CellGrid& builtin) {
  std::string out;
  ForEachLineReadDifferently(result.index, SIZE_MAX, [&](compare::Line line) {
    AppendLine(out, result, own, builtin, line);
    out += '\n';
    if (out.size() > (1u << 20)) {  // keep memory flat on large files
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  });
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int RunCompare(const std::string& fileName, bool summary, bool lines, const WatchOptions& watch) {
  grid::WorkerPool workers;
  grid::CellGrid own(compare::kStartCols, compare::kStartRows);
  grid::CellGrid builtin(compare::kStartCols, compare::kStartRows);
  const Op op{Op::Own, 0, "compare"};
  std::optional<compare::Result> result;
  try {
    Watched(op, watch, workers,
            [&](grid::Work work) { result = compare::CompareFile(fileName, own, builtin, work); });
  } catch (...) {
    const grid::ErrorInfo error = grid::Describe(std::current_exception());
    std::string out = "{\"op\": \"compare\", \"error\": {\"class\": ";
    AppendJsonString(out, error.className);
    out += ", \"message\": ";
    AppendJsonString(out, error.message);
    out += "}}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 2;
  }
  if (summary) PrintSummary(*result, own, builtin);
  if (lines) PrintLines(*result, own, builtin);
  std::fflush(stdout);
  return result->counts.differ == 0 && result->counts.dropped == 0 ? 0 : 1;
}

int Usage() {
  std::fputs(
      "usage: griddump [--summary] [--file FILE] [--progress] [--cancel-at=P] OP...\n"
      "  OP: own | builtin | rowcount=N | colcount=N  (N a whole number, 0 or more)\n"
      "Runs the operations in order on one grid (8 columns, 10 rows, empty) and prints the\n"
      "grid as a line of JSON after each; own and builtin load FILE, by default\n"
      "TestDataPRX472.txt from the current directory. --summary leaves out widths and cells.\n"
      "--progress writes \"progress OP PERCENT\" to standard error as a load gets on;\n"
      "--cancel-at=P (0 to 100) cancels each load once P percent of it are done.\n"
      "   or: griddump --compare [--compare-lines] [--file FILE] [--progress] [--cancel-at=P]\n"
      "Loads FILE both ways, each into a grid of its own, and prints the lines that read the\n"
      "same, differently and not at all as one line of JSON; --compare-lines prints every\n"
      "line that reads differently, one line of JSON each. Exit 0 when all read the same,\n"
      "1 when not, 2 on an error.\n",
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
  WatchOptions watch;
  std::optional<std::string> dataFile;
  std::vector<Op> ops;
  bool compareSummary = false;
  bool compareLines = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--compare") {
      compareSummary = true;
    } else if (arg == "--compare-lines") {
      compareLines = true;
    } else if (arg == "--summary") {
      summary = true;
    } else if (arg == "--progress") {
      watch.tell = true;
    } else if (arg.substr(0, 12) == "--cancel-at=") {
      const std::optional<int> percent = ParseCount(arg.substr(12));
      if (!percent || *percent > 100 || watch.cancelAt) return Usage();
      watch.cancelAt = percent;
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
  const std::string fileName = dataFile.value_or(kDefaultDataFile);
  if (compareSummary || compareLines) {
    if (!ops.empty() || summary) return Usage();
    return RunCompare(fileName, compareSummary, compareLines, watch);
  }
  if (ops.empty()) return Usage();

  grid::WorkerPool workers;  // started on first need, joined at the end
  grid::CellGrid grid(8, 10);
  for (const Op& op : ops) {
    std::optional<grid::ErrorInfo> error;
    try {
      Run(grid, op, fileName, workers, watch);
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
