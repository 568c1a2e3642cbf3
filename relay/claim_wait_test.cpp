#include "relay/claim_wait.h"

#include <gtest/gtest.h>

#include <future>

#include "base/manual_clock.h"
#include "base/testing/recording_reporter.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

TEST(ClaimWait, UnclaimedMessageCountsAtLeastOneMinute) {
  const std::pair<int, const char*> cases[] = {
      {-5,
       "Инженер не начал сеанс за 1 минут. Запустите программу снова, когда инженер будет "
       "готов."},
      {0,
       "Инженер не начал сеанс за 1 минут. Запустите программу снова, когда инженер будет "
       "готов."},
      {1,
       "Инженер не начал сеанс за 1 минут. Запустите программу снова, когда инженер будет "
       "готов."},
      {60,
       "Инженер не начал сеанс за 60 минут. Запустите программу снова, когда инженер будет "
       "готов."},
  };
  for (const auto& [minutes, want] : cases) EXPECT_EQ(tarvUnclaimedMessage(minutes), want);
}

std::string stateText(tarvTime, tarvTime) {
  return "claim state";
}

struct Relay {
  tarvTcpListener listener = *tarvTcpListener::listen("127.0.0.1", 0);
  tarvRelayConfig config() const {
    tarvRelayConfig c;
    c.RelayHost = "127.0.0.1";
    c.RelayPort = listener.port();
    c.RelayUser = "tarvsvc";
    c.hostKey = *tarvGenerateSessionKey();
    return c;
  }
  // A connection arrived (the listener is non-blocking).
  bool dialled() const {
    auto stop = tarvWithCancel(tarvContext::background());
    stop.cancel();
    auto s = listener.accept(stop.context());
    return s.has_value();
  }
};

TEST(ClaimWait, DeadlineAlreadyPastMakesNoConnection) {
  Relay relay;
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  tarv_test::RecordingReporter ui;
  auto st = tarvWaitClaim(ctx, *tarvGenerateSessionKey(), clock.now() - 1s, 14, 5s, relay.config(),
                          ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tarvUnclaimedMessage(14));
  EXPECT_TRUE(ui.events().empty());
  EXPECT_FALSE(relay.dialled());
}

TEST(ClaimWait, EndedSessionContextComesFirst) {
  Relay relay;
  auto cancel = tarvWithCancel(tarvContext::background());
  cancel.cancel();
  tarv_test::RecordingReporter ui;
  auto st = tarvWaitClaim(cancel.context(), *tarvGenerateSessionKey(), tarvSystemClock().now() + 1h,
                          60, 5s, relay.config(), ui, stateText);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  EXPECT_TRUE(ui.events().empty());
}

// A relay that hangs up at once: each attempt drops, is logged, and the pause follows; closing
// the window during the pause ends the wait with the session context's error.
TEST(ClaimWait, CancelDuringThePause) {
  Relay relay;
  tarvManualClock clock;
  auto cancel = tarvWithCancel(tarvContext::background(clock));
  tarv_test::RecordingReporter ui;
  auto stopRelay = tarvWithCancel(tarvContext::background());
  auto hangUp = std::async(std::launch::async, [&] {
    while (auto s = relay.listener.accept(stopRelay.context())) s->reset();
  });
  auto result = std::async(std::launch::async, [&] {
    return tarvWaitClaim(cancel.context(), *tarvGenerateSessionKey(), clock.now() + 1h, 60, 5s,
                         relay.config(), ui, stateText);
  });
  ASSERT_TRUE(ui.waitForLine("Связь прервалась, переподключаюсь через 5 секунд...", 20s));
  cancel.cancel();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto st = result.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  const auto events = ui.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "state waiting-claim|claim state");
  EXPECT_TRUE(events[1].starts_with("line    ssh: handshake with")) << events[1];
  EXPECT_EQ(events[2], "line Связь прервалась, переподключаюсь через 5 секунд...");
  stopRelay.cancel();
}

}  // namespace
