// Runs the griddump built beside the tests (GRIDDUMP_PATH, set by the build) in a folder and
// collects what it printed, for the tests of its command line and output.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "test_support.h"

namespace prxtest {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::vector<std::string> lines;  // stdout
  std::string err;
};

inline std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A text in UTF-8 as a path (the system's UTF-16 on Windows), as griddump takes its names.
inline fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Runs griddump with `args` (already quoted for the shell) in `dir`.
inline RunResult RunGriddump(const prxtest::TempDir& dir, const std::string& args) {
  const fs::path out = dir.path() / "out.txt";
  const fs::path err = dir.path() / "err.txt";
#ifdef _WIN32
  const std::string cd = "cd /d \"";  // cmd changes the drive too only when asked
#else
  const std::string cd = "cd \"";
#endif
  const std::string command = cd + dir.path().string() + "\" && \"" GRIDDUMP_PATH "\" " +
                              args + " > \"" + out.string() + "\" 2> \"" + err.string() + "\"";
#ifdef _WIN32
  // The command line in UTF-16, so that names beyond the ANSI code page reach griddump whole.
  const int status = _wsystem(Utf8Path(command).c_str());
#else
  const int status = std::system(command.c_str());
#endif
  RunResult run;
#ifdef _WIN32
  run.exitCode = status;
#else
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  std::istringstream text(ReadAll(out));
  for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  run.err = ReadAll(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

}  // namespace prxtest
