// The tunnel against real peers: the relay stand-in (OpenSSH sshd with the relay's line
// protocol), Debian's adb with the emulated scope, and plain clients on the relay's side where
// the engineer sits.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adb/adb_server.h"
#include "adb/start_adb.h"
#include "adb/testing/emulated_device.h"
#include "adb/testing/fake_server.h"
#include "base/context.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "platform/env.h"
#include "platform/port_owners.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_listener.h"
#include "platform/temp_file.h"
#include "platform/testing/free_port.h"
#include "relay/capture.h"
#include "relay/remote_forward.h"
#include "relay/testing/answer_after_eof.h"
#include "relay/testing/outcome_check.h"
#include "relay/testing/relay_stand_in.h"
#include "relay/testing/tunnel_hooks.h"
#include "relay/testing/tunnel_peers.h"
#include "relay/tunnel.h"

using namespace std::chrono_literals;
using namespace tarv_test;

namespace {

constexpr const char* kAccessLine =
    "Инженер может подключиться к прицелу. Не закрывайте это окно до конца работы.";
constexpr const char* kAccessState =
    "access|Доступ открыт. Инженер Tarvel может подключиться к прицелу.";

// One tunnel run of the kit on its own task, with everything it borrows.
struct KitRun {
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  tarvRelayConfig config;
  std::shared_ptr<tarvAdbServer> server = std::make_shared<FakeServer>();
  std::filesystem::path adb = TARV_DEBIAN_ADB;
  RecordingReporter ui;
  // Runs that are not about adb pass their device checks.
  tarvTunnelHooks hooks = hooksWithoutAdb();
  std::future<tarvTunnelOutcome> outcome;

  explicit KitRun(const tarvRelayConfig& relay) : config(relay) { config.ADBPort = freePort(); }
  ~KitRun() {
    ctx.cancel();
    if (outcome.valid()) outcome.wait();
  }
  void start(const Session& session, int port = 0) {
    const int forward = port != 0 ? port : session.registration.port;
    outcome = std::async(std::launch::async, [this, session, forward] {
      return tarvRunTunnel(ctx.context(), session.key, forward, session.registration.deadline,
                           server, config, adb, ui, hooks);
    });
  }
  [[nodiscard]] bool ended(std::chrono::milliseconds within = 0ms) const {
    return outcome.wait_for(within) == std::future_status::ready;
  }
  [[nodiscard]] tarvTunnelOutcome finish() {
    EXPECT_TRUE(ended(30s)) << "the run did not end";
    return outcome.get();
  }
};

class TunnelRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // adb keeps its key under $HOME/.android; these servers and clients get a home of their own.
    auto home = tarvCreateTempDir(std::filesystem::temp_directory_path(), "tarv-tunnel-home-");
    ASSERT_TRUE(home.has_value());
    home_ = new tarvTempDir(std::move(*home));
    ASSERT_TRUE(tarvSetEnv("HOME", home_->path().string()).has_value());
    // The relay's session shell looks at its records five times a second.
    relay_ = new RelayStandIn({"--wait-interval", "0.2"});
  }
  static void TearDownTestSuite() {
    // Nothing of the relay may outlive the suite.
    std::ifstream pidFile(relay_->runtimeDir() + "/sshd.pid");
    int sshd = 0;
    pidFile >> sshd;
    delete relay_;
    relay_ = nullptr;
    EXPECT_GT(sshd, 0);
    EXPECT_TRUE(waitUntil([&] { return ::kill(sshd, 0) != 0; }, 5s)) << "sshd " << sshd;
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(relay_, nullptr);
    ASSERT_TRUE(relay_->ok()) << relay_->error();
  }

  static Session session(const std::vector<std::string>& serials = {"emulator-5554"}) {
    auto s = registerSession(relay_->config(), serials);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return s ? *s : Session{};
  }
  static void engineer(const std::vector<std::string>& args) {
    EXPECT_TRUE(relay_->engineer(args).has_value()) << "engineer " << args.front();
  }
  // The relay listens for the session and its shell for the kit has started.
  static bool opened(const Session& s, int shellsBefore) {
    return waitUntil([&] {
      auto owners = tarvPortOwners(s.registration.port);
      return owners && !owners->empty() && relay_->shells() > shellsBefore;
    });
  }
  // Starts the run and waits until its tunnel is open at the relay.
  [[nodiscard]] static bool startOpen(KitRun& run, const Session& s) {
    const int shells = relay_->shells();
    run.start(s);
    return opened(s, shells);
  }
  static bool accessAnnounced(KitRun& run) { return run.ui.waitForLine(kAccessLine, 20s); }

  static tarvTempDir* home_;
  static RelayStandIn* relay_;
};

tarvTempDir* TunnelRelay::home_ = nullptr;
RelayStandIn* TunnelRelay::relay_ = nullptr;

struct RelayStory {
  std::string name;
  bool hold;                        // the engineer holds the session first
  std::vector<std::string> ending;  // then says this to the stand-in's engineer command
  std::string kind;
  std::string detail;
  std::optional<std::string> err;
  friend void PrintTo(const RelayStory& story, std::ostream* os) { *os << story.name; }
};

class TunnelRelayStories : public TunnelRelay, public ::testing::WithParamInterface<RelayStory> {};

TEST_P(TunnelRelayStories, EndAsTheRelaySays) {
  const RelayStory& story = GetParam();
  const Session s = session();
  KitRun run(relay_->config());
  ASSERT_TRUE(startOpen(run, s));
  if (story.hold) {
    // However often the engineer holds and the relay says so, the owner hears it once.
    engineer({"hold", s.registration.number});
    engineer({"hold", s.registration.number});
    ASSERT_TRUE(accessAnnounced(run));
  }
  std::vector<std::string> ending = story.ending;
  ending.insert(ending.begin() + 1, s.registration.number);
  engineer(ending);

  const tarvTunnelOutcome out = run.finish();
  expectOutcome(out, story.kind, story.detail, story.err);
  EXPECT_TRUE(out.opened);
  EXPECT_EQ(out.access, story.hold);
  // One log line and one status change, however often the relay says it.
  const std::vector<std::string> announced = {std::string("line ") + kAccessLine,
                                              std::string("state ") + kAccessState};
  EXPECT_EQ(run.ui.events(), story.hold ? announced : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Relay, TunnelRelayStories,
    ::testing::Values(
        RelayStory{"ExpiredDuringAccess", true, {"close", "expired"}, "expired", "", std::nullopt},
        RelayStory{"ClosedWithoutAReason", false, {"close"}, "closed", "", std::nullopt},
        RelayStory{"ClosedForAnotherReason", true, {"close", "done"}, "closed", "", std::nullopt},
        RelayStory{"ShellEndedWithoutAClosedLine",
                   false,
                   {"drop", "relay: going down"},
                   "dropped",
                   "relay: going down",
                   "relay command exited with status 1"}),
    [](const auto& info) { return info.param.name; });

// A relay that writes more than the kit keeps: the ending's detail is its first 64 KiB and the
// cut note, through the real shell's standard error.
TEST_F(TunnelRelay, AnEndingPastTheOutputCapIsKeptUpToTheCap) {
  const Session s = session();
  KitRun run(relay_->config());
  ASSERT_TRUE(startOpen(run, s));
  engineer({"drop", s.registration.number, std::string(tarvCapture::kLimit + 16 * 1024, 'x')});
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "dropped");
  EXPECT_EQ(out.detail, std::string(tarvCapture::kLimit, 'x') + std::string(tarvCapture::kCutNote))
      << out.detail.size() << " bytes";
}

TEST_F(TunnelRelay, AForwardTheRelayRefusesIsDroppedBeforeOpening) {
  const Session s = session();
  KitRun run(relay_->config());
  // The session key may listen on its own port only.
  run.start(s, s.registration.port == 65535 ? 65534 : s.registration.port + 1);
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "dropped");
  EXPECT_FALSE(out.opened);
  ASSERT_TRUE(out.err);
  EXPECT_NE(out.err->message().find("ssh: remote forward 127.0.0.1:"), std::string::npos)
      << out.err->message();
}

TEST_F(TunnelRelay, AnUnregisteredKeyIsRefused) {
  Session s = session();
  s.key = *tarvGenerateSessionKey();
  KitRun run(relay_->config());
  run.start(s);
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "refused");
  EXPECT_FALSE(out.opened);
  ASSERT_TRUE(out.err);
  EXPECT_NE(out.err->message().find("unable to authenticate"), std::string::npos);
}

// The kit's link was cut, and the engineer ended the session meanwhile: the run that comes
// back hears why, instead of being refused its forward and dialing again until it gives up.
TEST_F(TunnelRelay, AKitAwayWhileTheSessionEndsHearsWhyWhenItComesBack) {
  const Session s = session();
  engineer({"hold", s.registration.number});
  engineer({"close", s.registration.number, "done"});
  KitRun run(relay_->config());
  run.start(s);
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "closed") << (out.err ? out.err->message() : out.detail);
  EXPECT_TRUE(out.opened);
  EXPECT_FALSE(out.access);
}

TEST_F(TunnelRelay, AHalfClosedRequestStillGetsTheWholeAnswer) {
  AnswerAfterEof adb;
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = adb.port();
  ASSERT_TRUE(startOpen(run, s));
  // One connection per command, as adb makes them, one after the other.
  for (const std::string request : {"000chost:version", "000dshell:echo hi", "000chost:devices"}) {
    const Exchange e = exchange(s.registration.port, request, true, 20s);
    ASSERT_TRUE(e.connected);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.received, "answer:" + request);
  }
  EXPECT_EQ(adb.served(), 3);
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

TEST_F(TunnelRelay, ALargeAnswerCrossesInBothDirections) {
  AnswerAfterEof adb;
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = adb.port();
  ASSERT_TRUE(startOpen(run, s));
  // Several times the bridge's buffers and the relay's window.
  std::string request(5 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>('a' + i % 23);
  const Exchange e = exchange(s.registration.port, request, true, 60s);
  ASSERT_TRUE(e.connected);
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(e.received.size(), request.size() + 7);
  EXPECT_TRUE(e.received == "answer:" + request);
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

TEST_F(TunnelRelay, AForwardedConnectionEndsWhenNothingListensForAdb) {
  const Session s = session();
  KitRun run(relay_->config());  // nothing listens on its adb port
  ASSERT_TRUE(startOpen(run, s));
  const Exchange e = exchange(s.registration.port, "host:version", false, 10s);
  ASSERT_TRUE(e.connected);
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(e.received, "");
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

TEST_F(TunnelRelay, AForwardedConnectionToAHangingAdbEndsAfterTheConnectLimit) {
  StuckListener stuck;
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = stuck.port();
  ASSERT_TRUE(startOpen(run, s));
  const Exchange e = exchange(s.registration.port, "host:version", false, 15s);
  ASSERT_TRUE(e.connected);
  EXPECT_TRUE(e.ended);
  EXPECT_GE(e.took, 2500ms);
  // The run itself goes on.
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

// An adb in place of the private server that serves many connections at once: each reads its
// request to the end of the stream, answers "answer:" and the request, and ends its side. Owns
// its threads and the connections.
class ManyAnswers {
 public:
  ManyAnswers() {
    auto l = tarvTcpListener::listen("127.0.0.1", 0, 1024);
    EXPECT_TRUE(l.has_value());
    if (l) listener_.emplace(std::move(*l));
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~ManyAnswers() {
    stop_.cancel();
    acceptor_.join();
    for (const auto& c : connections_) c->interrupt();
    for (auto& t : served_) t.join();
  }
  ManyAnswers(const ManyAnswers&) = delete;
  ManyAnswers& operator=(const ManyAnswers&) = delete;
  [[nodiscard]] int port() const { return listener_ ? listener_->port() : 0; }
  [[nodiscard]] int accepted() const { return accepted_; }

 private:
  void acceptAll() {
    while (listener_) {
      auto s = listener_->accept(stop_.context());
      if (!s) return;
      auto c = std::make_shared<tarvSocket>(std::move(*s));
      connections_.push_back(c);
      served_.emplace_back([c] {
        std::string request;
        char buf[4096];
        while (auto n = c->read(buf)) request.append(buf, *n);
        (void)c->writeAll("answer:" + request);
        (void)c->shutdownWrite();
      });
      ++accepted_;
    }
  }
  std::optional<tarvTcpListener> listener_;
  tarvCancelContext stop_ = tarvWithCancel(tarvContext::background());
  std::atomic<int> accepted_{0};
  std::vector<std::shared_ptr<tarvSocket>> connections_;  // the acceptor's until it is joined
  std::vector<std::thread> served_;
  std::thread acceptor_;
};

// The relay may bring far more forwarded connections than an engineer's tools open. Past the cap
// each is refused as it comes, the owner is told once for the burst, and the session goes on:
// the connections already open still work, and a place that comes free is taken again.
TEST_F(TunnelRelay, ForwardedConnectionsPastTheCapAreRefusedWhileTheSessionGoesOn) {
  // Both ends of every bridge live in this process.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  ManyAnswers adb;
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = adb.port();
  ASSERT_TRUE(startOpen(run, s));
  const int port = s.registration.port;
  const int cap = tarvForwardInbox::kMaxChannels;
  const std::string crowded = "Сервер Tarvel открыл сразу больше " + std::to_string(cap) +
                              " подключений к прицелу; лишние отклонены.";
  const std::string request = "000chost:version";
  // A refused connection is closed by the relay at once, without a byte; an accepted one waits
  // for the rest of its request.
  const auto refused = [&] {
    const Exchange e = exchange(port, request, false, 20s);
    return e.connected && e.ended && e.received.empty();
  };

  std::vector<tarvSocket> held;
  for (int i = 0; i < cap; ++i) {
    auto c = tarvTcpConnect(tarvContext::background(), "127.0.0.1:" + std::to_string(port), 10s);
    ASSERT_TRUE(c.has_value()) << i << ": " << c.error().message();
    held.push_back(std::move(*c));
  }
  ASSERT_TRUE(waitUntil([&] { return adb.accepted() == cap; })) << adb.accepted();
  EXPECT_TRUE(refused());
  EXPECT_TRUE(refused());
  EXPECT_TRUE(run.ui.waitForLine(crowded, 20s));

  // An open connection still carries its request and answer in full.
  tarvSocket& first = held.front();
  ASSERT_TRUE(first.writeAll(request).has_value());
  ASSERT_TRUE(first.shutdownWrite().has_value());
  std::string answer;
  char buf[4096];
  for (pollfd p{static_cast<int>(first.native()), POLLIN, 0}; ::poll(&p, 1, 20000) > 0;) {
    auto n = first.read(buf);
    if (!n) break;
    answer.append(buf, *n);
  }
  EXPECT_EQ(answer, "answer:" + request);
  // Its place is free once its bridge is gone; until then a newcomer is refused, in the same
  // burst.
  EXPECT_TRUE(waitUntil(
      [&] { return exchange(port, request, true, 20s).received == "answer:" + request; }));
  EXPECT_EQ(std::ranges::count(run.ui.events(), "line " + crowded), 1);
  EXPECT_FALSE(run.ended());
  held.clear();
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

// The sockets of this network namespace whose connect to 127.0.0.1:port has had no answer yet.
int connectsAwaitingAnswer(int port) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::ifstream table("/proc/net/tcp");
  int count = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "02" && remote.ends_with(suffix)) ++count;  // 02: SYN-SENT
  }
  return count;
}

// Connections that come together are bridged side by side, each to its own adb connection.
TEST_F(TunnelRelay, ConnectionsThatComeTogetherEachGetTheirOwnAnswer) {
  ManyAnswers adb;
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = adb.port();
  ASSERT_TRUE(startOpen(run, s));
  std::vector<std::string> requests;
  std::vector<std::future<Exchange>> exchanges;
  for (int i = 0; i < 40; ++i) {
    const std::string command = "shell:echo " + std::to_string(i);
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", command.size());
    requests.push_back(length + command);
    exchanges.push_back(std::async(std::launch::async, [&, request = requests.back()] {
      return exchange(s.registration.port, request, true, 20s);
    }));
  }
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange e = exchanges[i].get();
    EXPECT_TRUE(e.connected && e.ended) << i;
    EXPECT_EQ(e.received, "answer:" + requests[i]);
  }
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

// A connect to adb that gets no answer is waited for beside everything else the connection
// carries: a connection already bridged goes on, and the hanging one alone ends at the limit.
TEST_F(TunnelRelay, AHangingConnectToAdbHoldsUpNoOtherConnection) {
  int adbPort = 0;
  const int listener = listenLoopback(0, 0, &adbPort);
  ASSERT_GE(listener, 0);
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = adbPort;
  ASSERT_TRUE(startOpen(run, s));

  const int bridged = connectLoopback(s.registration.port);
  ASSERT_GE(bridged, 0);
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&incoming, 1, 20000), 1);
  const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  // A backlog of 0 still queues one connection; with it taken, the kit's next connect hangs.
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(adbPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(queued.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::this_thread::sleep_for(100ms);
  const int waitingBefore = connectsAwaitingAnswer(adbPort);
  auto hanging = std::async(std::launch::async, [&] {
    return exchange(s.registration.port, "000chost:version", false, 20s);
  });
  // The kit's connect for it is under way: one more socket waits for an answer from adb.
  ASSERT_TRUE(waitUntil([&] { return connectsAwaitingAnswer(adbPort) > waitingBefore; }));

  const std::string request = "000chost:version";
  ASSERT_EQ(::send(bridged, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[64];
  for (pollfd p{served, POLLIN, 0}; got.size() < request.size() && ::poll(&p, 1, 20000) > 0;) {
    const ssize_t n = ::recv(served, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, request);
  ASSERT_EQ(::send(served, "OKAY", 4, MSG_NOSIGNAL), 4);
  std::string answer;
  for (pollfd p{bridged, POLLIN, 0}; answer.size() < 4 && ::poll(&p, 1, 20000) > 0;) {
    const ssize_t n = ::recv(bridged, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(answer, "OKAY");
  EXPECT_EQ(hanging.wait_for(0ms), std::future_status::timeout)
      << "the hanging connection ended before the other one was answered";

  const Exchange e = hanging.get();
  EXPECT_TRUE(e.connected && e.ended);
  EXPECT_EQ(e.received, "");
  EXPECT_GE(e.took, 2500ms);
  EXPECT_FALSE(run.ended());
  for (const int fd : queued) ::close(fd);
  for (const int fd : {bridged, served, listener}) ::close(fd);
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

TEST_F(TunnelRelay, AnsweredKeepalivesKeepTheTunnel) {
  const Session s = session();
  KitRun run(relay_->config());
  run.hooks.limits.keepalive = 100ms;
  ASSERT_TRUE(startOpen(run, s));
  // Some twenty keepalives, each answered (sshd refuses them, which is an answer); three
  // unanswered ticks in a row would end the run.
  EXPECT_FALSE(run.ended(2s));
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

TEST_F(TunnelRelay, ARelayThatFallsSilentIsDroppedByTheKeepalive) {
  FaultProxy proxy(relay_->config().RelayPort);
  const Session s = session();
  tarvRelayConfig throughProxy = relay_->config();
  throughProxy.RelayPort = proxy.port();
  KitRun run(throughProxy);
  run.hooks.limits.keepalive = 200ms;
  ASSERT_TRUE(startOpen(run, s));
  proxy.blackHole();
  // Three ticks without an answer: about 0.6 s here, 45 s with the product's period.
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "dropped");
  EXPECT_TRUE(out.opened);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->message(), "ssh: keepalive: the relay stopped answering");
}

// With Debian's adb as the private server and the emulated scope behind it.
class TunnelAdb : public TunnelRelay {
 protected:
  void SetUp() override {
    TunnelRelay::SetUp();
    auto work = tarvCreateTempDir(std::filesystem::temp_directory_path(), "tarv-tunnel-work-");
    ASSERT_TRUE(work.has_value());
    work_ = std::make_unique<tarvTempDir>(std::move(*work));
  }
  void TearDown() override { EXPECT_TRUE(resources_.stopAll()); }

  std::unique_ptr<tarvEmulatedDevice> device(int adbPort) {
    tarvEmulatedDeviceOptions options;
    options.adbPort = adbPort;
    auto d = tarvEmulatedDevice::start(options);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : nullptr;
  }
  std::shared_ptr<tarvAdbServer> privateServer(int port) {
    auto server = tarvStartAdb(resources_.ctx(), resources_, TARV_DEBIAN_ADB, port, work_->path());
    EXPECT_TRUE(server.has_value()) << (server ? "" : server.error().message());
    return server ? *server : nullptr;
  }
  // A run with the real device checks and the emulated scope, open for the engineer.
  void open(KitRun& run, const Session& s, const std::string& allowed = "emulator-5554") {
    run.config.AllowedSerials = {allowed};
    run.server = privateServer(run.config.ADBPort);
    ASSERT_TRUE(run.server);
    run.hooks.check = nullptr;
    ASSERT_TRUE(startOpen(run, s));
    engineer({"hold", s.registration.number});
    ASSERT_TRUE(accessAnnounced(run));
  }
  // What the engineer types on the relay's side, naming the scope as the kit asks.
  static Ran engineerAdb(int port, const std::vector<std::string>& command,
                         const std::string& serial = "emulator-5554") {
    std::vector<std::string> args = {"-H", "127.0.0.1", "-P", std::to_string(port)};
    if (!serial.empty()) args.insert(args.end(), {"-s", serial});
    args.insert(args.end(), command.begin(), command.end());
    return runToEnd(TARV_DEBIAN_ADB, args);
  }

  std::unique_ptr<tarvTempDir> work_;
  tarvResources resources_;
};

TEST_F(TunnelAdb, TheEngineersCommandsReachTheScope) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);  // the real checks, every 2 s

  for (int i = 0; i < 3; ++i) {
    const Ran model = engineerAdb(s.registration.port, {"shell", "getprop", "ro.product.model"});
    EXPECT_EQ(model.status, 0);
    EXPECT_EQ(model.out, "Tarvel_Scope\n");
  }
  const Ran devices = engineerAdb(s.registration.port, {"devices"});
  EXPECT_NE(devices.out.find("emulator-5554\tdevice"), std::string::npos) << devices.out;
  // Checks keep passing meanwhile.
  EXPECT_FALSE(run.ended(3s));

  engineer({"close", s.registration.number, "expired"});
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "expired");
  EXPECT_TRUE(out.access);
  EXPECT_TRUE(out.opened);
  EXPECT_TRUE(run.server->exited());
}

TEST_F(TunnelAdb, AForeignDeviceEndsTheRunBeforeTheRelayIsReached) {
  auto other = device(5555);
  ASSERT_TRUE(other);
  const Session s = session({"TSCOPE-1"});
  KitRun run(relay_->config());
  run.config.AllowedSerials = {"TSCOPE-1"};
  run.server = privateServer(run.config.ADBPort);
  ASSERT_TRUE(run.server);
  run.hooks.check = nullptr;
  const int shells = relay_->shells();
  run.start(s);
  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "foreign");
  EXPECT_EQ(out.devices, (std::vector<tarvDevice>{{"emulator-5554", "device"}}));
  EXPECT_FALSE(out.opened);
  EXPECT_FALSE(out.access);
  EXPECT_EQ(relay_->shells(), shells);
  EXPECT_TRUE(run.server->exited());
}

TEST_F(TunnelAdb, AForeignDeviceListedDuringAccessCutsTheEngineerAtOnce) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session();
  KitRun run(relay_->config());
  run.hooks.trigger = nullptr;  // the product's: it follows the private server's list
  open(run, s);

  const std::string foreignSerial = "emulator-5556";
  // The private server's own view, and the engineer's connection through the tunnel.
  TrackClient server(run.config.ADBPort, foreignSerial + "\t");
  TrackClient engineer(s.registration.port, foreignSerial + "\t");
  ASSERT_TRUE(waitUntil([&] { return server.listing() && engineer.listing(); }));
  auto other = device(5557);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->announce(run.config.ADBPort).has_value());

  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "foreign");
  ASSERT_EQ(out.devices.size(), 1U);
  EXPECT_EQ(out.devices[0].serial, foreignSerial);
  ASSERT_TRUE(waitUntil([&] { return server.seen() && engineer.ended(); }));
  // Well inside the 2 s period of the checks, so only the list's change can have done it.
  EXPECT_LE(*engineer.ended() - *server.seen(), 1s);
  EXPECT_TRUE(run.server->exited());
}

// The engineer's actions through the tunnel, as Debian's adb makes them, and what the owner reads.
class TunnelGuard : public TunnelAdb {
 protected:
  static std::string logged(const KitRun& run) {
    std::string all;
    for (const auto& e : run.ui.events()) all += e + "\n";
    return all;
  }
};

constexpr const char* kNetworkRule =
    "refused by the Tarvel kit: this adb reaches the scope only, not other devices or the network";

TEST_F(TunnelGuard, ShellAndFilesReachTheScopeAndTheOwnerReadsThem) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);
  const int port = s.registration.port;

  const Ran model = engineerAdb(port, {"shell", "getprop", "ro.product.model"});
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(model.out, "Tarvel_Scope\n");

  const std::string content = "zero point: 12 clicks up\n" + std::string(70000, 'z');
  const auto local = work_->path() / "zero.txt";
  const auto back = work_->path() / "back.txt";
  std::ofstream(local, std::ios::binary) << content;
  const Ran push = engineerAdb(port, {"push", local.string(), "/sdcard/zero.txt"});
  EXPECT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(scope->files()["/sdcard/zero.txt"], content);
  const Ran pull = engineerAdb(port, {"pull", "/sdcard/zero.txt", back.string()});
  EXPECT_EQ(pull.status, 0) << pull.err;
  std::ifstream in(back, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

  EXPECT_TRUE(
      run.ui.waitForLine("Инженер выполнил команду на прицеле:\n   getprop ro.product.model", 10s))
      << logged(run);
  EXPECT_TRUE(run.ui.waitForLine("Инженер записывает файл на прицел:\n   /sdcard/zero.txt", 10s))
      << logged(run);
  EXPECT_TRUE(run.ui.waitForLine("Инженер читает файл с прицела:\n   /sdcard/zero.txt", 10s))
      << logged(run);
  // What every client asks on its own is no action of the engineer's.
  for (const char* chatter : {"host:version", "host:features", "tport"}) {
    EXPECT_EQ(logged(run).find(chatter), std::string::npos) << chatter;
  }

  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

// Something on the owner's network that the engineer must not reach: a listener on
// 127.0.0.2:5555 that nobody should ever connect to.
class OwnersNetworkListener {
 public:
  OwnersNetworkListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5555);
    addr.sin_addr.s_addr = htonl(0x7f000002);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  ~OwnersNetworkListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnersNetworkListener(const OwnersNetworkListener&) = delete;
  OwnersNetworkListener& operator=(const OwnersNetworkListener&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  // Whether a connection has reached it; takes that connection.
  [[nodiscard]] bool accepted() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(TunnelGuard, ReachingPastTheScopeIsRefusedWithTheKitsRule) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const OwnersNetworkListener target;
  ASSERT_TRUE(target.ok());
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);
  const int port = s.registration.port;

  const Ran connect = engineerAdb(port, {"connect", "127.0.0.2:5555"});
  EXPECT_NE(connect.status, 0);
  EXPECT_NE((connect.out + connect.err).find(kNetworkRule), std::string::npos)
      << connect.out << connect.err;
  // Debian's adb has no mdns command: the request as newer clients send it.
  for (const std::string service : {"host:mdns:services", "host:mdns:check"}) {
    char length[16];
    std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(service.size()));
    const Exchange e = exchange(port, length + service, false, 10s);
    EXPECT_TRUE(e.ended);
    std::snprintf(length, sizeof length, "%04x",
                  static_cast<unsigned>(std::string_view(kNetworkRule).size()));
    EXPECT_EQ(e.received, "FAIL" + std::string(length) + kNetworkRule) << service;
  }

  // Nothing on the owner's side was reached, and the server knows no other device.
  EXPECT_FALSE(target.accepted());
  const Ran devices =
      runToEnd(TARV_DEBIAN_ADB, {"-P", std::to_string(run.config.ADBPort), "devices"});
  EXPECT_EQ(devices.out, "List of devices attached\nemulator-5554\tdevice\n\n");
  EXPECT_TRUE(
      run.ui.waitForLine("Окно отклонило запрос инженера:\n   host:connect:127.0.0.2:5555: " +
                             std::string(kNetworkRule),
                         10s))
      << logged(run);
  EXPECT_TRUE(run.ui.waitForLine(
      "Окно отклонило запрос инженера:\n   host:mdns:services: " + std::string(kNetworkRule), 10s))
      << logged(run);
  // The scope itself stays reachable.
  EXPECT_EQ(engineerAdb(port, {"shell", "echo", "still"}).out, "still\n");
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

// One adb request as the engineer's client frames it.
std::string framed(std::string_view service) {
  char length[8];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(service.size()));
  return length + std::string(service);
}

// A device check the test may hold: once armed, the next check waits until released or the
// private server is gone (the watchdog has cut the run). Shared with the run's task.
struct HeldCheck {
  std::atomic<bool> armed{false};
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::shared_ptr<tarvAdbServer> server;
  tarvCheckResult check() {
    if (armed.exchange(false)) {
      holding = true;
      (void)waitUntil([&] { return released.load() || server->exited(); }, 30s);
      holding = false;
    }
    return {};
  }
};

// Waits up to 20 s for the socket to have something to read.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 20000) > 0;
}

// Reads n bytes; false when the stream ends or stalls first.
bool readExactly(int fd, std::string& out, std::size_t n) {
  char buf[65536];
  while (n > 0) {
    if (!readable(fd)) return false;
    const ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (got <= 0) return false;
    out.append(buf, static_cast<std::size_t>(got));
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads a sync RECV answer to its DONE: `got` holds what came so far after the two OKAYs, `body`
// gets the file. False when the stream ends or stalls first, or the device fails.
bool readSyncFile(int fd, std::string& got, std::string& body) {
  std::size_t at = 8;
  for (;;) {
    while (got.size() >= at + 8) {
      const std::string_view id(got.data() + at, 4);
      std::uint32_t n = 0;
      std::memcpy(&n, got.data() + at + 4, 4);
      if (id == "DONE") return true;
      if (id != "DATA") return false;
      if (got.size() < at + 8 + n) break;
      body.append(got, at + 8, n);
      at += 8 + n;
    }
    char buf[65536];
    if (!readable(fd)) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

TEST_F(TunnelGuard, ABurstOfActionsDuringACheckStallsNoBridge) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  std::string content(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 19);
  scope->putFile("/sdcard/video.mp4", content);
  const Session s = session();
  KitRun run(relay_->config());
  run.config.AllowedSerials = {"emulator-5554"};
  run.server = privateServer(run.config.ADBPort);
  ASSERT_TRUE(run.server);
  auto held = std::make_shared<HeldCheck>();
  held->server = run.server;
  run.hooks.check = [held](const tarvContext&) { return held->check(); };
  ASSERT_TRUE(startOpen(run, s));
  engineer({"hold", s.registration.number});
  ASSERT_TRUE(accessAnnounced(run));
  const int port = s.registration.port;

  // A pull that the engineer's side reads slowly: its request has passed the guard, the file's
  // bytes are still on their way.
  const int pull = connectLoopback(port);
  ASSERT_GE(pull, 0);
  const std::string path = "/sdcard/video.mp4";
  std::string recv = "RECV" + std::string(4, '\0') + path;
  recv[4] = static_cast<char>(path.size());
  // One step at a time, as adb's own client goes: the server reads one request per turn.
  std::string pulled;
  for (const std::string& ask : {framed("host:transport:emulator-5554"), framed("sync:"), recv}) {
    ASSERT_EQ(::send(pull, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    if (ask != recv) {
      ASSERT_TRUE(readExactly(pull, pulled, 4)) << pulled;
    }
  }
  ASSERT_TRUE(readExactly(pull, pulled, 1024 * 1024)) << pulled.size();
  ASSERT_EQ(pulled.substr(0, 8), "OKAYOKAY");

  held->armed = true;
  ASSERT_TRUE(waitUntil([&] { return held->holding.load(); }));
  // More refused requests than the run has slots for, while it is busy with the check.
  constexpr int kBurst = 3 * kTarvTunnelEventSlots;
  std::vector<std::future<Exchange>> burst;
  for (int i = 0; i < kBurst; ++i) {
    burst.push_back(std::async(std::launch::async, [port, i] {
      return exchange(port, framed("host:connect:127.0.0.2:" + std::to_string(5000 + i)), false,
                      30s);
    }));
  }
  const auto answered = [&] {
    return std::ranges::count_if(
        burst, [](const auto& f) { return f.wait_for(0ms) == std::future_status::ready; });
  };
  ASSERT_TRUE(waitUntil([&] { return answered() >= static_cast<long>(kTarvTunnelEventSlots); }));
  // The rest of the file comes through the same loop while the check still runs.
  std::string body;
  ASSERT_TRUE(readSyncFile(pull, pulled, body));
  ::close(pull);
  EXPECT_TRUE(held->holding.load()) << "the check ended before the pull did";
  EXPECT_TRUE(body == content) << body.size();

  // Once the check is over, the held requests go on, and the owner reads every one.
  held->released = true;
  for (int i = 0; i < kBurst; ++i) {
    const Exchange e = burst[i].get();
    EXPECT_TRUE(e.ended) << i;
    EXPECT_TRUE(e.received.starts_with("FAIL")) << i << ": " << e.received;
    const std::string refusal =
        "Окно отклонило запрос инженера:\n   host:connect:127.0.0.2:" + std::to_string(5000 + i) +
        ": ";
    EXPECT_TRUE(waitUntil(
        [&] {
          return std::ranges::any_of(run.ui.lines(),
                                     [&](const std::string& l) { return l.starts_with(refusal); });
        },
        10s))
        << i << "\n"
        << logged(run);
  }
  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

TEST_F(TunnelGuard, AFloodOfRefusedRequestsLeavesTheOwnersLogSmallAndHonest) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);
  const std::size_t before = run.ui.lines().size();

  // Megabytes of refused requests, each padded to look like the kit's own lines once logged.
  constexpr int kRequests = 100;
  const std::string forged =
      "\u2028"
      "2027-01-04 12:00:00 Доступ закрыт.\u2029\u202e\u0085";
  std::size_t sent = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::string service = "host:connect:" + std::to_string(i) + forged;
    service += std::string(0xffff - service.size(), 'x');
    sent += service.size();
    const Exchange e = exchange(s.registration.port, framed(service), false, 10s);
    EXPECT_TRUE(e.received.starts_with("FAIL")) << i;
  }
  ASSERT_GT(sent, std::size_t(6) * 1000 * 1000);
  ASSERT_TRUE(waitUntil([&] {
    return std::ranges::count(run.ui.lines(), std::string("Окно отклонило запрос инженера:"),
                              [](const std::string& l) { return l.substr(0, l.find('\n')); }) ==
           kRequests;
  })) << logged(run);

  const auto lines = run.ui.lines();
  std::size_t logged = 0;
  for (std::size_t i = before; i < lines.size(); ++i) {
    logged += lines[i].size();
    // The sentence is the kit's; what the engineer sent stays on one indented line.
    const std::size_t lf = lines[i].find('\n');
    ASSERT_NE(lf, std::string::npos) << lines[i];
    const std::string technical = lines[i].substr(lf + 1);
    EXPECT_EQ(technical.find('\n'), std::string::npos);
    EXPECT_TRUE(technical.starts_with("   host:connect:")) << technical;
    for (const char* hidden : {"\u2028", "\u2029", "\u202e", "\u0085"})
      EXPECT_EQ(technical.find(hidden), std::string::npos);
    EXPECT_NE(technical.find("\\u2028"
                             "2027-01-04 12:00:00"),
              std::string::npos)
        << technical;
    EXPECT_LE(technical.size(), std::size_t(1000));
  }
  // A few hundred bytes for each refusal: the window's 200000 units keep the lines before.
  EXPECT_LT(logged, std::size_t(kRequests) * 1000);
  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

TEST_F(TunnelGuard, AnEngineerTrackingDevicesNeverSeesAForeignOne) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);
  TrackClient tracking(s.registration.port, "emulator-5556");
  // The engineer's first list comes through before the other device appears.
  ASSERT_TRUE(waitUntil([&] { return tracking.listing(); }));
  auto other = device(5557);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->announce(run.config.ADBPort).has_value());

  const tarvTunnelOutcome out = run.finish();
  EXPECT_EQ(out.kind, "foreign");
  ASSERT_TRUE(waitUntil([&] { return tracking.ended().has_value(); }));
  const std::string received = tracking.received();
  EXPECT_NE(received.find("emulator-5554\tdevice"), std::string::npos) << received;
  EXPECT_FALSE(tracking.seen()) << received;
  EXPECT_TRUE(run.server->exited());
}

constexpr const char* kSerialRule =
    "refused by the Tarvel kit: this adb serves the scope only; name the scope's serial";

TEST_F(TunnelGuard, TheFormsThatWalkedPastAreRefused) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const OwnersNetworkListener target;
  ASSERT_TRUE(target.ok());
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);
  const int port = s.registration.port;

  struct Form {
    std::string service;
    const char* rule;
  };
  const std::vector<Form> forms = {
      // adb's server reads the digits-only segment, even an empty one, as the device's port.
      {"host-serial:emulator-5554:5555:connect:127.0.0.2:5555", kSerialRule},
      {"host-serial:emulator-5554::connect:127.0.0.2:5555", kSerialRule},
      {"host-serial:emulator-5554:5555:track-devices", kSerialRule},
      {"host-serial:emulator-5554:5555:transport:emulator-5556", kSerialRule},
      {"host:track-mdns-services", kNetworkRule},
      {"host:tport:any", kSerialRule},
      {"host:kill", kNetworkRule},
  };
  for (const Form& f : forms) {
    const Exchange e = exchange(port, framed(f.service), false, 10s);
    EXPECT_TRUE(e.ended) << f.service;
    EXPECT_EQ(e.received, "FAIL" + framed(f.rule).substr(0, 4) + f.rule) << f.service;
    EXPECT_TRUE(
        run.ui.waitForLine("Окно отклонило запрос инженера:\n   " + f.service + ": " + f.rule, 10s))
        << logged(run);
  }
  // Without a serial the engineer's client is told to name the scope.
  const Ran any = engineerAdb(port, {"shell", "echo", "hi"}, "");
  EXPECT_NE(any.status, 0);
  EXPECT_NE((any.out + any.err).find(kSerialRule), std::string::npos) << any.out << any.err;

  EXPECT_FALSE(target.accepted());
  const Ran devices =
      runToEnd(TARV_DEBIAN_ADB, {"-P", std::to_string(run.config.ADBPort), "devices"});
  EXPECT_EQ(devices.out, "List of devices attached\nemulator-5554\tdevice\n\n");
  EXPECT_EQ(engineerAdb(port, {"shell", "echo", "still"}).out, "still\n");
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

TEST_F(TunnelGuard, NoForwardNorReverseForwardIsMadeOnTheOwnersComputer) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session();
  KitRun run(relay_->config());
  open(run, s);
  const int port = s.registration.port;
  // The owner's ordinary adb server, with the owner's other phone, found at its start.
  auto phone = device(5557);
  ASSERT_TRUE(phone);
  const int ordinaryPort = tarv_test::freePort();
  ASSERT_GT(ordinaryPort, 0);
  auto ordinary = privateServer(ordinaryPort);
  ASSERT_TRUE(ordinary);
  ASSERT_TRUE(waitUntil([&] {
    const Ran d = runToEnd(TARV_DEBIAN_ADB, {"-P", std::to_string(ordinaryPort), "devices"});
    return d.out.find("emulator-5556\tdevice") != std::string::npos;
  }));

  const Ran reverse =
      engineerAdb(port, {"reverse", "tcp:7004", "tcp:" + std::to_string(ordinaryPort)});
  EXPECT_NE(reverse.status, 0);
  EXPECT_NE((reverse.out + reverse.err).find(kNetworkRule), std::string::npos)
      << reverse.out << reverse.err;
  const int local = tarv_test::freePort();
  ASSERT_GT(local, 0);
  const Ran forward = engineerAdb(
      port, {"forward", "tcp:" + std::to_string(local), "tcp:" + std::to_string(local)});
  EXPECT_NE(forward.status, 0);
  EXPECT_NE((forward.out + forward.err).find(kNetworkRule), std::string::npos)
      << forward.out << forward.err;
  const auto socketFile = work_->path() / "forward.sock";
  const Ran socketForward =
      engineerAdb(port, {"forward", "localfilesystem:" + socketFile.string(), "tcp:5555"});
  EXPECT_NE(socketForward.status, 0);
  // Listing them passes, and there is nothing to list.
  const Ran list = engineerAdb(port, {"forward", "--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.find("emulator-5554"), std::string::npos) << list.out;
  const Ran reverseList = engineerAdb(port, {"reverse", "--list"});
  EXPECT_EQ((reverseList.out + reverseList.err).find(kNetworkRule), std::string::npos)
      << reverseList.err;

  EXPECT_TRUE(
      run.ui.waitForLine("Окно отклонило запрос инженера:\n   reverse:forward:tcp:7004;tcp:" +
                             std::to_string(ordinaryPort) + ": " + kNetworkRule,
                         10s))
      << logged(run);
  EXPECT_FALSE(tarvTcpConnect(tarvContext::background(), tarvJoinHostPort("127.0.0.1", local), 1s)
                   .has_value());
  EXPECT_FALSE(std::filesystem::exists(socketFile));
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

TEST_F(TunnelGuard, AScopeConfiguredInAnotherCaseWorks) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  const Session s = session({"EMULATOR-5554"});
  KitRun run(relay_->config());
  open(run, s, "EMULATOR-5554");
  const int port = s.registration.port;
  const Ran devices = engineerAdb(port, {"devices"}, "");
  EXPECT_NE(devices.out.find("emulator-5554\tdevice"), std::string::npos) << devices.out;
  const Ran model = engineerAdb(port, {"shell", "getprop", "ro.product.model"});
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(model.out, "Tarvel_Scope\n");
  engineer({"close", s.registration.number, "expired"});
  EXPECT_EQ(run.finish().kind, "expired");
}

}  // namespace
