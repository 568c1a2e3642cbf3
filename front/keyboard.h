#pragma once
// The main window's own keyboard rules, decided before the dialog manager sees a key.

#include <cstdint>

#include "front/window.h"

// What the message loop does with one queued message.
struct tarvKeyRoute {
  enum class Action { pass, drop, focus, press };
  Action action = Action::pass;
  tarvHwnd target = tarvHwnd::none;  // focus: the control to focus
  std::uint16_t command = 0;         // press: the button's command id
};

// Multi-line edits claim every key, so the dialog manager alone would keep Tab inside them and
// let their Esc close the window. Here Esc in a text box does nothing, Tab and Shift+Tab move
// through the two text boxes and the four buttons in screen order, and Enter presses the
// focused button; every other message passes. Pure; window thread.
[[nodiscard]] tarvKeyRoute tarvRouteKey(const tarvWindow& w, const tarvMsg& msg, bool shift);
