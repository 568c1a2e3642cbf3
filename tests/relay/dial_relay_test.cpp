// Dialling the relay stand-in as the session account.

#include <gtest/gtest.h>

#include "relay/dial.h"
#include "relay/registration.h"
#include "relay/ssh_channel.h"
#include "relay/testing/relay_stand_in.h"
#include "relay/testing/shell_read.h"

namespace {

TEST(DialRelay, SessionKeyIsRefusedUntilRegistered) {
  tarv_test::RelayStandIn relay;
  ASSERT_TRUE(relay.ok()) << relay.error();
  const auto key = *tarvGenerateSessionKey();
  const auto ctx = tarvContext::background();
  {
    auto guard = std::make_shared<tarvConnection>();
    auto client = tarvDial(ctx, relay.config().RelayUser, key, guard, relay.config());
    ASSERT_FALSE(client);
    EXPECT_TRUE(tarvAuthenticationRefused(client.error())) << client.error().message();
    EXPECT_TRUE(guard->closed());
  }
  ASSERT_FALSE(tarvOpen(ctx, "0.4.0", {}, key, relay.config()).err);
  auto guard = std::make_shared<tarvConnection>();
  auto client = tarvDial(ctx, relay.config().RelayUser, key, guard, relay.config());
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_FALSE(guard->closed());
  // The relay forces its own command: any shell request gets the session handler.
  auto channel = tarvSshChannel::open(*client);
  ASSERT_TRUE(channel) << channel.error().message();
  ASSERT_TRUE(channel->shell(*client));
  std::string out;
  const tarvStatus read = tarv_test::readShell(*client, *channel, out, tarv_test::hasLine);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(out.starts_with("TARV-WAIT ")) << out;
}

// Closing the guard from another task ends a read that waits on the relay.
TEST(DialRelay, GuardCloseBreaksAWaitingRead) {
  tarv_test::RelayStandIn relay;
  ASSERT_TRUE(relay.ok()) << relay.error();
  const auto key = *tarvGenerateSessionKey();
  ASSERT_FALSE(tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay.config()).err);
  auto guard = std::make_shared<tarvConnection>();
  auto client =
      tarvDial(tarvContext::background(), relay.config().RelayUser, key, guard, relay.config());
  ASSERT_TRUE(client) << client.error().message();
  auto channel = tarvSshChannel::open(*client);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->shell(*client));
  std::thread closer([guard] {
    // Time for the read to be waiting on the relay: no sign of it shows outside the client.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    guard->close();
  });
  std::string out;
  const tarvStatus st = tarv_test::readShell(*client, *channel, out, tarv_test::never);
  closer.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), tarvConnectionClosedError());
}

}  // namespace
