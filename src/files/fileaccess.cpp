#include "files/fileaccess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "work/parallel.h"
#include "work/work.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace grid {
namespace {

constexpr std::size_t kMinCapacity = 64 * 1024;
// One read call at most; larger requests are cut by some systems anyway.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
// What a read of long work takes at a time between telling its progress.
constexpr std::size_t kProgressChunk = std::size_t{16} << 20;

#ifdef _WIN32
// The UTF-8 name as UTF-16; empty when it is not valid UTF-8, which names no file (a
// replacement character would name some other one).
std::wstring WideName(const std::string& name) {
  if (name.empty() || name.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(name.size());
  const int wide =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, w.data(), wide);
  return w;
}

// A name whose full path is too long for the plain form gets the \\?\ form, which has no
// such limit. That form is taken as it stands, so it is given the full path as the plain
// form would have made it: separators turned, dots resolved.
std::wstring WithoutLengthLimit(std::wstring name) {
  if (name.rfind(L"\\\\?\\", 0) == 0 || name.rfind(L"\\\\.\\", 0) == 0) return name;
  const DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (need < MAX_PATH) return name;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return name;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC" + full.substr(1);  // \\server\share\...
  return L"\\\\?\\" + full;
}

class File {
 public:
  // Other programs may read the file meanwhile but not write it: one that has it open for
  // writing makes the open fail. So does one that holds a lock on part of it, which would
  // make the reads fail instead; the shared lock taken here keeps such locks out meanwhile.
  // Where the file system has no locks, the file is read without.
  explicit File(const std::string& name) {
    const std::wstring wide = WideName(name);
    if (wide.empty()) return;
    const std::wstring path = WithoutLengthLimit(wide);
    if (_wsopen_s(&fd_, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0) != 0) {
      fd_ = -1;
      return;
    }
    if (GetFileType(Handle()) != FILE_TYPE_DISK) return;  // not read: IsRegular says no
    OVERLAPPED whole{};
    locked_ = LockFileEx(Handle(), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    if (!locked_ && GetLastError() == ERROR_LOCK_VIOLATION) {
      _close(fd_);
      fd_ = -1;
    }
  }
  ~File() {
    if (fd_ < 0) return;
    OVERLAPPED whole{};
    if (locked_) UnlockFileEx(Handle(), 0, MAXDWORD, MAXDWORD, &whole);
    _close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  [[nodiscard]] bool IsRegular(std::uint64_t& size) const {
    struct _stat64 st {};
    if (fd_ < 0 || _fstat64(fd_, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  // Bytes read at the offset, 0 at the end, -1 on an error (told in `error`); other threads
  // may read other offsets meanwhile.
  long long ReadAt(char* into, std::size_t count, std::uint64_t offset, std::error_code& error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(Handle(), into, static_cast<DWORD>(std::min(count, kMaxChunk)), &got, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return 0;
      error = std::error_code(static_cast<int>(code), std::system_category());
      return -1;
    }
    return static_cast<long long>(got);
  }

 private:
  [[nodiscard]] HANDLE Handle() const { return reinterpret_cast<HANDLE>(_get_osfhandle(fd_)); }

  int fd_ = -1;
  bool locked_ = false;
};
#else
class File {
 public:
  // Non-blocking open, so that a FIFO without a writer does not hang the program.
  explicit File(const std::string& name)
      : fd_(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  [[nodiscard]] bool IsRegular(std::uint64_t& size) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  // Bytes read at the offset, 0 at the end, -1 on an error (told in `error`); other threads
  // may read other offsets meanwhile.
  long long ReadAt(char* into, std::size_t count, std::uint64_t offset, std::error_code& error) {
    for (;;) {
      const ssize_t n = ::pread(fd_, into, std::min(count, kMaxChunk), static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno != EINTR) {
        error = std::error_code(errno, std::system_category());
        return -1;
      }
    }
  }

 private:
  int fd_;
};
#endif

// The system's reason for a failed read, as it words it.
std::string Reason(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::string reason;
    if (length > 0 && text != nullptr) {
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                            nullptr, nullptr);
      if (bytes > 0) {
        reason.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), bytes,
                            nullptr, nullptr);
      }
    }
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= ' ') reason.pop_back();
    if (!reason.empty()) return reason;
    return "system error " + std::to_string(error.value());
  }
#endif
  return error.message();
}

// One read call, unless the seams make it fail first.
long long ReadAt(File& file, const FileSeams& seams, char* into, std::size_t count,
                 std::uint64_t offset, std::error_code& error) {
  if (seams.readError) {
    error = seams.readError(offset);
    if (error) return -1;
  }
  return file.ReadAt(into, count, offset, error);
}

struct PartsRead {
  std::size_t used;      // read contiguously from the start
  std::error_code error; // of the read that ended the data there, if one failed
};

// Reads [0, size) in parts on several threads. The data ends where the first part that came
// back short ends, whatever the parts after it got: the file shrank there, or a read failed.
PartsRead ReadParts(File& file, const FileSeams& seams, char* into, std::size_t size,
                    Work work, const ParallelPlan& plan) {
  std::vector<std::size_t> reached(plan.parts);
  std::vector<std::error_code> errors(plan.parts);
  work.Run(plan, [&](std::size_t part) {
    std::size_t pos = PartBegin(size, plan.parts, part);
    const std::size_t end = PartBegin(size, plan.parts, part + 1);
    // In pieces, told as they come: a part of a large file read from a slow disk takes long.
    PartProgress progress(work.control, kProgressChunk);
    while (pos < end) {
      const long long n =
          ReadAt(file, seams, into + pos, std::min(end - pos, kProgressChunk), pos, errors[part]);
      if (n <= 0) break;
      pos += static_cast<std::size_t>(n);
      progress.Add(static_cast<std::uint64_t>(n));
    }
    reached[part] = pos;
  });
  for (std::size_t part = 0; part < plan.parts; ++part) {
    if (reached[part] != PartBegin(size, plan.parts, part + 1)) return {reached[part], errors[part]};
  }
  return {size, {}};
}

}  // namespace

namespace {

// Reads the file into the first of `1 + room` equal shares of the buffer; the buffer ends
// as (1 + room) times the bytes read.
std::optional<ByteBuffer> ReadWhole(const std::string& fileName, Work work,
                                    const FileSeams& seams, std::size_t room) {
  // The system would stop the name at a NUL byte and open some other file.
  if (fileName.find('\0') != std::string::npos) return std::nullopt;
  File file(fileName);
  std::uint64_t statSize = 0;
  if (!file.IsRegular(statSize)) return std::nullopt;
  if (statSize >= std::numeric_limits<std::size_t>::max() / (2 * (1 + room))) throw std::bad_alloc();
  if (seams.afterSize) seams.afterSize();
  // A read that fails is no end of the file: what was read is only part of it.
  const auto fail = [&](const std::error_code& error) {
    throw EReadError::ForFile(fileName, Reason(error));
  };

  // Read to the end rather than trusting the size: the file may change meanwhile, and some
  // regular files report a size of 0. One byte more than the size tells the end cheaply.
  const auto size = static_cast<std::size_t>(statSize);
  if (WorkControl* control = work.control) control->SetStageUnits(size);
  std::size_t capacity = std::max<std::size_t>(size + 1, kMinCapacity);
  ByteBuffer buffer(capacity * (1 + room));
  // The room is written a text here and there from where each part of the file begins.
  if (room > 0) AdviseSmallPages(buffer.data() + capacity, capacity * room);
  std::size_t used = 0;
  const ParallelPlan plan = work.PlanForBytes(size);
  if (plan.parts > 1) {
    // The size's worth in parallel, each thread also the first to touch its part of the
    // buffer; then on from there, in case the file has grown.
    const PartsRead read = ReadParts(file, seams, buffer.data(), size, work, plan);
    if (read.error) fail(read.error);
    used = read.used;
    if (used < size) {
      buffer.Resize(used * (1 + room));
      return buffer;
    }
  }
  for (;;) {
    if (used == capacity) {
      capacity += capacity / 2;
      buffer.Resize(capacity * (1 + room));
      if (room > 0) AdviseSmallPages(buffer.data() + capacity, capacity * room);
    }
    std::error_code error;
    const long long n = ReadAt(file, seams, buffer.data() + used, capacity - used, used, error);
    if (n < 0) fail(error);
    if (n == 0) break;  // the end
    used += static_cast<std::size_t>(n);
  }
  buffer.Resize(used * (1 + room));
  return buffer;
}

}  // namespace

std::optional<ByteBuffer> ReadWholeFile(const std::string& fileName, Work work,
                                        const FileSeams& seams) {
  return ReadWhole(fileName, work, seams, 0);
}

std::optional<ByteBuffer> ReadWholeFileWithRoom(const std::string& fileName, Work work,
                                                const FileSeams& seams) {
  return ReadWhole(fileName, work, seams, 1);
}

}  // namespace grid
