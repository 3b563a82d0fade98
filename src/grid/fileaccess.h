// The one place that talks to the operating system's files.
#pragma once

#include <optional>
#include <string>

#include "grid/bytebuffer.h"
#include "grid/parallel.h"

namespace grid {

// Reads the whole of a regular file into memory, bytes unchanged. Returns nothing when the
// file cannot be opened for reading, or is not a regular file (a folder, FIFO, socket or
// device cannot be read whole). A read error after opening ends the read quietly: the bytes
// read so far are returned. A file that grows or shrinks while it is read gives what was read
// up to its end. Throws std::bad_alloc when memory runs out.
// Large files are read by several of the pool's threads at once, each its own range.
[[nodiscard]] std::optional<ByteBuffer> ReadWholeFile(const std::string& fileName,
                                                     WorkerPool& workers);

namespace detail {
// Called once the file is open and its size taken, before anything is read; lets tests
// change the file at that moment. nullptr for none.
void SetReadHookForTests(void (*afterSize)()) noexcept;
}  // namespace detail

}  // namespace grid
