#pragma once
// The six "Segoe UI" fonts of the main window, made for a DPI. Window thread.

#include "front/window.h"

// -(points * dpi / 72 + 0.5, fraction dropped).
[[nodiscard]] int tarvFontHeight(int dpi, double points);
// One font; the caller owns it.
[[nodiscard]] tarvGdiObject tarvCreateFont(tarvWinApi& api, int dpi, int weight, double points);
// WM_SETFONT with redraw; nothing for a 0 control or font.
void tarvSendFont(tarvWinApi& api, tarvHwnd control, const tarvGdiObject& font);
// New fonts for the DPI go to the controls (the help text too) before the old ones are deleted.
void tarvApplyFonts(tarvWindow& w, int dpi);
