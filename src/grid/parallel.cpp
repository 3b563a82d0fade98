#include "grid/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace grid {
namespace detail {

ParallelTuning& Tuning() noexcept {
  static ParallelTuning tuning;
  return tuning;
}

ParallelPlan PlanFor(std::size_t bytes) noexcept {
  const ParallelTuning& t = Tuning();
  ParallelPlan plan;
  if (bytes == 0 || bytes < t.minParallelBytes) return plan;
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  plan.threads = std::max(1u, std::min(hardware, t.maxThreads));
  if (t.partBytes > 0) {
    plan.parts = std::max<std::size_t>(1, (bytes + t.partBytes - 1) / t.partBytes);
  } else {
    // A few parts per thread even out uneven parts and threads that start late.
    plan.parts = plan.threads == 1 ? 1 : std::size_t{4} * plan.threads;
  }
  plan.parts = std::min(plan.parts, bytes);
  plan.threads = static_cast<unsigned>(std::min<std::size_t>(plan.threads, plan.parts));
  return plan;
}

void RunParts(const ParallelPlan& plan, const std::function<void(std::size_t)>& work) {
  if (plan.parts == 0) return;
  if (plan.parts == 1 || plan.threads <= 1) {
    for (std::size_t part = 0; part < plan.parts; ++part) work(part);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // One slot per part, so that of several failures the earliest part's is reported.
  std::vector<std::exception_ptr> errors(plan.parts);
  auto run = [&]() noexcept {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t part = next.fetch_add(1, std::memory_order_relaxed);
      if (part >= plan.parts) return;
      try {
        work(part);
      } catch (...) {
        errors[part] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(plan.threads - 1);
    for (unsigned i = 1; i < plan.threads; ++i) threads.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one do the rest.
  } catch (const std::bad_alloc&) {
  }
  run();
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace detail
}  // namespace grid
