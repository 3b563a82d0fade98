#include "grid/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

namespace {

// The parts of one run, taken in order by whoever is free.
struct Job {
  const std::function<void(std::size_t)>* work;
  std::size_t parts;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // One slot per part, so that of several failures the earliest part's is reported.
  std::vector<std::exception_ptr> errors;

  Job(const std::function<void(std::size_t)>& w, std::size_t n) : work(&w), parts(n), errors(n) {}

  void Take() noexcept {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t part = next.fetch_add(1, std::memory_order_relaxed);
      if (part >= parts) return;
      try {
        (*work)(part);
      } catch (...) {
        errors[part] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
  void Rethrow() const {
    for (const std::exception_ptr& error : errors) {
      if (error) std::rethrow_exception(error);
    }
  }
};

thread_local PoolScope* t_scope = nullptr;

}  // namespace

class PoolScope::Pool {
 public:
  // Starts up to `helpers` threads; fewer when the system has no more to give.
  explicit Pool(unsigned helpers) {
    threads_.reserve(helpers);
    try {
      for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { Serve(i); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~Pool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  [[nodiscard]] unsigned Helpers() const noexcept { return static_cast<unsigned>(threads_.size()); }

  // Runs the job on `helpers` of the pool's threads and the calling one; returns when all
  // of them are done with it.
  void Run(Job& job, unsigned helpers) {
    helpers = std::min(helpers, Helpers());
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      helpers_ = helpers;
      busy_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    job.Take();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void Serve(unsigned index) {
    std::uint64_t seen = 0;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        if (index >= helpers_) continue;  // not wanted for this job
        job = job_;
      }
      job->Take();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* job_ = nullptr;
  unsigned helpers_ = 0;
  unsigned busy_ = 0;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
};

PoolScope::PoolScope() noexcept : outermost_(t_scope == nullptr) {
  if (outermost_) t_scope = this;
}

PoolScope::~PoolScope() {
  pool_.reset();
  if (outermost_) t_scope = nullptr;
}

void RunParts(const ParallelPlan& plan, const std::function<void(std::size_t)>& work) {
  if (plan.parts == 0) return;
  if (plan.parts == 1 || plan.threads <= 1) {
    for (std::size_t part = 0; part < plan.parts; ++part) work(part);
    return;
  }
  Job job(work, plan.parts);
  const unsigned helpers = plan.threads - 1;
  if (t_scope != nullptr) {
    if (!t_scope->pool_) t_scope->pool_ = std::make_unique<PoolScope::Pool>(helpers);
    t_scope->pool_->Run(job, helpers);
  } else {
    // No scope: threads for this run only.
    PoolScope::Pool pool(helpers);
    pool.Run(job, helpers);
  }
  job.Rethrow();
}

}  // namespace detail
}  // namespace grid
