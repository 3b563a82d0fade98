// The program's command line: PRX472 [FILE], read once the application object has taken the
// toolkit's own options.
#pragma once

#include <QStringList>

#include <optional>
#include <span>
#include <string>

#include "datafile.h"

namespace prx472 {

struct CommandLine {
  // The file both loads read instead of the built-in name, when one was given.
  std::optional<DataFile> file;
  // --compare: the compare window opens at once.
  bool compare = false;
  // Set when the program is to end at once, before any window: help, version, a usage error.
  std::optional<int> exitStatus;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

inline constexpr int kUsageExitCode = 2;

// `arguments` as the toolkit gives them; `argv` the same arguments as the system passed them,
// for the file name's bytes (see ArgumentFileName). A relative FILE is resolved here.
[[nodiscard]] CommandLine ParseCommandLine(const QStringList& arguments,
                                           std::span<char* const> argv);

// This process's command line; prints what there is to print.
[[nodiscard]] CommandLine ReadCommandLine(int argc, char** argv);

}  // namespace prx472
