// Room for a large table sized without being touched.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace grid {
namespace detail {

// An allocator whose value-less construction leaves trivial types uninitialised, so that a
// large table can be sized without touching it and then filled by the threads that use it:
// the first touch, which makes the system supply zeroed pages, happens on those threads.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace detail
}  // namespace grid
