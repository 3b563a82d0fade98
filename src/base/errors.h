// The program's error types. Every error that escapes a command carries a class name and a
// message, which the window's error report and griddump show as they stand.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace grid {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  [[nodiscard]] virtual std::string_view ClassName() const noexcept = 0;
};

// A cell written outside the grid's counts.
class EGridException final : public Exception {
 public:
  using Exception::Exception;
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "EGridException"; }
  // "Index Out of range Cell[Col=%d Row=%d]"
  static EGridException OutOfRange(long long col, long long row);
};

// A file that cannot be opened for reading as a whole.
class EFOpenError final : public Exception {
 public:
  using Exception::Exception;
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "EFOpenError"; }
  // "Unable to open file \"<name>\"", with the name exactly as passed.
  static EFOpenError ForFile(std::string_view fileName);
};

// A file that was opened but could not be read to its end.
class EReadError final : public Exception {
 public:
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "EReadError"; }
  // "Unable to read file \"<name>\": <reason>", with the name exactly as passed and the
  // system's reason.
  static EReadError ForFile(std::string_view fileName, std::string_view reason);
  // The system's reason alone, to name the file otherwise.
  [[nodiscard]] const std::string& Reason() const noexcept { return reason_; }

 private:
  EReadError(const std::string& message, std::string_view reason)
      : Exception(message), reason_(reason) {}
  std::string reason_;
};

// Memory ran out, or a size would not fit in memory at all.
class EOutOfMemory final : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "EOutOfMemory"; }
};

// The class name and message of any error, the way the error report shows them.
struct ErrorInfo {
  std::string className;
  std::string message;
};
[[nodiscard]] ErrorInfo Describe(const std::exception_ptr& error);

}  // namespace grid
