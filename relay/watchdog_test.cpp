#include "relay/watchdog.h"

#include <gtest/gtest.h>

#include "adb/testing/fake_server.h"
#include "base/manual_clock.h"
#include "relay/device_check.h"

using namespace std::chrono_literals;

namespace {

class WatchdogTest : public ::testing::Test {
 protected:
  ~WatchdogTest() override {
    dog->stop().close();
    dog->ended().wait();
  }
  // Advances in ticks of 0.1 s until it fires; the watchdog's timer runs inside advance().
  void advanceTicks(int n) {
    for (int i = 0; i < n && !dog->fired(); ++i) clock.advance(100ms);
  }

  tarvManualClock clock;
  std::shared_ptr<tarv_test::FakeServer> server = std::make_shared<tarv_test::FakeServer>();
  std::shared_ptr<tarvConnection> guard = std::make_shared<tarvConnection>();
  tarvSteadyTime created = clock.steadyNow();
  std::shared_ptr<tarvWatchdog> dog = tarvNewWatchdog(server, guard, clock);
};

TEST_F(WatchdogTest, PassingChecksEveryTwoSecondsNeverLetItFire) {
  for (int i = 0; i < 10; ++i) {
    advanceTicks(20);
    EXPECT_EQ(tarvTimedCheck(clock, *dog, [] { return tarvCheckResult{}; }).kind, "");
  }
  EXPECT_FALSE(dog->fired());
  EXPECT_FALSE(dog->done().closed());
  EXPECT_EQ(server->kills, 0);
}

// Its cost while checks pass: one timer, due within the limit, never one per tick or per check.
TEST_F(WatchdogTest, PassingChecksKeepOneTimerDueWithinTheLimit) {
  for (int i = 0; i < 10; ++i) {
    advanceTicks(20);
    ASSERT_EQ(tarvTimedCheck(clock, *dog, [] { return tarvCheckResult{}; }).kind, "");
    ASSERT_EQ(clock.pendingTimers(), 1u);
    const tarvDuration due = clock.pendingDue().front();
    // Just past the limit from a confirmation some checks ago: not a tick away.
    EXPECT_GT(due, 500ms);
    EXPECT_LE(due, tarvWatchdog::kLimit + 1ns);
  }
  EXPECT_FALSE(dog->fired());
}

TEST_F(WatchdogTest, FiresBetweenFiveAndFiveTenthsAfterTheLastPassedCheckBegan) {
  advanceTicks(20);
  const tarvTime lastPassStart = clock.now();
  EXPECT_EQ(tarvTimedCheck(clock, *dog, [] { return tarvCheckResult{}; }).kind, "");
  advanceTicks(49);
  EXPECT_FALSE(dog->fired());
  advanceTicks(3);
  dog->done().wait();
  EXPECT_TRUE(dog->fired());
  EXPECT_EQ(server->kills, 1);
  EXPECT_TRUE(guard->closed());
  const auto firedAfter = clock.now() - lastPassStart;
  EXPECT_GT(firedAfter, 5s);
  EXPECT_LE(firedAfter, 5s + 200ms);
}

TEST_F(WatchdogTest, LatePassesAndPassesAfterFiringAreWatchdogAndDoNotConfirm) {
  auto slow = [&] {
    clock.advance(5s);
    return tarvCheckResult{};
  };
  EXPECT_EQ(tarvTimedCheck(clock, *dog, slow).kind, "watchdog");
  EXPECT_FALSE(dog->fired());
  advanceTicks(5);
  dog->done().wait();
  EXPECT_EQ(tarvTimedCheck(clock, *dog, [] { return tarvCheckResult{}; }).kind, "watchdog");
  EXPECT_EQ(tarvTimedCheck(clock, *dog,
                           [] {
                             return tarvCheckResult{"foreign", {{"X", "device"}}};
                           })
                .kind,
            "foreign");
}

// A correction of the computer's clock changes no duration: a passed check keeps access open
// and checks that stopped passing are caught, whichever way the clock is set.
TEST_F(WatchdogTest, ClockCorrectionsChangeNoDuration) {
  for (const tarvDuration correction : {tarvDuration(-1h), tarvDuration(8s), tarvDuration(-8s)}) {
    advanceTicks(20);
    EXPECT_EQ(tarvTimedCheck(clock, *dog,
                             [&] {
                               clock.setWallClock(clock.now() + correction);
                               return tarvCheckResult{};
                             })
                  .kind,
              "")
        << correction.count();
    advanceTicks(20);
    clock.setWallClock(clock.now() - correction);
  }
  EXPECT_FALSE(dog->fired());
  // No passed check since: set back an hour, the watchdog still fires after 5 s.
  clock.setWallClock(clock.now() - 1h);
  advanceTicks(60);
  ASSERT_TRUE(dog->fired());
  dog->done().wait();
}

TEST_F(WatchdogTest, EarlierConfirmIsIgnored) {
  advanceTicks(30);
  dog->confirm(clock.steadyNow());
  dog->confirm(created);
  advanceTicks(45);
  EXPECT_FALSE(dog->fired());
}

TEST(Watchdog, StopBeforeTheFirstTickEndsWithoutFiring) {
  tarvManualClock clock;
  auto server = std::make_shared<tarv_test::FakeServer>();
  auto dog = tarvNewWatchdog(server, nullptr, clock);
  dog->stop().close();
  dog->ended().wait();
  clock.advance(10s);
  EXPECT_FALSE(dog->fired());
  EXPECT_FALSE(dog->done().closed());
  EXPECT_EQ(server->kills, 0);
}

}  // namespace
