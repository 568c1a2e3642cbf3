#include "relay/tunnel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adb/testing/fake_server.h"
#include "base/manual_clock.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "relay/testing/outcome_check.h"

using namespace std::chrono_literals;

namespace {

// A tunnel task that reports its story and then stays until its context ends, like the real one.
tarvTunnelBody scripted(std::vector<tarvTunnelEvent> story) {
  return [story](const tarvContext& ctx, const std::shared_ptr<tarvConnection>&,
                 const std::shared_ptr<std::atomic<bool>>& access, const tarvTunnelEvents& events) {
    for (const auto& event : story) {
      if (event.kind == "hold") access->store(true);
      tarvSendTunnelEvent(ctx, events, event);
    }
    ctx.doneSignal().wait();
  };
}

class TunnelRun : public ::testing::Test {
 protected:
  TunnelRun() {
    relay.ADBPort = 15037;
    relay.RelayUser = "tarvsvc";
    hooks.check = [this](const tarvContext&) {
      ++checks;
      return tarvCheckResult{};
    };
    // Runs that are not about the device list never see it change.
    hooks.trigger = [](const tarvContext&, const std::function<void()>&) {};
  }

  tarvTunnelOutcome run(tarvTime deadline) {
    return tarvRunTunnel(ctx.context(), tarvSshKey(), 20001, deadline, server, relay, "adb", ui,
                         hooks);
  }
  std::future<tarvTunnelOutcome> start(tarvTime deadline) {
    return std::async(std::launch::async, [this, deadline] { return run(deadline); });
  }
  tarvTime later() const { return clock.now() + 1h; }
  tarvManualClock clock;
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background(clock));
  std::shared_ptr<tarv_test::FakeServer> server = std::make_shared<tarv_test::FakeServer>();
  tarvRelayConfig relay;
  tarv_test::RecordingReporter ui;
  tarvTunnelHooks hooks;
  std::atomic<int> checks{0};
};

struct EventStory {
  std::string name;
  std::vector<tarvTunnelEvent> events;
  std::string kind;
  std::string detail;
  std::optional<std::string> err;
  bool access;
  bool opened;
  friend void PrintTo(const EventStory& s, std::ostream* os) { *os << s.name; }
};

class TunnelRunStories : public TunnelRun, public ::testing::WithParamInterface<EventStory> {};

TEST_P(TunnelRunStories, EndAsTheTunnelTaskReports) {
  const EventStory& story = GetParam();
  hooks.tunnel = scripted(story.events);
  const tarvTunnelOutcome out = run(later());
  tarv_test::expectOutcome(out, story.kind, story.detail, story.err);
  EXPECT_EQ(out.access, story.access);
  EXPECT_EQ(out.opened, story.opened);
  EXPECT_TRUE(out.devices.empty());
  // The run always kills and stops the server it was given.
  EXPECT_GE(server->kills, 1);
  EXPECT_EQ(server->stops, 1);
  const std::size_t announced = story.access ? 1 : 0;
  const auto lines = ui.lines();
  const auto states = ui.states();
  EXPECT_EQ(lines.size(), announced);
  EXPECT_EQ(states.size(), announced);
  if (story.access && lines.size() == 1 && states.size() == 1) {
    EXPECT_EQ(lines[0],
              "Инженер может подключиться к прицелу. Не закрывайте это окно до конца работы.");
    EXPECT_EQ(states[0], "access|Доступ открыт. Инженер Tarvel может подключиться к прицелу.");
  }
}

const tarvTunnelEvent kOpened{"opened", "", std::nullopt};
const tarvTunnelEvent kHold{"hold", "", std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Tunnel, TunnelRunStories,
    ::testing::Values(EventStory{"HoldTwiceThenExpired",
                                 {kOpened, kHold, kHold, {"closed", "expired", std::nullopt}},
                                 "expired",
                                 "",
                                 std::nullopt,
                                 true,
                                 true},
                      EventStory{"ClosedWithAnEmptyReason",
                                 {kOpened, {"closed", "", std::nullopt}},
                                 "closed",
                                 "",
                                 std::nullopt,
                                 false,
                                 true},
                      EventStory{"ClosedWithAnotherReasonKeepsNoDetail",
                                 {kOpened, kHold, {"closed", "engineer-done", std::nullopt}},
                                 "closed",
                                 "",
                                 std::nullopt,
                                 true,
                                 true},
                      EventStory{"ShellEndedWithStandardError",
                                 {kOpened, {"dropped", "relay: gone", std::nullopt}},
                                 "dropped",
                                 "relay: gone",
                                 std::nullopt,
                                 false,
                                 true},
                      EventStory{"ForwardRefused",
                                 {{"dropped", "", tarvError("ssh: remote forward refused")}},
                                 "dropped",
                                 "",
                                 "ssh: remote forward refused",
                                 false,
                                 false},
                      EventStory{"KeyRefused",
                                 {{"refused", "", tarvError("unable to authenticate")}},
                                 "refused",
                                 "",
                                 "unable to authenticate",
                                 false,
                                 false}),
    [](const auto& info) { return info.param.name; });

TEST_F(TunnelRun, AForeignDeviceAtTheStartEndsTheRunBeforeAnyConnection) {
  std::atomic<bool> tunnelStarted{false};
  hooks.tunnel = [&](const tarvContext&, const std::shared_ptr<tarvConnection>&,
                     const std::shared_ptr<std::atomic<bool>>&,
                     const tarvTunnelEvents&) { tunnelStarted = true; };
  hooks.check = [](const tarvContext&) {
    return tarvCheckResult{"foreign", {{"R58M123", "device"}}};
  };
  const tarvTunnelOutcome out = run(later());
  EXPECT_EQ(out.kind, "foreign");
  EXPECT_EQ(out.devices, (std::vector<tarvDevice>{{"R58M123", "device"}}));
  EXPECT_FALSE(out.opened);
  EXPECT_FALSE(out.access);
  EXPECT_FALSE(tunnelStarted);
  EXPECT_EQ(server->kills, 1);
  EXPECT_EQ(server->stops, 1);
}

TEST_F(TunnelRun, AFailedCheckOnATickEndsTheRun) {
  hooks.tunnel = scripted({kOpened});
  hooks.check = [this](const tarvContext&) {
    return ++checks == 1 ? tarvCheckResult{} : tarvCheckResult{"lost", {}};
  };
  auto out = start(later());
  // The watchdog's ticker, the run's ticker and the deadline.
  ASSERT_TRUE(clock.waitForTimers(3));
  clock.advance(2s);
  EXPECT_EQ(out.get().kind, "lost");
  EXPECT_EQ(checks, 2);
}

TEST_F(TunnelRun, TheDeadlineEndsTheRunAsExpired) {
  hooks.tunnel = scripted({kOpened, kHold});
  auto out = start(clock.now() + 1s);
  ASSERT_TRUE(tarv_test::waitUntil([&] { return ui.lines().size() == 1; }));
  clock.advance(1s);
  const tarvTunnelOutcome o = out.get();
  EXPECT_EQ(o.kind, "expired");
  EXPECT_TRUE(o.access);
  EXPECT_EQ(server->stops, 1);
}

TEST_F(TunnelRun, ADeadlineAlreadyPastEndsTheRunAfterTheFirstCheck) {
  hooks.tunnel = scripted({});
  EXPECT_EQ(run(clock.now() - 1s).kind, "expired");
  EXPECT_EQ(checks, 1);
}

TEST_F(TunnelRun, TheEndOfTheGivenContextIsCancelled) {
  hooks.tunnel = scripted({kOpened});
  auto out = start(later());
  ASSERT_TRUE(clock.waitForTimers(3));
  ctx.cancel();
  const tarvTunnelOutcome o = out.get();
  EXPECT_EQ(o.kind, "cancelled");
  EXPECT_EQ(server->stops, 1);
}

TEST_F(TunnelRun, AHangingCheckLetsTheWatchdogCutAccess) {
  hooks.tunnel = scripted({kOpened, kHold});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hanging{false};
  hooks.check = [&](const tarvContext&) {
    if (++checks == 2) {
      hanging = true;
      released.wait();
    }
    return tarvCheckResult{};
  };
  auto out = start(later());
  ASSERT_TRUE(clock.waitForTimers(3));
  clock.advance(2s);
  ASSERT_TRUE(tarv_test::waitUntil([&] { return hanging.load(); }));
  // The watchdog counts from the start of the first check, at the start of the run.
  for (int i = 0; i < 40 && server->kills == 0; ++i) {
    clock.advance(100ms);
    (void)tarv_test::waitUntil([&] { return clock.pendingTimers() > 0; });
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(tarv_test::waitUntil([&] { return server->kills > 0; }));
  release.set_value();
  const tarvTunnelOutcome o = out.get();
  EXPECT_EQ(o.kind, "watchdog");
  EXPECT_TRUE(o.access);
}

TEST_F(TunnelRun, ActionsStillQueuedWhenTheWatchdogEndsTheRunAllReachTheLog) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hanging{false};
  std::atomic<bool> posted{false};
  hooks.check = [&](const tarvContext&) {
    if (++checks == 2) {
      hanging = true;
      released.wait();
    }
    return tarvCheckResult{};
  };
  // Twice the slots, all reported while the check hangs: the task never waits for the run.
  constexpr int kActions = 2 * kTarvTunnelEventSlots;
  hooks.tunnel = [&](const tarvContext& c, const std::shared_ptr<tarvConnection>&,
                     const std::shared_ptr<std::atomic<bool>>&, const tarvTunnelEvents& events) {
    tarvSendTunnelEvent(c, events, kOpened);
    (void)tarv_test::waitUntil([&] { return hanging.load(); });
    for (int i = 0; i < kActions; ++i)
      tarvPostTunnelEvent(events, {"action", "action " + std::to_string(i), std::nullopt});
    posted = true;
    c.doneSignal().wait();
  };
  auto out = start(later());
  ASSERT_TRUE(clock.waitForTimers(3));
  clock.advance(2s);
  ASSERT_TRUE(tarv_test::waitUntil([&] { return posted.load(); }));
  for (int i = 0; i < 40 && server->kills == 0; ++i) {
    clock.advance(100ms);
    (void)tarv_test::waitUntil([&] { return clock.pendingTimers() > 0; });
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(tarv_test::waitUntil([&] { return server->kills > 0; }));
  release.set_value();
  EXPECT_EQ(out.get().kind, "watchdog");
  std::vector<std::string> expected;
  for (int i = 0; i < kActions; ++i) expected.push_back("action " + std::to_string(i));
  EXPECT_EQ(ui.lines(), expected);
}

TEST_F(TunnelRun, AServerThatDoesNotStopIsFatalWhateverTheEnding) {
  server = std::make_shared<tarv_test::FakeServer>(false);
  hooks.tunnel = scripted({kOpened, kHold, {"closed", "", std::nullopt}});
  const tarvTunnelOutcome o = run(later());
  EXPECT_EQ(o.kind, "fatal");
  ASSERT_TRUE(o.err);
  EXPECT_EQ(o.err->message(),
            "Не удалось остановить ADB этого окна. Закройте окно и перезагрузите компьютер.");
  EXPECT_TRUE(o.opened);
  EXPECT_TRUE(o.access);
}

TEST_F(TunnelRun, ATunnelTaskThatDoesNotEndIsLeftAfterItsGrace) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> ended;
  // It ignores its context, and says it has access through the flag only.
  hooks.tunnel = [&, released](const tarvContext& c, const std::shared_ptr<tarvConnection>&,
                               const std::shared_ptr<std::atomic<bool>>& access,
                               const tarvTunnelEvents& events) {
    tarvSendTunnelEvent(c, events, {"dropped", "", tarvError("broken")});
    access->store(true);
    released.wait();
    ended.set_value();
  };
  auto out = start(later());
  // Once the clean-up waits for the task, only its grace timer and the watchdog's ticker are
  // left on the clock.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return server->stops == 1; }));
  ASSERT_TRUE(clock.waitForTimers(2));
  EXPECT_EQ(out.wait_for(50ms), std::future_status::timeout);
  clock.advance(5s);
  const tarvTunnelOutcome o = out.get();
  EXPECT_EQ(o.kind, "dropped");
  EXPECT_TRUE(o.access);
  release.set_value();
  ended.get_future().wait();
}

TEST_F(TunnelRun, ATickThatCameDuringASlowCheckStartsTheNextCheckAtOnce) {
  hooks.tunnel = scripted({kOpened});
  std::atomic<bool> slowDone{false};
  hooks.check = [&](const tarvContext&) {
    // The second check takes 2.5 s, so the tick at 4 s comes while it runs.
    if (++checks == 2) {
      clock.advance(2500ms);
      slowDone = true;
    }
    return tarvCheckResult{};
  };
  auto out = start(later());
  ASSERT_TRUE(clock.waitForTimers(3));
  clock.advance(2s);
  ASSERT_TRUE(tarv_test::waitUntil([&] { return slowDone && checks == 3; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(checks, 3);
  ctx.cancel();
  EXPECT_EQ(out.get().kind, "cancelled");
}

// A trigger the test pulls: each pull is one change of the device list. Its state is shared
// with the trigger's task, which may end after the test.
class PulledTrigger {
 public:
  tarvCheckTrigger trigger() const {
    return [state = state_](const tarvContext& ctx, const std::function<void()>& changed) {
      {
        std::lock_guard lock(state->mu);
        state->changed = changed;
      }
      ctx.doneSignal().wait();
      std::lock_guard lock(state->mu);
      state->changed = nullptr;
    };
  }
  [[nodiscard]] bool pull() const {
    std::lock_guard lock(state_->mu);
    if (!state_->changed) return false;
    state_->changed();
    return true;
  }

 private:
  struct State {
    std::mutex mu;
    std::function<void()> changed;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(TunnelRun, AListChangeRunsTheCheckWithoutWaitingForItsTick) {
  hooks.tunnel = scripted({kOpened, kHold});
  PulledTrigger lists;
  hooks.trigger = lists.trigger();
  std::atomic<bool> foreign{false};
  hooks.check = [&](const tarvContext&) {
    ++checks;
    return foreign ? tarvCheckResult{"foreign", {{"R58M123", "offline"}}} : tarvCheckResult{};
  };
  auto out = start(later());
  ASSERT_TRUE(clock.waitForTimers(3));
  // The clock stands still from here on: no tick ever comes.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return lists.pull(); }));
  ASSERT_TRUE(tarv_test::waitUntil([&] { return checks == 2; }));
  foreign = true;
  ASSERT_TRUE(lists.pull());
  const tarvTunnelOutcome o = out.get();
  EXPECT_EQ(o.kind, "foreign");
  EXPECT_EQ(o.devices, (std::vector<tarvDevice>{{"R58M123", "offline"}}));
  EXPECT_TRUE(o.access);
  EXPECT_EQ(checks, 3);
}

TEST_F(TunnelRun, AFailedTriggerLeavesThePeriodicCheckAndTellsTheOwnerNothing) {
  hooks.tunnel = scripted({kOpened});
  std::atomic<bool> gaveUp{false};
  hooks.trigger = [&](const tarvContext&, const std::function<void()>&) { gaveUp = true; };
  hooks.check = [this](const tarvContext&) {
    return ++checks < 3 ? tarvCheckResult{} : tarvCheckResult{"unanswered", {}};
  };
  auto out = start(later());
  ASSERT_TRUE(clock.waitForTimers(3));
  ASSERT_TRUE(tarv_test::waitUntil([&] { return gaveUp.load(); }));
  clock.advance(2s);
  ASSERT_TRUE(tarv_test::waitUntil([&] { return checks == 2; }));
  ASSERT_TRUE(clock.waitForTimers(3));
  clock.advance(2s);
  EXPECT_EQ(out.get().kind, "unanswered");
  EXPECT_EQ(checks, 3);
  EXPECT_TRUE(ui.lines().empty());
  EXPECT_TRUE(ui.warnings().empty());
}

}  // namespace
