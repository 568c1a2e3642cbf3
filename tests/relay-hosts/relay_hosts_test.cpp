// Three relay hosts behind one name: the package installed in three copies of a fresh Debian 12
// root, each host's own sshd in a network namespace of its own, one host key and one enrollment
// key copied to all, one PostgreSQL registry, and Debian's haproxy in front on the address the
// kit's configuration names. This process is the owner's and the engineer's side, and runs the
// balancer and the database, in the namespace with-relay-hosts makes for it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "adb/testing/emulated_device.h"
#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/testing/free_port.h"
#include "platform/testing/scoped_env.h"
#include "relay/ssh_key.h"
#include "server/testing/background.h"
#include "server/testing/chroot_host.h"
#include "server/testing/pg_cluster.h"
#include "server/testing/relay_hosts.h"
#include "server/testing/sshd_relay.h"
#include "session/testing/kit_session.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::Background;
using tarv_test::ChrootHost;
using tarv_test::runShell;
using tarv_test::shellWord;
using tarv_test::waitUntil;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The value of `name=` in a line of `tarvel-relay sessions`, or empty.
std::string field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const auto from = at + name.size() + 2;
  return line.substr(from, line.find_first_of(" \n", from) - from);
}

class RelayHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hosts_.ok()) << hosts_.error();
    auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
    ASSERT_TRUE(scope) << scope.error().message();
    scope_ = std::move(*scope);
  }

  // The line of `tarvel-relay sessions` for `number`, asked on `host`.
  std::string sessionLine(const ChrootHost& host, const std::string& number) {
    const auto all = host.run("tarvel-relay sessions").out;
    const auto at = all.find(number + " port=");
    if (at == std::string::npos) return "";
    return all.substr(at, all.find('\n', at) - at);
  }

  tarv_test::RelayHosts hosts_;
  const std::string balancerIp_ = hosts_.balancerIp();
  tarv_test::TempFolder home_{"tarv-relay-hosts-home-"};
  tarv_test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
  const int adbPort_ = tarv_test::freePort();
  std::unique_ptr<tarvEmulatedDevice> scope_;
};

TEST_F(RelayHosts, ASessionRunsThroughTheBalancerAndFollowsItsKitWhenTheHoldingHostDies) {
  ASSERT_TRUE(hosts_.install()) << hosts_.error();
  const std::string& conninfo = hosts_.conninfo();

  // One engineer, added on one host, known to every other through the registry.
  const std::string key = (home_.path() / "anna").string();
  ASSERT_EQ(runShell("ssh-keygen -q -t ed25519 -N '' -C anna -f " + shellWord(key)).status, 0);
  ASSERT_TRUE(hosts_.addEngineer(1, "anna", key + ".pub")) << hosts_.error();
  EXPECT_NE(hosts_.host(2).run("tarvel-relay engineer list").out.find("anna "), std::string::npos);

  ASSERT_TRUE(hosts_.start()) << hosts_.error();

  // The kit's configuration names the balancer and pins the one host key.
  const std::string hostKey = hosts_.hostKeyLine();
  tarvRelayConfig config;
  config.RelayHost = balancerIp_;
  config.RelayPort = 22;
  config.RelayUser = "tarvsvc";
  config.EnrollUser = "tarvenroll";
  auto pinned = tarvParseHostKey(hostKey);
  ASSERT_TRUE(pinned) << hostKey;
  config.hostKey = *pinned;
  auto enrollKey = tarvParseSigner(tarv_test::readFile(hosts_.enrollKeyFile()));
  ASSERT_TRUE(enrollKey);
  config.enrollSigner = *enrollKey;
  const std::string knownHosts = (home_.path() / "known_hosts").string();
  std::ofstream(knownHosts) << balancerIp_ << " " << hostKey << "\n";

  tarv_test::KitSession kit(config, adbPort_, "tarv-relay-hosts-");
  kit.start();
  ASSERT_TRUE(waitUntil([&] { return !kit.number().empty(); }, 60s))
      << kit.logText() << hosts_.logs();
  const std::string number = kit.number();

  // The engineer's command names the balancer only; it is sent on to the tunnel's host.
  const int local = tarv_test::freePort();
  const std::string said = (home_.path() / "engineer.out").string();
  const std::string adbLine = "adb -H 127.0.0.1 -P " + std::to_string(local) + " devices";
  Background engineer("exec " + shellWord(hosts_.host(0).root() + "/usr/bin/tarvel-engineer") +
                      " -i " + shellWord(key) + " -l " + std::to_string(local) +
                      " -r finished -o " + shellWord("UserKnownHostsFile=" + knownHosts) +
                      " -o StrictHostKeyChecking=yes " + balancerIp_ + " " + number + " >" +
                      shellWord(said) + " 2>&1");
  ASSERT_TRUE(
      waitUntil([&] { return tarv_test::readFile(said).find(adbLine) != std::string::npos; }, 60s))
      << tarv_test::readFile(said) << kit.logText() << hosts_.logs();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access"); }, 60s)) << kit.logText();
  const auto model = [&] {
    return tarv_test::engineerAdb(home_.path(), "127.0.0.1", local, "getprop ro.product.model");
  };
  EXPECT_EQ(model(), "Tarvel_Scope\n")
      << tarv_test::readFile(said) << kit.logText() << hosts_.logs();

  // Every host sees which one holds the tunnel. The balancer spread the session's logins over
  // more than one host.
  const std::string holder = field(sessionLine(hosts_.host(2), number), "tunnel");
  std::size_t dead = hosts_.count();
  for (std::size_t i = 0; i < hosts_.count(); ++i) {
    if (hosts_.host(i).ip() == holder) dead = i;
  }
  ASSERT_LT(dead, hosts_.count()) << sessionLine(hosts_.host(2), number) << kit.logText()
                                  << hosts_.logs();
  EXPECT_EQ(field(sessionLine(hosts_.host((dead + 1) % 3), number), "tunnel"), holder);
  EXPECT_NE(tarv_test::pgScalar(
                conninfo, "SELECT count(DISTINCT host) FROM audit WHERE number = '" + number + "'"),
            "1");

  // The holding host dies mid-access. The kit's reconnect lands on another host, which takes
  // the tunnel over; the owner sees access again, and the engineer's command follows.
  const std::size_t statusesBefore = kit.view().statusCount();
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(hosts_.host(dead).kill());
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access", statusesBefore); }, 60s))
      << kit.logText() << hosts_.logs();
  const auto accessAgain = std::chrono::steady_clock::now() - killedAt;
  ASSERT_TRUE(waitUntil([&] { return model() == "Tarvel_Scope\n"; }, 60s))
      << tarv_test::readFile(said) << kit.logText() << hosts_.logs();
  const auto engineerAgain = std::chrono::steady_clock::now() - killedAt;
  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "failover: access again after " << ms(accessAgain)
            << " ms, the engineer's adb after " << ms(engineerAgain) << " ms\n";
  RecordProperty("access_again_ms", std::to_string(ms(accessAgain)));
  RecordProperty("engineer_again_ms", std::to_string(ms(engineerAgain)));
  // The requirement: the owner's access is open again within 15 seconds of the host's death.
  EXPECT_LE(accessAgain, 15s);

  const ChrootHost& survivor = hosts_.host((dead + 1) % 3);
  const std::string newHolder = field(sessionLine(survivor, number), "tunnel");
  EXPECT_NE(newHolder, holder);
  EXPECT_NE(newHolder, "-");
  EXPECT_TRUE(waitUntil([&] {
    return tarv_test::readFile(said).find("through " + newHolder + " now") != std::string::npos;
  })) << tarv_test::readFile(said);

  // The audit shows the session once, with both hosts that held its tunnel.
  const auto log = survivor.run("tarvel-relay log").out;
  EXPECT_EQ(count(log, " register number=" + number + " "), 1u) << log;
  for (const auto& host : {holder, newHolder}) {
    EXPECT_NE(log.find(" tunnel number=" + number + " "), std::string::npos) << log;
    EXPECT_NE(log.find(" host=" + host + "\n"), std::string::npos) << host << " in\n" << log;
  }

  // Ctrl-C on the engineer's command closes the session on whichever host it reaches.
  engineer.signalGroup(SIGINT);
  ASSERT_TRUE(waitUntil([&] { return engineer.ended(); }, 30s)) << tarv_test::readFile(said);
  EXPECT_NE(tarv_test::readFile(said).find("session " + number + " closed (finished)"),
            std::string::npos)
      << tarv_test::readFile(said);
  EXPECT_EQ(kit.exitCode(), 0) << kit.logText() << hosts_.logs();
  EXPECT_EQ(survivor.run("tarvel-relay sessions").out, "");
}

}  // namespace
