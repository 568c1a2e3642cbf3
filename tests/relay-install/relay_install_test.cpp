// The relay package on a fresh Debian 12 server: installed with dpkg into a copy of a
// debootstrap root, one engineer added, and the server's own sshd (chrooted, in a network
// namespace of its own; there is no systemd) carrying a whole kit session. This process is the
// owner's and the engineer's side, in the second namespace with-relay-root makes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "adb/testing/emulated_device.h"
#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/testing/free_port.h"
#include "platform/testing/scoped_env.h"
#include "relay/ssh_key.h"
#include "server/testing/chroot_host.h"
#include "server/testing/sshd_relay.h"
#include "session/testing/kit_session.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::Background;
using tarv_test::runShell;
using tarv_test::shellWord;
using tarv_test::waitUntil;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The server made by with-relay-root: its root, namespace and address.
class FreshServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty()) << "run under tests/relay-install/with-relay-root";
    auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
    ASSERT_TRUE(scope) << scope.error().message();
    scope_ = std::move(*scope);
  }
  // A command as root on the server (chrooted, in its namespace): status and output.
  tarv_test::CommandResult onServer(const std::string& commandLine) {
    return server_.run(commandLine);
  }
  std::string sshdSettings(const std::string& user) { return server_.sshdSettings(user); }
  void startSshd() { ASSERT_TRUE(server_.startSshd()) << server_.sshdLog(); }
  void stopSshd() { ASSERT_TRUE(server_.stopSshd()); }
  void killServer() { ASSERT_TRUE(server_.kill()); }
  // What the installed expiry unit runs, run once as its timer would.
  void runExpiryUnit() {
    const std::string unit =
        tarv_test::readFile(root_ + "/lib/systemd/system/tarvel-relay-expire.service");
    const auto at = unit.find("\nExecStart=");
    ASSERT_NE(at, std::string::npos) << unit;
    const auto from = at + std::string("\nExecStart=").size();
    const auto r = onServer(unit.substr(from, unit.find('\n', from) - from));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // The engineer's key and a known_hosts file naming the server's host key, on this side.
  std::string pinnedHosts(const std::string& hostKeyLine) {
    const std::string file = (home_.path() / "known_hosts").string();
    std::ofstream(file) << ip_ << " " << hostKeyLine << "\n";
    return file;
  }

  const std::string root_ = env("TARV_RELAY_ROOT");
  const std::string ns_ = env("TARV_RELAY_NS");
  const std::string ip_ = env("TARV_RELAY_IP");
  tarv_test::TempFolder home_{"tarv-relay-install-home-"};
  tarv_test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
  const int adbPort_ = tarv_test::freePort();
  std::unique_ptr<tarvEmulatedDevice> scope_;
  tarv_test::ChrootHost server_{root_, ns_, ip_};
};

TEST_F(FreshServer, InstallAndOneEngineerCarryAWholeSessionThroughTheSystemsSshd) {
  // The fresh server's first boot: its host keys, and sshd's runtime folder (which ssh.service
  // makes). Its sshd's settings before the package.
  ASSERT_EQ(onServer("ssh-keygen -A && mkdir -p -m 0755 /run/sshd").status, 0);
  const std::string before = sshdSettings("tarvsvc");
  ASSERT_NE(before.find("\nusepam yes\n"), std::string::npos) << before;

  // Install.
  tarv_test::TempFolder out("tarv-relay-install-deb-");
  const auto built = tarv_test::buildRelayPackage(out.path().string());
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string& deb = built.out;
  std::filesystem::copy_file(deb, root_ + "/tmp/tarvel-relay.deb");
  const auto installed = onServer("dpkg -i /tmp/tarvel-relay.deb");
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_NE(sshdSettings("tarveng").find("\nallowtcpforwarding local\n"), std::string::npos);
  EXPECT_NE(sshdSettings("tarvsvc").find("\nallowtcpforwarding remote\n"), std::string::npos);
  const auto enroll = sshdSettings("tarvenroll");
  EXPECT_NE(enroll.find("\nforcecommand /usr/lib/tarvel-relay/tarvel-relay --state "
                        "/var/lib/tarvel-relay enroll\n"),
            std::string::npos)
      << enroll;

  // The second sshd the maker may choose instead takes its settings as installed.
  const auto second = onServer("/usr/sbin/sshd -t -f /etc/tarvel-relay/sshd_config");
  EXPECT_EQ(second.status, 0) << second.out;

  // Debian 12's OpenSSH (9.2) has no per-source limits: they are shipped but not read. Told
  // that the installed one has them, the script finds that sshd refuses them and leaves sshd
  // working without.
  EXPECT_NE(installed.out.find("has no per-source limits"), std::string::npos) << installed.out;
  EXPECT_TRUE(std::filesystem::exists(root_ + "/etc/tarvel-relay/sshd-penalties.conf"));
  EXPECT_FALSE(
      std::filesystem::is_symlink(root_ + "/etc/tarvel-relay/sshd-limits.d/penalties.conf"));
  const auto pretended = onServer(
      "mkdir -p /tmp/newer && printf '#!/bin/sh\\necho 1:9.8p1-1\\n' >/tmp/newer/dpkg-query && "
      "chmod +x /tmp/newer/dpkg-query && PATH=/tmp/newer:$PATH /usr/lib/tarvel-relay/sshd-limits");
  EXPECT_EQ(pretended.status, 0) << pretended.out;
  EXPECT_NE(pretended.out.find("refuses the per-source limits"), std::string::npos)
      << pretended.out;
  EXPECT_FALSE(
      std::filesystem::is_symlink(root_ + "/etc/tarvel-relay/sshd-limits.d/penalties.conf"));
  EXPECT_EQ(
      onServer("/usr/sbin/sshd -t && /usr/sbin/sshd -t -f /etc/tarvel-relay/sshd_config").status,
      0);
  // Which openssh-server versions have them: 9.8 and later, epoch and Debian revision aside.
  for (const auto& [version, has] : {std::pair<const char*, bool>{"1:9.2p1-2+deb12u10", false},
                                     {"1:9.7p1-7", false},
                                     {"1:9.8p1-1", true},
                                     {"1:9.10p1-1", true},
                                     {"1:10.0p1-7+deb13u4", true},
                                     {"9.9p1", true}}) {
    EXPECT_EQ(onServer(std::string("/usr/lib/tarvel-relay/sshd-limits --check ") + version).status,
              has ? 0 : 1)
        << version;
  }

  // One engineer, with a key made on the engineer's side.
  const std::string key = (home_.path() / "anna").string();
  ASSERT_EQ(runShell("ssh-keygen -q -t ed25519 -N '' -C anna -f " + shellWord(key)).status, 0);
  std::filesystem::copy_file(key + ".pub", root_ + "/tmp/anna.pub");
  const auto added = onServer("tarvel-relay engineer add anna /tmp/anna.pub");
  ASSERT_EQ(added.status, 0) << added.out;
  EXPECT_NE(onServer("tarvel-relay engineer list").out.find("anna"), std::string::npos);

  startSshd();

  // The kit's configuration, as RELAYING.md has the maker take it from the server.
  const std::string hostKey =
      runShell("cut -d' ' -f1,2 " + shellWord(root_ + "/etc/ssh/ssh_host_ed25519_key.pub")).out;
  tarvRelayConfig config;
  config.RelayHost = ip_;
  config.RelayPort = 22;
  config.RelayUser = "tarvsvc";
  config.EnrollUser = "tarvenroll";
  auto pinned = tarvParseHostKey(hostKey.substr(0, hostKey.find('\n')));
  ASSERT_TRUE(pinned) << hostKey;
  config.hostKey = *pinned;
  auto enrollKey =
      tarvParseSigner(tarv_test::readFile(root_ + "/var/lib/tarvel-relay/enroll_ed25519"));
  ASSERT_TRUE(enrollKey);
  config.enrollSigner = *enrollKey;
  const std::string knownHosts = pinnedHosts(hostKey.substr(0, hostKey.find('\n')));

  // Number.
  tarv_test::KitSession kit(config, adbPort_, "tarv-relay-install-");
  kit.start();
  ASSERT_TRUE(waitUntil([&] { return !kit.number().empty(); }, 60s))
      << kit.logText() << server_.sshdLog();
  const std::string number = kit.number();

  // Claim with tarvel-engineer from the package, on the engineer's side.
  const int local = tarv_test::freePort();
  const std::string said = (home_.path() / "engineer.out").string();
  const std::string adbLine = "adb -H 127.0.0.1 -P " + std::to_string(local) + " devices";
  std::optional<Background> engineer;
  const auto startEngineer = [&] {
    std::filesystem::remove(said);
    engineer.emplace(
        "exec " + shellWord(root_ + "/usr/bin/tarvel-engineer") + " -i " + shellWord(key) + " -l " +
        std::to_string(local) + " -r finished -o " + shellWord("UserKnownHostsFile=" + knownHosts) +
        " -o StrictHostKeyChecking=yes " + ip_ + " " + number + " >" + shellWord(said) + " 2>&1");
    return waitUntil([&] { return tarv_test::readFile(said).find(adbLine) != std::string::npos; },
                     60s);
  };
  ASSERT_TRUE(startEngineer()) << tarv_test::readFile(said) << server_.sshdLog();
  ASSERT_TRUE(waitUntil([&] { return kit.view().phaseSeen("access"); }, 60s)) << kit.logText();

  // adb through the tunnel.
  const auto model = [&] {
    return tarv_test::engineerAdb(home_.path(), "127.0.0.1", local, "getprop ro.product.model");
  };
  EXPECT_EQ(model(), "Tarvel_Scope\n");

  // A restart of sshd and a run of the expiry unit: the session goes on, and new logins work.
  stopSshd();
  startSshd();
  runExpiryUnit();
  EXPECT_EQ(model(), "Tarvel_Scope\n");
  const auto sessions = onServer("tarvel-relay sessions").out;
  EXPECT_NE(sessions.find(number + " "), std::string::npos) << sessions;
  EXPECT_NE(sessions.find(" engineer=anna"), std::string::npos) << sessions;
  EXPECT_EQ(runShell("ssh -o BatchMode=yes -i " + shellWord(key) + " -o IdentitiesOnly=yes -o " +
                     shellWord("UserKnownHostsFile=" + knownHosts) + " tarveng@" + ip_ +
                     " sessions </dev/null 2>&1")
                .status,
            0);

  // A reboot, as the relay sees one: sshd, every login and every handler end at once. The
  // engineer's command ends with its logins; the kit dials again and finds its session, and
  // the engineer's claim still holds.
  killServer();
  ASSERT_TRUE(waitUntil([&] { return engineer->ended(); }, 30s)) << tarv_test::readFile(said);
  startSshd();
  runExpiryUnit();
  ASSERT_TRUE(startEngineer()) << tarv_test::readFile(said) << server_.sshdLog();
  EXPECT_TRUE(waitUntil([&] { return model() == "Tarvel_Scope\n"; }, 60s))
      << kit.logText() << server_.sshdLog() << server_.sockets();

  // Close: Ctrl-C on the engineer's command ends the session with its reason word.
  engineer->signalGroup(SIGINT);
  ASSERT_TRUE(waitUntil([&] { return engineer->ended(); }, 30s)) << tarv_test::readFile(said);
  EXPECT_NE(tarv_test::readFile(said).find("session " + number + " closed (finished)"),
            std::string::npos)
      << tarv_test::readFile(said);
  EXPECT_EQ(kit.exitCode(), 0) << kit.logText() << server_.sshdLog() << server_.sockets();
  EXPECT_EQ(onServer("tarvel-relay sessions").out, "");
  const auto log = onServer("tarvel-relay log").out;
  for (const std::string& word : {" register number=" + number, " close number=" + number}) {
    EXPECT_NE(log.find(word), std::string::npos) << word << " in\n" << log;
  }
  EXPECT_NE(log.find(" reason=finished"), std::string::npos) << log;

  // An upgrade (the package installed over itself) keeps the enrollment key, the engineer and
  // the audit.
  stopSshd();
  const std::string enrollText =
      tarv_test::readFile(root_ + "/var/lib/tarvel-relay/enroll_ed25519");
  const auto upgraded = onServer("dpkg -i /tmp/tarvel-relay.deb");
  ASSERT_EQ(upgraded.status, 0) << upgraded.out;
  EXPECT_EQ(tarv_test::readFile(root_ + "/var/lib/tarvel-relay/enroll_ed25519"), enrollText);
  EXPECT_NE(onServer("tarvel-relay engineer list").out.find("anna"), std::string::npos);
  EXPECT_NE(onServer("tarvel-relay log").out.find(" close number=" + number), std::string::npos);

  // Removing the package leaves the server's sshd as it was; purging it, no relay state.
  const auto removed = onServer("dpkg -r tarvel-relay");
  ASSERT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(sshdSettings("tarvsvc"), before);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/var/lib/tarvel-relay/db"));
  const auto purged = onServer("dpkg -P tarvel-relay");
  ASSERT_EQ(purged.status, 0) << purged.out;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/var/lib/tarvel-relay"));
  EXPECT_EQ(sshdSettings("tarvsvc"), before);
}

}  // namespace
