/*
 * Turns the argument list into a CommandLine value, with the text to print held in it as strings.
 * ParseCommandLine prints nothing and never ends the process: help, version and usage errors come
 * back as an exit status plus text. ReadCommandLine feeds it the application's arguments, writes
 * both texts and hands the result on, so the caller decides whether to exit.
 */
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "datafile.h"
#include "version.h"

namespace prx472 {
namespace {

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Builds a fresh result, so nothing parsed before the error, such as --compare, reaches the
// caller.
CommandLine UsageError(const QString& problem) {
  CommandLine result;
  result.exitStatus = kUsageExitCode;
  result.err = "PRX472: " + Local(problem) +
               "\nUsage: PRX472 [options] [FILE]\nTry 'PRX472 --help' for more information.\n";
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, std::span<char* const> argv) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Loads a comma-separated file into a grid in two ways, with the program's own field\n"
      "splitter or with the grid's delimited-text load, to compare them."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption compare(
      QStringLiteral("compare"),
      QStringLiteral("Open the compare window at once: both loads of the file, line by line."));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(compare);
  parser.addPositionalArgument(
      QStringLiteral("FILE"),
      QStringLiteral("The file both load buttons read. Without it they read ") +
          QString::fromUtf8(kDataFileName.data(), static_cast<qsizetype>(kDataFileName.size())) +
          QStringLiteral(" in the working directory."),
      QStringLiteral("[FILE]"));

  // parse() reports errors through its return value, where process() would print and exit itself.
  // It runs before the help test, so --help beside an unknown option is still a usage error with
  // status 2.
  if (!parser.parse(arguments)) return UsageError(parser.errorText());
  CommandLine result;
  // Help and version return before the files are counted: --help a b gives status 0, not a usage
  // error.
  if (parser.isSet(help)) {
    result.exitStatus = 0;
    result.out = Local(parser.helpText());
    return result;
  }
  if (parser.isSet(version)) {
    result.exitStatus = 0;
    result.out = "PRX472 " + std::string(vers) + "\n";
    return result;
  }
  result.compare = parser.isSet(compare);
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) return UsageError(QStringLiteral("Only one file can be given."));
  if (files.size() == 1) {
    if (files.front().isEmpty()) return UsageError(QStringLiteral("The file name is empty."));
    result.file = DataFile::Given(ArgumentFileName(files.front(), argv));
  }
  return result;
}

CommandLine ReadCommandLine(int argc, char** argv) {
  // The application object must exist by now, since arguments() reads from it.
  CommandLine result = ParseCommandLine(QCoreApplication::arguments(),
                                        std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  std::fflush(nullptr);
  return result;
}

}  // namespace prx472
