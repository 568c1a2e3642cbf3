#pragma once
// Where the main window's controls go, and the rebuild for a new DPI. Window thread.

#include <cstdint>

#include "front/window.h"

// MoveWindow with repaint; a negative size becomes 0; nothing for a 0 control.
void tarvMoveControl(tarvWinApi& api, tarvHwnd control, std::int32_t x, std::int32_t y,
                     std::int32_t width, std::int32_t height);
// Places every control for the current client size and scale; nothing while minimised or
// before the controls exist. Below the full layout's size the terms and the log give up height
// first, then the gaps and the header band (recorded in headerBand), so that the buttons stay
// in the client area down to tarvLayoutMinimum; widths give up in the same way.
void tarvLayoutWindow(tarvWindow& w);
// The smallest client area in which every control still shows, at this scale.
[[nodiscard]] tarvPoint tarvLayoutMinimum(double scale);
// A DPI below 48 counts as 96. Sets dpi and scale, then fonts, logo and layout; invalidates
// nothing itself.
void tarvApplyDPI(tarvWindow& w, int dpi);
