// The one place that talks to the operating system's files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/bytebuffer.h"
#include "work/parallel.h"

namespace grid {

// Moments of a read that tests may step into; none by default. Passed down with each load.
struct FileSeams {
  // Called once the file is open and its size taken, before anything is read: lets a test
  // change the file at that moment.
  std::function<void()> afterSize = {};
  // Asked before every read call with the offset it reads from; an error code makes that
  // call fail with it, as the system's read would (a failing disk, a lost network share).
  std::function<std::error_code(std::uint64_t offset)> readError = {};
};

// Reads the whole of a regular file into memory, bytes unchanged. Returns nothing when the
// file cannot be opened for reading, or is not a regular file (a folder, FIFO, socket or
// device cannot be read whole). Throws EReadError, naming the file as passed and the system's
// reason, when a read fails once the file is open. A file that grows or shrinks while it is
// read gives what was read up to its end. Throws std::bad_alloc when memory runs out.
// Large files are read by several of the pool's threads at once, each its own range.
[[nodiscard]] std::optional<ByteBuffer> ReadWholeFile(const std::string& fileName,
                                                     Work work,
                                                     const FileSeams& seams = {});

// The same, but the buffer holds as many bytes again after the file's: room that is taken
// with the block from the start, so it never has to grow (growing a large block may copy it
// whole), and that costs no memory until it is written. The file's bytes are the first
// size() / 2.
[[nodiscard]] std::optional<ByteBuffer> ReadWholeFileWithRoom(const std::string& fileName,
                                                             Work work,
                                                             const FileSeams& seams = {});

}  // namespace grid
