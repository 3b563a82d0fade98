#include "datafile.h"

#include <QByteArray>
#include <QDir>

#include <filesystem>
#include <system_error>

namespace prx472 {
namespace {

std::filesystem::path ToPath(const std::string& name) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
  return std::filesystem::path(name);
#endif
}

std::string FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  return path.native();
#endif
}

// Joined to the working directory as the system would do it when opening, without tidying
// "..", which a symbolic link would make mean something else.
std::string Absolute(const std::string& name) {
  try {
    return FromPath(std::filesystem::absolute(ToPath(name)));
  } catch (const std::system_error&) {
    return name;  // no working directory to resolve against: the system gets the same answer
  }
}

}  // namespace

DataFile DataFile::AsItStands(std::string name) {
  std::string given = name;
  return DataFile(std::move(name), std::move(given));
}

DataFile DataFile::Given(std::string name) {
  std::string path = Absolute(name);
  return DataFile(std::move(path), std::move(name));
}

std::optional<DataFile> DataFile::FromUrl(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
#ifdef _WIN32
  // A host in the address makes a UNC name, which Windows opens like any other.
  std::string name = FileLayerName(url.toLocalFile());
#else
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
    return std::nullopt;  // another machine's file
  }
  // Decoded here, not by QUrl, which would replace bytes that are not UTF-8.
  std::string name =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
#endif
  if (name.empty()) return std::nullopt;
  return Given(std::move(name));
}

QString DataFile::AbsolutePath() const {
  const std::string absolute = Absolute(path_);
  // Tidied (no "." or "..") where the tidy name is the same file: after a symbolic link, ".."
  // leads somewhere else than the text suggests.
  const std::filesystem::path tidy = ToPath(absolute).lexically_normal();
  std::error_code error;
  const bool same = std::filesystem::equivalent(tidy, ToPath(absolute), error);
  return QDir::toNativeSeparators(DisplayName(same ? FromPath(tidy) : absolute));
}

bool DataFile::IsFolder() const {
  std::error_code error;
  return std::filesystem::is_directory(ToPath(path_), error);
}

std::string FileLayerName(const QString& name) { return name.toUtf8().toStdString(); }

QString DisplayName(std::string_view fileLayerName) {
  return QString::fromUtf8(fileLayerName.data(), static_cast<qsizetype>(fileLayerName.size()));
}

std::string ArgumentFileName(const QString& argument, std::span<char* const> argv) {
#ifndef _WIN32
  // The toolkit decoded each argument on its own; the last one that decodes to this is it.
  for (std::size_t i = argv.size(); i-- > 1;) {
    if (argv[i] != nullptr && QString::fromLocal8Bit(argv[i]) == argument) return argv[i];
  }
#else
  static_cast<void>(argv);
#endif
  return FileLayerName(argument);
}

}  // namespace prx472
