#pragma once
// The window procedure of both windows and the small operations around it. Window thread.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "front/window.h"

inline constexpr const char16_t* kTarvMainClassName = u"TarvelServiceKitWindow";
inline constexpr const char* kTarvInternalFaultText =
    "Внутренняя ошибка комплекта. Сообщите инженеру.";
// How long the end of the logon session waits for the session to finish.
inline constexpr std::chrono::seconds kTarvEndSessionWait{5};

// RegisterClassExW with the arrow cursor and no icon; true for a non-zero atom.
[[nodiscard]] bool tarvRegisterWindowClass(tarvWinApi& api, tarvHinstance instance,
                                           const char16_t* className, tarvWindowProc& proc,
                                           tarvHgdi background);
// Dispatches one message; a fault while handling it goes to tarvWindowPanic and answers 0.
tarvLResult tarvWndProc(tarvFrontProc& front, tarvHwnd hwnd, std::uint32_t message,
                        tarvWParam wParam, tarvLParam lParam) noexcept;
[[nodiscard]] tarvLResult tarvDefProc(tarvWinApi& api, tarvHwnd hwnd, std::uint32_t message,
                                      tarvWParam wParam, tarvLParam lParam);
// The smallest window size (tarvMinTrackSize): 780 x 640 at 96 DPI, truncated, or less on a
// smaller work area.
void tarvOnGetMinMaxInfo(tarvWindow& w, tarvHwnd hwnd, tarvLParam lParam);
// On WM_DESTROY: the timer, the logo, fonts and brushes go, and the current-window reference
// is cleared, so later messages reach DefWindowProcW.
void tarvCleanupWindow(tarvFrontProc& front);
// The large and the small icon from resource 1; a missing one stays unset.
void tarvSetWindowIcon(tarvWindow& w);
// The logon session ends: cancel the session and wait up to 5 s for it to finish. Blocks.
void tarvOnEndSession(tarvWindow& w);
// An internal fault in the window procedure: logged with the stack, the session cancelled,
// the state line shows the internal-fault message. Never throws.
void tarvWindowPanic(tarvWindow* w, std::string_view fault) noexcept;
