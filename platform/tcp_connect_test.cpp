#include "platform/tcp_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "platform/socket_poll.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

TEST(TcpConnect, JoinHostPortBracketsOnlyIpv6) {
  const struct {
    const char* host;
    int port;
    const char* want;
  } cases[] = {
      {"relay.example.com", 22, "relay.example.com:22"},
      {"127.0.0.1", 2222, "127.0.0.1:2222"},
      {"::1", 22, "[::1]:22"},
      {"fe80::1%eth0", 8022, "[fe80::1%eth0]:8022"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvJoinHostPort(c.host, c.port), c.want) << c.host;
}

TEST(TcpConnect, SplitHostPort) {
  const struct {
    const char* address;
    const char* host;  // null: an error
    int port;
  } cases[] = {
      {"relay.example.com:22", "relay.example.com", 22},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"[::1]:2222", "::1", 2222},
      {"[::1]:0", nullptr, 0},
      {"host:65536", nullptr, 0},
      {"host:", nullptr, 0},
      {"host:+22", nullptr, 0},
      {"host", nullptr, 0},
      {"::1:22", nullptr, 0},
      {"[::1]22", nullptr, 0},
      {"[::1", nullptr, 0},
      {":22", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto got = tarvSplitHostPort(c.address);
    if (c.host == nullptr) {
      EXPECT_FALSE(got) << c.address;
      continue;
    }
    ASSERT_TRUE(got) << c.address << ": " << got.error().message();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

void expectConnects(const char* listenOn, const std::string& address, tarvTcpListener& l) {
  auto ctx = tarvContext::background();
  auto s = tarvTcpConnect(ctx, address, 10s);
  ASSERT_TRUE(s) << s.error().message();
  auto peer = l.accept(ctx);
  ASSERT_TRUE(peer) << peer.error().message();
  ASSERT_TRUE(s->writeAll(std::string_view("hi")));
  char buf[2];
  auto n = peer->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), std::string("hi").substr(0, *n)) << listenOn;
}

TEST(TcpConnect, ConnectsByAddressAndByName) {
  auto l = tarvTcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(l) << l.error().message();
  expectConnects("127.0.0.1", tarvJoinHostPort("127.0.0.1", l->port()), *l);
  expectConnects("127.0.0.1", tarvJoinHostPort("localhost", l->port()), *l);
}

TEST(TcpConnect, ConnectsToABracketedIpv6Literal) {
  auto l = tarvTcpListener::listen("::1", 0);
  if (!l) GTEST_SKIP() << "no IPv6 loopback here: " << l.error().message();
  expectConnects("::1", tarvJoinHostPort("::1", l->port()), *l);
}

TEST(TcpConnect, RefusedConnectionNamesTheAddress) {
  int port;
  {
    auto l = tarvTcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = l->port();
  }
  const std::string address = tarvJoinHostPort("127.0.0.1", port);
  auto s = tarvTcpConnect(tarvContext::background(), address, 10s);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("dial tcp " + address + ": ", 0), 0u) << s.error().message();
}

TEST(TcpConnect, EndedContextComesFirst) {
  auto l = tarvTcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  auto cancel = tarvWithCancel(tarvContext::background());
  cancel.cancel();
  auto s = tarvTcpConnect(cancel.context(), tarvJoinHostPort("127.0.0.1", l->port()), 10s);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().isCancelled());
}

// A listener with a full accept queue leaves further connects hanging on loopback; the
// connect then ends on the time-out or the context. Skipped where the system answers anyway.
struct HangingTarget {
  tarvTcpListener listener;
  std::vector<tarvSocket> queued;
};
std::optional<HangingTarget> hangingTarget() {
  auto l = tarvTcpListener::listen("127.0.0.1", 0, 0);
  if (!l) return std::nullopt;
  HangingTarget t{std::move(*l), {}};
  // Fill the queue; these complete because the queue has room for them.
  for (int i = 0; i < 4; ++i) {
    auto s = tarvTcpConnect(tarvContext::background(),
                            tarvJoinHostPort("127.0.0.1", t.listener.port()), 200ms);
    if (!s) break;
    t.queued.push_back(std::move(*s));
  }
  return t;
}

TEST(TcpConnect, TimesOutOnTheContextsClock) {
  auto target = hangingTarget();
  ASSERT_TRUE(target);
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  const std::string address = tarvJoinHostPort("127.0.0.1", target->listener.port());
  auto result = std::async(std::launch::async, [&] { return tarvTcpConnect(ctx, address, 20s); });
  ASSERT_TRUE(clock.waitForTimers(1));
  if (result.wait_for(300ms) == std::future_status::ready) {
    GTEST_SKIP() << "the system answered the connect at once";
  }
  clock.advance(20s);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto s = result.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "dial tcp " + address + ": timed out after 20 s");
}

TEST(TcpConnect, ContextEndsAHangingConnect) {
  auto target = hangingTarget();
  ASSERT_TRUE(target);
  auto cancel = tarvWithCancel(tarvContext::background());
  const std::string address = tarvJoinHostPort("127.0.0.1", target->listener.port());
  auto result = std::async(std::launch::async,
                           [&] { return tarvTcpConnect(cancel.context(), address, 600s); });
  if (result.wait_for(300ms) == std::future_status::ready) {
    GTEST_SKIP() << "the system answered the connect at once";
  }
  cancel.cancel();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto s = result.get();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().isCancelled()) << s.error().message();
}

// The caller's own loop waits for the connect, as the tunnel's does: at most `limit`.
tarvResult<std::optional<tarvSocket>> settle(tarvTcpConnecting& c,
                                             std::chrono::milliseconds limit) {
  auto waker = tarvPollWaker::create();
  if (!waker) return tarvFail(waker.error());
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto got = c.check();
    if (!got || *got || std::chrono::steady_clock::now() >= until) return got;
    tarvPollItem item = c.pollItem();
    EXPECT_TRUE(item.wantWrite);
    if (auto polled = tarvPoll({&item, 1}, *waker, 50ms); !polled) return tarvFail(polled.error());
  }
}

TEST(TcpConnect, ConnectingSettlesInTheCallersOwnWait) {
  auto listening = tarvTcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(listening);
  int closedPort;
  {
    auto l = tarvTcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    closedPort = l->port();
  }
  auto hanging = hangingTarget();
  ASSERT_TRUE(hanging);
  // A name would need a lookup, which blocks.
  EXPECT_FALSE(tarvTcpConnecting::start(tarvJoinHostPort("localhost", listening->port())));
  {
    auto c = tarvTcpConnecting::start(tarvJoinHostPort("127.0.0.1", listening->port()));
    ASSERT_TRUE(c) << c.error().message();
    auto s = settle(*c, 10s);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE(*s) << "not connected";
    auto peer = listening->accept(tarvContext::background());
    ASSERT_TRUE(peer);
    // Non-blocking: nothing to read is no byte, not a wait.
    char buf[2];
    auto none = (*s)->read(buf);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, 0u);
    ASSERT_TRUE((*s)->write(std::string_view("hi")));
    auto n = peer->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), std::string("hi").substr(0, *n));
  }
  {
    const std::string address = tarvJoinHostPort("127.0.0.1", closedPort);
    auto c = tarvTcpConnecting::start(address);
    if (c) {
      auto s = settle(*c, 10s);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message().rfind("dial tcp " + address + ": ", 0), 0u)
          << s.error().message();
    } else {
      EXPECT_EQ(c.error().message().rfind("dial tcp " + address + ": ", 0), 0u)
          << c.error().message();
    }
  }
  {
    auto c = tarvTcpConnecting::start(tarvJoinHostPort("127.0.0.1", hanging->listener.port()));
    ASSERT_TRUE(c) << c.error().message();
    auto s = settle(*c, 300ms);
    if (!s || *s) GTEST_SKIP() << "the system answered the connect at once";
  }
}

}  // namespace
