// The tunnel against real peers: the relay stand-in (OpenSSH sshd with the relay's line
// protocol), Debian's adb with the emulated scope, and plain clients on the relay's side where
// the engineer sits.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "adb/adb_server.h"
#include "adb/start_adb.h"
#include "base/context.h"
#include "platform/env.h"
#include "platform/port_owners.h"
#include "platform/temp_file.h"
#include "relay/tunnel.h"
#include "tests/relay/recording_reporter.h"
#include "tests/relay/relay_stand_in.h"
#include "tests/tunnel/tunnel_peers.h"
#include "tools/emulated-device/emulated_device.h"

using namespace std::chrono_literals;
using namespace tarv_tunnel_test;

namespace {

constexpr const char* kAccessLine =
    "Инженер может подключиться к прицелу. Не закрывайте это окно до конца работы.";
constexpr const char* kAccessState =
    "access|Доступ открыт. Инженер Tarvel может подключиться к прицелу.";

// One tunnel run of the kit on its own task, with everything it borrows.
struct KitRun {
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  tarvRelayConfig config;
  std::shared_ptr<tarvAdbServer> server = std::make_shared<IdleServer>();
  std::filesystem::path adb = TARV_DEBIAN_ADB;
  tarvRecordingReporter ui;
  tarvTunnelHooks hooks;
  std::future<tarvTunnelOutcome> outcome;

  explicit KitRun(const tarvRelayConfig& relay) : config(relay) {
    config.ADBPort = freePort();
    // Runs that are not about adb pass their device checks.
    hooks.check = [](const tarvContext&) { return tarvCheckResult{}; };
  }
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
    relay_ = new tarvRelayStandIn({"--wait-interval", "0.2"});
  }
  static void TearDownTestSuite() {
    // Nothing of the relay may outlive the suite.
    std::ifstream pidFile(relay_->runtimeDir() + "/sshd.pid");
    int sshd = 0;
    pidFile >> sshd;
    delete relay_;
    relay_ = nullptr;
    EXPECT_GT(sshd, 0);
    EXPECT_TRUE(eventually([&] { return ::kill(sshd, 0) != 0; }, 5s)) << "sshd " << sshd;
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
    return eventually([&] {
      auto owners = tarvPortOwners(s.registration.port);
      return owners && !owners->empty() && relay_->shells() > shellsBefore;
    });
  }
  static bool accessAnnounced(KitRun& run) { return run.ui.waitForLine(kAccessLine, 20s); }

  static tarvTempDir* home_;
  static tarvRelayStandIn* relay_;
};

tarvTempDir* TunnelRelay::home_ = nullptr;
tarvRelayStandIn* TunnelRelay::relay_ = nullptr;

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
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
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
  EXPECT_EQ(out.kind, story.kind);
  EXPECT_EQ(out.detail, story.detail);
  if (story.err) {
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), *story.err);
  } else {
    EXPECT_FALSE(out.err) << out.err->message();
  }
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

TEST_F(TunnelRelay, AHalfClosedRequestStillGetsTheWholeAnswer) {
  AnswerAfterEof adb;
  const Session s = session();
  KitRun run(relay_->config());
  run.config.ADBPort = adb.port();
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
  // One connection per command, as adb makes them, one after the other.
  for (const std::string request : {"host:version", "shell:echo hi", "host:devices"}) {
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
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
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
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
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
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
  const Exchange e = exchange(s.registration.port, "host:version", false, 15s);
  ASSERT_TRUE(e.connected);
  EXPECT_TRUE(e.ended);
  EXPECT_GE(e.took, 2500ms);
  // The run itself goes on.
  EXPECT_FALSE(run.ended());
  engineer({"close", s.registration.number});
  EXPECT_EQ(run.finish().kind, "closed");
}

TEST_F(TunnelRelay, AnsweredKeepalivesKeepTheTunnel) {
  const Session s = session();
  KitRun run(relay_->config());
  run.hooks.limits.keepalive = 100ms;
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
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
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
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
  // What the engineer types on the relay's side.
  static Ran engineerAdb(int port, const std::vector<std::string>& command) {
    std::vector<std::string> args = {"-H", "127.0.0.1", "-P", std::to_string(port)};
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
  run.config.AllowedSerials = {"emulator-5554"};
  run.server = privateServer(run.config.ADBPort);
  ASSERT_TRUE(run.server);
  run.hooks.check = nullptr;  // the real checks, every 2 s
  const int shells = relay_->shells();
  run.start(s);
  ASSERT_TRUE(opened(s, shells));
  engineer({"hold", s.registration.number});
  ASSERT_TRUE(accessAnnounced(run));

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

}  // namespace
