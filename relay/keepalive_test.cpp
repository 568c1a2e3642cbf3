#include "relay/keepalive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/manual_clock.h"

using namespace std::chrono_literals;

namespace {

// Answers only when the story says so.
class ScriptedLink final : public tarvKeepaliveLink {
 public:
  tarvStatus send() override {
    ++sent;
    if (sendFails) return tarvFail("ssh: keepalive: connection lost");
    return {};
  }
  std::optional<tarvStatus> reply() override { return std::exchange(answer, std::nullopt); }

  int sent = 0;
  bool sendFails = false;
  std::optional<tarvStatus> answer;
};

struct Story {
  std::string name;
  // t: one period passes; a: the relay answers; e: the connection breaks under the request;
  // s: sending fails from now on.
  std::string script;
  int sent;
  int closedAtStep;  // index into script after which the guard is closed; -1: never
  friend void PrintTo(const Story& s, std::ostream* os) { *os << s.name; }
};

class KeepaliveStories : public ::testing::TestWithParam<Story> {};

TEST_P(KeepaliveStories, RequestsAndClosesAsTheRelayAnswers) {
  const Story& story = GetParam();
  tarvManualClock clock;
  auto guard = std::make_shared<tarvConnection>();
  ScriptedLink link;
  tarvKeepalive keepalive(clock, guard, link);
  int closedAt = -1;
  for (int i = 0; i < static_cast<int>(story.script.size()); ++i) {
    switch (story.script[i]) {
      case 't':
        clock.advance(tarvKeepalive::kPeriod);
        break;
      case 'a':
        link.answer = tarvStatus{};
        break;
      case 'e':
        link.answer = tarvStatus(tarvFail("ssh: keepalive: Socket error: disconnected"));
        break;
      case 's':
        link.sendFails = true;
        break;
    }
    const bool kept = keepalive.step();
    EXPECT_EQ(kept, !guard->closed()) << "step " << i;
    if (!kept && closedAt < 0) closedAt = i;
  }
  EXPECT_EQ(link.sent, story.sent);
  EXPECT_EQ(closedAt, story.closedAtStep);
  EXPECT_EQ(keepalive.failure().has_value(), story.closedAtStep >= 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keepalive, KeepaliveStories,
    ::testing::Values(
        // The first request 15 s after the start; unanswered, the guard closes at 45 s, on the
        // second tick after it, and no second request goes out meanwhile.
        Story{"NeverAnswered", "ttt", 1, 2}, Story{"AnsweredEveryTime", "tatatatata", 5, -1},
        // An answer after the second tick still counts: the count starts again.
        Story{"AnsweredLate", "ttatt", 2, -1}, Story{"AnsweredLateThenSilent", "ttattt", 2, 5},
        Story{"BrokenConnection", "te", 1, 1}, Story{"SendFails", "st", 1, 1},
        Story{"NothingBeforeTheFirstTick", "aaa", 0, -1}),
    [](const auto& info) { return info.param.name; });

TEST(Keepalive, TicksWakeTheLoopAndTheFirstComesOnePeriodAfterTheStart) {
  tarvManualClock clock;
  auto guard = std::make_shared<tarvConnection>();
  ScriptedLink link;
  tarvKeepalive keepalive(clock, guard, link, 15s);
  int wakes = 0;
  const auto onTick = keepalive.onTick([&] { ++wakes; });
  clock.advance(14s);
  EXPECT_TRUE(keepalive.step());
  EXPECT_EQ(link.sent, 0);
  EXPECT_EQ(wakes, 0);
  clock.advance(1s);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(keepalive.step());
  EXPECT_EQ(link.sent, 1);
  EXPECT_TRUE(keepalive.pending());
}

TEST(Keepalive, StopsTickingOnceItHasClosedTheGuard) {
  tarvManualClock clock;
  auto guard = std::make_shared<tarvConnection>();
  ScriptedLink link;
  tarvKeepalive keepalive(clock, guard, link);
  for (int i = 0; i < 3; ++i) {
    clock.advance(tarvKeepalive::kPeriod);
    (void)keepalive.step();
  }
  ASSERT_TRUE(guard->closed());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_FALSE(keepalive.step());
  EXPECT_EQ(link.sent, 1);
}

}  // namespace
