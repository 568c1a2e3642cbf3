#include "front/layout.h"

#include <algorithm>

#include "front/dpi.h"
#include "front/fonts.h"
#include "front/logo.h"

void tarvMoveControl(tarvWinApi& api, tarvHwnd control, std::int32_t x, std::int32_t y,
                     std::int32_t width, std::int32_t height) {
  if (control == tarvHwnd::none) return;
  api.moveWindow(control, x, y, std::max(width, 0), std::max(height, 0), true);
}

void tarvLayoutWindow(tarvWindow& w) {
  if (w.hwnd == tarvHwnd::none || w.terms == tarvHwnd::none) return;
  tarvRect client;
  if (!w.api.getClientRect(w.hwnd, client)) return;
  const std::int32_t width = client.right - client.left;
  const std::int32_t height = client.bottom - client.top;
  if (width < 1 || height < 1) return;

  const auto s = [&](double n) { return tarvScaled(w.scale, n); };
  const std::int32_t m = s(20);
  const std::int32_t g = s(12);
  const std::int32_t bw = s(120);
  const std::int32_t bh = s(34);

  const std::int32_t cw = std::max(width - 2 * m, 200);
  const std::int32_t termsY = m + s(96);
  const std::int32_t termsH = std::max(static_cast<std::int32_t>(0.2 * height + 0.5), bw);
  const std::int32_t labelY = termsY + termsH + g;
  const std::int32_t sessionY = labelY + m;
  const std::int32_t stateY = sessionY + s(56);
  const std::int32_t warningY = stateY + s(44) + s(4);
  const std::int32_t logY = warningY + s(56) + g;
  const std::int32_t buttonsY = height - m - bh;
  const std::int32_t logH = std::max(buttonsY - g - logY, s(60));

  tarvWinApi& api = w.api;
  tarvMoveControl(api, w.terms, m, termsY, cw, termsH);
  tarvMoveControl(api, w.sessionLabel, m, labelY, cw, m);
  tarvMoveControl(api, w.session, m, sessionY, cw, s(56));
  tarvMoveControl(api, w.state, m, stateY, cw, s(44));
  tarvMoveControl(api, w.warning, m, warningY, cw, s(56));
  tarvMoveControl(api, w.log, m, logY, cw, logH);
  tarvMoveControl(api, w.helpBtn, m, buttonsY, bw, bh);
  tarvMoveControl(api, w.zadigBtn, m + bw + s(10), buttonsY, s(220), bh);
  tarvMoveControl(api, w.copyBtn, m + bw + s(220) + 2 * s(10), buttonsY, s(170), bh);
  tarvMoveControl(api, w.closeBtn, width - m - bw, buttonsY, bw, bh);
}

void tarvApplyDPI(tarvWindow& w, int dpi) {
  if (dpi < 48) dpi = 96;
  w.dpi = dpi;
  w.scale = dpi / 96.0;
  tarvApplyFonts(w, dpi);
  tarvApplyLogo(w, dpi);
  tarvLayoutWindow(w);
}
