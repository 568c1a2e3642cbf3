#pragma once
// The whole run on the window thread: start-up, the session task, the message loop, shutdown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "front/window.h"
#include "session/finalize.h"
#include "session/kit.h"

// The kit's steps tarvMain drives; tarvRealKitSteps gives the real ones, tests their own.
struct tarvKitSteps {
  // tarvPrepareKit with the built-in configuration; window thread.
  std::function<tarvResult<tarvPreparedKit>(tarvKitHandles&)> prepare;
  // tarvSessionTask; runs on the session thread for the session's life.
  std::function<int(tarvSessionTaskArgs)> sessionTask;
  // tarvFinalize, for a failed preparation.
  std::function<tarvFinalResult(tarvUI&, const std::optional<tarvError>&, bool, bool)> finalize;
  // Time for the model, the resources and the end-of-logon wait.
  tarvClock* clock = &tarvSystemClock();
};

// The steps over session/: tarvPrepareKit(tarvBuiltInConfig()), tarvSessionTask with
// tarvRealSessionOps, tarvFinalize. In tarv_front_kit.
[[nodiscard]] tarvKitSteps tarvRealKitSteps();

// The program apart from its entry point: returns the exit code. Call on the thread that will
// own the windows; blocks until the main window is gone. The layer is shared with the session
// task, which may outlive this call after a forced close.
[[nodiscard]] int tarvMain(const std::shared_ptr<tarvWinApi>& api, const tarvKitSteps& steps);

// Start-up from the brushes to attaching the view: the current-window reference, the main
// window, its controls, icon, fonts, logo, layout and starting status, shown. Needs hInstance,
// view, ui, dpi and scale set; false when CreateWindowExW fails. Window thread; no blocking.
[[nodiscard]] bool tarvOpenMainWindow(tarvWindow& w);

// GetMessageW until WM_QUIT (its code) or a failure (1), with dialog keyboard navigation.
// Window thread; blocks for the window's life.
[[nodiscard]] int tarvRunMessageLoop(tarvWindow& w);
