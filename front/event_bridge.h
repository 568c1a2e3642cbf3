#pragma once
// The window thread's side of the event bridge and the rules for closing. Window thread only;
// none of these blocks.

#include "front/window.h"
#include "session/finalize.h"

inline constexpr const char* kTarvFinishingText = "Завершаю сеанс, останавливаю ADB…";

// On the private event message: drains the view and applies its events in order.
void tarvProcessEvents(tarvWindow& w);
// Shows a status: the session number (a dash when empty), the state and the warning, and
// picks the state line's colour.
void tarvApplyStatus(tarvWindow& w, const tarvUIStatus& status);
// WM_CLOSE and the close button: the first request winds the session down under a 20-second
// bound; once the session is over (or never started, or was given up) it destroys the window.
void tarvRequestClose(tarvWindow& w);
// The 20-second bound passed: give up waiting for the session.
void tarvOnForceTimer(tarvWindow& w);
// WM_DPICHANGED: the suggested rectangle, then fonts, logo and layout for the new DPI.
void tarvOnDpiChanged(tarvWindow& w, tarvWParam wParam, tarvLParam lParam);
