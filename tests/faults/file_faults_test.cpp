// The data file as something other than a plain readable file, or changing under the loads:
// every case is either refused with the file-open error and nothing changed, or loaded soundly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "coreops.h"
#include "builtinload/builtinload.h"
#include "lineloads.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "files/fileaccess.h"
#include "work/parallel.h"
#include "text/stringlist.h"
#include "ownload/ownload.h"

// A terabyte request must come back as a failed allocation, as it does without the sanitizer,
// instead of ending the process.
#if defined(__SANITIZE_ADDRESS__)
#define PRX472_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRX472_ASAN 1
#endif
#endif
#ifdef PRX472_ASAN
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kName = "TestDataPRX472.txt";
const std::string kRefused = "Unable to open file \"TestDataPRX472.txt\"";

using Rows = std::vector<std::vector<std::string>>;

struct GridState {
  int cols = 0, rows = 0;
  std::vector<int> widths;
  Rows cells;
  explicit GridState(const grid::CellGrid& g) : cols(g.ColCount()), rows(g.RowCount()) {
    for (int c = 0; c < cols; ++c) widths.push_back(g.ColWidths(c));
    for (int r = 0; r < rows; ++r) {
      cells.emplace_back();
      for (int c = 0; c < cols; ++c) cells.back().emplace_back(g.Cells(c, r));
    }
  }
  bool operator==(const GridState&) const = default;
};

// The window's grid after some use: every cell holding text, one column narrowed.
void Prepare(grid::CellGrid& g) {
  for (int r = 0; r < g.RowCount(); ++r)
    for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, r, "c" + std::to_string(c) + "r" + std::to_string(r));
  g.SetColWidths(2, 40);
}

std::vector<std::string> LinesOf(const grid::TStringList& list) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
  return lines;
}

// Runs the load and says what was wrong with the way it failed; empty when it was refused
// with the file-open error naming the file and left everything as it was.
std::string Refusal(const std::function<void()>& load, const std::string& name = kName) {
  try {
    load();
  } catch (const grid::EFOpenError& e) {
    // what() is a C string: a name holding a NUL shows only up to it.
    const std::string expected = "Unable to open file \"" + name + "\"";
    return std::string_view(e.what()) == expected.c_str() ? "" : "wrong message: " + std::string(e.what());
  } catch (const std::exception& e) {
    return "wrong error: " + std::string(grid::Describe(std::current_exception()).className) + ": " +
           e.what();
  }
  return "loaded instead of refused";
}

// The three ways the program reads the data file, each checked for a clean refusal.
struct Entry {
  const char* name;
  std::string (*refusedCleanly)(const std::string& fileName);
};

std::string ListRefuses(const std::string& fileName) {
  grid::WorkerPool workers;
  grid::TStringList list;
  list.SetText("kept\nas it was", workers);
  const auto before = LinesOf(list);
  std::string why = Refusal([&] { prxtest::LoadFromFile(list, fileName, workers); }, fileName);
  if (why.empty() && LinesOf(list) != before) why = "the list changed";
  return why;
}

std::string OwnLoadRefuses(const std::string& fileName) {
  grid::WorkerPool workers;
  grid::CellGrid g(8, 10);
  Prepare(g);
  const GridState before(g);
  std::string why = Refusal([&] { prx472::LoadFileToStringGrid(g, fileName, workers); }, fileName);
  if (why.empty() && !(GridState(g) == before)) why = "the grid changed";
  if (why.empty() && g.Updating()) why = "the grid was left in update mode";
  return why;
}

std::string BuiltinLoadRefuses(const std::string& fileName) {
  grid::WorkerPool workers;
  grid::CellGrid g(8, 10);
  Prepare(g);
  const GridState before(g);
  std::string why = Refusal([&] { grid::LoadFromCSVFile(g, fileName, ',', true, workers); }, fileName);
  if (why.empty() && !(GridState(g) == before)) why = "the grid changed";
  if (why.empty() && g.Updating()) why = "the grid was left in update mode";
  return why;
}

const Entry kEntries[] = {
    {"StringList", ListRefuses},
    {"OwnLoad", OwnLoadRefuses},
    {"BuiltinLoad", BuiltinLoadRefuses},
};

// The three ways read the file `name` as holding `bytes`: the same lines and grids as
// from those bytes in memory.
void ExpectAllLoad(const std::string& name, const std::string& bytes, grid::WorkerPool& workers,
                   const grid::FileSeams& seams = {}) {
  grid::TStringList expected;
  expected.SetText(bytes, workers);
  grid::CellGrid ownExpected(8, 10), builtinExpected(8, 10);
  prxtest::LoadLinesToStringGrid(ownExpected, expected, workers);
  const auto expectedLines = LinesOf(expected);
  prxtest::LoadFromCSVLines(builtinExpected, std::move(expected), ',', true, workers);
  grid::TStringList list;
  prxtest::LoadFromFile(list, name, workers, seams);
  EXPECT_EQ(LinesOf(list), expectedLines) << name;
  grid::CellGrid own(8, 10), builtin(8, 10);
  prx472::LoadFileToStringGrid(own, name, workers, seams);
  grid::LoadFromCSVFile(builtin, name, ',', true, workers, seams);
  EXPECT_EQ(GridState(own), GridState(ownExpected)) << name;
  EXPECT_EQ(GridState(builtin), GridState(builtinExpected)) << name;
}

// Each test runs in a fresh folder of its own, as the program's working folder.
class DataFolder : public ::testing::Test {
 protected:
  grid::WorkerPool workers;
  void SetUp() override {
    std::random_device rd;
    for (int attempt = 0;; ++attempt) {
      dir_ = fs::temp_directory_path() / ("prx472-faults-" + std::to_string(rd()) + "-" + std::to_string(attempt));
      if (fs::create_directory(dir_)) break;
    }
    // Open to everyone, so that a child running as another user can work in it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    old_ = fs::current_path();
    fs::current_path(dir_);
#ifndef _WIN32
    ::signal(SIGPIPE, SIG_IGN);
    // A load that hangs fails the test instead of the whole run. The sanitized builds make each
    // step many times slower, which a busy machine slows again: the growing file's six rounds of
    // three loads took 197 s of the 250 under ASan at a load of 90.
#if defined(PRX472_ASAN) || defined(__SANITIZE_THREAD__)
    ::alarm(1000);
#else
    ::alarm(250);
#endif
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    ::alarm(0);
#endif
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void Write(const std::string& bytes, const char* name = kName) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  static void ExpectAllRefuse() {
    for (const Entry& e : kEntries) EXPECT_EQ(e.refusedCleanly(kName), "") << e.name;
  }

  fs::path dir_, old_;
};

TEST_F(DataFolder, MissingFileIsRefused) { ExpectAllRefuse(); }

TEST_F(DataFolder, FolderIsRefused) {
  fs::create_directory(kName);
  ExpectAllRefuse();
}

TEST_F(DataFolder, NameWithNulIsRefusedNotCutShort) {
  // A file named like the part before the NUL must not be opened in its place.
  Write("a,b\n");
  const std::string name = kName + "\0.hidden"s;
  for (const Entry& e : kEntries) EXPECT_EQ(e.refusedCleanly(name), "") << e.name;
}

TEST_F(DataFolder, FileDeletedBetweenTwoLoadsIsRefusedTheSecondTime) {
  Write("a,b\nc\n");
  grid::CellGrid own(8, 10), builtin(8, 10);
  prx472::LoadFileToStringGrid(own, kName, workers);
  grid::LoadFromCSVFile(builtin, kName, ',', true, workers);
  const GridState ownBefore(own), builtinBefore(builtin);
  fs::remove(kName);
  EXPECT_EQ(Refusal([&] { prx472::LoadFileToStringGrid(own, kName, workers); }), "");
  EXPECT_EQ(Refusal([&] { grid::LoadFromCSVFile(builtin, kName, ',', true, workers); }), "");
  EXPECT_EQ(GridState(own), ownBefore);
  EXPECT_EQ(GridState(builtin), builtinBefore);
}

TEST_F(DataFolder, FileReplacedBetweenTwoLoadsGivesTheNewContents) {
  const std::string first = "a,b\n\nc,d,e\n", second = "1,2,3,4,5,6,7,8\nx\n";
  Write(first);
  grid::CellGrid own(8, 10), builtin(8, 10);
  prx472::LoadFileToStringGrid(own, kName, workers);
  grid::LoadFromCSVFile(builtin, kName, ',', true, workers);
  Write(second, "replacement.txt");
  fs::rename("replacement.txt", kName);
  prx472::LoadFileToStringGrid(own, kName, workers);
  grid::LoadFromCSVFile(builtin, kName, ',', true, workers);

  // The same two loads from memory give the same grids.
  grid::CellGrid ownExpected(8, 10), builtinExpected(8, 10);
  for (const std::string& bytes : {first, second}) {
    grid::TStringList lines;
    lines.SetText(bytes, workers);
    prxtest::LoadLinesToStringGrid(ownExpected, lines, workers);
    prxtest::LoadFromCSVLines(builtinExpected, std::move(lines), ',', true, workers);
  }
  EXPECT_EQ(GridState(own), GridState(ownExpected));
  EXPECT_EQ(GridState(builtin), GridState(builtinExpected));
}

// File names are UTF-8 in the program; Windows gets them as UTF-16. The file is made under
// the name as the system spells it, so that a wrong conversion finds no file.
TEST_F(DataFolder, NonAsciiNameIsLoadedAndNamedExactlyInTheError) {
  const std::string name = "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac.txt";  // Zürich 東京.txt
  const fs::path native(u8"Z\u00fcrich \u6771\u4eac.txt");
#ifdef _WIN32
  ASSERT_EQ(native.wstring(), L"Z\u00fcrich \u6771\u4eac.txt");
#endif
  const std::string bytes = "a,b\n\xe6\x9d\xb1,c\n";
  std::ofstream(native, std::ios::binary) << bytes;
  ExpectAllLoad(name, bytes, workers);
  fs::remove(native);
  for (const Entry& e : kEntries) EXPECT_EQ(e.refusedCleanly(name), "") << e.name;
}

// The path in a form that the system takes at any length: on Windows, \\?\ and the full path.
fs::path Unlimited(const fs::path& p) {
#ifdef _WIN32
  return L"\\\\?\\" + fs::absolute(p).make_preferred().wstring();
#else
  return p;
#endif
}

std::string Utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// Full paths beyond 260 characters, the old limit of Windows paths, given in several forms.
TEST_F(DataFolder, LongPathsAreLoaded) {
  const std::string part(70, 'd');
  fs::path folder;
  for (int depth = 0; depth < 5; ++depth) {
    folder /= part + std::to_string(depth);
    ASSERT_TRUE(fs::create_directory(Unlimited(folder)));
  }
  const fs::path file = folder / kName;
  const std::string bytes = "long,path\n";
  std::ofstream(Unlimited(file), std::ios::binary) << bytes;
  const std::string absolute = Utf8(fs::absolute(file).make_preferred());
  ASSERT_GT(absolute.size(), 360u);
  std::string slashed = absolute, relative = Utf8(file);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::string names[] = {
      absolute,
      slashed,
      relative,
      "./" + part + "0/../" + relative,
#ifdef _WIN32
      "\\\\?\\" + absolute,
#endif
  };
  for (const std::string& name : names) ExpectAllLoad(name, bytes, workers);
  // A missing file at such a path is refused, and named as it was given.
  for (const Entry& e : kEntries) EXPECT_EQ(e.refusedCleanly(absolute + ".missing"), "") << e.name;
  std::error_code ec;
  fs::remove_all(Unlimited(part + "0"), ec);
}

// A read that fails once the file is open (a failing disk, a lost network share) fails each
// way of reading with the read error, naming the file and the system's reason, and changes
// nothing: the part read so far is not the file. Made to fail through the file layer's seam,
// from some offset on: at once, in the middle of ranges read on several threads, and at the
// read that would find the end.
TEST_F(DataFolder, ReadErrorAfterOpeningFailsTheLoadWithNothingChanged) {
  std::string bytes;
  for (int line = 0; bytes.size() < 300000; ++line) bytes += "a" + std::to_string(line) + ",b,c\n";
  Write(bytes);
  const std::string expected = "Unable to read file \"TestDataPRX472.txt\": Input/output error";
  struct Case {
    const char* name;
    std::size_t minParallelBytes;
    std::size_t failFrom;
  };
  const Case cases[] = {
      {"first read", SIZE_MAX, 0},
      {"read for the end", SIZE_MAX, bytes.size()},
      {"first range", 1, 0},
      {"ranges from the middle on", 1, bytes.size() / 2},
      {"last range", 1, bytes.size() - 1},
      {"read for the end after the ranges", 1, bytes.size()},
  };
  for (const Case& c : cases) {
    grid::WorkerPool tuned({.minParallelBytes = c.minParallelBytes, .partBytes = 64 << 10,
                            .maxThreads = 4});
    std::atomic<int> failed{0};
    const grid::FileSeams seams{.readError = [&](std::uint64_t offset) {
      if (offset < c.failFrom) return std::error_code();
      ++failed;
      return std::make_error_code(std::errc::io_error);
    }};
    const auto readError = [&](const std::function<void()>& load) -> std::string {
      try {
        load();
      } catch (const grid::EReadError& e) {
        return e.what() == expected ? "" : "wrong message: " + std::string(e.what());
      } catch (const std::exception& e) {
        return "wrong error: " + grid::Describe(std::current_exception()).className + ": " + e.what();
      }
      return "loaded as if the file ended there";
    };

    grid::TStringList list;
    list.SetText("kept\nas it was", tuned);
    EXPECT_EQ(readError([&] { prxtest::LoadFromFile(list, kName, tuned, seams); }), "") << c.name;
    EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"kept", "as it was"})) << c.name;

    grid::CellGrid own(8, 10), builtin(8, 10);
    Prepare(own);
    Prepare(builtin);
    const GridState before(own);
    EXPECT_EQ(readError([&] { prx472::LoadFileToStringGrid(own, kName, tuned, seams); }), "")
        << c.name;
    EXPECT_EQ(readError([&] { grid::LoadFromCSVFile(builtin, kName, ',', true, tuned, seams); }), "")
        << c.name;
    EXPECT_EQ(GridState(own), before) << c.name;
    EXPECT_EQ(GridState(builtin), before) << c.name;
    EXPECT_FALSE(builtin.Updating()) << c.name;
    EXPECT_GT(failed, 0) << c.name;
  }
  // Reads that do not fail give the whole file.
  grid::WorkerPool tuned({.minParallelBytes = 1, .partBytes = 64 << 10, .maxThreads = 4});
  ExpectAllLoad(kName, bytes, tuned, {.readError = [](std::uint64_t) { return std::error_code(); }});
}

#ifdef _WIN32

// The load opens the file for reading and lets other programs only read it meanwhile. The
// seam runs while the load holds the file open: a second handle asking for write access,
// a removal and a rename must be refused, a reader let in.
struct WhileOpen {
  std::wstring name;
  int hooks = 0;
  std::vector<std::string> wrongs;
};

void TryOthersWhileOpen(WhileOpen& w) {
  ++w.hooks;
  const auto refused = [&](const char* what, HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      w.wrongs.push_back(std::string(what) + " was let in");
    } else if (GetLastError() != ERROR_SHARING_VIOLATION) {
      w.wrongs.push_back(std::string(what) + ": error " + std::to_string(GetLastError()));
    }
  };
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  refused("writer", CreateFileW(w.name.c_str(), GENERIC_WRITE, all, nullptr, OPEN_EXISTING, 0, nullptr));
  refused("reader-writer",
          CreateFileW(w.name.c_str(), GENERIC_READ | GENERIC_WRITE, all, nullptr, OPEN_EXISTING, 0, nullptr));
  refused("truncation",
          CreateFileW(w.name.c_str(), GENERIC_WRITE, all, nullptr, TRUNCATE_EXISTING, 0, nullptr));
  if (DeleteFileW(w.name.c_str())) w.wrongs.push_back("removal was let in");
  if (MoveFileExW(w.name.c_str(), L"moved.txt", 0)) w.wrongs.push_back("rename was let in");
  const HANDLE reader = CreateFileW(w.name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader == INVALID_HANDLE_VALUE) {
    w.wrongs.push_back("reader refused: error " + std::to_string(GetLastError()));
  } else {
    CloseHandle(reader);
  }
}

TEST_F(DataFolder, OthersMayOnlyReadWhileTheLoadReads) {
  const std::string bytes = "a,b\r\nc,d\r\n" + std::string(3000, 'x') + "\r\n";
  Write(bytes);
  for (const std::size_t minParallel : {SIZE_MAX, std::size_t{1}}) {
    // One read, then ranges on several threads.
    grid::WorkerPool tuned({.minParallelBytes = minParallel, .partBytes = 512});
    WhileOpen whileOpen{fs::absolute(kName).wstring(), 0, {}};
    ExpectAllLoad(kName, bytes, tuned, {.afterSize = [&] { TryOthersWhileOpen(whileOpen); }});
    EXPECT_EQ(whileOpen.hooks, 3);
    EXPECT_EQ(whileOpen.wrongs, std::vector<std::string>{}) << minParallel;
    // Closed again once read: writing is possible.
    const HANDLE writer =
        CreateFileW(whileOpen.name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
}

// Another program holding the file: how it opened it decides whether the load may read.
struct Holder {
  const char* name;
  DWORD access;
  DWORD share;
  int lock;  // 0 none, 1 a shared lock on some bytes, 2 an exclusive one
  bool refused;
};

void PrintTo(const Holder& h, std::ostream* out) { *out << h.name; }

class HeldFile : public DataFolder, public ::testing::WithParamInterface<Holder> {};

TEST_P(HeldFile, RefusedWhenTheHolderKeepsReadersOutOrMayWrite) {
  const Holder& h = GetParam();
  const std::string bytes = "a,b\nc\n";
  Write(bytes);
  const HANDLE other = CreateFileW(fs::absolute(kName).wstring().c_str(), h.access, h.share, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  if (h.lock != 0) {
    OVERLAPPED at{};
    at.Offset = 2;
    ASSERT_TRUE(LockFileEx(other, (h.lock == 2 ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0,
                           3, 0, &at))
        << GetLastError();
  }
  if (h.refused) {
    ExpectAllRefuse();
  } else {
    ExpectAllLoad(kName, bytes, workers);
  }
  CloseHandle(other);
  // Once the holder lets go, the file loads.
  ExpectAllLoad(kName, bytes, workers);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
INSTANTIATE_TEST_SUITE_P(
    Windows, HeldFile,
    ::testing::Values(Holder{"Writer", GENERIC_WRITE, kShareAll, 0, true},
                      Holder{"ReaderWriter", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0, true},
                      Holder{"ReaderSharingNothing", GENERIC_READ, 0, 0, true},
                      Holder{"ReaderKeepingWritersOut", GENERIC_READ, FILE_SHARE_READ, 0, false},
                      Holder{"ReaderSharingAll", GENERIC_READ, kShareAll, 0, false},
                      Holder{"ReaderWithExclusiveLock", GENERIC_READ, kShareAll, 2, true},
                      Holder{"ReaderWithSharedLock", GENERIC_READ, kShareAll, 1, false}),
    [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

// Not files: the null device and a named pipe with its server waiting.
TEST_F(DataFolder, DevicesAndPipesAreRefused) {
  const HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\prx472-faults", PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE,
                                       4, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  for (const std::string name : {"NUL", "\\\\.\\NUL", "\\\\.\\pipe\\prx472-faults"}) {
    for (const Entry& e : kEntries) EXPECT_EQ(e.refusedCleanly(name), "") << e.name << " " << name;
  }
  CloseHandle(pipe);
}

// A name that is not UTF-8 names no file, not even the one spelt with replacement characters.
TEST_F(DataFolder, NameThatIsNotUtf8IsRefused) {
  std::ofstream(fs::path(L"\ufffd.txt"), std::ios::binary) << "a,b\n";
  std::ofstream(fs::path(L"\u00ff.txt"), std::ios::binary) << "a,b\n";
  for (const std::string name : {"\xff.txt", "\xc3.txt", "\xed\xa0\x80.txt"}) {
    for (const Entry& e : kEntries) EXPECT_EQ(e.refusedCleanly(name), "") << e.name << " " << name;
  }
}

#else

// Hostile things standing where the data file should be.
struct Hostile {
  const char* name;
  std::function<void()> make;
};

void MakeFifo() { ASSERT_EQ(::mkfifo(kName, 0644), 0) << std::strerror(errno); }

void MakeSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, kName, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(fd, 1), 0);
  // Left open for the rest of the test process, so that the socket has someone listening.
}

void Link(const char* target) { fs::create_symlink(target, kName); }

class HostileFile : public DataFolder, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileFile, IsRefusedWithNothingChanged) {
  GetParam().make();
  ExpectAllRefuse();
}

INSTANTIATE_TEST_SUITE_P(
    Posix, HostileFile,
    ::testing::Values(Hostile{"FifoWithoutWriter", MakeFifo}, Hostile{"UnixSocket", MakeSocket},
                      Hostile{"SymlinkToDevZero", [] { Link("/dev/zero"); }},
                      Hostile{"SymlinkToDevUrandom", [] { Link("/dev/urandom"); }},
                      Hostile{"SymlinkToDevNull", [] { Link("/dev/null"); }},
                      Hostile{"SymlinkToItself", [] { Link(kName); }},
                      Hostile{"SymlinkLoopOfTwo",
                              [] {
                                fs::create_symlink("other.txt", kName);
                                fs::create_symlink(kName, "other.txt");
                              }},
                      Hostile{"DanglingSymlink", [] { Link("nowhere.txt"); }},
                      Hostile{"SymlinkToFolder", [] { Link("/"); }}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

TEST_F(DataFolder, FifoWithWriterHoldingItOpenIsRefused) {
  MakeFifo();
  // Read-write keeps a writer on the FIFO without waiting for a reader.
  const int writer = ::open(kName, O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ASSERT_GT(::write(writer, "a,b\nc,d\n", 8), 0);
  ExpectAllRefuse();
  ::close(writer);
}

TEST_F(DataFolder, FifoWithWriterWaitingForAReaderIsRefused) {
  MakeFifo();
  std::atomic<int> opened{0};
  std::thread writer([&] {
    // Blocks until some reader opens the FIFO.
    const int fd = ::open(kName, O_WRONLY);
    if (fd >= 0) {
      opened.fetch_add(1);
      (void)::write(fd, "a,b\n", 4);
      ::close(fd);
    }
  });
  ExpectAllRefuse();
  // Let the writer go if no load ever opened the FIFO.
  const int release = ::open(kName, O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(opened.load(), 1);
}

TEST_F(DataFolder, FileWithoutReadPermissionIsRefused) {
  Write("secret,data\n");
  fs::permissions(kName, fs::perms::none);
  Write("open,data\n", "readable.txt");  // shows that the refusal is the permission's doing
  if (::geteuid() != 0) {
    ExpectAllRefuse();
    return;
  }
  // Root reads anything: the loads run in a child that has become nobody.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr id_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(77);
    }
    int failures = 0;
    try {
      grid::WorkerPool childWorkers;  // a forked child has none of the parent's threads
      grid::TStringList readable;
      prxtest::LoadFromFile(readable, "readable.txt", childWorkers);
      if (readable.Count() != 1) ++failures;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "readable.txt: %s\n", e.what());
      ++failures;
    }
    for (const Entry& e : kEntries) {
      const std::string why = e.refusedCleanly(kName);
      if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", e.name, why.c_str());
        ++failures;
      }
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal";
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become nobody (65534)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's messages above";
}

TEST_F(DataFolder, FileOfSizeZeroThatIsNotEmptyIsReadWhole) {
  // Files under /proc report size 0 and still have contents.
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  Link("/proc/self/status");
  grid::TStringList list;
  prxtest::LoadFromFile(list, kName, workers);
  ASSERT_GT(list.Count(), 3u);
  EXPECT_EQ(std::string(list[0]).rfind("Name:", 0), 0u) << list[0];
}

TEST_F(DataFolder, FileTooLargeForMemoryFailsWithGridUnchanged) {
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = -1;
  overcommit >> mode;
  // Only where the system refuses an allocation far beyond its memory instead of promising it.
  if (mode != 0 && mode != 2) GTEST_SKIP() << "memory overcommit is unconditional here";
  {
    std::ofstream out(kName, std::ios::binary);
  }
  std::error_code ec;
  fs::resize_file(kName, std::uintmax_t{1} << 40, ec);  // a terabyte, all of it a hole
  if (ec) GTEST_SKIP() << "cannot make a sparse terabyte file here: " << ec.message();
  grid::CellGrid g(8, 10);
  Prepare(g);
  const GridState before(g);
  for (int which = 0; which < 2; ++which) {
    std::string className;
    try {
      if (which == 0) prx472::LoadFileToStringGrid(g, kName, workers);
      else grid::LoadFromCSVFile(g, kName, ',', true, workers);
    } catch (...) {
      className = grid::Describe(std::current_exception()).className;
    }
    EXPECT_EQ(className, "EOutOfMemory") << which;
    EXPECT_EQ(GridState(g), before) << which;
    EXPECT_FALSE(g.Updating());
  }
}

// The data file changing while it is read: lines of a known form, so that a sound load is one
// whose lines are all the expected ones in order, the last possibly cut short.
std::string LineText(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "%08zu,row,%06zx", i, i * 2654435761u % 0xffffff);
  return text;
}

std::string Lines(std::size_t from, std::size_t to) {
  std::string bytes;
  for (std::size_t i = from; i < to; ++i) bytes += LineText(i) + "\n";
  return bytes;
}

// Empty when the lines are the expected ones from the start, the last one perhaps cut short.
// With `torn`, the file was cut short while it was read, and the system may show the reader
// zeros where the cut page was cleared, followed by older bytes from further on: after such a
// tear, every line that reads as a whole expected line must still come after the ones before.
std::string CheckLines(const std::vector<std::string>& lines, std::size_t most, bool torn) {
  if (lines.size() > most) return "more lines than were ever written: " + std::to_string(lines.size());
  bool tornYet = false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!tornYet) {
      if (line == LineText(i)) {
        next = i + 1;
        continue;
      }
      std::string cut = line;
      cut.erase(cut.find_last_not_of('\0') + 1);
      if (i + 1 == lines.size() && LineText(i).rfind(cut, 0) == 0) continue;
      if (!torn) return "line " + std::to_string(i) + " is \"" + line + "\", not \"" + LineText(i) + "\"";
      tornYet = true;
    }
    std::size_t index = 0;
    if (std::sscanf(line.c_str(), "%8zu", &index) == 1 && line == LineText(index)) {
      if (index < next) return "line " + std::to_string(i) + " comes too late: " + line;
      next = index + 1;
    }
  }
  return "";
}

// Rebuilds the lines from the grid's first three columns, as the loads cut them.
std::vector<std::string> RowsAsLines(const grid::CellGrid& g) {
  std::vector<std::string> lines;
  for (int r = 0; r < g.RowCount(); ++r) {
    std::string line(g.Cells(0, r));
    if (!g.Cells(1, r).empty() || !g.Cells(2, r).empty()) line += "," + std::string(g.Cells(1, r));
    if (!g.Cells(2, r).empty()) line += "," + std::string(g.Cells(2, r));
    lines.push_back(std::move(line));
  }
  return lines;
}

// Loads the file in all three ways, round after round; in each round `reset` first puts the
// file into its starting state and `change` then runs in another thread during the loads.
void LoadWhileChanging(std::size_t mostLines, bool torn, const std::function<void()>& reset,
                       const std::function<void(const std::atomic<bool>&)>& change) {
  std::size_t shortest = mostLines, longest = 0;
  for (int round = 0; round < 6; ++round) {
    // Every other round the file is read in one pass, the others in ranges on four threads.
    grid::WorkerPool workers({.minParallelBytes = round % 2 == 0 ? SIZE_MAX : 1,
                              .maxByteThreads = 4,
                              .partBytes = 256 << 10});
    reset();
    std::atomic<bool> stop{false};
    std::thread changer([&] { change(stop); });
    grid::TStringList list;
    prxtest::LoadFromFile(list, kName, workers);
    const auto lines = LinesOf(list);
    EXPECT_EQ(CheckLines(lines, mostLines, torn), "") << "list, round " << round;
    shortest = std::min(shortest, lines.size());
    longest = std::max(longest, lines.size());

    grid::CellGrid own(8, 10);
    prx472::LoadFileToStringGrid(own, kName, workers);
    EXPECT_GE(own.ColCount(), 7);
    if (own.RowCount() > 0 && own.Cells(0, 0).size() > 0) {
      EXPECT_EQ(CheckLines(RowsAsLines(own), mostLines, torn), "") << "own load, round " << round;
    }
    grid::CellGrid builtin(8, 10);
    grid::LoadFromCSVFile(builtin, kName, ',', true, workers);
    EXPECT_FALSE(builtin.Updating());
    if (builtin.RowCount() != 10 || builtin.Cells(0, 0) != "") {
      EXPECT_EQ(CheckLines(RowsAsLines(builtin), mostLines, torn), "") << "built-in load, round " << round;
    }
    stop = true;
    changer.join();
  }
  std::printf("lines seen by the list: %zu to %zu of at most %zu\n", shortest, longest, mostLines);
}

TEST_F(DataFolder, FileGrowingWhileReadIsLoadedSoundly) {
  constexpr std::size_t kStart = 200000, kChunk = 2000, kMost = kStart + 400 * kChunk;
  const std::string start = Lines(0, kStart);
  LoadWhileChanging(
      kMost, false, [&] { Write(start); },
      [&](const std::atomic<bool>& stop) {
        const int fd = ::open(kName, O_WRONLY | O_APPEND);
        if (fd < 0) return;
        for (std::size_t next = kStart; next < kMost && !stop; next += kChunk) {
          const std::string bytes = Lines(next, next + kChunk);
          if (::write(fd, bytes.data(), bytes.size()) < 0) break;
          std::this_thread::sleep_for(std::chrono::microseconds(300));  // keep growing during the loads
        }
        ::close(fd);
      });
}

TEST_F(DataFolder, FileShrinkingWhileReadIsLoadedSoundly) {
  constexpr std::size_t kLines = 300000;
  const std::string full = Lines(0, kLines);
  std::mt19937 random(7);
  LoadWhileChanging(
      kLines, true, [&] { Write(full); },
      [&](const std::atomic<bool>& stop) {
        // Cut shorter and shorter, at random places, down to nothing.
        const int fd = ::open(kName, O_WRONLY);
        if (fd < 0) return;
        std::size_t size = full.size();
        while (!stop && size > 0) {
          size -= std::min<std::size_t>(size, 1 + random() % 100000);
          if (::ftruncate(fd, static_cast<off_t>(size)) != 0) break;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
      });
}

// The file removed or replaced once it is open: the open file is still read whole.
void RemoveDataFile() { ::unlink(kName); }
void ReplaceDataFile() {
  std::ofstream("replacement.txt", std::ios::binary) << "x,y\n";
  ::rename("replacement.txt", kName);
}

TEST_F(DataFolder, FileRemovedOrReplacedOnceOpenIsReadAsItWasOpened) {
  const std::string bytes = Lines(0, 300000);  // large enough to be read in ranges
  for (void (*change)() : {RemoveDataFile, ReplaceDataFile}) {
    for (const std::size_t minParallel : {SIZE_MAX, std::size_t{1}}) {
      grid::WorkerPool workers({.minParallelBytes = minParallel, .partBytes = 64 << 10});
      Write(bytes);
      const grid::FileSeams seams{.afterSize = change};
      grid::CellGrid own(8, 10), builtin(8, 10);
      prx472::LoadFileToStringGrid(own, kName, workers, seams);
      Write(bytes);
      grid::LoadFromCSVFile(builtin, kName, ',', true, workers, seams);
      EXPECT_EQ(own.RowCount(), 300000);
      EXPECT_EQ(builtin.RowCount(), 300000);
      EXPECT_EQ(CheckLines(RowsAsLines(own), 300000, false), "");
      EXPECT_EQ(CheckLines(RowsAsLines(builtin), 300000, false), "");
    }
  }
}

// The headless driver reports the refusal of each load as JSON and goes on with the next.
TEST_F(DataFolder, GriddumpReportsRefusalsAndGoesOn) {
  const std::string refusal =
      R"("error": {"class": "EFOpenError", "message": "Unable to open file \"TestDataPRX472.txt\""}, "cols": 8, "rows": 10})";
  const Hostile cases[] = {{"SymlinkToDevZero", [] { Link("/dev/zero"); }},
                           {"FifoWithoutWriter", MakeFifo}};
  for (const Hostile& h : cases) {
    std::error_code ec;
    fs::remove(kName, ec);
    h.make();
    FILE* pipe = ::popen(GRIDDUMP_PATH " --summary own builtin", "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << h.name;
    EXPECT_EQ(out, R"({"op": "own", )" + refusal + "\n" + R"({"op": "builtin", )" + refusal + "\n")
        << h.name;
  }
}

#endif  // _WIN32

}  // namespace
