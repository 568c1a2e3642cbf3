#include "front/layout.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "front/dpi.h"
#include "front/fonts.h"
#include "front/logo.h"

namespace {

// One length of the layout that may give up pixels when the client area is too small for the
// full layout: from its full size down to the least that still shows what it holds.
struct tarvSpan {
  std::int32_t size;
  std::int32_t least;
};

// Takes up to `shortfall` pixels from the spans, each in proportion to what it can give;
// returns what is still missing.
std::int32_t giveUp(std::initializer_list<tarvSpan*> spans, std::int32_t shortfall) {
  if (shortfall <= 0) return 0;
  std::int64_t slack = 0;
  for (const tarvSpan* s : spans) slack += s->size - s->least;
  if (slack <= 0) return shortfall;
  const std::int32_t taken = static_cast<std::int32_t>(std::min<std::int64_t>(shortfall, slack));
  std::int32_t left = taken;
  for (tarvSpan* s : spans) {
    const std::int32_t share =
        static_cast<std::int32_t>(static_cast<std::int64_t>(taken) * (s->size - s->least) / slack);
    s->size -= share;
    left -= share;
  }
  for (tarvSpan* s : spans) {  // what the rounding left, in order
    const std::int32_t more = std::min(left, s->size - s->least);
    s->size -= more;
    left -= more;
  }
  return shortfall - taken;
}

// The main window's lengths at one scale, full and least, in pixels.
struct tarvMetrics {
  explicit tarvMetrics(double scale) : scale(scale) {}
  std::int32_t s(double n) const { return tarvScaled(scale, n); }

  double scale;
  std::int32_t m = s(20), g = s(12), bw = s(120), bh = s(34);
  std::int32_t band = s(96), label = s(20), session = s(56), state = s(44), stateGap = s(4),
               warning = s(56), logLeast = s(60);
  std::int32_t helpW = bw, zadigW = s(220), copyW = s(170), closeW = bw, buttonGap = s(10);

  // Below the full layout: the header band down to the logo's largest rendition, the gaps and
  // margins to a few pixels, the terms and the log to about two lines, the buttons to their
  // captions.
  tarvSpan bandSpan() const { return {band, s(72)}; }
  tarvSpan marginSpan() const { return {m, s(8)}; }
  tarvSpan gapSpan() const { return {g, s(4)}; }
  tarvSpan termsSpan(std::int32_t full) const { return {full, s(48)}; }
  tarvSpan logSpan() const { return {logLeast, s(48)}; }
  tarvSpan buttonGapSpan() const { return {buttonGap, s(6)}; }
  tarvSpan helpSpan() const { return {helpW, s(96)}; }
  tarvSpan zadigSpan() const { return {zadigW, s(184)}; }
  tarvSpan copySpan() const { return {copyW, s(144)}; }
  tarvSpan closeSpan() const { return {closeW, s(96)}; }

  // Everything of a column but the terms and the log.
  std::int32_t fixedHeight() const { return label + session + state + stateGap + warning + bh; }
};

}  // namespace

void tarvMoveControl(tarvWinApi& api, tarvHwnd control, std::int32_t x, std::int32_t y,
                     std::int32_t width, std::int32_t height) {
  if (control == tarvHwnd::none) return;
  api.moveWindow(control, x, y, std::max(width, 0), std::max(height, 0), true);
}

tarvPoint tarvLayoutMinimum(double scale) {
  const tarvMetrics k(tarvEffectiveScale(scale));
  const std::int32_t height = k.bandSpan().least + 2 * k.marginSpan().least +
                              3 * k.gapSpan().least + k.termsSpan(0).least + k.logSpan().least +
                              k.fixedHeight();
  const std::int32_t width = 2 * k.marginSpan().least + 3 * k.buttonGapSpan().least +
                             k.helpSpan().least + k.zadigSpan().least + k.copySpan().least +
                             k.closeSpan().least;
  return {width, height};
}

void tarvLayoutWindow(tarvWindow& w) {
  if (w.hwnd == tarvHwnd::none || w.terms == tarvHwnd::none) return;
  tarvRect client;
  if (!w.api.getClientRect(w.hwnd, client)) return;
  const std::int32_t width = client.right - client.left;
  const std::int32_t height = client.bottom - client.top;
  if (width < 1 || height < 1) return;

  const tarvMetrics k(w.scale);

  // Heights. The full layout while the log keeps its least full height; below that the terms
  // and the log give up height first, then the gaps and margins, then the header band, so
  // that the button row stays inside the client area.
  tarvSpan band = k.bandSpan(), top = k.marginSpan(), bottom = k.marginSpan();
  tarvSpan gap1 = k.gapSpan(), gap2 = k.gapSpan(), gap3 = k.gapSpan();
  tarvSpan terms = k.termsSpan(std::max(static_cast<std::int32_t>(0.2 * height + 0.5), k.bw));
  tarvSpan log = k.logSpan();
  const auto total = [&] {
    return band.size + top.size + terms.size + gap1.size + k.fixedHeight() + gap2.size + log.size +
           gap3.size + bottom.size;
  };
  std::int32_t shortfall = total() - height;
  shortfall = giveUp({&terms}, shortfall);
  shortfall = giveUp({&log}, shortfall);
  shortfall = giveUp({&top, &gap1, &gap2, &gap3, &bottom}, shortfall);
  (void)giveUp({&band}, shortfall);  // what is still missing overlaps, the buttons stay down

  const std::int32_t termsY = band.size + top.size;
  const std::int32_t labelY = termsY + terms.size + gap1.size;
  const std::int32_t sessionY = labelY + k.label;
  const std::int32_t stateY = sessionY + k.session;
  const std::int32_t warningY = stateY + k.state + k.stateGap;
  const std::int32_t logY = warningY + k.warning + gap2.size;
  const std::int32_t buttonsY = height - bottom.size - k.bh;
  const std::int32_t logH = std::max(buttonsY - gap3.size - logY, log.size);
  w.headerBand = band.size;

  // Widths, the same way: the terms and the log take what the row of buttons leaves; when the
  // row itself does not fit, the margins and gaps give up first, then the buttons.
  tarvSpan left = k.marginSpan(), right = k.marginSpan();
  tarvSpan bgap1 = k.buttonGapSpan(), bgap2 = k.buttonGapSpan(), bgap3 = k.buttonGapSpan();
  tarvSpan help = k.helpSpan(), zadig = k.zadigSpan(), copy = k.copySpan(), close = k.closeSpan();
  std::int32_t across = left.size + help.size + bgap1.size + zadig.size + bgap2.size + copy.size +
                        bgap3.size + close.size + right.size - width;
  across = giveUp({&left, &right, &bgap1, &bgap2, &bgap3}, across);
  (void)giveUp({&help, &zadig, &copy, &close}, across);
  const std::int32_t cw = std::max(width - left.size - right.size, 200);
  const std::int32_t zadigX = left.size + help.size + bgap1.size;
  const std::int32_t copyX = zadigX + zadig.size + bgap2.size;

  tarvWinApi& api = w.api;
  const std::int32_t x = left.size;
  tarvMoveControl(api, w.terms, x, termsY, cw, terms.size);
  tarvMoveControl(api, w.sessionLabel, x, labelY, cw, k.label);
  tarvMoveControl(api, w.session, x, sessionY, cw, k.session);
  tarvMoveControl(api, w.state, x, stateY, cw, k.state);
  tarvMoveControl(api, w.warning, x, warningY, cw, k.warning);
  tarvMoveControl(api, w.log, x, logY, cw, logH);
  tarvMoveControl(api, w.helpBtn, x, buttonsY, help.size, k.bh);
  tarvMoveControl(api, w.zadigBtn, zadigX, buttonsY, zadig.size, k.bh);
  tarvMoveControl(api, w.copyBtn, copyX, buttonsY, copy.size, k.bh);
  tarvMoveControl(api, w.closeBtn, width - right.size - close.size, buttonsY, close.size, k.bh);
}

void tarvApplyDPI(tarvWindow& w, int dpi) {
  if (dpi < 48) dpi = 96;
  w.dpi = dpi;
  w.scale = dpi / 96.0;
  tarvApplyFonts(w, dpi);
  tarvApplyLogo(w, dpi);
  tarvLayoutWindow(w);
}
