#include "front/event_bridge.h"

#include <gtest/gtest.h>

#include "front/testing/front_test_support.h"

namespace {

class CloseTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }

  // One step of the story, delivered through the message queue as Windows would.
  enum Step { close, closeButton, doneStopped, doneNotStopped, timer };
  void act(Step step) {
    switch (step) {
      case close:
        sim->postMessageW(w->hwnd, kWmClose, 0, 0);
        break;
      case closeButton:
        sim->click(w->closeBtn);
        break;
      case doneStopped:
        view->tarvDone(7, true);
        break;
      case doneNotStopped:
        view->tarvDone(7, false);
        break;
      case timer:
        // A WM_TIMER may already be queued when the timer is killed: post it directly.
        sim->postMessageW(w->hwnd, kWmTimer, kTarvForceTimerId, 0);
        break;
    }
    pump();
  }
  [[nodiscard]] int linesOf(const std::string& text) const {
    const std::string log = sim->textOf(w->log);
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
};

struct Story {
  const char* name;
  std::vector<int> steps;
  bool destroyed;
  int exitCode;       // sessionExit, and the WM_QUIT code when destroyed
  bool closeEnabled;  // when not destroyed
  bool forced;
};

TEST_F(CloseTest, StateMachine) {
  // Every story runs in its own window; the fixture's first window serves the first story.
  const Story stories[] = {
      {"running_close", {close}, false, 0, false, false},
      {"close_twice", {close, close}, false, 0, false, false},
      {"close_then_done_stopped", {close, doneStopped}, true, 7, false, false},
      {"close_then_done_not_stopped", {close, doneNotStopped}, false, 7, true, false},
      {"not_stopped_then_close", {close, doneNotStopped, close}, true, 7, false, false},
      {"close_then_timer", {close, timer}, false, 1, true, true},
      {"forced_then_close", {close, timer, close}, true, 1, false, true},
      {"forced_then_done_stopped", {close, timer, doneStopped}, true, 7, false, true},
      {"forced_then_done_not_stopped", {close, timer, doneNotStopped}, false, 7, true, true},
      {"ended_by_itself", {doneNotStopped}, false, 7, true, false},
      {"ended_by_itself_stopped", {doneStopped}, false, 7, true, false},
      {"ended_then_close", {doneStopped, close}, true, 7, false, false},
      {"ended_then_stale_timer", {doneStopped, timer}, false, 7, true, false},
      {"button_is_the_cross", {closeButton, doneStopped}, true, 7, false, false},
  };
  bool first = true;
  for (const Story& s : stories) {
    SCOPED_TRACE(s.name);
    if (!first) {
      if (alive()) sim->destroyWindow(w->hwnd);
      sim->lastQuitCode.reset();
      resources = std::make_shared<tarvResources>(clock);
      sim->classes.clear();
      open();
    }
    first = false;
    for (const int step : s.steps) act(static_cast<Step>(step));
    EXPECT_EQ(!alive(), s.destroyed);
    EXPECT_EQ(w->sessionExit, s.exitCode);
    EXPECT_EQ(w->forceClosed, s.forced);
    if (s.destroyed) {
      EXPECT_EQ(sim->lastQuitCode, s.exitCode);
    } else {
      EXPECT_EQ(enabled(w->closeBtn), s.closeEnabled);
      EXPECT_FALSE(sim->lastQuitCode.has_value());
    }
  }
}

TEST_F(CloseTest, FirstRequestWindsTheSessionDown) {
  act(close);
  act(close);  // ignored while winding down
  EXPECT_TRUE(w->closing);
  EXPECT_TRUE(resources->ctx().done());
  EXPECT_TRUE(w->forceTimer);
  EXPECT_TRUE(sim->timerSet(w->hwnd, kTarvForceTimerId));
  EXPECT_FALSE(enabled(w->closeBtn));
  EXPECT_TRUE(enabled(w->copyBtn));
  EXPECT_EQ(text(w->state), kTarvFinishingText);
  EXPECT_EQ(ui->status().Phase, "finishing");
  EXPECT_EQ(linesOf(kTarvFinishingText), 1);
}

TEST_F(CloseTest, DoneKillsTheTimer) {
  act(close);
  act(doneNotStopped);
  EXPECT_FALSE(w->forceTimer);
  EXPECT_FALSE(sim->timerSet(w->hwnd, kTarvForceTimerId));
}

TEST_F(CloseTest, ForcedEndShowsTheFailureAndLogsIt) {
  act(close);
  ASSERT_TRUE(sim->fireTimer(w->hwnd, kTarvForceTimerId));
  pump();
  EXPECT_FALSE(w->forceTimer);
  EXPECT_EQ(text(w->state), kTarvServerNotStoppedText);
  const tarvUIStatus status = ui->status();
  EXPECT_TRUE(status.Finished);
  EXPECT_TRUE(status.Failed);
  EXPECT_EQ(status.Phase, "finished");
  EXPECT_EQ(linesOf(kTarvServerNotStoppedText), 1);
  EXPECT_FALSE(w->accentState);
}

TEST_F(CloseTest, WithoutATimerTheWaitHasNoBound) {
  sim->failSetTimer = true;
  act(close);
  EXPECT_FALSE(w->forceTimer);
  EXPECT_FALSE(enabled(w->closeBtn));
  act(doneStopped);
  EXPECT_FALSE(alive());
}

TEST_F(CloseTest, FailedPreparationClosesAtOnce) {
  w->sessionDone = true;
  w->prepErr = true;
  w->sessionExit = 1;
  act(close);
  EXPECT_FALSE(alive());
  EXPECT_EQ(sim->lastQuitCode, 1);
  EXPECT_FALSE(resources->ctx().done());  // no session to stop
}

TEST_F(CloseTest, EventsAfterADestroyingDoneAreNotApplied) {
  act(close);
  view->tarvDone(0, true);
  view->tarvLine("after");
  pump();
  EXPECT_FALSE(alive());
  EXPECT_EQ(view->drain().size(), 0u);  // taken with the batch, not applied
}

TEST_F(CloseTest, StatusShowsNumberStateAndWarning) {
  tarvUIStatus status;
  status.Phase = "waiting-claim";
  status.Session = "4827";
  status.State = "Ожидаю,\tпока\nинженер";
  status.Warning = "Отключите\x07 телефон";
  sim->invalidations.clear();
  tarvApplyStatus(*w, status);
  EXPECT_EQ(text(w->session), "4827");
  EXPECT_EQ(text(w->state), "Ожидаю, пока инженер");
  EXPECT_EQ(text(w->warning), "Отключите телефон");
  EXPECT_EQ(sim->invalidations.size(), 3u);
  status.Session.clear();
  status.Warning.clear();
  tarvApplyStatus(*w, status);
  EXPECT_EQ(text(w->session), "—");
  EXPECT_EQ(text(w->warning), "");
}

TEST_F(CloseTest, LinesAndStatusesArriveInOrder) {
  ui->println("первая");
  ui->setState("prepare", "Запуск ADB");
  ui->println("вторая\nтретья");
  ui->warn("");
  EXPECT_EQ(sim->postedCount(kTarvEventMessage), 1u);
  pump();
  EXPECT_EQ(text(w->log), "первая\r\nвторая\r\nтретья\r\n");
  EXPECT_EQ(text(w->state), "Запуск ADB");
}

TEST_F(CloseTest, DpiChangeMovesThenRescales) {
  client(860, 700);
  tarvRect suggested{100, 50, 100 + 1320, 50 + 1140};
  send(kWmDpiChanged, 144 | (144 << 16), reinterpret_cast<tarvLParam>(&suggested));
  EXPECT_EQ(sim->window(w->hwnd)->rect, suggested);
  EXPECT_EQ(w->dpi, 144);
  EXPECT_EQ(sim->gdi(w->fontBody.get())->height, -21);
  EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).x, 30);

  // Only a rectangle: moved, not rescaled.
  tarvRect other{0, 0, 1300, 1000};
  send(kWmDpiChanged, 0, reinterpret_cast<tarvLParam>(&other));
  EXPECT_EQ(sim->window(w->hwnd)->rect, other);
  EXPECT_EQ(w->dpi, 144);

  // Only a DPI: rescaled in place.
  send(kWmDpiChanged, 96, 0);
  EXPECT_EQ(sim->window(w->hwnd)->rect, other);
  EXPECT_EQ(w->dpi, 96);
  EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).x, 20);
}

}  // namespace
