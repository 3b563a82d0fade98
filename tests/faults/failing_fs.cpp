// A file system of one file, TestDataPRX472.txt: lines of "a,b,c", whose reads fail with EIO
// from some offset on, as a failing disk or a lost network share fails them.
//   failing_fs SIZE FAIL_AT MOUNTPOINT [FUSE OPTIONS...]
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/TestDataPRX472.txt";
constexpr char kLine[] = "a,b,c\n";
off_t g_size = 0;
off_t g_failAt = 0;

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kPath) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = g_size;
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, kPath + 1, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kPath) != 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  fi->direct_io = 1;  // every read reaches this program, at the reader's own offsets
  return 0;
}

// The bytes up to the failing offset are served; a read that starts there or after fails.
int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, kPath) != 0) return -ENOENT;
  if (offset >= g_size) return 0;
  if (offset >= g_failAt) return -EIO;
  off_t end = offset + static_cast<off_t>(size);
  if (end > g_size) end = g_size;
  if (end > g_failAt) end = g_failAt;
  constexpr off_t kLength = sizeof kLine - 1;
  for (off_t at = offset; at < end; ++at) buf[at - offset] = kLine[at % kLength];
  return static_cast<int>(end - offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: failing_fs SIZE FAIL_AT MOUNTPOINT [FUSE OPTIONS...]\n");
    return 2;
  }
  g_size = std::strtoll(argv[1], nullptr, 10);
  g_failAt = std::strtoll(argv[2], nullptr, 10);
  std::vector<char*> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
