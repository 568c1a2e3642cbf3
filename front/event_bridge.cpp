#include "front/event_bridge.h"

#include "front/controls.h"
#include "front/layout.h"
#include "front/work_area.h"

void tarvProcessEvents(tarvWindow& w) {
  for (const tarvWinEvent& event : w.view->drain()) {
    switch (event.kind) {
      case tarvWinEvent::kLine:
        tarvAppendLogControl(w, event.line);
        break;
      case tarvWinEvent::kStatus:
        tarvApplyStatus(w, event.status);
        break;
      case tarvWinEvent::kDone:
        w.sessionDone = true;
        w.sessionExit = event.code;
        w.forceTimer.reset();
        if (w.closing && event.stopped) {
          // The rest of the batch has no window to go to.
          w.api.destroyWindow(w.hwnd);
          return;
        }
        w.api.enableWindow(w.closeBtn, true);
        break;
      default:
        break;
    }
  }
}

void tarvApplyStatus(tarvWindow& w, const tarvUIStatus& status) {
  tarvWinApi& api = w.api;
  tarvSetControlText(api, w.session, status.Session.empty() ? "—" : status.Session, false);
  tarvSetControlText(api, w.state, status.State, false);
  tarvSetControlText(api, w.warning, status.Warning, false);
  w.accentState = status.Phase == "access" || (status.Finished && !status.Failed);
  for (const tarvHwnd control : {w.session, w.state, w.warning}) {
    if (control != tarvHwnd::none) api.invalidateRect(control, nullptr, true);
  }
}

void tarvRequestClose(tarvWindow& w) {
  if (w.hwnd == tarvHwnd::none) return;
  if (w.sessionDone || w.prepErr || w.forceClosed) {
    w.api.destroyWindow(w.hwnd);
    return;
  }
  if (w.closing) return;
  w.closing = true;
  // A disabled button loses the focus to nothing, and Tab would then do nothing.
  if (w.api.getFocus() == w.closeBtn) w.api.setFocus(w.log);
  w.api.enableWindow(w.closeBtn, false);
  if (w.ui) {
    w.ui->setState("finishing", kTarvFinishingText);
    w.ui->println(kTarvFinishingText);
  }
  if (w.resources) w.resources->stop();
  // Without the timer the wait for the session has no bound.
  tarvSetWindowTimer(w.forceTimer, w.api, w.hwnd, kTarvForceTimerId, kTarvForceTimerMs);
}

void tarvOnForceTimer(tarvWindow& w) {
  w.forceTimer.reset();  // fires once
  if (w.sessionDone) return;
  w.forceClosed = true;
  w.sessionExit = 1;
  if (w.ui) {
    w.ui->finish(kTarvServerNotStoppedText, true);
    w.ui->println(kTarvServerNotStoppedText);
  }
  w.api.enableWindow(w.closeBtn, true);
}

void tarvOnDpiChanged(tarvWindow& w, tarvWParam wParam, tarvLParam lParam) {
  if (lParam != 0) {
    const auto* suggested = reinterpret_cast<const tarvRect*>(lParam);
    w.api.setWindowPos(w.hwnd, tarvHwnd::none, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       kSwpNoZOrder | kSwpNoActivate);
  }
  if (const int dpi = tarvLowWord(wParam); dpi != 0) tarvApplyDPI(w, dpi);
  // The suggested rectangle keeps the size in inches, which may not fit the new monitor.
  tarvFitToWorkArea(w.api, w.hwnd);
}
