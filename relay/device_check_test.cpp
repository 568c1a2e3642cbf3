// One device check against a real listener of the fake adb whose listing never answers: the
// server's fate during the listing decides between slow and lost.

#include "relay/device_check.h"

#include <gtest/gtest.h>

#include <future>

#include "adb/port_open.h"
#include "adb/testing/bare_server.h"
#include "adb/testing/fake_adb.h"
#include "adb/testing/fake_server.h"
#include "base/manual_clock.h"
#include "base/testing/wait.h"
#include "platform/testing/free_port.h"
#include "relay/tunnel_outcome.h"

namespace {

using namespace std::chrono_literals;

// A listing that fails while the server still owns its port is "unanswered"; one that fails
// because the server died meanwhile is "lost": the owner is told the server stopped working,
// not that it was slow.
TEST(DeviceCheck, AFailedListingIsLostWhenTheServerDiedMeanwhile) {
  for (const bool dies : {false, true}) {
    tarv_test::FakeAdb fake("server=listen\n");
    const int port = tarv_test::freePort();
    auto cmd = tarv_test::startBareServer(fake.adb(), port);
    ASSERT_TRUE(cmd.has_value()) << cmd.error().message();
    ASSERT_TRUE(tarv_test::waitUntil([&] { return tarvPortOpen(port); }));
    auto server = std::make_shared<tarv_test::FakeServer>(true, (*cmd)->pid());
    fake.configure("devices-hang=1\n");
    tarvManualClock clock;
    auto check = std::async(std::launch::async, [&] {
      return tarvCheck(tarvContext::background(clock), fake.adb(), port, server, {"SCOPE1"});
    });
    ASSERT_TRUE(clock.waitForTimers(1));  // the listing's limit: ownership was proven first
    if (dies) {
      (void)(*cmd)->kill();
      ASSERT_TRUE(tarv_test::waitUntil([&] { return !tarvPortOpen(port); }));
    }
    clock.advance(3s);
    const tarvCheckResult result = check.get();
    EXPECT_EQ(result.kind, dies ? kTarvOutcomeLost : kTarvOutcomeUnanswered) << dies;
    EXPECT_TRUE(result.devices.empty());
  }
}

}  // namespace
