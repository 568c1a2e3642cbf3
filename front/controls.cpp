#include "front/controls.h"

#include <string>

#include "base/utf.h"
#include "front/text.h"
#include "front/zadig.h"
#include "session/ui.h"

tarvHwnd tarvCreateChild(tarvWindow& w, const char16_t* className, const char16_t* text,
                         std::uint32_t style, std::uint32_t exStyle, std::uintptr_t id) {
  return w.api.createWindowExW(exStyle, className, text, style, 0, 0, 10, 10, w.hwnd, id,
                               w.hInstance, nullptr);
}

void tarvCreateControls(tarvWindow& w) {
  const tarvWideText terms = tarvUTF16(tarvCleanText(tarvTermsText(), true));
  w.terms = tarvCreateChild(w, u"EDIT", terms.ptr(), kTarvReadOnlyEditStyle, kWsExClientEdge,
                            kTarvTermsId);
  w.sessionLabel = tarvCreateChild(w, u"STATIC", u"Номер сеанса — назовите его инженеру Tarvel",
                                   kTarvStaticStyle, 0, kTarvSessionLabelId);
  w.session = tarvCreateChild(w, u"STATIC", u"—", kTarvStaticStyle, 0, kTarvSessionId);
  const tarvWideText preparing = tarvUTF16(kTarvPreparingText);
  w.state = tarvCreateChild(w, u"STATIC", preparing.ptr(), kTarvStaticStyle, 0, kTarvStateId);
  w.warning = tarvCreateChild(w, u"STATIC", u"", kTarvStaticStyle, 0, kTarvWarningId);
  w.log = tarvCreateChild(w, u"EDIT", u"", kTarvReadOnlyEditStyle, kWsExClientEdge, kTarvLogId);
  // Lift the edit control's default limit; the program keeps its own in the append.
  if (w.log != tarvHwnd::none) w.api.sendMessageW(w.log, kEmSetLimitText, 0, 0);
  w.helpBtn = tarvCreateChild(w, u"BUTTON", u"Инструкция", kTarvButtonStyle, 0, kTarvHelpId);
  const tarvWideText zadig = tarvUTF16(kTarvZadigCaption);
  w.zadigBtn = tarvCreateChild(w, u"BUTTON", zadig.ptr(), kTarvButtonStyle, 0, kTarvZadigId);
  w.copyBtn = tarvCreateChild(w, u"BUTTON", u"Копировать журнал", kTarvButtonStyle, 0, kTarvCopyId);
  w.closeBtn = tarvCreateChild(w, u"BUTTON", u"Закрыть", kTarvButtonStyle, 0, kTarvCloseId);
}

void tarvSetControlText(tarvWinApi& api, tarvHwnd control, std::string_view text, bool multiline) {
  if (control == tarvHwnd::none) return;
  const tarvWideText wide = tarvUTF16(tarvCleanText(text, multiline));
  api.setWindowTextW(control, wide.ptr());
}

namespace {
void caretToEnd(tarvWinApi& api, tarvHwnd log) {
  const tarvLResult length = api.sendMessageW(log, kWmGetTextLength, 0, 0);
  api.sendMessageW(log, kEmSetSel, static_cast<tarvWParam>(length), length);
}
}  // namespace

void tarvAppendLogControl(tarvWindow& w, std::string_view line) {
  if (w.log == tarvHwnd::none) return;
  tarvWinApi& api = w.api;
  std::u16string units = tarvUtf8To16(tarvCleanText(line, true));
  if (units.size() > kTarvLogAppendUnits) {
    std::size_t keep = kTarvLogAppendUnits;
    if (units[keep] >= 0xDC00 && units[keep] <= 0xDFFF) --keep;  // no half of a pair
    units.resize(keep);
    units += u"…";
  }
  const tarvWideText text(units + u"\r\n");
  caretToEnd(api, w.log);
  api.sendMessageW(w.log, kEmReplaceSel, 0, reinterpret_cast<tarvLParam>(text.ptr()));

  const tarvLResult length = api.sendMessageW(w.log, kWmGetTextLength, 0, 0);
  if (length > kTarvLogLimitUnits) {
    // Counts units, not lines: the cut may fall inside a line.
    api.sendMessageW(w.log, kEmSetSel, 0, length - kTarvLogLimitUnits);
    api.sendMessageW(w.log, kEmReplaceSel, 0, reinterpret_cast<tarvLParam>(u""));
    caretToEnd(api, w.log);
  }
}
