// Proof of port ownership over a real listener of the fake adb.

#include "adb/port_ownership.h"

#include <gtest/gtest.h>

#include "adb/port_open.h"
#include "adb/testing/bare_server.h"
#include "adb/testing/fake_adb.h"
#include "base/testing/wait.h"
#include "platform/process.h"
#include "platform/testing/free_port.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::FakeAdb;

// A server record whose liveness the test sets, over a real listener's identifier.
class ScriptedServer final : public tarvAdbServer {
 public:
  explicit ScriptedServer(int pid) : pid_(pid) {}
  bool exited() const override { return exitedNow; }
  void kill() override {}
  bool stop() override { return true; }
  int pid() const override { return pid_; }
  bool holdAlive() const override { return aliveNow; }
  bool exitedNow = false;
  bool aliveNow = true;

 private:
  int pid_;
};

TEST(PortOwnership, OnlyALiveServerThatIsTheOnlyListener) {
  FakeAdb fake("server=listen\n");
  const int port = tarv_test::freePort();
  auto cmd = tarv_test::startBareServer(fake.adb(), port);
  ASSERT_TRUE(cmd.has_value());
  ASSERT_TRUE(tarv_test::waitUntil([&] { return tarvPortOpen(port); }));
  auto server = std::make_shared<ScriptedServer>((*cmd)->pid());
  EXPECT_TRUE(tarvServerOwnsPort(server, port));
  // Ended, though its identifier still shows in the table.
  server->aliveNow = false;
  EXPECT_FALSE(tarvServerOwnsPort(server, port));
  server->aliveNow = true;
  server->exitedNow = true;
  EXPECT_FALSE(tarvServerOwnsPort(server, port));
  server->exitedNow = false;
  EXPECT_FALSE(tarvServerOwnsPort(std::make_shared<ScriptedServer>((*cmd)->pid() + 1), port));
  EXPECT_FALSE(tarvServerOwnsPort(server, port + 1));  // nothing listens there
}

}  // namespace
