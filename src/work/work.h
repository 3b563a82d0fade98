// Long work's link to whoever shows it: how far the work has got, and whether it should stop.
// The work reports and checks; a window (or a test) shows the share done and may cancel. Every
// member may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include "base/errors.h"

namespace grid {

// Ends work that was cancelled. It aborts a command silently: no error report shows it.
class ECancelled final : public Exception {
 public:
  ECancelled() : Exception("Cancelled") {}
  [[nodiscard]] std::string_view ClassName() const noexcept override { return "ECancelled"; }
};

// True for an error that ends a command without a report (a cancel).
[[nodiscard]] bool IsSilent(const std::exception_ptr& error) noexcept;

// A stage of long work: the stretch of the whole, in shares from 0 to 1, that the share done
// goes through while the stage runs. Each command's stages are declared in work/stages.h.
struct Stage {
  double begin = 0;
  double end = 1;
};

// The units of a stage that learns them once it has begun (SetStageUnits).
inline constexpr std::uint64_t kUnitsToCome = std::numeric_limits<std::uint64_t>::max();

class WorkControl {
 public:
  WorkControl() = default;
  virtual ~WorkControl() = default;
  WorkControl(const WorkControl&) = delete;
  WorkControl& operator=(const WorkControl&) = delete;

  // Asks the work to stop: it ends with ECancelled at its next check, having changed nothing.
  void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  void ThrowIfCancelled() const {
    if (Cancelled()) throw ECancelled();
  }

  // The work is a run of stages, each a stretch of the whole and counted in units of its own
  // (bytes read, lines cut, rows placed, ...). Begin them in order, from the thread that drives
  // the work; Advance from any thread. A stage of no units is done as it begins; one begun with
  // kUnitsToCome stays at its beginning until it learns its units.
  void BeginStage(Stage stage, std::uint64_t units) noexcept;
  // The units of the current stage, for a stage that learns them once it has begun.
  void SetStageUnits(std::uint64_t units) noexcept { units_.store(units, std::memory_order_relaxed); }
  void Advance(std::uint64_t units) noexcept { done_.fetch_add(units, std::memory_order_relaxed); }
  // The share of the whole work done so far, from 0 to 1; never goes back.
  [[nodiscard]] double Fraction() const noexcept;

  // When true, the thread that drives the work takes no part of it: while the parts run on
  // other threads it calls WaitUntil, so that a window can keep repainting and showing the
  // progress meanwhile.
  [[nodiscard]] virtual bool KeepsDriverFree() const noexcept { return false; }
  // Returns once `finished` is true; `finished` may be polled from the calling thread only.
  virtual void WaitUntil(const std::function<bool()>& finished);
  // Called from any thread when `finished` may have become true, to end a wait early. The
  // pool calls it holding its own lock, so it must not block, nor start a run.
  virtual void Wake() noexcept {}

 private:
  std::atomic<bool> cancelled_{false};
  // Stage bounds in millionths of the whole, and the units done of the current stage.
  std::atomic<std::uint32_t> stageBegin_{0};
  std::atomic<std::uint32_t> stageEnd_{0};
  std::atomic<std::uint64_t> units_{0};
  std::atomic<std::uint64_t> done_{0};
  mutable std::atomic<std::uint32_t> reported_{0};  // keeps the fraction from going back
};

// Begins a stage of the work told to `control`, if there is one.
inline void BeginStage(WorkControl* control, Stage stage, std::uint64_t units) noexcept {
  if (control != nullptr) control->BeginStage(stage, units);
}

// A part's share of long work, told as it goes: units are counted and handed to the control
// every `every` units, with a check for a cancel there, so that a long part is seen to move
// and stops soon after a cancel. Without a control it costs a count.
class PartProgress {
 public:
  PartProgress(WorkControl* control, std::uint64_t every) noexcept
      : control_(control), every_(every) {}
  ~PartProgress() {
    if (control_ != nullptr) control_->Advance(pending_);
  }
  PartProgress(const PartProgress&) = delete;
  PartProgress& operator=(const PartProgress&) = delete;

  void Add(std::uint64_t units) {
    pending_ += units;
    if (pending_ >= every_) Flush();
  }
  // Hands over what is counted; throws ECancelled when the work has been cancelled.
  void Flush() {
    if (control_ == nullptr) return;
    control_->Advance(pending_);
    pending_ = 0;
    control_->ThrowIfCancelled();
  }

 private:
  WorkControl* control_;
  std::uint64_t every_;
  std::uint64_t pending_ = 0;
};

}  // namespace grid
