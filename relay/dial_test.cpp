#include "relay/dial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "base/manual_clock.h"
#include "base/testing/wait.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // only catches a call that never returns

// A relay that accepts TCP and never says a word.
class SilentRelay {
 public:
  SilentRelay() {
    auto l = tarvTcpListener::listen("127.0.0.1", 0);
    EXPECT_TRUE(l) << l.error().message();
    listener_.emplace(std::move(*l));
    accepted_ =
        std::async(std::launch::async, [this] { return listener_->accept(stop_.context()); });
  }
  int port() const { return listener_->port(); }
  // The kit's connection as the relay sees it, once it has arrived.
  const tarvSocket& peer() {
    if (!peer_) {
      EXPECT_EQ(accepted_.wait_for(kBound), std::future_status::ready);
      auto s = accepted_.get();
      EXPECT_TRUE(s) << s.error().message();
      peer_ = std::move(*s);
    }
    return *peer_;
  }

 private:
  tarvCancelContext stop_ = tarvWithCancel(tarvContext::background());
  std::optional<tarvTcpListener> listener_;
  std::future<tarvResult<tarvSocket>> accepted_;
  std::optional<tarvSocket> peer_;
};

tarvRelayConfig configFor(int port) {
  tarvRelayConfig c;
  c.RelayHost = "127.0.0.1";
  c.RelayPort = port;
  c.RelayUser = "tarvsvc";
  c.EnrollUser = "tarvenroll";
  c.hostKey = *tarvGenerateSessionKey();
  c.enrollSigner = *tarvGenerateSessionKey();
  return c;
}

// What the kit sent, until it closed its side.
std::string heard(const tarvSocket& s) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = s.read(buf);
    if (!n) return out;
    out.append(buf, *n);
  }
}

TEST(Dial, RelayAddressBracketsIpv6) {
  tarvRelayConfig c;
  c.RelayPort = 22;
  const std::pair<const char*, const char*> cases[] = {
      {"relay.tarvel.example", "relay.tarvel.example:22"},
      {"127.0.0.1", "127.0.0.1:22"},
      {"::1", "[::1]:22"},
      {"2001:db8::7", "[2001:db8::7]:22"},
  };
  for (const auto& [host, want] : cases) {
    c.RelayHost = host;
    EXPECT_EQ(tarvRelayAddress(c), want);
  }
}

TEST(Dial, AuthenticationRefusedOnlyForThatFailure) {
  const struct {
    std::optional<tarvError> err;
    bool want;
  } cases[] = {
      {std::nullopt, false},
      {tarvError("ssh: handshake with h:22: unable to authenticate as tarvsvc: the relay refused "
                 "the key"),
       true},
      {tarvWrap("outer", tarvError("ssh: unable to authenticate")), true},
      {tarvError("ssh: handshake with h:22: timed out after 20 s"), false},
      {tarvError("dial tcp h:22: connect: Connection refused"), false},
      {tarvCancelledError(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvAuthenticationRefused(c.err), c.want) << (c.err ? c.err->message() : "none");
  }
}

TEST(Dial, HandshakeLimitStartsOnceConnected) {
  SilentRelay relay;
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  auto guard = std::make_shared<tarvConnection>();
  const auto config = configFor(relay.port());
  const tarvDialLimits limits{20s, 3s};
  auto dialed = std::async(std::launch::async, [&] {
    return tarvDial(ctx, "tarvsvc", config.enrollSigner, guard, config, limits);
  });
  (void)relay.peer();
  // The connect limit is gone and only the handshake limit waits on the clock: a wait for any
  // one timer could be met by the connect limit before it is replaced.
  ASSERT_TRUE(tarv_test::waitUntil([&] {
    return clock.pendingDue() == std::vector<tarvDuration>{limits.handshake};
  })) << clock.pendingTimers()
      << " timers";
  clock.advance(2900ms);
  EXPECT_EQ(dialed.wait_for(200ms), std::future_status::timeout);
  clock.advance(100ms);
  ASSERT_EQ(dialed.wait_for(kBound), std::future_status::ready);
  auto client = dialed.get();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "ssh: handshake with 127.0.0.1:" +
                                          std::to_string(relay.port()) + ": timed out after 3 s");
  EXPECT_TRUE(guard->closed());
  // The kit said its SSH banner and nothing after it, then closed the connection.
  EXPECT_TRUE(heard(relay.peer()).starts_with("SSH-2.0-"));
}

TEST(Dial, CancelDuringTheHandshakeReturnsTheContextsError) {
  SilentRelay relay;
  auto cancel = tarvWithCancel(tarvContext::background());
  auto guard = std::make_shared<tarvConnection>();
  const auto config = configFor(relay.port());
  auto dialed = std::async(std::launch::async, [&] {
    return tarvDial(cancel.context(), "tarvsvc", config.enrollSigner, guard, config);
  });
  (void)relay.peer();
  cancel.cancel();
  ASSERT_EQ(dialed.wait_for(kBound), std::future_status::ready);
  auto client = dialed.get();
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().isCancelled()) << client.error().message();
  EXPECT_TRUE(guard->closed());
}

TEST(Dial, GuardClosedBeforeTheHandOver) {
  SilentRelay relay;
  auto guard = std::make_shared<tarvConnection>();
  guard->close();
  const auto config = configFor(relay.port());
  auto client = tarvDial(tarvContext::background(), "tarvsvc", config.enrollSigner, guard, config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), tarvCancelledError());
  EXPECT_EQ(heard(relay.peer()), "");  // closed at once, nothing sent
}

TEST(Dial, ConnectionErrorsPassUnchanged) {
  int port;
  {
    auto l = tarvTcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = l->port();
  }
  const auto config = configFor(port);
  auto guard = std::make_shared<tarvConnection>();
  auto client = tarvDial(tarvContext::background(), "tarvsvc", config.enrollSigner, guard, config);
  ASSERT_FALSE(client);
  EXPECT_TRUE(
      client.error().message().starts_with("dial tcp 127.0.0.1:" + std::to_string(port) + ": "))
      << client.error().message();
}

}  // namespace
