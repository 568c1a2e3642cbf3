// The relay link's own I/O against the relay stand-in, on both targets: the Windows build runs
// this under Wine, against the same sshd, through with-relay (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/testing/recording_reporter.h"
#include "relay/claim_wait.h"
#include "relay/registration.h"
#include "relay/ssh_channel.h"
#include "relay/testing/shell_read.h"
#include "relay/testing/wire_relay.h"

namespace {

using namespace std::chrono_literals;

// The stand-in as with-relay describes it: --claim-period 3 --wait-interval 0.2.
class RelayWire : public tarv_test::WireRelayTest {
 protected:
  tarvRegistration registered(const tarvSshKey& key) {
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {"emulator-5554"}, key, config);
    EXPECT_FALSE(reply.err) << reply.err->message() << "\n" << reply.output;
    return reply.registration;
  }
};

std::string stateText(tarvTime, tarvTime) {
  return "waiting";
}

TEST_F(RelayWire, Registers) {
  const auto reg = registered(*tarvGenerateSessionKey());
  EXPECT_GE(reg.port, 1);
  EXPECT_EQ(reg.number.size(), 4u);
  EXPECT_GT(reg.deadline, reg.claimDeadline);
}

TEST_F(RelayWire, GuardCloseFromAnotherTaskBreaksTheShell) {
  const auto key = *tarvGenerateSessionKey();
  (void)registered(key);
  auto guard = std::make_shared<tarvConnection>();
  auto client = tarvDial(tarvContext::background(), config.RelayUser, key, guard, config);
  ASSERT_TRUE(client) << client.error().message();
  auto channel = tarvSshChannel::open(*client);
  ASSERT_TRUE(channel) << channel.error().message();
  ASSERT_TRUE(channel->shell(*client));
  // Once the first line has come, the relay keeps the link open and quiet enough.
  std::string out;
  ASSERT_TRUE(tarv_test::readShell(*client, *channel, out, tarv_test::hasLine));
  std::thread closer([guard] {
    // Time for the read to be waiting on the relay: no sign of it shows outside the client.
    std::this_thread::sleep_for(300ms);
    guard->close();
  });
  const tarvStatus st = tarv_test::readShell(*client, *channel, out, tarv_test::never);
  closer.join();
  EXPECT_TRUE(out.starts_with("TARV-WAIT ")) << out;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), tarvConnectionClosedError());
}

TEST_F(RelayWire, ClaimWaitEndsOnTheLocalDeadline) {
  const auto key = *tarvGenerateSessionKey();
  (void)registered(key);
  tarv_test::RecordingReporter ui;
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1s, 5, 5s,
                          config, ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(5));
  EXPECT_EQ(ui.events().size(), 1u);
}

TEST_F(RelayWire, ClaimWaitHearsTheRelayEndAnUnclaimedSession) {
  const auto key = *tarvGenerateSessionKey();
  (void)registered(key);
  tarv_test::RecordingReporter ui;
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1h, 3, 5s,
                          config, ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(3));
  EXPECT_EQ(ui.events().size(), 1u);
}

TEST_F(RelayWire, UnregisteredSessionKeyIsRefused) {
  tarv_test::RecordingReporter ui;
  auto st = tarvWaitClaim(tarvContext::background(), *tarvGenerateSessionKey(),
                          tarvSystemClock().now() + 1h, 3, 5s, config, ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Сервер Tarvel не принял ключ сеанса. Сообщите инженеру.");
}

}  // namespace
