#pragma once
// Where the main window's controls go, and the rebuild for a new DPI. Window thread.

#include <cstdint>

#include "front/window.h"

// MoveWindow with repaint; a negative size becomes 0; nothing for a 0 control.
void tarvMoveControl(tarvWinApi& api, tarvHwnd control, std::int32_t x, std::int32_t y,
                     std::int32_t width, std::int32_t height);
// Places every control for the current client size and scale; nothing while minimised or
// before the controls exist.
void tarvLayoutWindow(tarvWindow& w);
// A DPI below 48 counts as 96. Sets dpi and scale, then fonts, logo and layout; invalidates
// nothing itself.
void tarvApplyDPI(tarvWindow& w, int dpi);
