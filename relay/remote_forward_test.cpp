#include "relay/remote_forward.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The relay is the only peer that can open forwarded channels; it may bring only the session's
// own listener, never a channel that names anything else.
TEST(ForwardInbox, AdmitsOnlyTheAddressAndPortItAskedFor) {
  const tarvForwardInbox inbox(20001);
  struct Case {
    const char* host;
    int port;
    bool admitted;
  };
  for (const Case& c :
       {Case{"127.0.0.1", 20001, true}, Case{"127.0.0.1", 20002, false},
        Case{"127.0.0.1", 0, false}, Case{"0.0.0.0", 20001, false}, Case{"localhost", 20001, false},
        Case{"::1", 20001, false}, Case{"", 20001, false}, Case{"127.0.0.1 ", 20001, false},
        Case{"127.0.0.10", 20001, false}}) {
    EXPECT_EQ(inbox.admits(c.host, c.port), c.admitted) << c.host << ":" << c.port;
  }
  EXPECT_EQ(inbox.refused(), 0);
}

// libssh carries ports as 16 bits: a port past 65535 would reach the relay, or match a channel,
// as its lower 16 bits (85537 as 20001). Such a port is refused before libssh sees it.
TEST(ForwardInbox, PortsOutsideTheTcpRangeAreNeitherRequestedNorAdmitted) {
  ASSERT_TRUE(tarvSshReady());
  auto waker = tarvPollWaker::create();
  ASSERT_TRUE(waker.has_value());
  const tarvSshClient client(ssh_new(), std::make_shared<tarvConnection>(), std::move(*waker));
  for (const int port : {0, -1, 65536, 65536 + 20001, -65536 + 20001, 1 << 30}) {
    tarvForwardInbox inbox(port);
    EXPECT_FALSE(inbox.admits("127.0.0.1", port)) << port;
    EXPECT_FALSE(inbox.admits("127.0.0.1", port & 0xFFFF)) << port;
    const auto forward = tarvRemoteForward::request(client, inbox);
    ASSERT_FALSE(forward.has_value()) << port;
    EXPECT_EQ(forward.error().message(),
              "ssh: remote forward 127.0.0.1:" + std::to_string(port) + ": port out of range");
  }
  for (const int port : {1, 65535}) EXPECT_TRUE(tarvForwardInbox(port).admits("127.0.0.1", port));
}

}  // namespace
