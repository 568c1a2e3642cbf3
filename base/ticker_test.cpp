#include "base/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/manual_clock.h"

using namespace std::chrono_literals;

namespace {

// A receiver that moves the clock on as soon as a tick arrives (a slow check on a test's
// clock) must still get the tick that fell due meanwhile.
TEST(Ticker, TheNextTickIsDueBeforeATickIsDelivered) {
  tarvManualClock clock;
  const tarvTime start = clock.now();
  tarvTicker ticker(clock, 2s);
  std::vector<tarvTime> got;
  bool moved = false;
  const auto onTick = ticker.ticks().onItem([&] {
    while (auto t = ticker.ticks().tryReceive()) got.push_back(*t);
    if (!moved) {
      moved = true;
      clock.advance(2500ms);
    }
  });
  clock.advance(2s);
  EXPECT_EQ(got, (std::vector<tarvTime>{start + 2s, start + 4s}));
  EXPECT_EQ(clock.now(), start + 4500ms);
}

TEST(ManualClock, TimeNeverGoesBackWhenTwoThreadsAdvance) {
  tarvManualClock clock;
  const tarvTime start = clock.now();
  // The timer's callback advances further from inside the outer advance, as another thread may.
  const auto timer = clock.at(start + 1s, [&] { clock.advance(5s); });
  clock.advance(2s);
  EXPECT_EQ(clock.now(), start + 6s);
}

}  // namespace
