// Three relay hosts behind one name: the package installed in three copies of a fresh Debian 12
// root, each host's own sshd in a network namespace of its own, one host key and one enrollment
// key copied to all, one PostgreSQL registry, and Debian's haproxy in front on the address the
// kit's configuration names. This process is the owner's and the engineer's side, and runs the
// balancer and the database, in the namespace with-relay-hosts makes for it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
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
#include "server/testing/sshd_relay.h"
#include "session/testing/kit_session.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::Background;
using tarv_test::ChrootHost;
using tarv_test::runShell;
using tarv_test::shellWord;
using tarv_test::waitUntil;

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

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
    const auto roots = words(env("TARV_RELAY_ROOTS"));
    const auto nss = words(env("TARV_RELAY_NSS"));
    const auto ips = words(env("TARV_RELAY_IPS"));
    ASSERT_EQ(roots.size(), 3u) << "run under tests/relay-hosts/with-relay-hosts";
    ASSERT_EQ(nss.size(), 3u);
    ASSERT_EQ(ips.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      hosts_.push_back(std::make_unique<ChrootHost>(roots[i], nss[i], ips[i]));
    ASSERT_TRUE(pg_.ok()) << pg_.error();
    auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
    ASSERT_TRUE(scope) << scope.error().message();
    scope_ = std::move(*scope);
  }
  void TearDown() override {
    // The database's socket folder, seen in each root; the wrapper removes the roots.
    for (const auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
  }

  // Every host ready as the maker leaves it: the package, one host key and one enrollment key
  // (the first host's, copied), relay.conf naming the shared database and the host itself.
  void installHosts(const std::string& conninfo) {
    tarv_test::TempFolder out("tarv-relay-hosts-deb-");
    const auto built = tarv_test::buildRelayPackage(out.path().string());
    ASSERT_EQ(built.status, 0) << built.out;
    const std::string& deb = built.out;
    const auto& first = *hosts_[0];
    ASSERT_EQ(first.run("ssh-keygen -A").status, 0);
    // libpq's "host=FOLDER": the cluster's unix socket, at the same path in every root.
    const std::string socketFolder = words(conninfo).at(0).substr(5);
    for (const auto& host : hosts_) {
      const std::string root = host->root();
      if (host.get() != &first) {
        const auto copied = runShell("cp -p " + shellWord(first.root()) + "/etc/ssh/ssh_host_* " +
                                     shellWord(root + "/etc/ssh/") + " 2>&1");
        ASSERT_EQ(copied.status, 0) << copied.out;
      }
      ASSERT_EQ(host->run("mkdir -p -m 0755 /run/sshd").status, 0);
      std::filesystem::copy_file(deb, root + "/tmp/tarvel-relay.deb");
      const auto installed = host->run("dpkg -i /tmp/tarvel-relay.deb");
      ASSERT_EQ(installed.status, 0) << installed.out;
      if (host.get() != &first) {
        const auto copied =
            runShell("cp -p " + shellWord(first.root()) + "/var/lib/tarvel-relay/enroll_ed25519* " +
                     shellWord(root + "/var/lib/tarvel-relay/") + " 2>&1");
        ASSERT_EQ(copied.status, 0) << copied.out;
      }
      const std::string seen = root + socketFolder;
      std::filesystem::create_directories(seen);
      ASSERT_EQ(::mount(socketFolder.c_str(), seen.c_str(), nullptr, MS_BIND, nullptr), 0) << seen;
      mounts_.push_back(seen);
      std::ofstream(root + "/var/lib/tarvel-relay/relay.conf")
          << "registry = postgresql\npostgresql = " << conninfo << "\nhost_name = " << host->ip()
          << "\n";
      const auto init = host->run("tarvel-relay init tarvel-relay");
      ASSERT_EQ(init.status, 0) << init.out;
    }
  }

  // Debian's haproxy on the balancer's address: plain TCP to the three sshds, a host that stops
  // answering taken out after one failed check a second, a refused connection sent to another.
  void startBalancer() {
    const std::string cfg = (home_.path() / "haproxy.cfg").string();
    std::ofstream f(cfg);
    f << "defaults\n  mode tcp\n  timeout connect 1s\n  timeout client 2h\n  timeout server 2h\n"
         "  retries 2\n  option redispatch 1\n"
         "frontend relay\n  bind "
      << balancerIp_ << ":22\n  default_backend hosts\n"
      << "backend hosts\n  balance roundrobin\n  default-server check inter 1s fall 1 rise 2\n";
    for (std::size_t i = 0; i < hosts_.size(); ++i)
      f << "  server relay" << i + 1 << " " << hosts_[i]->ip() << ":22\n";
    f.close();
    balancerLog_ = (home_.path() / "haproxy.log").string();
    balancer_.emplace("exec haproxy -db -f " + shellWord(cfg) + " >" + shellWord(balancerLog_) +
                      " 2>&1");
    ASSERT_TRUE(waitUntil([&] {
      return runShell("bash -c 'exec 3<>/dev/tcp/" + balancerIp_ + "/22' 2>/dev/null").status == 0;
    })) << tarv_test::readFile(balancerLog_);
  }

  // The line of `tarvel-relay sessions` for `number`, asked on `host`.
  std::string sessionLine(const ChrootHost& host, const std::string& number) {
    const auto all = host.run("tarvel-relay sessions").out;
    const auto at = all.find(number + " port=");
    if (at == std::string::npos) return "";
    return all.substr(at, all.find('\n', at) - at);
  }

  std::string logs() {
    std::string out = "haproxy:\n" + tarv_test::readFile(balancerLog_);
    for (const auto& h : hosts_) {
      out += "sshd " + h->ip() + ":\n" + h->sshdLog() + "sockets and processes " + h->ip() + ":\n" +
             h->sockets();
    }
    return out;
  }

  std::vector<std::unique_ptr<ChrootHost>> hosts_;
  const std::string balancerIp_ = env("TARV_BALANCER_IP");
  tarv_test::PgCluster pg_;
  std::vector<std::string> mounts_;
  tarv_test::TempFolder home_{"tarv-relay-hosts-home-"};
  tarv_test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
  const int adbPort_ = tarv_test::freePort();
  std::unique_ptr<tarvEmulatedDevice> scope_;
  std::optional<Background> balancer_;
  std::string balancerLog_;
};

TEST_F(RelayHosts, ASessionRunsThroughTheBalancerAndFollowsItsKitWhenTheHoldingHostDies) {
  const std::string conninfo = pg_.newDatabase();
  ASSERT_FALSE(conninfo.empty()) << pg_.error();
  installHosts(conninfo);
  if (HasFatalFailure()) return;

  // One engineer, added on one host, known to every other through the registry.
  const std::string key = (home_.path() / "anna").string();
  ASSERT_EQ(runShell("ssh-keygen -q -t ed25519 -N '' -C anna -f " + shellWord(key)).status, 0);
  std::filesystem::copy_file(key + ".pub", hosts_[1]->root() + "/tmp/anna.pub");
  const auto added = hosts_[1]->run("tarvel-relay engineer add anna /tmp/anna.pub");
  ASSERT_EQ(added.status, 0) << added.out;
  EXPECT_NE(hosts_[2]->run("tarvel-relay engineer list").out.find("anna "), std::string::npos);

  for (const auto& h : hosts_) ASSERT_TRUE(h->startSshd()) << h->sshdLog();
  startBalancer();
  if (HasFatalFailure()) return;

  // The kit's configuration names the balancer and pins the one host key.
  std::string hostKey = runShell("cut -d' ' -f1,2 " +
                                 shellWord(hosts_[0]->root() + "/etc/ssh/ssh_host_ed25519_key.pub"))
                            .out;
  hostKey = hostKey.substr(0, hostKey.find('\n'));
  tarvRelayConfig config;
  config.RelayHost = balancerIp_;
  config.RelayPort = 22;
  config.RelayUser = "tarvsvc";
  config.EnrollUser = "tarvenroll";
  auto pinned = tarvParseHostKey(hostKey);
  ASSERT_TRUE(pinned) << hostKey;
  config.hostKey = *pinned;
  auto enrollKey = tarvParseSigner(
      tarv_test::readFile(hosts_[0]->root() + "/var/lib/tarvel-relay/enroll_ed25519"));
  ASSERT_TRUE(enrollKey);
  config.enrollSigner = *enrollKey;
  const std::string knownHosts = (home_.path() / "known_hosts").string();
  std::ofstream(knownHosts) << balancerIp_ << " " << hostKey << "\n";

  tarv_test::KitSession kit(config, adbPort_, "tarv-relay-hosts-");
  kit.start();
  ASSERT_TRUE(waitUntil([&] { return !kit.number().empty(); }, 60s)) << kit.logText() << logs();
  const std::string number = kit.number();

  // The engineer's command names the balancer only; it is sent on to the tunnel's host.
  const int local = tarv_test::freePort();
  const std::string said = (home_.path() / "engineer.out").string();
  const std::string adbLine = "adb -H 127.0.0.1 -P " + std::to_string(local) + " devices";
  Background engineer("exec " + shellWord(hosts_[0]->root() + "/usr/bin/tarvel-engineer") + " -i " +
                      shellWord(key) + " -l " + std::to_string(local) + " -r finished -o " +
                      shellWord("UserKnownHostsFile=" + knownHosts) +
                      " -o StrictHostKeyChecking=yes " + balancerIp_ + " " + number + " >" +
                      shellWord(said) + " 2>&1");
  ASSERT_TRUE(
      waitUntil([&] { return tarv_test::readFile(said).find(adbLine) != std::string::npos; }, 60s))
      << tarv_test::readFile(said) << kit.logText() << logs();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access"); }, 60s)) << kit.logText();
  const auto model = [&] {
    return tarv_test::engineerAdb(home_.path(), "127.0.0.1", local, "getprop ro.product.model");
  };
  EXPECT_EQ(model(), "Tarvel_Scope\n") << tarv_test::readFile(said) << kit.logText() << logs();

  // Every host sees which one holds the tunnel. The balancer spread the session's logins over
  // more than one host.
  const std::string holder = field(sessionLine(*hosts_[2], number), "tunnel");
  std::size_t dead = hosts_.size();
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    if (hosts_[i]->ip() == holder) dead = i;
  }
  ASSERT_LT(dead, hosts_.size()) << sessionLine(*hosts_[2], number) << kit.logText() << logs();
  EXPECT_EQ(field(sessionLine(*hosts_[(dead + 1) % 3], number), "tunnel"), holder);
  EXPECT_NE(tarv_test::pgScalar(
                conninfo, "SELECT count(DISTINCT host) FROM audit WHERE number = '" + number + "'"),
            "1");

  // The holding host dies mid-access. The kit's reconnect lands on another host, which takes
  // the tunnel over; the owner sees access again, and the engineer's command follows.
  const std::size_t statusesBefore = kit.view().statusCount();
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(hosts_[dead]->kill());
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access", statusesBefore); }, 60s))
      << kit.logText() << logs();
  const auto accessAgain = std::chrono::steady_clock::now() - killedAt;
  ASSERT_TRUE(waitUntil([&] { return model() == "Tarvel_Scope\n"; }, 60s))
      << tarv_test::readFile(said) << kit.logText() << logs();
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

  const ChrootHost& survivor = *hosts_[(dead + 1) % 3];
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
  EXPECT_EQ(kit.exitCode(), 0) << kit.logText() << logs();
  EXPECT_EQ(survivor.run("tarvel-relay sessions").out, "");
}

}  // namespace
