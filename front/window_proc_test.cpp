/*
 * Sends window messages through the real window procedure and checks what the simulated Win32
 * layer and the session saw. The first group works on an open window without a running session
 * loop. The second runs a whole program from a script of steps, where a step that returns false is
 * tried again, so a step can wait for a text to appear.
 */
#include "front/window_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "front/testing/front_test_support.h"
#include "front/testing/scripted_run.h"

namespace {

using WindowProcTest = tarvFrontTest;

TEST_F(WindowProcTest, IconsFromResourceOne) {
  open();
  ASSERT_EQ(sim->loadImageCalls.size(), 2u);
  // 0x8040 is LR_SHARED (0x8000) with LR_DEFAULTSIZE (0x0040); the small icon gives its size and
  // needs only LR_SHARED.
  EXPECT_EQ(sim->loadImageCalls[0], std::make_pair(0, 0x8040u));
  EXPECT_EQ(sim->loadImageCalls[1], std::make_pair(16, 0x8000u));
  EXPECT_NE(sim->window(w->hwnd)->bigIcon, tarvHicon::none);
  EXPECT_NE(sim->window(w->hwnd)->smallIcon, tarvHicon::none);
}

TEST_F(WindowProcTest, MissingIconsLeaveThemUnset) {
  sim->failLoadImage = true;
  open();
  EXPECT_EQ(sim->window(w->hwnd)->bigIcon, tarvHicon::none);
  EXPECT_TRUE(sim->alive(w->hwnd));
}

TEST_F(WindowProcTest, CommandsByTheirLowWord) {
  open();
  // Neither 0x1234 as a command nor 2 as a timer is an identifier the window knows, so no close
  // may begin.
  send(kWmCommand, 0x1234);
  send(kWmTimer, 2);
  EXPECT_FALSE(w->closing);
  send(kWmCommand, (1u << 16) | kTarvCloseId);
  EXPECT_TRUE(w->closing);
}

TEST_F(WindowProcTest, AfterDestroyEverythingGoesToDefWindowProc) {
  open();
  send(kWmClose);
  // The first close only starts the force-close bound, because the session has not ended.
  ASSERT_TRUE(w->forceTimer);
  const tarvHwnd hwnd = w->hwnd;
  // With the session marked as ended, the second close destroys the window at once.
  w->sessionDone = true;
  send(kWmClose);
  EXPECT_FALSE(alive());
  EXPECT_EQ(proc.current, nullptr);
  EXPECT_FALSE(sim->timerSet(hwnd, kTarvForceTimerId));
  EXPECT_EQ(sim->liveGdiObjects(), 0);
  EXPECT_EQ(sim->liveMemoryDCs(), 0);
  // WM_NCDESTROY follows WM_DESTROY, when the reference is already cleared, so it must be among
  // the default calls.
  const auto ncDestroy = std::make_pair(hwnd, kWmNcDestroy);
  EXPECT_NE(std::find(sim->defProcCalls.begin(), sim->defProcCalls.end(), ncDestroy),
            sim->defProcCalls.end());
  sim->defProcCalls.clear();
  EXPECT_EQ(proc.call(hwnd, kWmClose, 0, 0), 0);
  EXPECT_EQ(sim->defProcCalls.size(), 1u);
}

using WindowRunTest = tarvScriptedRunTest;

TEST_F(WindowRunTest, EndOfLogonSessionStopsTheSessionAndWaitsForIt) {
  script.push_back([&]() -> bool {
    EXPECT_EQ(sim->sendMessageW(main(), kWmQueryEndSession, 0, 0), 1);
    EXPECT_EQ(sim->sendMessageW(main(), kWmEndSession, 0, 0), 0);
    // wParam 0 means the logon session goes on after all, so nothing is cancelled.
    EXPECT_FALSE(kit->cancelled);
    EXPECT_EQ(sim->sendMessageW(main(), kWmEndSession, 1, 0), 0);
    EXPECT_TRUE(kit->finalized);  // the handler waited for the session
    EXPECT_TRUE(sim->alive(main()));
    return true;
  });
  script.push_back([&]() -> bool {
    post(kWmClose);
    return true;
  });
  EXPECT_EQ(run(), 0);
}

TEST_F(WindowRunTest, EndOfLogonSessionWaitsAtMostFiveSeconds) {
  // Keeps the session from finishing after its cancellation, so only the deadline can end the
  // wait.
  kit->holdAfterCancel.emplace();
  std::thread advancer;
  script.push_back([&]() -> bool {
    // The handler blocks the window thread, so the clock has to be moved from another one.
    advancer = std::thread([&] {
      // The wait's deadline is the only timer on the manual clock.
      ASSERT_TRUE(clock.waitForTimers(1));
      // Advancing before the timer exists would set the deadline five seconds after the new time,
      // and the wait would never end.
      clock.advance(std::chrono::seconds(5));
    });
    EXPECT_EQ(sim->sendMessageW(main(), kWmEndSession, 1, 0), 0);
    EXPECT_FALSE(kit->finalized);  // given up after five seconds on the clock
    // Lets the session finish, so that the close in the next step can end the run.
    kit->holdAfterCancel->close();
    return true;
  });
  script.push_back([&]() -> bool {
    post(kWmClose);
    return true;
  });
  EXPECT_EQ(run(), 0);
  advancer.join();
}

TEST_F(WindowRunTest, AFaultInTheWindowProcedureIsReportedAndTheWindowStaysUsable) {
  script.push_back([&]() -> bool {
    sim->throwOnPaint = true;
    EXPECT_EQ(sim->sendMessageW(main(), kWmPaint, 0, 0), 0);
    sim->throwOnPaint = false;
    EXPECT_EQ(text(kTarvStateId), "Внутренняя ошибка комплекта. Сообщите инженеру.");
    return true;
  });
  // The fault cancelled the session; wait for its end.
  script.push_back([&]() -> bool { return text(kTarvStateId) == "Сеанс завершён."; });
  script.push_back([&]() -> bool {
    const std::string log = text(kTarvLogId);
    // The fault's text, then the window thread's stack on the lines after it.
    const std::string head = "panic in window thread: sim fault\r\n";
    const auto at = log.find(head);
    EXPECT_NE(at, std::string::npos);
    // A plain if, because ASSERT macros cannot be used in a lambda that returns bool.
    if (at != std::string::npos) {
      EXPECT_NE(log.find("\r\n", at + head.size()), std::string::npos);
    }
    post(kWmClose);  // the session has ended: one close ends the program
    return true;
  });
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(sim->errors.empty()) << ::testing::PrintToString(sim->errors);  // EndPaint came
}

}  // namespace
