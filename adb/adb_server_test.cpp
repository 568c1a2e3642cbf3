// The server record and the resources that hold it, over a real process of the fake adb.

#include "adb/adb_server.h"

#include <gtest/gtest.h>

#include <future>

#include "adb/port_ownership.h"
#include "adb/testing/bare_server.h"
#include "adb/testing/fake_adb.h"
#include "base/manual_clock.h"
#include "base/testing/wait.h"
#include "platform/process.h"
#include "platform/process_hold.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::FakeAdb;

TEST(AdbServer, StopAllWithoutServers) {
  tarvResources resources;
  EXPECT_TRUE(resources.stopAll());
  resources.markUnconfirmed();
  EXPECT_FALSE(resources.stopAll());
}

TEST(AdbServer, KillAndStopAnEndedProcess) {
  FakeAdb fake("server=exit\n");
  auto cmd = tarv_test::startBareServer(fake.adb(), 1);
  ASSERT_TRUE(cmd.has_value());
  auto hold = tarvHoldProcess((*cmd)->pid());
  ASSERT_TRUE(hold.has_value());
  auto done = tarvWaitInBackground(cmd->process(), *hold, {});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  auto server = tarvNewAdbServer(cmd->process(), *done, *hold, tarvSystemClock());
  ASSERT_TRUE(tarv_test::waitUntil([&] { return server->exited(); }));
  EXPECT_FALSE(server->holdAlive());
  server->kill();
  server->kill();
  EXPECT_TRUE(server->stop());
  EXPECT_FALSE(tarvServerOwnsPort(server, 1));
  EXPECT_FALSE(tarvServerOwnsPort(nullptr, 1));
}

// The 5 s limit is steady time: a clock set back an hour does not keep stop() waiting for that
// hour, and one set forward does not give up on a server that ends within the limit.
TEST(AdbServer, StopIsTimedOnTheSteadyClock) {
  for (const tarvDuration step : {-1h, 1h}) {
    SCOPED_TRACE(step.count());
    FakeAdb fake("server=idle\n");
    auto cmd = tarv_test::startBareServer(fake.adb(), 1);
    ASSERT_TRUE(cmd.has_value());
    auto hold = tarvHoldProcess((*cmd)->pid());
    ASSERT_TRUE(hold.has_value());
    tarvManualClock clock;
    tarvSignal done;  // the test decides when the server has ended
    auto server = tarvNewAdbServer(cmd->process(), done, *hold, clock,
                                   [](tarvProcess&) { return tarvKillResult::failed; });
    auto stopped = std::async(std::launch::async, [&] { return server->stop(); });
    // A failed assertion must not leave stop() waiting on a clock nobody moves.
    struct EndAtExit {
      tarvSignal& done;
      ~EndAtExit() { done.close(); }
    } endAtExit{done};
    ASSERT_TRUE(clock.waitForTimers(1));
    clock.setWallClock(clock.now() + step);
    const tarvSteadyTime start = clock.steadyNow();
    // Up to just before the limit stop() keeps trying.
    for (int tick = 0; tick < 19; ++tick) {
      ASSERT_TRUE(clock.waitForTimers(1));
      ASSERT_NE(stopped.wait_for(0s), std::future_status::ready) << tick;
      clock.advance(250ms);
    }
    if (step < 0s) {
      // Past the 5 s, whatever the wall clock says, the server counts as not stopped.
      while (stopped.wait_for(1ms) != std::future_status::ready) {
        if (clock.waitForTimers(1, 10ms)) clock.advance(250ms);
        ASSERT_LE(clock.steadyNow() - start, 6s);
      }
      EXPECT_FALSE(stopped.get());
    } else {
      done.close();
      EXPECT_TRUE(stopped.get());
    }
  }
}

}  // namespace
