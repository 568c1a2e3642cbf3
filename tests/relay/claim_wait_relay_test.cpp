// The claim wait against the relay stand-in.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "base/manual_clock.h"
#include "base/technical_text.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "relay/capture.h"
#include "relay/claim_wait.h"
#include "relay/registration.h"
#include "relay/testing/relay_stand_in.h"
#include "relay/testing/tunnel_peers.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // only catches a wait that never ends
const std::string kReconnect = "Связь прервалась, переподключаюсь через 5 секунд...";

std::string stateText(tarvTime claimDeadline, tarvTime now) {
  return "left " +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(claimDeadline - now).count());
}

// A stand-in with one registered session; the relay writes TARV-WAIT every 0.2 s.
class ClaimWaitRelay : public ::testing::Test {
 protected:
  void start(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--wait-interval", "0.2"});
    relay.emplace(options);
    // A throw ends the test at once; a failure here would let it wait on a relay that is not there.
    if (!relay->ok()) throw std::runtime_error("relay stand-in: " + relay->error());
    key = *tarvGenerateSessionKey();
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay->config());
    ASSERT_FALSE(reply.err) << reply.err->message();
    reg = reply.registration;
  }
  // Runs the claim wait on its own task.
  std::future<tarvStatus> wait(const tarvContext& ctx, tarvTime claimDeadline, int minutes = 60) {
    return std::async(std::launch::async, [=, this] {
      return tarvWaitClaim(ctx, key, claimDeadline, minutes, 5s, relay->config(), ui, stateText);
    });
  }
  bool shellsReach(int n) {
    return tarv_test::waitUntil([&] { return relay->shells() >= n; });
  }

  std::optional<tarv_test::RelayStandIn> relay;
  tarvSshKey key;
  tarvRegistration reg;
  tarv_test::RecordingReporter ui;
};

TEST_F(ClaimWaitRelay, WaitLinesOnlyUntilTheLocalDeadline) {
  start();
  // The relay would wait an hour; the kit's own deadline ends it first, on the same link.
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1500ms, 14, 5s,
                          relay->config(), ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(14));
  ASSERT_EQ(ui.events().size(), 1u);
  EXPECT_TRUE(ui.events()[0].starts_with("state waiting-claim|left ")) << ui.events()[0];
  EXPECT_EQ(relay->shells(), 1);
}

TEST_F(ClaimWaitRelay, ClaimedEndsTheWait) {
  start();
  auto result = wait(tarvContext::background(), reg.claimDeadline);
  ASSERT_TRUE(shellsReach(1));
  ASSERT_TRUE(relay->engineer({"claim", reg.number}));
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  auto st = result.get();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(ui.events().size(), 1u);
}

TEST_F(ClaimWaitRelay, HoldEndsTheWaitLikeAClaim) {
  start();
  auto result = wait(tarvContext::background(), reg.claimDeadline);
  ASSERT_TRUE(shellsReach(1));
  ASSERT_TRUE(relay->engineer({"hold", reg.number}));
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  auto st = result.get();
  EXPECT_TRUE(st) << st.error().message();
}

TEST_F(ClaimWaitRelay, ClosedByTheEngineer) {
  const std::pair<std::string, std::string> cases[] = {
      {"expired", "Срок сеанса истёк."},
      {"unclaimed", tarvUnclaimedMessage(7)},
      {"engineer-finished", "Сеанс завершён."},
      {"", "Сеанс завершён."},
  };
  start();
  for (const auto& [reason, want] : cases) {
    // A fresh session for each reason; the stand-in keeps the earlier ones as ended.
    key = *tarvGenerateSessionKey();
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay->config());
    ASSERT_FALSE(reply.err) << reply.err->message();
    const int shellsBefore = relay->shells();
    auto result = wait(tarvContext::background(), reply.registration.claimDeadline, 7);
    ASSERT_TRUE(shellsReach(shellsBefore + 1));
    ASSERT_TRUE(relay->engineer({"close", reply.registration.number, reason}));
    ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
    auto st = result.get();
    ASSERT_FALSE(st) << reason;
    EXPECT_EQ(st.error().message(), want) << reason;
  }
}

// The relay's last line and the end of the link arrive together: the line still decides.
TEST_F(ClaimWaitRelay, ALineThatCameWithTheEndOfTheLinkCounts) {
  struct Case {
    std::vector<std::string> engineer;
    std::string line;  // the shell's answer
    std::string kind;
    std::string detail;
  };
  const Case cases[] = {
      {{"claim"}, "TARV-CLAIMED", "claimed", ""},
      {{"close", "done"}, "TARV-CLOSED reason=done", "closed", "done"},
  };
  start();
  for (const auto& c : cases) {
    key = *tarvGenerateSessionKey();
    const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay->config());
    ASSERT_FALSE(reply.err) << reply.err->message();
    tarv_test::FaultProxy proxy(relay->config().RelayPort);
    tarvRelayConfig throughProxy = relay->config();
    throughProxy.RelayPort = proxy.port();
    const int shellsBefore = relay->shells();
    auto attempt = std::async(std::launch::async, [&] {
      return tarvWaitClaimConn(tarvContext::background(), key, std::make_shared<tarvConnection>(),
                               throughProxy);
    });
    ASSERT_TRUE(shellsReach(shellsBefore + 1));
    // Looked up while the shell runs: a closing shell exits once it has answered.
    const int shell = relay->lastShellPid();
    const int sshd = tarv_test::outputReader(shell);
    ASSERT_NE(sshd, 0) << "no reader of shell " << shell << "'s output";
    proxy.holdReplies();
    std::vector<std::string> args = c.engineer;
    args.insert(args.begin() + 1, reply.registration.number);
    ASSERT_TRUE(relay->engineer(args));
    // The answer travels encrypted, so its bytes cannot be told apart. But once the shell has
    // written it, sshd sleeps in poll only after it has read it and sent it on (the kit's window
    // is open: it read all before the hold); an empty queue at both ends of the proxy's link
    // then puts it among the held bytes.
    ASSERT_TRUE(tarv_test::waitUntil([&] { return relay->shellSaid(shell, c.line); }));
    ASSERT_TRUE(tarv_test::waitUntil([&] { return tarv_test::asleepInPoll(sshd); }));
    ASSERT_TRUE(tarv_test::waitUntil([&] { return proxy.hasAllSent(); }));
    proxy.releaseAndCut();
    ASSERT_EQ(attempt.wait_for(kBound), std::future_status::ready);
    const tarvClaimAttempt got = attempt.get();
    EXPECT_EQ(got.kind, c.kind) << c.engineer[0] << ": " << (got.err ? got.err->message() : "");
    EXPECT_EQ(got.detail, c.detail) << c.engineer[0];
  }
}

TEST_F(ClaimWaitRelay, RelayEndsAnExpiredSession) {
  start({"--session-period", "2"});
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1h, 60, 5s,
                          relay->config(), ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Срок сеанса истёк.");
}

TEST_F(ClaimWaitRelay, RelayEndsAnUnclaimedSession) {
  start({"--claim-period", "2"});
  // The kit's own deadline is later here, so the relay's line decides.
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1h, 3, 5s,
                          relay->config(), ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(3));
  EXPECT_EQ(relay->shells(), 1);
}

TEST_F(ClaimWaitRelay, ShellEndingWithErrorTextIsLoggedAndRetriedAfterThePause) {
  start();
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  auto result = wait(ctx, clock.now() + 1h);
  ASSERT_TRUE(shellsReach(1));
  // A line separator in the relay's text must not start a line of its own in the owner's log.
  ASSERT_TRUE(
      relay->engineer({"drop", reg.number, "relay:", "maintenance,\u2028Доступ", "reconnect"}));
  ASSERT_TRUE(ui.waitForLine(kReconnect, kBound));
  {
    const auto events = ui.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "line    relay: maintenance,\\u2028Доступ reconnect");
    EXPECT_EQ(events[2], "line " + kReconnect);
  }
  // The claim deadline and the pause wait on the clock; nothing happens until it moves.
  ASSERT_TRUE(clock.waitForTimers(2));
  EXPECT_EQ(relay->shells(), 1);
  EXPECT_EQ(ui.events().size(), 3u);
  clock.advance(5s);
  ASSERT_TRUE(shellsReach(2));
  ASSERT_TRUE(ui.waitForEvents(4, kBound));
  EXPECT_EQ(ui.events()[3], "state waiting-claim|left 3595");  // refreshed for the new attempt
  ASSERT_TRUE(relay->engineer({"claim", reg.number}));
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  auto st = result.get();
  EXPECT_TRUE(st) << st.error().message();
}

// A relay that writes more than the kit keeps before it ends the shell: the owner's log gets
// one technical line of the first 64 KiB and the cut note, cut to fit the window, and the wait
// goes on as after any such end.
TEST_F(ClaimWaitRelay, ErrorTextPastTheOutputCapIsLoggedUpToTheCap) {
  start();
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  auto cancel = tarvWithCancel(ctx);
  auto result = wait(cancel.context(), clock.now() + 1h);
  ASSERT_TRUE(shellsReach(1));
  ASSERT_TRUE(
      relay->engineer({"drop", reg.number, std::string(tarvCapture::kLimit + 16 * 1024, 'y')}));
  ASSERT_TRUE(ui.waitForLine(kReconnect, kBound));
  const auto events = ui.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "line " + tarvTechnicalText(std::string(tarvCapture::kLimit, 'y') +
                                                   std::string(tarvCapture::kCutNote)))
      << events[1].size() << " bytes";
  cancel.cancel();
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(result.get().error().isCancelled());
}

TEST_F(ClaimWaitRelay, RefusedSessionKeyEndsAfterOneAttempt) {
  start();
  key = *tarvGenerateSessionKey();  // never registered
  auto st = tarvWaitClaim(tarvContext::background(), key, tarvSystemClock().now() + 1h, 60, 5s,
                          relay->config(), ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Сервер Tarvel не принял ключ сеанса. Сообщите инженеру.");
  EXPECT_EQ(ui.events().size(), 1u);
  EXPECT_EQ(relay->shells(), 0);
}

TEST_F(ClaimWaitRelay, ClosingTheWindowDuringAnAttemptReturnsAtOnce) {
  start();
  auto cancel = tarvWithCancel(tarvContext::background());
  auto result = wait(cancel.context(), reg.claimDeadline);
  ASSERT_TRUE(shellsReach(1));
  cancel.cancel();
  ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
  auto st = result.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  EXPECT_EQ(ui.events().size(), 1u);
}

}  // namespace
