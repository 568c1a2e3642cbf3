// The relay on OpenSSH sshd from a folder, met by the kit's own relay link (registration, claim
// wait) and by OpenSSH clients as the kit's tunnel and as engineers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/testing/free_port.h"
#include "relay/claim_wait.h"
#include "relay/connection.h"
#include "relay/registration.h"
#include "relay/ssh_key.h"
#include "server/pg_registry.h"
#include "server/relay_service.h"
#include "server/testing/background.h"
#include "server/testing/pg_cluster.h"
#include "server/testing/sshd_relay.h"
#include "server/utc_time.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::Background;
using tarv_test::runShell;
using tarv_test::shellWord;

constexpr auto kBound = 30s;  // only catches a wait that never ends

// A loopback service that sends back what it reads, until its client's end of stream; stands
// in for the kit's private ADB server behind the tunnel.
class EchoServer {
 public:
  // `greeting` goes out first on every connection.
  explicit EchoServer(std::string greeting = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The system picks the port as it binds: a port chosen first could be taken in between.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("echo server: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, greeting] {
      while (true) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        if (!greeting.empty() && ::write(c, greeting.data(), greeting.size()) < 0) {
          ::close(c);
          continue;
        }
        char buf[4096];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
          if (::write(c, buf, static_cast<std::size_t>(n)) != n) break;
        }
        ::close(c);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
  std::thread thread_;
};

bool connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The first bytes a service on `port` sends, read for at most a second.
std::string greetingOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The parameter names the registry's back end: "sqlite" or "postgresql".
class SshdRelayTest : public ::testing::TestWithParam<std::string> {
 protected:
  void start(const std::string& conf = "wait_interval = 0.2\n") {
    std::string backEnd;
    if (GetParam() == "postgresql") {
      conninfo = tarv_test::newPgDatabase();
      // The handlers, run as the relay's accounts, read the schema from the source tree.
      backEnd = "registry = postgresql\npostgresql = " + conninfo +
                "\npostgresql_migrations = " TARV_PG_MIGRATIONS "\n";
    }
    relay.emplace(backEnd + conf);
    if (!relay->ok()) throw std::runtime_error("relay: " + relay->error());
    config.RelayHost = "127.0.0.1";
    config.RelayPort = relay->port();
    config.RelayUser = "tarvsvc";
    config.EnrollUser = "tarvenroll";
    config.hostKey = *tarvParseHostKey(relay->hostKeyLine());
    config.enrollSigner = *tarvParseSigner(tarv_test::readFile(relay->enrollKeyFile()));
  }
  // Registers as the kit does, with a session key kept in a file for the OpenSSH tunnel.
  tarvRegistration registerKit(const std::string& keyName, tarvSshKey* signer = nullptr) {
    const std::string file = relay->makeKey(keyName);
    auto key = *tarvParseSigner(tarv_test::readFile(file));
    if (signer) *signer = key;
    const auto reply =
        tarvOpen(tarvContext::background(), "0.4.0", {"SCOPE-1", "SCOPE-2"}, key, config);
    EXPECT_FALSE(reply.err) << reply.err->message() << "\n" << reply.output;
    return reply.registration;
  }
  // An engineer's command; status and standard output.
  tarv_test::CommandResult engineer(const std::string& key, const std::string& command) {
    return runShell(relay->ssh("tarveng", key) + " " + shellWord(command) +
                    " </dev/null 2>/dev/null");
  }
  // What comes back through the engineer's forward to `port` on the relay (ssh -W).
  std::string through(const std::string& key, int port) {
    return runShell("printf ping | " + relay->ssh("tarveng", key) +
                    " -W 127.0.0.1:" + std::to_string(port) + " 2>/dev/null")
        .out;
  }
  std::string addEngineer(const std::string& name) {
    const std::string key = relay->makeKey(name);
    EXPECT_TRUE(relay->admin({"engineer", "add", name, key + ".pub"}));
    return key;
  }

  std::optional<tarv_test::SshdRelay> relay;
  tarvRelayConfig config;
  std::string conninfo;  // the shared registry's, for the postgresql back end
};

INSTANTIATE_TEST_SUITE_P(Registry, SshdRelayTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(SshdRelayTest, AnEngineerReachesOnlyTheSessionHeHoldsAndOnlyWhileItLives) {
  start();
  const std::string ann = addEngineer("ann");
  const std::string bob = addEngineer("bob");
  const auto list = relay->admin({"engineer", "list"});
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->starts_with("ann ssh-ed25519 ")) << *list;

  EchoServer adb;
  const auto reg = registerKit("kit1");
  ASSERT_NE(reg.port, 0);
  // The kit's tunnel: a remote forward of its own port is granted, another port is not.
  const std::string kitKey = relay->stateDir() + "/../kit1";
  const std::string tunnel = relay->ssh("tarvsvc", kitKey) + " -N -o ExitOnForwardFailure=yes -R ";
  EchoServer other;
  Background wrongForward(tunnel + "127.0.0.1:" + std::to_string(other.port() + 1) +
                          ":127.0.0.1:" + std::to_string(other.port()) + " 2>/dev/null");
  Background forward(tunnel + "127.0.0.1:" + std::to_string(reg.port) +
                     ":127.0.0.1:" + std::to_string(adb.port()) + " 2>/dev/null");
  ASSERT_TRUE(tarv_test::waitUntil([&] { return connects(reg.port); }));
  ASSERT_TRUE(tarv_test::waitUntil([&] { return wrongForward.ended(); }));

  // Claimed and held by ann only.
  EXPECT_EQ(through(ann, reg.port), "") << "no forward before the hold";
  const auto held = engineer(ann, "hold " + reg.number);
  EXPECT_EQ(held.status, 0);
  EXPECT_TRUE(held.out.starts_with("held " + reg.number + " port=" + std::to_string(reg.port)))
      << held.out;
  EXPECT_EQ(engineer(bob, "hold " + reg.number).status, 1);
  EXPECT_EQ(engineer(bob, "close " + reg.number + " mine").status, 1);

  EXPECT_EQ(through(ann, reg.port), "ping");
  EXPECT_EQ(through(bob, reg.port), "") << "another engineer's login";
  EXPECT_EQ(through(ann, adb.port()), "") << "a port that is no session's";

  EXPECT_EQ(engineer(ann, "close " + reg.number + " done").status, 0);
  EXPECT_EQ(through(ann, reg.port), "") << "the session has ended";

  const auto log = relay->admin({"log"});
  ASSERT_TRUE(log);
  for (const std::string& want :
       {" register number=" + reg.number +
            " engineer=- source=127.0.0.1 version=0.4.0 serials=SCOPE-1 SCOPE-2",
        " claim number=" + reg.number + " engineer=ann source=127.0.0.1 version=0.4.0",
        " hold number=" + reg.number + " engineer=ann",
        " claim-failed number=" + reg.number + " engineer=bob",
        " close number=" + reg.number +
            " engineer=ann source=127.0.0.1 version=0.4.0 serials=SCOPE-1 "
            "SCOPE-2 from=127.0.0.1 reason=done"}) {
    EXPECT_NE(log->find(want), std::string::npos) << want << "\nin:\n" << *log;
  }
}

TEST_P(SshdRelayTest, AHoldingLoginEndsWithTheSession) {
  start();
  const std::string ann = addEngineer("ann");
  EchoServer adb;
  const auto reg = registerKit("kit1");
  ASSERT_EQ(engineer(ann, "hold " + reg.number).status, 0);
  // A login that holds the session and forwards a local port to it, as tarvel-engineer does.
  const int local = tarv_test::freePort();
  Background login(relay->ssh("tarveng", ann) + " -o ExitOnForwardFailure=yes -L 127.0.0.1:" +
                   std::to_string(local) + ":127.0.0.1:" + std::to_string(reg.port) + " " +
                   shellWord("hold " + reg.number) + " </dev/zero >/dev/null 2>&1");
  ASSERT_TRUE(tarv_test::waitUntil([&] { return connects(local); }));
  ASSERT_TRUE(relay->admin({"sessions"})->find(reg.number + " port=") != std::string::npos);
  EXPECT_EQ(engineer(ann, "close " + reg.number + " done").status, 0);
  // The relay ends the login, and the local forward with it.
  EXPECT_TRUE(tarv_test::waitUntil([&] { return login.ended(); }, kBound));
  EXPECT_FALSE(connects(local));
}

TEST_P(SshdRelayTest, TarvelEngineerHoldsForwardsAndClosesWhenStopped) {
  start();
  const std::string ann = addEngineer("ann");
  EchoServer adb("adb");
  const auto reg = registerKit("kit1");
  const std::string kitKey = relay->stateDir() + "/../kit1";
  // The kit's tunnel: the forward, then the session's shell (which tells a shared registry
  // where the tunnel is), its input held open.
  Background forward("sleep 600 | " + relay->ssh("tarvsvc", kitKey) +
                     " -R 127.0.0.1:" + std::to_string(reg.port) +
                     ":127.0.0.1:" + std::to_string(adb.port()) + " >/dev/null 2>&1");
  ASSERT_TRUE(tarv_test::waitUntil([&] { return connects(reg.port); }));
  const int local = tarv_test::freePort();
  const std::string out = relay->stateDir() + "/../engineer.out";
  std::string command = shellWord(TARV_ENGINEER_SCRIPT) + " -i " + shellWord(ann) + " -p " +
                        std::to_string(relay->port()) + " -l " + std::to_string(local) +
                        " -r finished";
  for (const auto& o : relay->pinOptions()) command += " -o " + shellWord(o);
  Background engineerSide("exec " + command + " 127.0.0.1 " + reg.number + " >" + shellWord(out) +
                          " 2>&1");
  const std::string adbLine = "adb -H 127.0.0.1 -P " + std::to_string(local) + " devices";
  ASSERT_TRUE(tarv_test::waitUntil([&] {
    return tarv_test::readFile(out).find(adbLine) != std::string::npos;
  })) << tarv_test::readFile(out);
  EXPECT_EQ(greetingOn(local), "adb");
  // Ctrl-C reaches the whole group, its ssh logins included.
  engineerSide.signalGroup(SIGINT);
  ASSERT_TRUE(tarv_test::waitUntil([&] { return engineerSide.ended(); }, kBound));
  EXPECT_EQ(relay->admin({"sessions"}), "") << tarv_test::readFile(out);
  const auto log = relay->admin({"log"});
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" close number=" + reg.number + " engineer=ann "), std::string::npos) << *log;
  EXPECT_NE(log->find(" reason=finished"), std::string::npos) << *log;
}

TEST_P(SshdRelayTest, TheTunnelsHostIsRecordedAndAHoldElsewhereHearsWhereItWent) {
  const bool shared = GetParam() == "postgresql";
  start("wait_interval = 0.2\nhost_name = relay-a\n");
  const std::string ann = addEngineer("ann");
  EchoServer adb;
  const auto reg = registerKit("kit1");
  const auto tunnelOf = [&] {
    const auto line = relay->admin({"sessions"}).value_or("");
    const auto at = line.find(" tunnel=");
    return at == std::string::npos ? line : line.substr(at + 8, line.find('\n', at) - at - 8);
  };
  // Before the kit's tunnel a shared registry knows no host for it.
  const auto first = engineer(ann, "hold " + reg.number);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out.find(" host=-\n") != std::string::npos, shared) << first.out;
  // The claim wait's shell has no forward, and records nothing.
  const std::string kitKey = relay->stateDir() + "/../kit1";
  {
    Background waiting("sleep 600 | " + relay->ssh("tarvsvc", kitKey) + " >/dev/null 2>&1");
    ASSERT_TRUE(tarv_test::waitUntil([&] {
      return !runShell("pgrep -f " + shellWord(" --state " + relay->stateDir() + " session "))
                  .out.empty();
    }));
    EXPECT_EQ(tunnelOf(), "-");
  }
  {
    Background tunnel("sleep 600 | " + relay->ssh("tarvsvc", kitKey) +
                      " -R 127.0.0.1:" + std::to_string(reg.port) +
                      ":127.0.0.1:" + std::to_string(adb.port()) + " >/dev/null 2>&1");
    ASSERT_TRUE(tarv_test::waitUntil([&] { return tunnelOf() == "relay-a"; })) << tunnelOf();
    const auto again = engineer(ann, "hold " + reg.number);
    EXPECT_EQ(again.out.find(" host=relay-a\n") != std::string::npos, shared) << again.out;
    if (shared) {
      // The kit comes back through another host while this one lives: a holding login here
      // hears where the tunnel went, and ends, forwards and all.
      const std::string out = relay->stateDir() + "/../hold.out";
      // Its input stays open, as tarvel-engineer's does; the command is ssh alone.
      Background holding("exec bash -c " +
                         shellWord("exec " + relay->ssh("tarveng", ann) + " " +
                                   shellWord("hold " + reg.number) + " < <(sleep 600) >" +
                                   shellWord(out) + " 2>&1"));
      ASSERT_TRUE(tarv_test::waitUntil([&] {
        return tarv_test::readFile(out).starts_with("held ");
      })) << tarv_test::readFile(out);
      tarvPgRegistry other(conninfo, "relay-b", TARV_PG_MIGRATIONS);
      tarvRelayService service(other, tarvRelaySettings{}, [](int) { return true; });
      const auto live = service.liveSessions(tarvRelayNow());
      ASSERT_EQ(live.size(), 1u);
      ASSERT_TRUE(service.recordTunnel(live[0].id, "relay-b", tarvRelayNow()));
      EXPECT_TRUE(tarv_test::waitUntil([&] { return holding.ended(); }, kBound));
      EXPECT_NE(tarv_test::readFile(out).find("moved " + reg.number + " host=relay-b\n"),
                std::string::npos)
          << tarv_test::readFile(out);
    }
  }
  // The tunnel's login ends: its host leaves the record, unless another host has taken it.
  EXPECT_TRUE(tarv_test::waitUntil([&] { return tunnelOf() == (shared ? "relay-b" : "-"); }))
      << tunnelOf();
}

TEST_P(SshdRelayTest, TheTimerEndsAnEngineersLoginThatHoldsNothing) {
  start("wait_interval = 0.2\nlogin_grace = 0\n");
  const std::string ann = addEngineer("ann");
  EchoServer adb;
  const auto reg = registerKit("kit1");
  const std::string kitKey = relay->stateDir() + "/../kit1";
  // The kit's tunnel: the forward, then the session's shell (which tells a shared registry
  // where the tunnel is), its input held open.
  Background forward("sleep 600 | " + relay->ssh("tarvsvc", kitKey) +
                     " -R 127.0.0.1:" + std::to_string(reg.port) +
                     ":127.0.0.1:" + std::to_string(adb.port()) + " >/dev/null 2>&1");
  ASSERT_TRUE(tarv_test::waitUntil([&] { return connects(reg.port); }));
  ASSERT_EQ(engineer(ann, "hold " + reg.number).status, 0);
  // A login without a command (ssh -N) keeps the forward it was granted at login...
  const int local = tarv_test::freePort();
  Background login(relay->ssh("tarveng", ann) +
                   " -N -o ExitOnForwardFailure=yes -L 127.0.0.1:" + std::to_string(local) +
                   ":127.0.0.1:" + std::to_string(reg.port) + " 2>/dev/null");
  ASSERT_TRUE(tarv_test::waitUntil([&] { return connects(local); }));
  ASSERT_EQ(engineer(ann, "close " + reg.number + " done").status, 0);
  // ...until the timer's run ends it.
  ASSERT_TRUE(relay->admin({"expire"}));
  EXPECT_TRUE(tarv_test::waitUntil([&] { return login.ended(); }, kBound));
}

TEST_P(SshdRelayTest, TheKitHearsTheClaimAndItSurvivesARestartOfTheRelay) {
  start();
  const std::string ann = addEngineer("ann");
  tarvSshKey key;
  const auto reg = registerKit("kit1", &key);
  auto attempt = std::async(std::launch::async, [&] {
    return tarvWaitClaimConn(tarvContext::background(), key, std::make_shared<tarvConnection>(),
                             config);
  });
  EXPECT_EQ(attempt.wait_for(1s), std::future_status::timeout) << "waiting, not claimed";
  ASSERT_EQ(engineer(ann, "claim " + reg.number).status, 0);
  ASSERT_EQ(attempt.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(attempt.get().kind, "claimed");

  // sshd and every login go; the registry stays.
  ASSERT_TRUE(relay->restart()) << relay->error();
  const auto again =
      tarvWaitClaimConn(tarvContext::background(), key, std::make_shared<tarvConnection>(), config);
  EXPECT_EQ(again.kind, "claimed") << (again.err ? again.err->message() : again.detail);
  const auto sessions = relay->admin({"sessions"});
  ASSERT_TRUE(sessions);
  EXPECT_NE(sessions->find(reg.number + " port=" + std::to_string(reg.port) +
                           " state=claimed engineer=ann source=127.0.0.1"),
            std::string::npos)
      << *sessions;
}

// What the kit's claim wait makes of each answer of the relay's session shell.
TEST_P(SshdRelayTest, TheKitReadsEveryAnswerOfTheSessionShell) {
  struct Case {
    std::string engineerCommand;  // NUMBER is put in
    std::string kind;
    std::string detail;
  };
  const Case cases[] = {
      {"claim", "claimed", ""},
      {"hold", "claimed", ""},  // TARV-HOLD
      {"close NUMBER done", "closed", "done"},
      {"close NUMBER", "closed", ""},
  };
  start();
  const std::string ann = addEngineer("ann");
  int n = 0;
  for (const auto& c : cases) {
    tarvSshKey key;
    const auto reg = registerKit("kit" + std::to_string(++n), &key);
    std::string command = c.engineerCommand;
    if (const auto at = command.find("NUMBER"); at != std::string::npos) {
      command.replace(at, 6, reg.number);
    } else {
      command += " " + reg.number;
    }
    ASSERT_EQ(engineer(ann, command).status, 0) << command;
    const auto got = tarvWaitClaimConn(tarvContext::background(), key,
                                       std::make_shared<tarvConnection>(), config);
    EXPECT_EQ(got.kind, c.kind) << command;
    EXPECT_EQ(got.detail, c.detail) << command;
  }
}

TEST_P(SshdRelayTest, AKitThatComesBackGetsItsForwardAtOnce) {
  start();
  const auto reg = registerKit("kit1");
  const std::string kitKey = relay->stateDir() + "/../kit1";
  const auto tunnel = [&](int to) {
    // A shell on the session, as the kit's tunnel keeps, and the session's remote forward.
    return "sleep 600 | " + relay->ssh("tarvsvc", kitKey) +
           " -o ExitOnForwardFailure=yes -R 127.0.0.1:" + std::to_string(reg.port) +
           ":127.0.0.1:" + std::to_string(to) + " >/dev/null 2>&1";
  };
  EchoServer before("before");
  Background stale(tunnel(before.port()));
  ASSERT_TRUE(tarv_test::waitUntil([&] { return greetingOn(reg.port) == "before"; }));
  // The link is cut without a word: the relay still holds the old login and its port.
  stale.signalGroup(SIGSTOP);
  EchoServer after("after");
  Background fresh(tunnel(after.port()));
  EXPECT_TRUE(tarv_test::waitUntil([&] { return greetingOn(reg.port) == "after"; }))
      << relay->sshdLog();
  EXPECT_FALSE(fresh.ended());
  stale.signalGroup(SIGCONT);
}

TEST_P(SshdRelayTest, AnUnclaimedSessionExpiresAndItsKeyNoLongerListens) {
  start("wait_interval = 0.2\nclaim_period = 2\nsession_period = 60\n");
  tarvSshKey key;
  const auto reg = registerKit("kit1", &key);
  const auto got =
      tarvWaitClaimConn(tarvContext::background(), key, std::make_shared<tarvConnection>(), config);
  EXPECT_EQ(got.kind, "closed");
  EXPECT_EQ(got.detail, "unclaimed");
  // The key still logs in to hear why, but may forward nothing.
  EchoServer adb;
  const auto forward =
      runShell(relay->ssh("tarvsvc", relay->stateDir() + "/../kit1") +
               " -o ExitOnForwardFailure=yes -R 127.0.0.1:" + std::to_string(reg.port) +
               ":127.0.0.1:" + std::to_string(adb.port()) + " </dev/null 2>/dev/null");
  EXPECT_NE(forward.status, 0);
  EXPECT_EQ(forward.out.find("TARV-OK"), std::string::npos);
  const auto log = relay->admin({"log"});
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" expire number=" + reg.number +
                      " engineer=- source=127.0.0.1 version=0.4.0 "
                      "serials=SCOPE-1 SCOPE-2 unclaimed"),
            std::string::npos)
      << *log;
  EXPECT_EQ(relay->admin({"sessions"}), "");
}

TEST_P(SshdRelayTest, AnEndedSessionsKeyListensOnlyWhileItsPortRests) {
  // Without a rest the port may be another session's at once.
  start("cooldown = 0\n");
  const std::string ann = addEngineer("ann");
  const auto reg = registerKit("kit1");
  ASSERT_EQ(engineer(ann, "hold " + reg.number).status, 0);
  ASSERT_EQ(engineer(ann, "close " + reg.number + " done").status, 0);
  EchoServer adb;
  const auto forward =
      runShell(relay->ssh("tarvsvc", relay->stateDir() + "/../kit1") +
               " -o ExitOnForwardFailure=yes -R 127.0.0.1:" + std::to_string(reg.port) +
               ":127.0.0.1:" + std::to_string(adb.port()) + " </dev/null 2>&1");
  EXPECT_NE(forward.status, 0) << forward.out;
}

TEST_P(SshdRelayTest, AFloodFromOneAddressLeavesAnotherANumber) {
  start(
      "max_unclaimed_per_source = 3\nmax_registrations_per_source = 5\nmax_registrations = 50\n"
      "max_sessions = 60\n");
  // The flood comes from 127.0.0.2 through OpenSSH with the public enrollment key.
  std::string busy;
  for (int i = 0; i < 6; ++i) {
    const auto key = *tarvGenerateSessionKey();
    const auto command = *tarvOpenCommand("0.4.0", key, {});
    busy = runShell(relay->ssh("tarvenroll", relay->enrollKeyFile()) + " -b 127.0.0.2 " +
                    shellWord(command) + " </dev/null 2>/dev/null")
               .out;
    if (i < 3) {
      EXPECT_TRUE(busy.starts_with("TARV-OK port=")) << i << ": " << busy;
    }
  }
  EXPECT_TRUE(busy.starts_with("TARV-ERR busy ")) << busy;
  // The honest owner's kit, from its own address, still gets a number.
  const auto key = *tarvGenerateSessionKey();
  const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, config);
  ASSERT_FALSE(reply.err) << reply.err->message();
  EXPECT_EQ(reply.registration.number.size(), 4u);
  // A bad request is refused with the kit's reason words.
  const auto bad = runShell(relay->ssh("tarvenroll", relay->enrollKeyFile()) +
                            " 'open 0.4.0 ssh-rsa AAAA' </dev/null 2>/dev/null");
  EXPECT_TRUE(bad.out.starts_with("TARV-ERR bad-key ")) << bad.out;
}

TEST_P(SshdRelayTest, RegistrationsAtOnceGetDistinctNumbersAndPorts) {
  start(
      "max_unclaimed_per_source = 50\nmax_registrations_per_source = 50\n"
      "max_registrations = 100\nmax_sessions = 100\n");
  constexpr int kKits = 30;
  std::string script;
  for (int i = 0; i < kKits; ++i) {
    const auto command = *tarvOpenCommand("0.4.0", *tarvGenerateSessionKey(), {});
    script += relay->ssh("tarvenroll", relay->enrollKeyFile()) + " " + shellWord(command) +
              " </dev/null 2>/dev/null | grep '^TARV-' & ";
  }
  const auto out = runShell(script + "wait").out;
  std::set<std::string> numbers;
  std::set<std::string> ports;
  int ok = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto parsed = tarvParseRegistration(line);
    ASSERT_FALSE(parsed.err) << line;
    ++ok;
    numbers.insert(parsed.registration.number);
    ports.insert(std::to_string(parsed.registration.port));
  }
  EXPECT_EQ(ok, kKits) << out;
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kKits));
  EXPECT_EQ(ports.size(), static_cast<std::size_t>(kKits));
  EXPECT_EQ(std::ranges::count(*relay->admin({"sessions"}), '\n'), kKits);
}

TEST_P(SshdRelayTest, FailedClaimsAreLimitedAndLogged) {
  start("max_failed_claims = 2\nfailed_claim_window = 600\n");
  const std::string eve = addEngineer("eve");
  const auto reg = registerKit("kit1");
  const std::string miss = reg.number == "0000" ? "0001" : "0000";
  EXPECT_EQ(engineer(eve, "claim " + miss).status, 1);
  EXPECT_EQ(engineer(eve, "claim " + miss).status, 1);
  EXPECT_EQ(engineer(eve, "claim " + reg.number).status, 1) << "limited, even for a live number";
  const auto log = relay->admin({"log"});
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" claim-failed number=" + reg.number +
                      " engineer=eve source=- version=- "
                      "serials=- from=127.0.0.1 busy"),
            std::string::npos)
      << *log;
  // An unknown key has no login at all.
  const std::string stranger = relay->makeKey("stranger");
  EXPECT_EQ(engineer(stranger, "claim " + reg.number).status, 255);
}

// What make relay-package builds: the files the maker's server needs, and sshd settings that
// sshd takes.
TEST(RelayPackage, HoldsTheProgramTheSshdSettingsAndTheUnits) {
  tarv_test::TempFolder out("tarv-relay-deb-");
  const auto built = runShell(shellWord(TARV_PACKAGING "/build-deb.sh") + " " +
                              shellWord(TARV_RELAY_PROGRAM_BUILT) + " 9.8.7 " +
                              shellWord(out.path().string()) + " 2>&1");
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string deb = built.out.substr(0, built.out.find('\n'));
  EXPECT_TRUE(deb.ends_with(".deb") && deb.find("/tarvel-relay_9.8.7_") != std::string::npos)
      << deb;
  const auto files = runShell("dpkg-deb -c " + shellWord(deb)).out;
  for (const char* path :
       {"./usr/lib/tarvel-relay/tarvel-relay", "./usr/lib/tarvel-relay/ensure-accounts.sh",
        "./usr/bin/tarvel-relay -> ../lib/tarvel-relay/tarvel-relay", "./usr/bin/tarvel-engineer",
        "./etc/ssh/sshd_config.d/tarvel-relay.conf", "./etc/tarvel-relay/sshd-accounts.conf",
        "./etc/tarvel-relay/sshd_config", "./lib/systemd/system/tarvel-relay-expire.timer",
        "./lib/systemd/system/tarvel-relay-expire.service",
        "./lib/systemd/system/tarvel-relay-sshd.service",
        "./usr/share/tarvel-relay/migrations/pg/001-initial.sql"}) {
    EXPECT_NE(files.find(path), std::string::npos) << path << " in\n" << files;
  }
  EXPECT_EQ(files.find("/var/lib"), std::string::npos) << "made by postinst, kept by upgrades";
  EXPECT_NE(runShell("dpkg-deb -f " + shellWord(deb) + " Depends").out.find("openssh-server"),
            std::string::npos);

  // The second sshd's configuration with the drop-in, as sshd itself reads them; the drop-in
  // changes nothing for any other account.
  const std::string dir = out.path().string();
  ASSERT_EQ(runShell("ssh-keygen -q -t ed25519 -N '' -f " + shellWord(dir + "/hk")).status, 0);
  const std::string config = dir + "/sshd_config";
  ASSERT_EQ(runShell("sed -e 's|/etc/ssh/ssh_host_ed25519_key|" + dir + "/hk|' -e " +
                     // Quoted: the source folder may hold blanks, which end an sshd word.
                     "'s|/etc/tarvel-relay/sshd-accounts.conf|\"" TARV_PACKAGING
                     "/sshd-drop-in.conf\"|' " +
                     "-e 's|/run/tarvel-relay-sshd.pid|" + dir + "/pid|' " +
                     shellWord(TARV_PACKAGING "/sshd_config") + " > " + shellWord(config))
                .status,
            0);
  const auto settingsFor = [&](const std::string& user) {
    return runShell("/usr/sbin/sshd -T -f " + shellWord(config) + " -C user=" + user +
                    ",host=h,addr=192.0.2.1 2>&1")
        .out;
  };
  EXPECT_NE(settingsFor("tarvsvc").find("\nallowtcpforwarding remote\n"), std::string::npos);
  EXPECT_NE(settingsFor("tarveng").find("\nallowtcpforwarding local\n"), std::string::npos);
  const auto enroll = settingsFor("tarvenroll");
  EXPECT_NE(enroll.find("\nallowtcpforwarding no\n"), std::string::npos) << enroll;
  EXPECT_NE(enroll.find("\nforcecommand /usr/lib/tarvel-relay/tarvel-relay --state "
                        "/var/lib/tarvel-relay enroll\n"),
            std::string::npos)
      << enroll;
  const auto other = settingsFor("maker");
  EXPECT_NE(other.find("\nauthorizedkeyscommand none\n"), std::string::npos) << other;
}

}  // namespace
