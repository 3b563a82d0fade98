// Splitting a load's heavy passes over a few threads. Every pass is cut into parts by a plan
// that depends only on the input's size, so results do not depend on timing; the threads
// only decide who works on which part. Small inputs get one part and no thread at all.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace grid {
namespace detail {

// The knobs of the plan. Tests lower them to run the parallel code with many tiny parts on
// small inputs; set them only while no load runs.
struct ParallelTuning {
  std::size_t minParallelBytes = std::size_t{4} << 20;  // below this: one part, no thread
  unsigned maxThreads = 8;                               // more rarely helps: memory bound
  std::size_t partBytes = 0;                             // 0: a few parts per thread
};
ParallelTuning& Tuning() noexcept;

struct ParallelPlan {
  unsigned threads = 1;
  std::size_t parts = 1;
};
// How to cut a pass over `bytes` bytes of input.
[[nodiscard]] ParallelPlan PlanFor(std::size_t bytes) noexcept;

// Runs work(part) for every part in [0, plan.parts), on at most plan.threads threads, the
// calling one among them; returns when all parts are done. The first exception a part throws
// is rethrown here (the lowest part's, when several fail), after every thread has been
// joined; after a failure the parts not yet started are skipped.
void RunParts(const ParallelPlan& plan, const std::function<void(std::size_t)>& work);

// Keeps the threads that RunParts starts on this thread alive for the scope's lifetime, so
// that a load's several passes share them instead of starting their own. Started when first
// needed; stopped and joined when the scope ends. Scopes nest: only the outermost counts.
class PoolScope {
 public:
  PoolScope() noexcept;
  ~PoolScope();
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

  class Pool;

 private:
  friend void RunParts(const ParallelPlan&, const std::function<void(std::size_t)>&);
  bool outermost_;
  std::unique_ptr<Pool> pool_;
};

// The part [begin, end) of `total` items when they are cut into `parts` nearly equal pieces.
inline std::size_t PartBegin(std::size_t total, std::size_t parts, std::size_t part) noexcept {
  // total * part can overflow for very large totals; split the division instead.
  return total / parts * part + total % parts * part / parts;
}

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
