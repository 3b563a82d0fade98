// An owned, uninitialised block of bytes: the whole contents of a file as read. Cells of a
// loaded grid point into it, so it is shared and lives as long as any cell uses it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace grid {

// Asks the system to back a large, not yet touched block with large pages, which makes first
// touching it several times cheaper. Only a hint: does nothing where unsupported.
void AdviseLargePages(void* block, std::size_t size) noexcept;

// The opposite, for room that is written sparsely, a little here and there: a large page
// touched for a few bytes would take its whole size. Only a hint, like the one above.
void AdviseSmallPages(void* block, std::size_t size) noexcept;

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Takes `size` bytes; throws std::bad_alloc when they cannot be had.
  explicit ByteBuffer(std::size_t size);
  static ByteBuffer Copy(std::string_view bytes);

  [[nodiscard]] char* data() noexcept { return data_.get(); }
  [[nodiscard]] const char* data() const noexcept { return data_.get(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

  // Grows or shrinks the block, keeping its first min(old, new) bytes.
  void Resize(std::size_t size);

 private:
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
};

}  // namespace grid
