// The progress and cancel link of long work.
#include "work/work.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(WorkControl, EachStageMovesTheShareDoneThroughItsStretchAndNeverBack) {
  grid::WorkControl control;
  EXPECT_DOUBLE_EQ(control.Fraction(), 0.0);
  control.BeginStage({0, 0.25}, grid::kUnitsToCome);  // a read that learns its size later
  EXPECT_DOUBLE_EQ(control.Fraction(), 0.0);
  control.SetStageUnits(100);
  control.Advance(50);
  EXPECT_NEAR(control.Fraction(), 0.125, 1e-6);
  control.Advance(500);  // more than the stage has: clamped to its end
  EXPECT_NEAR(control.Fraction(), 0.25, 1e-6);
  control.BeginStage({0.25, 0.75}, 4);  // placing rows
  EXPECT_NEAR(control.Fraction(), 0.25, 1e-6);
  control.Advance(3);
  EXPECT_NEAR(control.Fraction(), 0.625, 1e-6);
  control.BeginStage({0.75, 0.8}, 0);  // nothing to do: done as it begins
  EXPECT_NEAR(control.Fraction(), 0.8, 1e-6);
  control.BeginStage({0.5, 0.9}, 10);  // a stretch behind what was shown: never back
  control.Advance(1);
  EXPECT_NEAR(control.Fraction(), 0.8, 1e-6);
  control.BeginStage({0.9, 1.0}, 10);
  control.Advance(10);
  EXPECT_DOUBLE_EQ(control.Fraction(), 1.0);
}

TEST(WorkControl, CountsFromManyThreads) {
  grid::WorkControl control;
  control.BeginStage({0, 1}, 8 * 10000);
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
