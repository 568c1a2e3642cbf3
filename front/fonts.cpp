#include "front/fonts.h"

int tarvFontHeight(int dpi, double points) {
  return -static_cast<int>(points * dpi / 72.0 + 0.5);
}

tarvGdiObject tarvCreateFont(tarvWinApi& api, int dpi, int weight, double points) {
  return tarvGdiObject(
      api.createFontW(tarvFontHeight(dpi, points), 0, 0, 0, weight, false, false, false,
                      kDefaultCharset, kOutDefaultPrecis, kClipDefaultPrecis, kClearTypeQuality,
                      kDefaultPitchDontCare, u"Segoe UI"),
      {&api});
}

void tarvSendFont(tarvWinApi& api, tarvHwnd control, const tarvGdiObject& font) {
  if (control == tarvHwnd::none || !font) return;
  api.sendMessageW(control, kWmSetFont, static_cast<tarvWParam>(font.get()), 1);
}

void tarvApplyFonts(tarvWindow& w, int dpi) {
  tarvWinApi& api = w.api;
  tarvGdiObject body = tarvCreateFont(api, dpi, 400, 10.5);
  tarvGdiObject header = tarvCreateFont(api, dpi, 600, 15);
  tarvGdiObject label = tarvCreateFont(api, dpi, 400, 10);
  tarvGdiObject session = tarvCreateFont(api, dpi, 700, 36);
  tarvGdiObject state = tarvCreateFont(api, dpi, 600, 11.5);
  tarvGdiObject warning = tarvCreateFont(api, dpi, 600, 10.5);

  tarvSendFont(api, w.terms, body);
  tarvSendFont(api, w.sessionLabel, label);
  tarvSendFont(api, w.session, session);
  tarvSendFont(api, w.state, state);
  tarvSendFont(api, w.warning, warning);
  tarvSendFont(api, w.log, body);
  tarvSendFont(api, w.copyBtn, body);
  tarvSendFont(api, w.closeBtn, body);
  tarvSendFont(api, w.helpBtn, body);
  tarvSendFont(api, w.zadigBtn, body);
  tarvSendFont(api, w.helpEdit, body);

  // Moving in deletes each previous font, now that no control uses it.
  w.fontBody = std::move(body);
  w.fontHeader = std::move(header);
  w.fontLabel = std::move(label);
  w.fontSession = std::move(session);
  w.fontState = std::move(state);
  w.fontWarning = std::move(warning);
}
