#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "platform/socket_poll.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

// Generous: these only catch a call that never returns.
constexpr auto kBound = 20s;

struct Pair {
  tarvSocket a;  // the connecting side
  tarvSocket b;  // the accepted side
};

Pair connectedPair() {
  auto listener = tarvTcpListener::listen("127.0.0.1", 0);
  EXPECT_TRUE(listener) << listener.error().message();
  auto ctx = tarvContext::background();
  auto a = tarvTcpConnect(ctx, tarvJoinHostPort("127.0.0.1", listener->port()), 10s);
  EXPECT_TRUE(a) << a.error().message();
  auto b = listener->accept(ctx);
  EXPECT_TRUE(b) << b.error().message();
  return {std::move(*a), std::move(*b)};
}

std::string readAll(const tarvSocket& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.read(buf);
    if (!n) {
      EXPECT_TRUE(n.error().isEof()) << n.error().message();
      return out;
    }
    out.append(buf, *n);
  }
}

TEST(Socket, HalfCloseEndsOneDirectionOnly) {
  auto p = connectedPair();
  ASSERT_TRUE(p.a.writeAll(std::string_view("request")));
  ASSERT_TRUE(p.a.shutdownWrite());
  EXPECT_EQ(readAll(p.b), "request");
  // The other direction still flows after the half-close.
  ASSERT_TRUE(p.b.writeAll(std::string_view("reply")));
  ASSERT_TRUE(p.b.shutdownWrite());
  EXPECT_EQ(readAll(p.a), "reply");
}

TEST(Socket, DuplicateKeepsTheConnectionAfterTheOriginalCloses) {
  auto p = connectedPair();
  auto copy = p.a.duplicate();
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_NE(copy->native(), p.a.native());
  p.a.reset();
  ASSERT_TRUE(copy->writeAll(std::string_view("still here")));
  copy->reset();
  EXPECT_EQ(readAll(p.b), "still here");
}

TEST(Socket, NonBlockingReadSaysNothingIsThere) {
  auto p = connectedPair();
  ASSERT_TRUE(p.a.setNonBlocking(true));
  char buf[16];
  auto n = p.a.read(buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 0u);
}

// The connection guard's way of stopping I/O that another thread is blocked in: interrupting
// one handle wakes a call blocked on another handle of the same connection.
TEST(Socket, InterruptOnADuplicateWakesABlockedRead) {
  auto p = connectedPair();
  auto guardHandle = p.a.duplicate();
  ASSERT_TRUE(guardHandle);
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return p.a.read(buf);
  });
  std::this_thread::sleep_for(200ms);  // let it block; the test holds either way
  guardHandle->interrupt();
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(reader.get());
  // Later calls fail at once instead of blocking.
  char buf[16];
  EXPECT_FALSE(p.a.read(buf));
  EXPECT_FALSE(p.a.write(std::string_view("x")));
}

TEST(Socket, InterruptOnADuplicateWakesABlockedWrite) {
  auto p = connectedPair();
  auto guardHandle = p.a.duplicate();
  ASSERT_TRUE(guardHandle);
  auto writer = std::async(std::launch::async, [&] {
    // The peer never reads, so this fills every buffer and then blocks.
    const std::vector<char> block(1 << 20, 'x');
    for (;;) {
      if (auto st = p.a.writeAll(block); !st) return st;
    }
  });
  std::this_thread::sleep_for(300ms);
  guardHandle->interrupt();
  ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(writer.get());
}

TEST(SocketPoll, WakerWakesAPollFromAnotherThread) {
  auto waker = tarvPollWaker::create();
  ASSERT_TRUE(waker) << waker.error().message();
  auto polled = std::async(std::launch::async, [&] { return tarvPoll({}, *waker); });
  std::this_thread::sleep_for(100ms);
  waker->wake();
  ASSERT_EQ(polled.wait_for(kBound), std::future_status::ready);
  auto woken = polled.get();
  ASSERT_TRUE(woken) << woken.error().message();
  EXPECT_TRUE(*woken);
  // Wake-ups are consumed: a second poll times out.
  auto again = tarvPoll({}, *waker, 10ms);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(SocketPoll, ReportsReadableAndWritable) {
  auto p = connectedPair();
  auto waker = tarvPollWaker::create();
  ASSERT_TRUE(waker);
  tarvPollItem items[] = {{p.b.native(), true, false}, {p.a.native(), false, true}};
  auto woken = tarvPoll(items, *waker, 5000ms);
  ASSERT_TRUE(woken);
  EXPECT_FALSE(items[0].readable);
  EXPECT_TRUE(items[1].writable);
  ASSERT_TRUE(p.a.writeAll(std::string_view("x")));
  woken = tarvPoll({&items[0], 1}, *waker, 5000ms);
  ASSERT_TRUE(woken);
  EXPECT_TRUE(items[0].readable);
}

}  // namespace
