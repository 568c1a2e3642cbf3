#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/manual_clock.h"
#include "base/sleep.h"
#include "base/ticker.h"

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenWithCancelledAndIsIdempotent) {
  auto root = tarvContext::background();
  auto parent = tarvWithCancel(root);
  auto child = tarvWithCancel(parent.context());
  int calls = 0;
  auto sub = child.context().onDone([&] { ++calls; });
  EXPECT_FALSE(child.context().done());
  EXPECT_FALSE(child.context().err());
  parent.cancel();
  parent.cancel();
  ASSERT_TRUE(child.context().done());
  EXPECT_TRUE(child.context().err()->isCancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(root.done());
}

TEST(Context, DeadlineOnManualClockEndsWithDeadlineAndChildKeepsParentError) {
  tarvManualClock clock;
  auto root = tarvContext::background(clock);
  auto deadline = tarvWithTimeout(root, 10s);
  auto child = tarvWithCancel(deadline.context());
  auto later = tarvWithTimeout(deadline.context(), 1h);
  EXPECT_EQ(later.context().deadline(), deadline.context().deadline());
  clock.advance(9s);
  EXPECT_FALSE(deadline.context().done());
  clock.advance(1s);
  ASSERT_TRUE(child.context().done());
  EXPECT_TRUE(deadline.context().err()->isDeadline());
  EXPECT_TRUE(child.context().err()->isDeadline());
  EXPECT_TRUE(later.context().err()->isDeadline());
}

TEST(Context, DerivingFromEndedContextEndsAtOnce) {
  auto parent = tarvWithCancel(tarvContext::background());
  parent.cancel();
  auto child = tarvWithTimeout(parent.context(), 1h);
  EXPECT_TRUE(child.context().done());
  EXPECT_TRUE(child.context().err()->isCancelled());
}

TEST(Sleep, FullTimeOnManualClockAndEarlyOnCancel) {
  tarvManualClock clock;
  auto ctx = tarvWithCancel(tarvContext::background(clock));
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = tarvSleep(ctx.context(), 5s) ? 1 : 0; });
  ASSERT_TRUE(clock.waitForTimers(1));
  clock.advance(4s);
  EXPECT_EQ(result, -1);
  clock.advance(1s);
  sleeper.join();
  EXPECT_EQ(result, 1);

  std::thread cancelled([&] { result = tarvSleep(ctx.context(), 5s) ? 1 : 0; });
  ASSERT_TRUE(clock.waitForTimers(1));
  ctx.cancel();
  cancelled.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_FALSE(tarvSleep(ctx.context(), 0s));
}

TEST(Sleep, RealClockShortPause) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tarvSleep(tarvContext::background(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Ticker, KeepsAtMostOneWaitingTick) {
  tarvManualClock clock;
  tarvTicker ticker(clock, 2s);
  clock.advance(7s);
  ASSERT_EQ(ticker.ticks().size(), 1u);
  EXPECT_EQ(*ticker.ticks().tryReceive(), clock.now() - 5s);
  clock.advance(2s);
  EXPECT_EQ(ticker.ticks().size(), 1u);
  ticker.stop();
  ticker.ticks().tryReceive();
  clock.advance(10s);
  EXPECT_EQ(ticker.ticks().size(), 0u);
}
