#include "front/main_window.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/background.h"
#include "front/controls.h"
#include "front/dpi.h"
#include "front/event_bridge.h"
#include "front/keyboard.h"
#include "front/layout.h"
#include "front/paint.h"
#include "front/text.h"
#include "front/window_proc.h"
#include "front/work_area.h"

namespace {
void tarvInitCommonControls(tarvWinApi& api) {
  tarvInitCommonControlsExArgs args;
  args.size = 8;
  args.icc = kIccStandardClasses;
  api.initCommonControlsEx(args);  // themed controls still work without it
}

tarvUIStatus startingStatus() {
  tarvUIStatus status;
  status.Phase = "prepare";
  status.State = kTarvPreparingText;
  return status;
}

// The session thread: joined at the end when the session has finished, else left to end with
// the process (a forced close); what it touches it owns. Not copyable, as its thread.
class tarvSessionThread {
 public:
  ~tarvSessionThread() { finish(); }

  void start(std::thread thread, tarvSignal done) {
    thread_ = std::move(thread);
    done_ = std::move(done);
  }
  void finish() {
    if (!thread_.joinable()) return;
    if (done_ && done_->closed()) {
      thread_.join();  // only the done report is left
    } else {
      thread_.detach();
    }
  }

 private:
  std::thread thread_;
  std::optional<tarvSignal> done_;
};

// Destroys the main window if the loop ended while it still existed (a failed GetMessageW),
// so that no window outlives the record its procedure uses.
class tarvMainWindowGuard {
 public:
  explicit tarvMainWindowGuard(tarvWindow& w) : w_(w) {}
  tarvMainWindowGuard(const tarvMainWindowGuard&) = delete;
  tarvMainWindowGuard& operator=(const tarvMainWindowGuard&) = delete;
  ~tarvMainWindowGuard() {
    if (w_.proc.current == &w_ && w_.hwnd != tarvHwnd::none) w_.api.destroyWindow(w_.hwnd);
    w_.proc.current = nullptr;
  }

 private:
  tarvWindow& w_;
};

}  // namespace

bool tarvOpenMainWindow(tarvWindow& w) {
  tarvWinApi& api = w.api;
  w.brushLight = tarvGdiObject(api.createSolidBrush(kTarvLightColor), {&api});
  w.brushHeader = tarvGdiObject(api.createSolidBrush(kTarvHeaderColor), {&api});
  w.brushWhite = tarvGdiObject(api.createSolidBrush(kTarvWhiteColor), {&api});

  w.proc.current = &w;  // messages sent during creation find the record
  const tarvWideText title = tarvUTF16(tarvWindowTitle());
  const std::int32_t width = tarvScaled(w.scale, 880);
  const std::int32_t height = tarvScaled(w.scale, 760);
  const tarvHwnd hwnd =
      api.createWindowExW(0, kTarvMainClassName, title.ptr(), kTarvTopLevelStyle, kCwUseDefault,
                          kCwUseDefault, width, height, tarvHwnd::none, 0, w.hInstance, nullptr);
  if (hwnd == tarvHwnd::none) return false;
  // Its WM_SIZE still finds no hwnd: the controls are laid out by tarvApplyDPI below.
  tarvFitToWorkArea(api, hwnd);
  w.hwnd = hwnd;
  w.dpi = tarvWindowDPI(api, hwnd, w.dpi);

  tarvCreateControls(w);
  tarvSetWindowIcon(w);
  tarvApplyDPI(w, w.dpi);
  tarvApplyStatus(w, startingStatus());

  api.showWindow(hwnd, kSwShow);
  api.updateWindow(hwnd);
  api.setFocus(w.log);
  w.view->attach(hwnd);
  api.setForegroundWindow(hwnd);
  return true;
}

int tarvRunMessageLoop(tarvWindow& w) {
  tarvWinApi& api = w.api;
  for (;;) {
    tarvMsg msg;
    const std::int32_t got = api.getMessageW(msg);
    if (got == -1) return 1;
    if (got == 0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(msg.wParam));
    const tarvKeyRoute route = tarvRouteKey(w, msg, api.getKeyState(kVkShift) < 0);
    if (route.action == tarvKeyRoute::Action::drop) continue;
    if (route.action == tarvKeyRoute::Action::focus) {
      api.setFocus(route.target);
      continue;
    }
    if (route.action == tarvKeyRoute::Action::press) {
      api.sendMessageW(w.hwnd, kWmCommand, route.command, 0);
      continue;
    }
    if (w.helpHwnd != tarvHwnd::none && api.isDialogMessageW(w.helpHwnd, msg)) continue;
    if (w.hwnd != tarvHwnd::none && api.isDialogMessageW(w.hwnd, msg)) continue;
    api.translateMessage(msg);
    api.dispatchMessageW(msg);
  }
}

int tarvMain(const std::shared_ptr<tarvWinApi>& layer, const tarvKitSteps& steps) {
  tarvWinApi& api = *layer;
  tarvClock& clock = *steps.clock;

  tarvEnableDPIAwareness(api);
  tarvInitCommonControls(api);
  const tarvHinstance instance = api.getModuleHandleW();
  tarvFrontProc proc(api);
  if (!tarvRegisterWindowClass(api, instance, kTarvMainClassName, proc, tarvHgdi::none)) return 1;

  auto view = std::make_shared<tarvWinView>(layer);
  // The model points at the view; its owner keeps the view alive as long as the model.
  std::shared_ptr<tarvUI> ui(new tarvUI(view.get(), clock), [view](tarvUI* p) { delete p; });

  tarvWindow w(api, proc);
  w.clock = &clock;
  w.hInstance = instance;
  w.view = view;
  w.ui = ui;
  w.dpi = tarvSystemDPI(api);
  w.scale = w.dpi / 96.0;
  const tarvMainWindowGuard guard(w);
  if (!tarvOpenMainWindow(w)) return 1;

  auto resources = std::make_shared<tarvResources>(clock);
  w.resources = resources;
  // An access violation on any thread still stops the servers before the process ends.
  tarvStopServersOnFault(resources.get());

  tarvSessionThread sessionThread;
  auto prepared = steps.prepare(w.handles);
  if (!prepared) {
    w.sessionDone = true;
    w.prepErr = true;
    w.sessionExit = 1;
    w.sessionExit = steps.finalize(*ui, prepared.error(), true, false).exitCode;
  } else {
    ui->tarvSetLog(w.handles.logFile.get());
    const tarvSignal done;
    w.sessionDoneCh = done;
    // The thread owns what it touches: it may outlive this function after a forced close.
    auto thread = tarvStartThread([task = steps.sessionTask, resources, ui, view, done,
                                   prepared = std::move(*prepared)]() mutable {
      tarvSignal doneCopy = done;
      (void)task(tarvSessionTaskArgs{*resources, std::move(prepared.workDir), *ui,
                                     std::move(prepared.config), &doneCopy, view.get(), nullptr});
    });
    if (thread) {
      sessionThread.start(std::move(*thread), done);
    } else {
      // No session ran: the window shows the failure as it shows a failed preparation.
      w.sessionDone = true;
      w.prepErr = true;
      w.sessionExit = steps.finalize(*ui, thread.error(), true, false).exitCode;
    }
  }

  const int result = tarvRunMessageLoop(w);

  (void)tarvEndRun(*resources, *ui, w.handles);
  sessionThread.finish();
  tarvStopServersOnFault(nullptr);
  return result;
}
