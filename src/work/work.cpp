/*
 * Turns the progress of staged work into one fraction of the whole that a reader on another thread
 * can poll. BeginStage publishes a stage's bounds and unit count through atomics, without a lock;
 * Fraction places the units done within those bounds and never reports less than before.
 */
#include "work/work.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace grid {
namespace {

constexpr double kScale = 1'000'000;

std::uint32_t Scaled(double share) noexcept {
  return static_cast<std::uint32_t>(std::lround(std::clamp(share, 0.0, 1.0) * kScale));
}

}  // namespace

// Rethrows to learn the type, so `error` must not be null.
bool IsSilent(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const ECancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

void WorkControl::BeginStage(Stage stage, std::uint64_t units) noexcept {
  const std::uint32_t begin = Scaled(stage.begin);
  const std::uint32_t end = std::max(begin, Scaled(stage.end));
  // Whoever reads meanwhile may pair the new bounds with the old count: the fraction is clamped
  // to the stage and never goes back, so that shows at worst as a short pause.
  done_.store(0, std::memory_order_relaxed);
  units_.store(units, std::memory_order_relaxed);
  stageBegin_.store(begin, std::memory_order_relaxed);
  // Stored last with release, so a reader that acquires this end also sees the stage's begin and
  // units.
  stageEnd_.store(end, std::memory_order_release);
}

double WorkControl::Fraction() const noexcept {
  const std::uint32_t end = stageEnd_.load(std::memory_order_acquire);
  const std::uint32_t begin = stageBegin_.load(std::memory_order_relaxed);
  const std::uint64_t units = units_.load(std::memory_order_relaxed);
  const std::uint64_t done = std::min(done_.load(std::memory_order_relaxed), units);
  // A stage of no units counts as finished.
  const double inStage = units == 0             ? 1.0
                         : units == kUnitsToCome ? 0.0
                                                 : static_cast<double>(done) / static_cast<double>(units);
  // Half of a stage from 0.3 to 0.545 gives 300,000 + 122,500, reported as 0.4225.
  const auto now = static_cast<std::uint32_t>(begin + std::lround(inStage * (end - begin)));
  std::uint32_t seen = reported_.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop ends once another reader has reported as much.
  while (now > seen && !reported_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return std::max(now, seen) / kScale;
}

// Polls, so it may return about a millisecond late.
void WorkControl::WaitUntil(const std::function<bool()>& finished) {
  while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace grid
