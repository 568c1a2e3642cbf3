#pragma once
// The help window: an owned top-level window with the built-in instructions. Window thread.

#include <cstdint>

#include "front/window.h"

inline constexpr const char16_t* kTarvHelpClassName = u"TarvelServiceKitHelpWindow";

// Shows the help window, creating it (and registering its class) when needed.
void tarvShowHelp(tarvWindow& w);
// Fits the text control into the help window's client area.
void tarvLayoutHelp(tarvWindow& w);
// The help window's messages (routed here by tarvWndProc).
tarvLResult tarvHelpWndProc(tarvWindow& w, tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                            tarvLParam lParam);
