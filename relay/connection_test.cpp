#include "relay/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/context.h"
#include "platform/socket_poll.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // only catches a call that never returns

struct Link {
  tarvSocket kit;    // what the guard gets
  tarvSocket ssh;    // the SSH client's own handle on the same connection
  tarvSocket relay;  // the far end
};

Link link() {
  auto listener = tarvTcpListener::listen("127.0.0.1", 0);
  EXPECT_TRUE(listener);
  auto ctx = tarvContext::background();
  auto kit = tarvTcpConnect(ctx, tarvJoinHostPort("127.0.0.1", listener->port()), 10s);
  EXPECT_TRUE(kit);
  auto relay = listener->accept(ctx);
  EXPECT_TRUE(relay);
  auto ssh = kit->duplicate();
  EXPECT_TRUE(ssh);
  return {std::move(*kit), std::move(*ssh), std::move(*relay)};
}

bool farEndSeesTheEnd(const tarvSocket& relay) {
  char buf[16];
  for (;;) {
    auto n = relay.read(buf);
    if (!n) return true;  // end of stream or reset
    if (*n == 0) return false;
  }
}

TEST(Connection, CloseWakesAReadBlockedOnTheClientsHandle) {
  auto l = link();
  auto guard = std::make_shared<tarvConnection>();
  ASSERT_TRUE(guard->set(std::move(l.kit)));
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return l.ssh.read(buf);
  });
  std::this_thread::sleep_for(200ms);
  guard->close();
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(reader.get());
  EXPECT_TRUE(farEndSeesTheEnd(l.relay));
}

TEST(Connection, CloseWakesAWriteBlockedOnTheClientsHandle) {
  auto l = link();
  auto guard = std::make_shared<tarvConnection>();
  ASSERT_TRUE(guard->set(std::move(l.kit)));
  auto writer = std::async(std::launch::async, [&] {
    const std::string block(1 << 20, 'x');
    for (;;) {
      if (auto st = l.ssh.writeAll(block); !st) return st;
    }
  });
  std::this_thread::sleep_for(300ms);
  guard->close();
  ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(writer.get());
}

// How an SSH client's wait ends: its waker hangs on the guard's signal.
TEST(Connection, CloseWakesAPollThroughItsSignal) {
  auto l = link();
  auto guard = std::make_shared<tarvConnection>();
  ASSERT_TRUE(guard->set(std::move(l.kit)));
  auto waker = tarvPollWaker::create();
  ASSERT_TRUE(waker);
  auto sub = guard->closedSignal().subscribe(waker->notifier());
  auto polled = std::async(std::launch::async, [&] {
    tarvPollItem item{l.ssh.native(), true, false};
    return tarvPoll({&item, 1}, *waker);
  });
  std::this_thread::sleep_for(100ms);
  guard->close();
  ASSERT_EQ(polled.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(polled.get());
  EXPECT_TRUE(guard->closed());
}

TEST(Connection, SetAfterCloseRefusesAndClosesTheConnection) {
  auto l = link();
  auto guard = std::make_shared<tarvConnection>();
  guard->close();
  EXPECT_FALSE(guard->set(std::move(l.kit)));
  l.ssh.reset();
  EXPECT_TRUE(farEndSeesTheEnd(l.relay));
}

TEST(Connection, CloseTwiceIsHarmless) {
  auto l = link();
  auto guard = std::make_shared<tarvConnection>();
  ASSERT_TRUE(guard->set(std::move(l.kit)));
  guard->close();
  guard->close();
  EXPECT_TRUE(guard->closed());
  EXPECT_TRUE(guard->closedSignal().closed());
}

// The SSH client closes its own handle when an I/O call fails, and the system may hand that
// number to the next socket at once; the guard must act only on its own handle.
TEST(Connection, CloseLeavesANumberTheClientGaveBackAlone) {
  auto l = link();
  auto guard = std::make_shared<tarvConnection>();
  ASSERT_TRUE(guard->set(std::move(l.kit)));
  l.ssh.reset();
  // Likely reuses the number just freed.
  auto other = link();
  guard->close();
  ASSERT_TRUE(other.kit.writeAll(std::string_view("ok")));
  char buf[2];
  auto n = other.relay.read(buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_GT(*n, 0u);
}

}  // namespace
