#include "base/bytebuffer.h"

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
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t last = (begin + size) & ~(kLarge - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void AdviseSmallPages(void* block, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (block == nullptr || size < kLarge) return;
  // Whole small pages inside the block only: the bytes before it are someone else's.
  constexpr std::uintptr_t kSmall = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kSmall - 1) & ~(kSmall - 1);
  const std::uintptr_t last = (begin + size) & ~(kSmall - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_NOHUGEPAGE);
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
  // realloc may let a large block grow by remapping instead of copying; not one that was
  // given page advice for a part of it (that splits the mapping), which it copies.
  const std::size_t old = size_;
  void* p = std::realloc(data_.get(), size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (size > old) AdviseLargePages(p, size);  // a file's contents: about to be read into
  (void)data_.release();
  data_.reset(static_cast<char*>(p));
  size_ = size;
}

}  // namespace grid
