// The tunnel's own I/O against the relay stand-in, on both targets: the Windows build runs this
// under Wine, against the same sshd, through tests/relay/with-relay (see CMakeLists.txt). The
// engineer's side is a plain TCP client of the relay's forwarded port; adb is a plain service.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/tcp_connect.h"
#include "platform/tcp_listener.h"
#include "relay/registration.h"
#include "relay/tunnel.h"
#include "tests/relay/recording_reporter.h"
#include "tests/relay/wire_relay_config.h"

namespace {

using namespace std::chrono_literals;

class IdleServer final : public tarvAdbServer {
 public:
  bool exited() const override { return false; }
  void kill() override {}
  bool stop() override { return true; }
  int pid() const override { return 0; }
  bool holdAlive() const override { return true; }
};

// In place of the private adb server: reads each request to its end, then answers and closes.
class AnswerAfterEof {
 public:
  AnswerAfterEof() {
    auto listener = tarvTcpListener::listen("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value());
    if (!listener) return;
    port_ = listener->port();
    thread_ = std::thread([this, l = std::move(*listener)] {
      for (;;) {
        auto conn = l.accept(stop_.context());
        if (!conn) return;
        std::string request;
        char buf[16384];
        for (;;) {
          auto n = conn->read(buf);
          if (!n) break;
          request.append(buf, *n);
        }
        (void)conn->writeAll(std::string("answer:") + request);
      }
    });
  }
  ~AnswerAfterEof() {
    stop_.cancel();
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  tarvCancelContext stop_ = tarvWithCancel(tarvContext::background());
  int port_ = 0;
  std::thread thread_;
};

// The engineer's side: sends the request, half-closes, reads the answer to its end.
std::optional<std::string> exchange(int port, const std::string& request) {
  auto s = tarvTcpConnect(tarvContext::background(), tarvJoinHostPort("127.0.0.1", port), 5s);
  if (!s) return std::nullopt;
  if (!s->writeAll(request) || !s->shutdownWrite()) return std::nullopt;
  std::string answer;
  char buf[16384];
  for (;;) {
    auto n = s->read(buf);
    if (!n) break;
    answer.append(buf, *n);
  }
  return answer;
}

class TunnelWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto wire = tarvWireRelayConfig(why);
    if (!wire) GTEST_SKIP() << "no relay stand-in: " << why;
    ASSERT_TRUE(*wire) << wire->error().message();
    config = **wire;
    config.ADBPort = adb.port();
    key = *tarvGenerateSessionKey();
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, config);
    ASSERT_FALSE(reply.err) << reply.err->message() << "\n" << reply.output;
    reg = reply.registration;
    hooks.check = [](const tarvContext&) { return tarvCheckResult{}; };
    // The service in place of adb answers one connection at a time: nothing may hold it.
    hooks.trigger = [](const tarvContext&, const std::function<void()>&) {};
  }
  void TearDown() override {
    ctx.cancel();
    if (outcome.valid()) outcome.wait();
  }
  void start(int port) {
    outcome = std::async(std::launch::async, [this, port] {
      return tarvRunTunnel(ctx.context(), key, port, reg.deadline, std::make_shared<IdleServer>(),
                           config, "adb", ui, hooks);
    });
  }
  tarvTunnelOutcome finish() {
    EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
    return outcome.get();
  }

  AnswerAfterEof adb;
  tarvRelayConfig config;
  tarvSshKey key;
  tarvRegistration reg;
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  tarvRecordingReporter ui;
  tarvTunnelHooks hooks;
  std::future<tarvTunnelOutcome> outcome;
};

TEST_F(TunnelWire, BridgesHalfClosedRequestsWhileKeepalivesAreAnswered) {
  hooks.limits.keepalive = 100ms;
  start(reg.port);
  // Until the relay listens, connections to its port are refused.
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = exchange(reg.port, "0005probe") == std::optional<std::string>("answer:0005probe");
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up);
  // As adb clients frame them: the bridge lets nothing else through.
  for (const std::string request : {"000chost:version", "000dshell:echo hi"}) {
    EXPECT_EQ(exchange(reg.port, request), "answer:" + request);
  }
  // A device stream after its request.
  const std::string large = "0006shell:" + std::string(3 * 1024 * 1024, 'x');
  EXPECT_EQ(exchange(reg.port, large), "answer:" + large);
  // Three unanswered keepalive ticks would have ended it long ago.
  EXPECT_EQ(outcome.wait_for(1s), std::future_status::timeout);
  ctx.cancel();
  const tarvTunnelOutcome out = finish();
  EXPECT_EQ(out.kind, "cancelled");
  EXPECT_TRUE(out.opened);
  EXPECT_FALSE(out.access);
}

TEST_F(TunnelWire, AForwardTheRelayRefusesIsDropped) {
  start(reg.port == 65535 ? 65534 : reg.port + 1);
  const tarvTunnelOutcome out = finish();
  EXPECT_EQ(out.kind, "dropped");
  EXPECT_FALSE(out.opened);
  ASSERT_TRUE(out.err);
}

TEST_F(TunnelWire, AnUnregisteredKeyIsRefused) {
  key = *tarvGenerateSessionKey();
  start(reg.port);
  const tarvTunnelOutcome out = finish();
  EXPECT_EQ(out.kind, "refused");
  EXPECT_FALSE(out.opened);
}

}  // namespace
