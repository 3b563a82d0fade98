// The program's one way to run work in parallel: fork-join runs of independent parts on a
// pool of threads that the caller owns and hands down. Every pass is cut into parts by a plan
// that depends only on the input's size, so results do not depend on timing; the threads only
// decide who works on which part. Small inputs get one part and no thread at all.
//
// This file's source is the only place in the program that starts threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace grid {

class WorkControl;

// How runs are cut and how many threads they may use. Tests make pools with their own.
struct ParallelTuning {
  // Passes over a load's bytes: below minParallelBytes one part and no thread; at most
  // maxByteThreads threads (0: as many as any run may use); partBytes 0 gives a few parts per
  // thread. The loads' passes gain from every core: much of their time is the system handing
  // out fresh memory for the file's bytes and the cells, which each core does for its own.
  std::size_t minParallelBytes = std::size_t{4} << 20;
  unsigned maxByteThreads = 0;
  std::size_t partBytes = 0;
  // The most threads any run may use, the calling one among them; 0: one per core.
  unsigned maxThreads = 0;
  // Called on the thread that is about to run a part, with the part's number; what it throws
  // is that part's failure. Lets tests make a part fail on a chosen thread.
  std::function<void(std::size_t part)> beforePart = {};
  // Called after beforePart, with the run's control too (null: nobody watches the run). Lets
  // tests act on a command's long work from inside it, as whoever shows it would.
  std::function<void(std::size_t part, WorkControl* control)> beforeWatchedPart = {};
  // Called on a pool thread once it has counted itself out of a run, with the number of the
  // run's threads still in it (0: it was the last), before it waits for the next run. Lets
  // tests hold the last thread there while the driver returns and ends its control.
  std::function<void(unsigned left)> afterCount = {};
};

struct ParallelPlan {
  unsigned threads = 1;
  std::size_t parts = 1;
};

// The part [begin, end) of `total` items when they are cut into `parts` nearly equal pieces.
inline std::size_t PartBegin(std::size_t total, std::size_t parts, std::size_t part) noexcept {
  // total * part can overflow for very large totals; split the division instead.
  return total / parts * part + total % parts * part / parts;
}

// Threads for fork-join runs, started when a run first needs them and joined when the pool
// is destroyed. One run at a time uses the threads: a run started while another is in
// progress (from one of its parts, or from another thread) runs its parts on the calling
// thread alone. Not copyable; its owner keeps it alive as long as runs may be started.
//
// What a pool thread may touch of a run, and until when. The run's parts, its work and its
// failures (its job, on the driver's stack) and the run's control's checks and progress: only
// while it takes parts, before it counts itself out of the run; the driver neither returns nor
// reads the failures before every thread has counted itself out. The waiter (a control that
// keeps the driver free): only in the same hold of the pool's lock as the last count, to wake
// it; the driver reads the count under that lock only, so it cannot return, and end the
// control, before Wake has returned. After its count a thread touches nothing of the run, only
// the pool's own state (its lock, its signals, its tuning), which lives until the pool has
// joined its threads. So a run's driver may end its control and everything the parts used as
// soon as Run returns.
class WorkerPool {
 public:
  explicit WorkerPool(ParallelTuning tuning = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  [[nodiscard]] const ParallelTuning& Tuning() const noexcept { return tuning_; }
  // The most threads a run may use, the calling one among them.
  [[nodiscard]] unsigned MaxThreads() const noexcept;
  // How to cut a pass over `bytes` bytes of a load's input.
  [[nodiscard]] ParallelPlan PlanForBytes(std::size_t bytes) const noexcept;
  // `parts` parts of work that keep a thread busy each: as many threads as there are parts,
  // up to MaxThreads.
  [[nodiscard]] ParallelPlan PlanForParts(std::size_t parts) const noexcept;

  // Runs work(part) for every part in [0, plan.parts), or work(part, worker) where `worker`
  // in [0, plan.threads) tells apart the threads of this run (0 is the calling one, unless
  // `control` keeps it free), on at
  // most plan.threads threads; returns when every thread is done with the run. A failed part
  // stops the run: the parts not yet started are skipped. The first failure (the lowest
  // part's, when several fail) is rethrown here once every thread has let go of the run;
  // that includes std::bad_alloc, which is carried over without allocating.
  // `control`, long work's link to whoever shows it, or null: once it is cancelled the run takes
  // no further part and ends with ECancelled; when it keeps its driver free, the calling thread
  // takes no part but waits through the run while the pool's threads do them all.
  template <class Parts>
  void Run(const ParallelPlan& plan, Parts&& parts, WorkControl* control = nullptr) {
    using P = std::remove_reference_t<Parts>;
    if constexpr (std::is_invocable_v<P&, std::size_t, unsigned>) {
      RunParts(plan, &parts, control, [](void* w, std::size_t part, unsigned worker) {
        (*static_cast<P*>(w))(part, worker);
      });
    } else {
      RunParts(plan, &parts, control,
               [](void* w, std::size_t part, unsigned) { (*static_cast<P*>(w))(part); });
    }
  }

  class Threads;
  struct Job;

 private:
  using Call = void (*)(void* work, std::size_t part, unsigned worker);
  void RunParts(const ParallelPlan& plan, void* work, WorkControl* control, Call call);

  ParallelTuning tuning_;
  std::unique_ptr<Threads> threads_;
};

// Work handed down to what runs on the pool: the pool, and the link to whoever shows the work
// (null: nobody watches, nothing can cancel it). Every function that may report progress or be
// cancelled takes one, so each call shows it. A pool alone converts to work nobody watches.
struct Work {
  // Not explicit: a pool alone is work nobody watches.
  Work(WorkerPool& pool, WorkControl* control = nullptr) noexcept : pool(pool), control(control) {}

  [[nodiscard]] ParallelPlan PlanForBytes(std::size_t bytes) const noexcept {
    return pool.PlanForBytes(bytes);
  }
  [[nodiscard]] ParallelPlan PlanForParts(std::size_t parts) const noexcept {
    return pool.PlanForParts(parts);
  }
  // The pool's Run, with this work's control.
  template <class Parts>
  void Run(const ParallelPlan& plan, Parts&& parts) const {
    pool.Run(plan, std::forward<Parts>(parts), control);
  }

  WorkerPool& pool;
  WorkControl* control;
};
}  // namespace grid
