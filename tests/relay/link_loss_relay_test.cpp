// Relay links that die without a word, against the relay stand-in: the claim wait and the
// registration notice them on the kit's own clock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/manual_clock.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "relay/claim_wait.h"
#include "relay/dial.h"
#include "relay/registration.h"
#include "relay/testing/relay_stand_in.h"
#include "relay/testing/tunnel_peers.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // only catches a wait that never ends
const std::string kReconnect = "Связь прервалась, переподключаюсь через 5 секунд...";

std::string stateText(tarvTime, tarvTime) {
  return "claim state";
}

// A stand-in writing TARV-WAIT every 0.2 s, one registered session, and a proxy in front of it.
class LinkLossRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    relay.emplace(std::vector<std::string>{"--wait-interval", "0.2"});
    if (!relay->ok()) throw std::runtime_error("relay stand-in: " + relay->error());
    key = *tarvGenerateSessionKey();
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay->config());
    ASSERT_FALSE(reply.err) << reply.err->message();
    reg = reply.registration;
    proxy.emplace(relay->config().RelayPort);
    throughProxy = relay->config();
    throughProxy.RelayPort = proxy->port();
  }
  // The claim wait on its own task, on the manual clock, through the proxy.
  std::future<tarvStatus> wait() {
    return std::async(std::launch::async, [this] {
      return tarvWaitClaim(tarvContext::background(clock), key, clock.now() + 1h, 60, 5s,
                           throughProxy, ui, stateText);
    });
  }
  bool shellsReach(int n) {
    return tarv_test::waitUntil([&] { return relay->shells() >= n; });
  }
  // An attempt is up once its shell runs and its keepalive ticker waits beside the deadline.
  bool attemptUp(int shells) { return shellsReach(shells) && clock.waitForTimers(2); }

  std::optional<tarv_test::RelayStandIn> relay;
  std::optional<tarv_test::FaultProxy> proxy;
  tarvRelayConfig throughProxy;
  tarvSshKey key;
  tarvRegistration reg;
  tarvManualClock clock;
  tarv_test::RecordingReporter ui;
};

TEST_F(LinkLossRelay, ASilentDropInTheClaimWaitIsNoticedAndTheClaimMadeMeanwhileIsHeard) {
  auto result = wait();
  ASSERT_TRUE(attemptUp(1));
  proxy->dropPresent();
  // Said into the dead link: only a new connection can bring it.
  ASSERT_TRUE(relay->engineer({"claim", reg.number}));
  // Keepalive ticks until the third one without an answer closes the link. A tick the attempt
  // has not taken yet is dropped, so this may take a few more than three.
  ASSERT_TRUE(tarv_test::waitUntil(
      [&] {
        if (ui.hasLine(kReconnect)) return true;
        clock.advance(15s);
        return false;
      },
      kBound));
  EXPECT_TRUE(ui.hasLine("   ssh: keepalive: the relay stopped answering"));
  EXPECT_EQ(relay->shells(), 1);
  // The pause (or, if the last tick ended it already, the new dial's limit) beside the deadline.
  ASSERT_TRUE(clock.waitForTimers(2));
  clock.advance(5s);
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  const auto st = result.get();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(relay->shells(), 2);
}

TEST_F(LinkLossRelay, AnsweredKeepalivesKeepTheClaimWaitOnItsLink) {
  auto result = wait();
  ASSERT_TRUE(attemptUp(1));
  // Eight ticks, each with time to be answered (sshd refuses the request, which is an answer);
  // three unanswered ones in a row would end the attempt.
  for (int i = 0; i < 8; ++i) {
    clock.advance(15s);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(ui.hasLine(kReconnect));
  EXPECT_EQ(relay->shells(), 1);
  ASSERT_TRUE(relay->engineer({"claim", reg.number}));
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  const auto st = result.get();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(relay->shells(), 1);
}

TEST_F(LinkLossRelay, TheSystemProbesEveryRelayConnection) {
  // The registration and the claim wait dial alike; the claim wait's connection stays up.
  auto result = wait();
  ASSERT_TRUE(attemptUp(1));
  // The kit's end: the one connection to the proxy's port, as the system reports its timers.
  const auto sockets = tarv_test::runCommand(
      "ss -tnoH state established '( dport = :" + std::to_string(proxy->port()) + " )'");
  ASSERT_TRUE(sockets);
  EXPECT_NE(sockets->find("timer:(keepalive,"), std::string::npos) << *sockets;
  ASSERT_TRUE(relay->engineer({"claim", reg.number}));
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(LinkLossRelay, ARegistrationLeftUnansweredEndsAtTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> relayOptions;
    bool dropLink;
  };
  const Case cases[] = {
      // The relay took the command and never answers.
      {"silent relay", {"--enroll-delay", "120"}, false},
      // The link died once the command was out; the answer goes nowhere.
      {"silent drop", {"--enroll-delay", "1"}, true},
  };
  for (const auto& c : cases) {
    tarv_test::RelayStandIn slow(c.relayOptions);
    ASSERT_TRUE(slow.ok()) << slow.error();
    tarv_test::FaultProxy front(slow.config().RelayPort);
    tarvRelayConfig config = slow.config();
    config.RelayPort = front.port();
    tarvManualClock manual;
    auto reply = std::async(std::launch::async, [&] {
      return tarvOpen(tarvContext::background(manual), "0.4.0", {}, *tarvGenerateSessionKey(),
                      config);
    });
    ASSERT_TRUE(tarv_test::waitUntil([&] { return slow.registrationRequests() == 1; })) << c.name;
    if (c.dropLink) front.dropPresent();
    // Only the answer's limit waits on the clock now.
    ASSERT_TRUE(manual.waitForTimers(1)) << c.name;
    manual.advance(kTarvRegistrationAnswerLimit - 1s);
    EXPECT_NE(reply.wait_for(200ms), std::future_status::ready) << c.name;
    manual.advance(1s);
    ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready) << c.name;
    const auto got = reply.get();
    ASSERT_TRUE(got.err) << c.name;
    EXPECT_EQ(got.err->message(), "the relay did not answer the registration within 20 s")
        << c.name;
    EXPECT_EQ(got.registration.reason, "") << c.name;
  }
}

}  // namespace
