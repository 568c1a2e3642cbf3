// The tunnel's own I/O against the relay stand-in, on both targets: the Windows build runs this
// under Wine, against the same sshd, through tests/relay/with-relay (see CMakeLists.txt). The
// engineer's side is a plain TCP client of the relay's forwarded port; adb is a plain service.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "adb/testing/fake_server.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_listener.h"
#include "relay/registration.h"
#include "relay/testing/answer_after_eof.h"
#include "relay/testing/tunnel_hooks.h"
#include "relay/testing/wire_relay.h"
#include "relay/tunnel.h"

namespace {

using namespace std::chrono_literals;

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

class TunnelWire : public tarv_test::WireRelayTest {
 protected:
  void SetUp() override {
    tarv_test::WireRelayTest::SetUp();
    if (HasFatalFailure()) return;
    config.ADBPort = adb.port();
    key = *tarvGenerateSessionKey();
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, config);
    ASSERT_FALSE(reply.err) << reply.err->message() << "\n" << reply.output;
    reg = reply.registration;
  }
  void TearDown() override {
    ctx.cancel();
    if (outcome.valid()) outcome.wait();
  }
  void start(int port) {
    outcome = std::async(std::launch::async, [this, port] {
      return tarvRunTunnel(ctx.context(), key, port, reg.deadline,
                           std::make_shared<tarv_test::FakeServer>(), config, "adb", ui, hooks);
    });
  }
  tarvTunnelOutcome finish() {
    EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
    return outcome.get();
  }

  tarv_test::AnswerAfterEof adb;
  tarvSshKey key;
  tarvRegistration reg;
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  tarv_test::RecordingReporter ui;
  // No device checks, no list tracking: the service in place of adb answers one connection at a
  // time, and nothing may hold it.
  tarvTunnelHooks hooks = tarv_test::hooksWithoutAdb();
  std::future<tarvTunnelOutcome> outcome;
};

TEST_F(TunnelWire, BridgesHalfClosedRequestsWhileKeepalivesAreAnswered) {
  hooks.limits.keepalive = 100ms;
  start(reg.port);
  // Until the relay listens, connections to its port are refused.
  ASSERT_TRUE(tarv_test::waitUntil([&] {
    return exchange(reg.port, "0005probe") == std::optional<std::string>("answer:0005probe");
  }));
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
