// The progress and cancel link of long work.
#include "grid/work.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(WorkControl, StagesAddUpToTheWholeAndNeverGoBack) {
  grid::WorkControl control;
  EXPECT_DOUBLE_EQ(control.Fraction(), 0.0);
  control.BeginStage(0.25, 100);  // reading
  control.Advance(50);
  EXPECT_NEAR(control.Fraction(), 0.125, 1e-6);
  control.Advance(500);  // more than the stage has: clamped to its end
  EXPECT_NEAR(control.Fraction(), 0.25, 1e-6);
  control.BeginStage(0.5, 4);  // placing rows
  EXPECT_NEAR(control.Fraction(), 0.25, 1e-6);
  control.Advance(3);
  EXPECT_NEAR(control.Fraction(), 0.625, 1e-6);
  control.BeginStage(0.5, 10);  // the stage before counts as done; the whole is never passed
  EXPECT_NEAR(control.Fraction(), 0.75, 1e-6);
  control.Advance(10);
  EXPECT_DOUBLE_EQ(control.Fraction(), 1.0);
}

TEST(WorkControl, CountsFromManyThreads) {
  grid::WorkControl control;
  control.BeginStage(1.0, 8 * 10000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) control.Advance(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_DOUBLE_EQ(control.Fraction(), 1.0);
}

TEST(WorkControl, CancelEndsTheWorkSilently) {
  grid::WorkControl control;
  EXPECT_NO_THROW(control.ThrowIfCancelled());
  control.Cancel();
  EXPECT_TRUE(control.Cancelled());
  EXPECT_THROW(control.ThrowIfCancelled(), grid::ECancelled);
  EXPECT_TRUE(grid::IsSilent(std::make_exception_ptr(grid::ECancelled())));
  EXPECT_FALSE(grid::IsSilent(std::make_exception_ptr(grid::EOutOfMemory())));
  EXPECT_EQ(grid::Describe(std::make_exception_ptr(grid::ECancelled())).className, "ECancelled");
}

}  // namespace
