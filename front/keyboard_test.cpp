#include "front/keyboard.h"

#include <gtest/gtest.h>

#include "front/testing/front_test_support.h"

namespace {

class KeyboardTest : public tarvFrontTest {};

TEST_F(KeyboardTest, RoutesTheKeysThatTextBoxesWouldSwallow) {
  open();
  using A = tarvKeyRoute::Action;
  struct Case {
    const char* name;
    tarvHwnd at;
    std::uint32_t message;
    std::int32_t key;
    bool shift;
    A action;
    tarvHwnd target;
    std::uintptr_t command;
  };
  const tarvWindow& win = *w;
  const std::vector<Case> cases = {
      {"esc in the log", win.log, kWmKeyDown, kVkEscape, false, A::drop, {}, 0},
      {"esc char in the terms", win.terms, kWmChar, kVkEscape, false, A::drop, {}, 0},
      {"esc on a button goes on", win.closeBtn, kWmKeyDown, kVkEscape, false, A::pass, {}, 0},
      {"tab from the terms", win.terms, kWmKeyDown, kVkTab, false, A::focus, win.log, 0},
      {"tab from the log", win.log, kWmKeyDown, kVkTab, false, A::focus, win.helpBtn, 0},
      {"tab wraps", win.closeBtn, kWmKeyDown, kVkTab, false, A::focus, win.terms, 0},
      {"shift+tab wraps", win.terms, kWmKeyDown, kVkTab, true, A::focus, win.closeBtn, 0},
      {"shift+tab back", win.zadigBtn, kWmKeyDown, kVkTab, true, A::focus, win.helpBtn, 0},
      {"tab char", win.log, kWmChar, kVkTab, false, A::drop, {}, 0},
      {"enter on copy", win.copyBtn, kWmKeyDown, kVkReturn, false, A::press, {}, kTarvCopyId},
      {"enter on help", win.helpBtn, kWmKeyDown, kVkReturn, false, A::press, {}, kTarvHelpId},
      {"enter char on close", win.closeBtn, kWmChar, kVkReturn, false, A::drop, {}, 0},
      {"enter in the log", win.log, kWmKeyDown, kVkReturn, false, A::pass, {}, 0},
      {"letters pass", win.log, kWmKeyDown, 'A', false, A::pass, {}, 0},
      {"other windows pass", win.state, kWmKeyDown, kVkTab, false, A::pass, {}, 0},
      {"mouse passes", win.log, kWmCommand, kVkTab, false, A::pass, {}, 0},
  };
  for (const auto& c : cases) {
    tarvMsg msg;
    msg.hwnd = c.at;
    msg.message = c.message;
    msg.wParam = static_cast<tarvWParam>(c.key);
    const tarvKeyRoute route = tarvRouteKey(win, msg, c.shift);
    EXPECT_EQ(route.action, c.action) << c.name;
    EXPECT_EQ(route.target, c.target) << c.name;
    EXPECT_EQ(route.command, c.command) << c.name;
  }
}

// As the dialog manager: Tab and Shift+Tab pass over disabled controls («Закрыть» while the
// session winds down).
TEST_F(KeyboardTest, TabSkipsDisabledControls) {
  open();
  const tarvWindow& win = *w;
  const auto tab = [&](tarvHwnd from, bool shift) {
    tarvMsg msg;
    msg.hwnd = from;
    msg.message = kWmKeyDown;
    msg.wParam = kVkTab;
    return tarvRouteKey(win, msg, shift).target;
  };
  sim->enableWindow(win.closeBtn, false);
  EXPECT_EQ(tab(win.copyBtn, false), win.terms);
  EXPECT_EQ(tab(win.terms, true), win.copyBtn);
  sim->enableWindow(win.zadigBtn, false);
  sim->enableWindow(win.copyBtn, false);
  EXPECT_EQ(tab(win.helpBtn, false), win.terms);
  EXPECT_EQ(tab(win.terms, true), win.helpBtn);
  EXPECT_EQ(tab(win.log, false), win.helpBtn);
}

// Pressing «Закрыть» disables it; the focus it had goes to the log, where Tab still works.
TEST_F(KeyboardTest, TheFocusLeavesTheCloseButtonItDisables) {
  open();
  sim->setFocus(w->closeBtn);
  ASSERT_TRUE(sim->click(w->closeBtn));
  EXPECT_FALSE(enabled(w->closeBtn));
  EXPECT_EQ(sim->focus, w->log);
}

}  // namespace
