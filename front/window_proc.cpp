/*
 * Routes the messages of the main and the help window to their handlers and keeps exceptions from
 * leaving the window procedure. tarvFrontProc::call enters tarvWndProc, which uses the
 * current-window reference to choose between DefWindowProcW, the help window's procedure and
 * mainWindowMessage. WM_DESTROY releases the drawing resources, clears that reference and ends the
 * message loop with the session's exit code. The end of the logon session and a panic both stop
 * the session through the shared resources, but only the first waits for it.
 */
#include "front/window_proc.h"

#include <exception>
#include <string>

#include "base/context.h"
#include "base/wakeup.h"
#include "front/controls.h"
#include "front/dpi.h"
#include "front/event_bridge.h"
#include "front/help.h"
#include "front/keyboard.h"
#include "front/layout.h"
#include "front/log_copy.h"
#include "front/logo.h"
#include "front/paint.h"
#include "front/work_area.h"
#include "front/zadig.h"
#include "platform/stack_trace.h"

tarvLResult tarvFrontProc::call(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                tarvLParam lParam) noexcept {
  return tarvWndProc(*this, hwnd, message, wParam, lParam);
}

bool tarvRegisterWindowClass(tarvWinApi& api, tarvHinstance instance, const char16_t* className,
                             tarvWindowProc& proc, tarvHgdi background) {
  tarvWndClassExW wc;
  // 80 is the size of WNDCLASSEXW in 64-bit Windows.
  wc.cbSize = 80;
  wc.style = kCsVRedraw | kCsHRedraw;
  // The class gets the object's address, so proc must outlive the windows of this class.
  wc.lpfnWndProc = &proc;
  wc.hInstance = instance;
  wc.hCursor = api.loadCursorW(tarvHinstance::none, kIdcArrow);
  wc.hbrBackground = background;
  wc.lpszClassName = className;
  return api.registerClassExW(wc) != 0;
}

tarvLResult tarvDefProc(tarvWinApi& api, tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                        tarvLParam lParam) {
  return api.defWindowProcW(hwnd, message, wParam, lParam);
}

void tarvOnGetMinMaxInfo(tarvWindow& w, tarvHwnd hwnd, tarvLParam lParam) {
  if (lParam == 0) return;
  auto* info = reinterpret_cast<tarvMinMaxInfo*>(lParam);
  // Only the minimum is replaced; the other limits keep the values Windows filled in.
  info->ptMinTrackSize = tarvMinTrackSize(w, hwnd);
}

namespace {
tarvLResult mainWindowMessage(tarvFrontProc& front, tarvWindow& w, tarvHwnd hwnd,
                              std::uint32_t message, tarvWParam wParam, tarvLParam lParam) {
  switch (message) {
    case kWmDestroy: {
      const int exitCode = w.sessionExit;
      tarvCleanupWindow(front);
      // Quitting comes after the cleanup, so the drawing resources are released before the loop
      // sees WM_QUIT.
      front.api.postQuitMessage(exitCode);
      return 0;
    }
    case kWmActivate:
      if (tarvOnActivate(w, wParam)) return 0;
      return tarvDefProc(w.api, hwnd, message, wParam, lParam);
    case kWmSize:
      tarvLayoutWindow(w);
      // w.hwnd can still be none while the window is being created, and InvalidateRect without a
      // window would redraw all windows on the desktop.
      if (w.hwnd != tarvHwnd::none) w.api.invalidateRect(w.hwnd, nullptr, true);
      return 0;
    case kWmPaint:
      tarvPaintWindow(w);
      return 0;
    case kWmClose:
      // DefWindowProcW would destroy the window at once; here a running session gets the chance to
      // end first.
      tarvRequestClose(w);
      return 0;
    case kWmQueryEndSession:
      // Agrees to the end of the logon session but stops nothing yet: another program may still
      // refuse, and then WM_ENDSESSION comes with wParam 0 and the session goes on.
      return 1;
    case kWmEraseBkgnd:
      // Claims the background as erased, so Windows does not fill it before WM_PAINT draws, which
      // would flicker.
      return 1;
    case kWmEndSession:
      if (wParam != 0) tarvOnEndSession(w);
      return 0;
    case kWmGetMinMaxInfo:
      tarvOnGetMinMaxInfo(w, hwnd, lParam);
      return 0;
    case kWmCommand:
      // The high word carries the notification code: (1 << 16) | 108 still means the close button.
      switch (tarvLowWord(wParam)) {
        case kTarvCopyId:
          tarvCopyLog(w);
          break;
        case kTarvCloseId:
          tarvRequestClose(w);
          break;
        case kTarvHelpId:
          tarvShowHelp(w);
          break;
        case kTarvZadigId:
          tarvSaveZadig(w);
          break;
        default:
          break;
      }
      return 0;
    case kWmTimer:
      if (wParam == kTarvForceTimerId) tarvOnForceTimer(w);
      return 0;
    case kWmCtlColorEdit:
      // The result is the brush Windows fills the control's background with; wParam carries the
      // control's device context.
      return static_cast<tarvLResult>(tarvEditColor(w, static_cast<tarvHdc>(wParam)));
    case kWmCtlColorStatic:
      return static_cast<tarvLResult>(
          tarvStaticColor(w, static_cast<tarvHdc>(wParam), static_cast<tarvHwnd>(lParam)));
    case kWmDpiChanged:
      tarvOnDpiChanged(w, wParam, lParam);
      return 0;
    case kTarvEventMessage:
      tarvProcessEvents(w);
      return 0;
    default:
      return tarvDefProc(w.api, hwnd, message, wParam, lParam);
  }
}
}  // namespace

tarvLResult tarvWndProc(tarvFrontProc& front, tarvHwnd hwnd, std::uint32_t message,
                        tarvWParam wParam, tarvLParam lParam) noexcept {
  try {
    tarvWindow* w = front.current;
    if (!w) return tarvDefProc(front.api, hwnd, message, wParam, lParam);
    // CreateWindowExW sends messages before it returns, so helpHwnd is not known yet for the first
    // ones. While creatingHelp is set, a window other than the main one is taken for the help
    // window.
    const bool forHelp = (w->helpHwnd != tarvHwnd::none && w->helpHwnd == hwnd) ||
                         (w->creatingHelp && hwnd != w->hwnd);
    if (forHelp) return tarvHelpWndProc(*w, hwnd, message, wParam, lParam);
    return mainWindowMessage(front, *w, hwnd, message, wParam, lParam);
  } catch (const std::exception& e) {
    // front.current is read again because the handler may have run the cleanup before it threw;
    // the reference is then null and the panic does nothing.
    tarvWindowPanic(front.current, e.what());
  } catch (...) {
    tarvWindowPanic(front.current, "unknown exception");
  }
  return 0;
}

void tarvCleanupWindow(tarvFrontProc& front) {
  tarvWindow* w = front.current;
  // A second call finds the reference cleared and releases nothing twice.
  if (!w) return;
  if (w->hwnd != tarvHwnd::none) w->forceTimer.reset();
  tarvDropLogo(*w);
  for (tarvGdiObject* font : {&w->fontBody, &w->fontHeader, &w->fontLabel, &w->fontSession,
                              &w->fontState, &w->fontWarning}) {
    font->reset();
  }
  w->brushLight.reset();
  w->brushHeader.reset();
  w->brushWhite.reset();
  w->helpHwnd = tarvHwnd::none;
  w->helpEdit = tarvHwnd::none;
  front.current = nullptr;
}

void tarvSetWindowIcon(tarvWindow& w) {
  tarvWinApi& api = w.api;
  // A size of 0 x 0 with kLrDefaultSize takes the system's large icon size; the small icon asks
  // for 16 x 16 itself.
  const tarvHicon big =
      api.loadImageW(w.hInstance, 1, kImageIcon, 0, 0, kLrDefaultSize | kLrShared);
  const tarvHicon small = api.loadImageW(w.hInstance, 1, kImageIcon, 16, 16, kLrShared);
  // Shared icons belong to the system; nothing to release.
  if (big != tarvHicon::none) {
    api.sendMessageW(w.hwnd, kWmSetIcon, kIconBig, static_cast<tarvLParam>(big));
  }
  if (small != tarvHicon::none) {
    api.sendMessageW(w.hwnd, kWmSetIcon, kIconSmall, static_cast<tarvLParam>(small));
  }
}

void tarvOnEndSession(tarvWindow& w) {
  if (w.resources) w.resources->stop();
  if (!w.sessionDoneCh) return;
  const tarvSignal done = *w.sessionDoneCh;
  // Declared before the subscriptions, so it is destroyed after them and no notifier outlives its
  // wakeup.
  const tarvWakeup wakeup;
  const tarvCancelContext bound =
      tarvWithTimeout(tarvContext::background(*w.clock), kTarvEndSessionWait);
  // Both subscriptions come before the loop's first test: a signal closed earlier is seen by the
  // test, a later one notifies the wakeup. The loop tests the states again after each wake, so a
  // wake alone ends nothing.
  const tarvSubscription onDone = done.subscribe(wakeup.notifier());
  const tarvSubscription onBound = bound.context().onDone(wakeup.notifier());
  while (!done.closed() && !bound.context().done()) wakeup.wait();
}

void tarvWindowPanic(tarvWindow* w, std::string_view fault) noexcept {
  try {
    if (!w) return;
    const std::string message =
        "panic in window thread: " + std::string(fault) + "\n" + tarvStackTrace();
    if (w->ui) w->ui->println(message);
    if (w->resources) w->resources->stop();
    // Written straight to the control, past the status model, so it shows at once; a later status,
    // such as the session's end, replaces it.
    tarvSetControlText(w->api, w->state, kTarvInternalFaultText, false);
  } catch (...) {
    // Nothing more can be done from inside the window procedure.
  }
}
