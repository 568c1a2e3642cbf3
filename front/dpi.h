#pragma once
// DPI awareness and the DPI of the system and of a window, with the fallbacks older Windows 10
// builds need; and the two ways lengths given at 96 DPI are scaled. Window thread.

#include <cstdint>

#include "front/win_api.h"

// Per-monitor v2 awareness when Windows offers it, else system awareness.
void tarvEnableDPIAwareness(tarvWinApi& api);
// GetDpiForSystem, else LOGPIXELSX of a screen-compatible DC, else 96.
[[nodiscard]] int tarvSystemDPI(tarvWinApi& api);
// GetDpiForWindow, else GetDpiForSystem, else the fallback (tarvSystemDPI when below 1).
// Never below 1.
[[nodiscard]] int tarvWindowDPI(tarvWinApi& api, tarvHwnd hwnd, int fallbackDpi);

// A scale that is not above 0 counts as 1.
[[nodiscard]] double tarvEffectiveScale(double scale);
// N at 96 DPI to the nearest whole pixel (layout, first window size).
[[nodiscard]] std::int32_t tarvScaled(double scale, double n);
// N at 96 DPI with the fraction dropped (header band, minimum size, help window).
[[nodiscard]] std::int32_t tarvTruncated(double scale, double n);
