#include "front/paint.h"

#include <algorithm>

#include "front/dpi.h"
#include "front/text.h"
#include "session/ui.h"

std::string tarvVersionLine() {
  return "Сервисное подключение к прицелу · версия " + std::string(tarvKitVersion());
}

tarvColorRef tarvStaticTextColor(const tarvWindow& w, tarvHwnd control) {
  if (control != tarvHwnd::none) {
    if (control == w.session) return kTarvAccentColor;
    if (control == w.state) return w.accentState ? kTarvAccentColor : kTarvDarkTextColor;
    if (control == w.warning) return kTarvWarningColor;
  }
  return kTarvDarkTextColor;
}

tarvHgdi tarvStaticColor(tarvWindow& w, tarvHdc hdc, tarvHwnd control) {
  w.api.setBkMode(hdc, kOpaque);
  w.api.setBkColor(hdc, kTarvLightColor);
  w.api.setTextColor(hdc, tarvStaticTextColor(w, control));
  return w.brushLight.get();
}

tarvHgdi tarvEditColor(tarvWindow& w, tarvHdc hdc) {
  w.api.setTextColor(hdc, kTarvDarkTextColor);
  w.api.setBkColor(hdc, kTarvWhiteColor);
  return w.brushWhite.get();
}

void tarvPaintWindow(tarvWindow& w) {
  if (w.hwnd == tarvHwnd::none) return;
  tarvWinApi& api = w.api;
  const tarvPaintScope paint(api, w.hwnd);
  const tarvHdc hdc = paint.hdc();
  if (hdc == tarvHdc::none) return;

  tarvRect client;
  api.getClientRect(w.hwnd, client);
  api.fillRect(hdc, client, w.brushLight.get());

  const auto t = [&](double n) { return tarvTruncated(w.scale, n); };
  // A short client area narrows the band (see tarvLayoutWindow).
  std::int32_t bandH = std::min(client.bottom, t(96));
  if (w.headerBand > 0) bandH = std::min(bandH, w.headerBand);
  api.fillRect(hdc, tarvRect{0, 0, client.right, bandH}, w.brushHeader.get());

  if (w.logo.dc) {
    const std::int32_t y = std::max((bandH - w.logo.height) / 2, 0);
    api.bitBlt(hdc, t(20), y, w.logo.width, w.logo.height, w.logo.dc.get(), 0, 0, kSrcCopy);
  }

  api.setBkMode(hdc, kTransparent);
  api.setTextColor(hdc, kTarvVersionColor);
  const tarvSelection font(api, hdc, w.fontHeader.get());
  tarvRect line{t(20) + w.logo.width + t(16), 0, client.right - t(20), bandH};
  if (line.left < line.right) {
    const tarvWideText text = tarvUTF16(tarvVersionLine());
    api.drawTextW(hdc, text.ptr(), -1, line,
                  kDtLeft | kDtVCenter | kDtSingleLine | kDtNoPrefix | kDtEndEllipsis);
  }
}
