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
// through the two text boxes and the four buttons in screen order, skipping disabled ones as
// the dialog manager does, and Enter presses the focused button; every other message passes.
// Changes nothing; window thread.
[[nodiscard]] tarvKeyRoute tarvRouteKey(const tarvWindow& w, const tarvMsg& msg, bool shift);
// WM_ACTIVATE of the main window, as a dialog keeps its focus: on deactivation the focused
// control is remembered (in lastFocus), on activation it gets the focus back, or the log when
// it cannot take it. True when the focus was placed (DefWindowProcW would focus the window
// itself, and the next Tab would select the whole terms text). Window thread.
bool tarvOnActivate(tarvWindow& w, tarvWParam wParam);
