// The relay link's own I/O against the relay stand-in, on both targets: the Windows build runs
// this under Wine, against the same sshd, through with-relay (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "relay/claim_wait.h"
#include "relay/registration.h"
#include "relay/ssh_channel.h"
#include "tests/relay/recording_reporter.h"
#include "tests/relay/wire_relay_config.h"

namespace {

using namespace std::chrono_literals;

// The stand-in as with-relay describes it: --claim-period 3 --wait-interval 0.2.
class RelayWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto wire = tarvWireRelayConfig(why);
    if (!wire) GTEST_SKIP() << "no relay stand-in: " << why;
    ASSERT_TRUE(*wire) << wire->error().message();
    config = **wire;
  }
  tarvRegistration registered(const tarvSshKey& key) {
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {"emulator-5554"}, key, config);
    EXPECT_FALSE(reply.err) << reply.err->message() << "\n" << reply.output;
    return reply.registration;
  }
  tarvRelayConfig config;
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
  std::string out;
  tarvStatus st;
  std::thread closer;
  for (;;) {
    auto n = channel->readNow(*client, out, false);
    if (!n) {
      st = tarvFail(n.error());
      break;
    }
    // The first line has come; from now on the relay keeps the link open and quiet enough.
    if (!closer.joinable() && out.find('\n') != std::string::npos) {
      closer = std::thread([guard] {
        std::this_thread::sleep_for(300ms);
        guard->close();
      });
    }
    if (*n > 0) continue;
    if (st = client->wait(); !st) break;
  }
  if (closer.joinable()) closer.join();
  EXPECT_TRUE(out.starts_with("TARV-WAIT ")) << out;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), tarvConnectionClosedError());
}

TEST_F(RelayWire, ClaimWaitEndsOnTheLocalDeadline) {
  const auto key = *tarvGenerateSessionKey();
  (void)registered(key);
  tarvRecordingReporter ui;
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1s, 5, 5s,
                          config, ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(5));
  EXPECT_EQ(ui.events().size(), 1u);
}

TEST_F(RelayWire, ClaimWaitHearsTheRelayEndAnUnclaimedSession) {
  const auto key = *tarvGenerateSessionKey();
  (void)registered(key);
  tarvRecordingReporter ui;
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1h, 3, 5s,
                          config, ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(3));
  EXPECT_EQ(ui.events().size(), 1u);
}

TEST_F(RelayWire, UnregisteredSessionKeyIsRefused) {
  tarvRecordingReporter ui;
  auto st = tarvWaitClaim(tarvContext::background(), *tarvGenerateSessionKey(),
                          tarvSystemClock().now() + 1h, 3, 5s, config, ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Сервер Tarvel не принял ключ сеанса. Сообщите инженеру.");
}

}  // namespace
