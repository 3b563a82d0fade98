#include "grid/bytebuffer.h"

#include <cstring>
#include <new>

namespace grid {

ByteBuffer::ByteBuffer(std::size_t size) { Resize(size); }

ByteBuffer ByteBuffer::Copy(std::string_view bytes) {
  ByteBuffer buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

void ByteBuffer::Resize(std::size_t size) {
  // realloc lets large blocks grow by remapping instead of copying.
  void* p = std::realloc(data_.get(), size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  (void)data_.release();
  data_.reset(static_cast<char*>(p));
  size_ = size;
}

}  // namespace grid
