#include "front/help.h"

#include "front/dpi.h"
#include "front/embedded.h"
#include "front/fonts.h"
#include "front/layout.h"
#include "front/paint.h"
#include "front/text.h"
#include "front/window_proc.h"
#include "front/work_area.h"

void tarvShowHelp(tarvWindow& w) {
  tarvWinApi& api = w.api;
  if (w.helpHwnd != tarvHwnd::none) {
    api.showWindow(w.helpHwnd, kSwShow);
    api.setFocus(w.helpEdit);
    return;
  }
  if (!w.helpClass) {
    w.helpClass =
        tarvRegisterWindowClass(api, w.hInstance, kTarvHelpClassName, w.proc, w.brushWhite.get());
    if (!w.helpClass) return;  // the next press tries again
  }
  const tarvWideText title = tarvUTF16("Tarvel — инструкция");
  const double s = tarvEffectiveScale(w.scale);
  w.creatingHelp = true;
  const tarvHwnd help = api.createWindowExW(0, kTarvHelpClassName, title.ptr(), kTarvTopLevelStyle,
                                            kCwUseDefault, kCwUseDefault, tarvTruncated(s, 780),
                                            tarvTruncated(s, 720), w.hwnd, 0, w.hInstance, nullptr);
  w.creatingHelp = false;
  if (help == tarvHwnd::none) return;
  w.helpHwnd = help;
  tarvFitToWorkArea(api, help);  // 720 x scale is taller than many laptops' work areas

  const tarvWideText text = tarvUTF16(tarvCleanText(tarvInstructionsText(), true));
  w.helpEdit = api.createWindowExW(kWsExClientEdge, u"EDIT", text.ptr(), kTarvReadOnlyEditStyle, 0,
                                   0, 10, 10, help, 0, w.hInstance, nullptr);
  if (w.helpEdit != tarvHwnd::none) tarvSendFont(api, w.helpEdit, w.fontBody);

  tarvLayoutHelp(w);
  api.showWindow(help, kSwShow);
  api.setFocus(w.helpEdit);
}

void tarvLayoutHelp(tarvWindow& w) {
  if (w.helpHwnd == tarvHwnd::none || w.helpEdit == tarvHwnd::none) return;
  tarvRect client;
  if (!w.api.getClientRect(w.helpHwnd, client)) return;
  const std::int32_t margin = tarvTruncated(w.scale, 12);
  tarvMoveControl(w.api, w.helpEdit, margin, margin, client.right - client.left - 2 * margin,
                  client.bottom - client.top - 2 * margin);
}

tarvLResult tarvHelpWndProc(tarvWindow& w, tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                            tarvLParam lParam) {
  switch (message) {
    case kWmDestroy:
      if (hwnd == w.helpHwnd) {
        w.helpHwnd = tarvHwnd::none;
        w.helpEdit = tarvHwnd::none;
      }
      return 0;
    case kWmSize:
      tarvLayoutHelp(w);
      return 0;
    case kWmClose:
      w.api.destroyWindow(hwnd);
      return 0;
    case kWmCtlColorEdit:
      return static_cast<tarvLResult>(tarvEditColor(w, static_cast<tarvHdc>(wParam)));
    default:
      return w.api.defWindowProcW(hwnd, message, wParam, lParam);
  }
}
