#pragma once
// The main window's colours and its painting: the light background, the dark header band with
// the logo and the version line; the controls paint themselves. Window thread.

#include <string>

#include "front/window.h"

inline constexpr tarvColorRef kTarvLightColor = tarvRgb(247, 245, 242);
inline constexpr tarvColorRef kTarvHeaderColor = tarvRgb(20, 18, 15);
inline constexpr tarvColorRef kTarvWhiteColor = tarvRgb(255, 255, 255);
inline constexpr tarvColorRef kTarvDarkTextColor = tarvRgb(31, 31, 31);
inline constexpr tarvColorRef kTarvAccentColor = tarvRgb(242, 101, 34);
inline constexpr tarvColorRef kTarvWarningColor = tarvRgb(179, 38, 30);
inline constexpr tarvColorRef kTarvVersionColor = tarvRgb(232, 230, 227);
static_assert(kTarvLightColor == 0x00F2F5F7 && kTarvHeaderColor == 0x000F1214);
static_assert(kTarvAccentColor == 0x002265F2 && kTarvWarningColor == 0x001E26B3);

// "Сервисное подключение к прицелу · версия " and the kit's version.
[[nodiscard]] std::string tarvVersionLine();
// The text colour WM_CTLCOLORSTATIC gives a control (static ones and read-only edits).
[[nodiscard]] tarvColorRef tarvStaticTextColor(const tarvWindow& w, tarvHwnd control);
// Answers WM_CTLCOLORSTATIC: colours set on the DC, the light brush returned.
[[nodiscard]] tarvHgdi tarvStaticColor(tarvWindow& w, tarvHdc hdc, tarvHwnd control);
// Answers WM_CTLCOLOREDIT: dark on white.
[[nodiscard]] tarvHgdi tarvEditColor(tarvWindow& w, tarvHdc hdc);
// Answers WM_PAINT; EndPaint on every way out.
void tarvPaintWindow(tarvWindow& w);
