#include "work/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "work/work.h"

namespace grid {

// The parts of one run, taken in order by whoever is free.
namespace {
void BeforePart(const ParallelTuning& tuning, std::size_t part, WorkControl* control) {
  if (tuning.beforePart) tuning.beforePart(part);
  if (tuning.beforeWatchedPart) tuning.beforeWatchedPart(part, control);
}
}  // namespace

struct WorkerPool::Job {
  void* work;
  Call call;
  const ParallelTuning* tuning;
  WorkControl* control;  // null: nothing can cancel the run
  std::size_t parts;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // One slot per part, so that of several failures the earliest part's is reported, and so
  // that keeping a failure never allocates: current_exception hands over the thrown object.
  std::vector<std::exception_ptr> errors;

  Job(void* w, Call c, const ParallelTuning* t, WorkControl* ctl, std::size_t n)
      : work(w), call(c), tuning(t), control(ctl), parts(n), errors(n) {}

  void Take(unsigned worker) noexcept {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t part = next.fetch_add(1, std::memory_order_relaxed);
      if (part >= parts) return;
      try {
        if (control != nullptr) control->ThrowIfCancelled();
        BeforePart(*tuning, part, control);
        call(work, part, worker);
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

// The pool's helper threads; the calling thread of a run is the run's worker 0, unless the
// run has a waiter that keeps it free.
class WorkerPool::Threads {
 public:
  explicit Threads(const std::function<void(unsigned)>& afterCount) : afterCount_(&afterCount) {}
  ~Threads() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Starts helpers until there are `helpers`, or fewer when the system has no more to give.
  // Only between runs.
  void Grow(unsigned helpers) {
    std::uint64_t generation = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      generation = generation_;
    }
    try {
      threads_.reserve(helpers);
      while (threads_.size() < helpers) {
        const auto index = static_cast<unsigned>(threads_.size());
        threads_.emplace_back([this, index, generation] { Serve(index, generation); });
      }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }

  [[nodiscard]] unsigned Helpers() const noexcept { return static_cast<unsigned>(threads_.size()); }

  // Runs the job on `helpers` of the threads and the calling one; returns when all of them
  // are done with it. With a waiter the calling thread takes no part: it waits through the
  // waiter, and the helpers are the run's workers from 0. Needs a helper then.
  void Run(Job& job, unsigned helpers, WorkControl* waiter) {
    helpers = std::min(helpers, Helpers());
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      helpers_ = helpers;
      busy_ = helpers;
      firstWorker_ = waiter == nullptr ? 1 : 0;
      waiter_ = waiter;
      ++generation_;
    }
    wake_.notify_all();
    if (waiter == nullptr) {
      job.Take(0);
    } else {
      waiter->WaitUntil([this] {
        const std::lock_guard<std::mutex> lock(mutex_);
        return busy_ == 0;
      });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
    waiter_ = nullptr;
  }

 private:
  void Serve(unsigned index, std::uint64_t seen) {
    for (;;) {
      Job* job = nullptr;
      unsigned worker = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        if (index >= helpers_) continue;  // not wanted for this run
        job = job_;
        worker = index + firstWorker_;
      }
      job->Take(worker);
      unsigned left = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        left = --busy_;
        // The driver sees the count only under this lock, so it cannot return from the run,
        // and end the waiter with it, before the waiter has been woken.
        if (left == 0) {
          if (waiter_ != nullptr) waiter_->Wake();
          done_.notify_one();
        }
      }
      // The driver may have returned by now: only the pool's own state from here on.
      if (*afterCount_) (*afterCount_)(left);
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* job_ = nullptr;
  unsigned helpers_ = 0;
  unsigned busy_ = 0;
  unsigned firstWorker_ = 1;
  WorkControl* waiter_ = nullptr;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
  std::atomic<bool> running_{false};
  const std::function<void(unsigned)>* afterCount_ = nullptr;

  friend class WorkerPool;
};

WorkerPool::WorkerPool(ParallelTuning tuning)
    : tuning_(std::move(tuning)), threads_(std::make_unique<Threads>(tuning_.afterCount)) {}

WorkerPool::~WorkerPool() = default;

unsigned WorkerPool::MaxThreads() const noexcept {
  if (tuning_.maxThreads != 0) return tuning_.maxThreads;
  return std::max(1u, std::thread::hardware_concurrency());
}

ParallelPlan WorkerPool::PlanForBytes(std::size_t bytes) const noexcept {
  const ParallelTuning& t = tuning_;
  ParallelPlan plan;
  if (bytes == 0 || bytes < t.minParallelBytes) return plan;
  plan.threads = t.maxByteThreads == 0
                     ? MaxThreads()
                     : std::max(1u, std::min(MaxThreads(), t.maxByteThreads));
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

ParallelPlan WorkerPool::PlanForParts(std::size_t parts) const noexcept {
  return {static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(MaxThreads(), parts))),
          parts};
}

void WorkerPool::RunParts(const ParallelPlan& plan, void* work, WorkControl* const control, Call call) {
  if (plan.parts == 0) return;
  // A link that keeps the driver free has every part run by the pool's threads, even a run
  // of one part or on one thread, so that the calling thread only waits.
  WorkControl* const waiter = control != nullptr && control->KeepsDriverFree() ? control : nullptr;
  const unsigned threads = std::min(plan.threads, MaxThreads());
  const bool wanted = waiter != nullptr || (threads > 1 && plan.parts > 1);
  // Only one run at a time has the helpers; any other runs on its own thread.
  bool mine = wanted && !threads_->running_.exchange(true);
  struct Release {
    std::atomic<bool>& running;
    bool held;
    ~Release() {
      if (held) running.store(false);
    }
  } release{threads_->running_, mine};
  const unsigned helpers = waiter != nullptr ? std::max(threads, 1u) : threads - 1;
  if (mine) {
    threads_->Grow(helpers);
    mine = threads_->Helpers() > 0;  // none could be started: the caller does it all
  }
  if (!mine) {
    for (std::size_t part = 0; part < plan.parts; ++part) {
      if (control != nullptr) control->ThrowIfCancelled();
      BeforePart(tuning_, part, control);
      call(work, part, 0);
    }
    return;
  }
  Job job(work, call, &tuning_, control, plan.parts);
  threads_->Run(job, helpers, waiter);
  job.Rethrow();
}

}  // namespace grid
