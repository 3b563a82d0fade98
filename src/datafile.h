// The file both loads read, and the names it goes by on its way from the user to the file
// layer. The file layer takes names as bytes: the system's own bytes on POSIX systems, UTF-8 on
// Windows (where it widens them again). Everything that depends on that lives in datafile.cpp.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"

namespace prx472 {

// The file both loads read unless another is given: a bare name, found in the working directory.
inline constexpr std::string_view kDataFileName = "TestDataPRX472.txt";

class DataFile {
 public:
  // A name opened as it stands, so relative to whatever the working directory is then.
  [[nodiscard]] static DataFile AsItStands(std::string name);
  // A name the user gave (in the file layer's bytes), resolved now against the working
  // directory; the error report still names it as given.
  [[nodiscard]] static DataFile Given(std::string name);
  // A dropped file: a local file address, or nothing for anything else (a remote address).
  [[nodiscard]] static std::optional<DataFile> FromUrl(const QUrl& url);

  // What the loads open.
  [[nodiscard]] const std::string& Path() const noexcept { return path_; }
  // What the error report names.
  [[nodiscard]] const std::string& GivenName() const noexcept { return given_; }
  // The file as an absolute path, for showing.
  [[nodiscard]] QString AbsolutePath() const;
  // True when the name is that of a folder now.
  [[nodiscard]] bool IsFolder() const;

  // Runs `load` with Path(); a file that cannot be opened or read is reported under
  // GivenName().
  template <class Load>
  void ReadWith(Load&& load) const {
    try {
      load(path_);
    } catch (const grid::EFOpenError&) {
      if (path_ == given_) throw;
      throw grid::EFOpenError::ForFile(given_);
    } catch (const grid::EReadError& e) {
      if (path_ == given_) throw;
      throw grid::EReadError::ForFile(given_, e.Reason());
    }
  }

  bool operator==(const DataFile&) const = default;

 private:
  DataFile(std::string path, std::string given) : path_(std::move(path)), given_(std::move(given)) {}
  std::string path_;
  std::string given_;
};

// A name from the toolkit in the file layer's bytes.
[[nodiscard]] std::string FileLayerName(const QString& name);
// A file layer name for showing; bytes that are not UTF-8 show as replacement characters.
[[nodiscard]] QString DisplayName(std::string_view fileLayerName);
// The file layer's name for a command-line argument as the toolkit parsed it. On POSIX systems
// these are the argument's own bytes from `argv` (the toolkit's decoding replaces bytes that are
// not UTF-8, which would name another file); on Windows the toolkit's text, which it took from
// the wide command line.
[[nodiscard]] std::string ArgumentFileName(const QString& argument, std::span<char* const> argv);

}  // namespace prx472
