/*
 * Owns a block of bytes grown through realloc, and on Linux asks the kernel to back big blocks
 * with huge pages.
 */
#include "grid/bytebuffer.h"

#include <cstdint>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace grid {

void AdviseLargePages(void* block, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (block == nullptr || size < 4 * kLarge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  // Only whole 2 MiB pages inside the block are advised, so the start rounds up and the end down:
  // 16 MiB starting at 3 MiB gives 4 to 18 MiB.
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t last = (begin + size) & ~(kLarge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

ByteBuffer::ByteBuffer(std::size_t size) { Resize(size); }

ByteBuffer ByteBuffer::Copy(std::string_view bytes) {
  ByteBuffer buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

void ByteBuffer::Resize(std::size_t size) {
  // realloc lets large blocks grow by remapping instead of copying.
  const std::size_t old = size_;
  // One byte stands in for zero, since realloc to size 0 may free the block and return null, which
  // would read as a failure.
  void* p = std::realloc(data_.get(), size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (size > old) AdviseLargePages(p, size);  // a file's contents: about to be read into
  (void)data_.release();
  data_.reset(static_cast<char*>(p));
  size_ = size;
}

}  // namespace grid
