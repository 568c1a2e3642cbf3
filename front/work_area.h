#pragma once
// How large the main window may be on its monitor: its least size and its fit into the
// monitor's work area (the screen without the task bar). Window thread.

#include "front/window.h"

// The minimum window size: 780 x 640 at 96 DPI, truncated, while the work area holds it; on a
// smaller work area, the work area's size, but never less than the frame around
// tarvLayoutMinimum once the window exists. `hwnd` is the window asking.
[[nodiscard]] tarvPoint tarvMinTrackSize(tarvWindow& w, tarvHwnd hwnd);
// Shrinks the window to its monitor's work area where it is larger, and centres it there; a
// window that only sticks out is moved in. Nothing when it lies inside or the work area is
// unknown.
void tarvFitToWorkArea(tarvWinApi& api, tarvHwnd hwnd);
