// The server record and the resources that hold it, over a real process of the fake adb.

#include "adb/adb_server.h"

#include <gtest/gtest.h>

#include "adb/port_ownership.h"
#include "adb/testing/bare_server.h"
#include "adb/testing/fake_adb.h"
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

}  // namespace
