#include "relay/remote_forward.h"

#include <gtest/gtest.h>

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

}  // namespace
