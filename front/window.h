#pragma once
// The main window's state record, and the window procedure object that holds the
// current-window reference.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "adb/adb_server.h"
#include "base/signal.h"
#include "front/win_api.h"
#include "front/win_handles.h"
#include "front/win_view.h"
#include "session/kit.h"
#include "session/ui.h"

struct tarvWindow;

// The window procedure of both window classes. `current` is the current-window reference: set
// by tarvMain before the main window exists, cleared by tarvCleanupWindow. Window thread only.
class tarvFrontProc final : public tarvWindowProc {
 public:
  explicit tarvFrontProc(tarvWinApi& api) : api(api) {}
  tarvLResult call(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                   tarvLParam lParam) noexcept override;

  tarvWinApi& api;
  tarvWindow* current = nullptr;
};

// The prepared logo: a memory DC with a 32-bit top-down DIB section selected into it. Members
// are released in reverse order: the old object back, the bitmap, the DC.
struct tarvLogo {
  tarvMemoryDC dc;
  tarvGdiObject bitmap;
  tarvSelection selection;  // puts the previously selected object back
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// One per run, created by tarvMain on the window thread. Every field but `view` and
// `sessionDone` is used on the window thread only; the session task shares `view`, `ui`,
// `resources` and `sessionDoneCh` through their own shared ownership.
struct tarvWindow {
  tarvWindow(tarvWinApi& api, tarvFrontProc& proc) : api(api), proc(proc) {}
  tarvWindow(const tarvWindow&) = delete;
  tarvWindow& operator=(const tarvWindow&) = delete;

  tarvWinApi& api;
  tarvFrontProc& proc;
  tarvClock* clock = &tarvSystemClock();

  tarvHwnd hwnd = tarvHwnd::none;
  tarvHinstance hInstance = tarvHinstance::none;
  std::shared_ptr<tarvWinView> view;
  std::shared_ptr<tarvUI> ui;
  std::shared_ptr<tarvResources> resources;
  std::optional<tarvSignal> sessionDoneCh;
  tarvKitHandles handles;  // errFile, logFile, release

  int dpi = 96;
  double scale = 1.0;
  // The header band's height as the last layout left it free; 0 before the first layout.
  std::int32_t headerBand = 0;

  tarvGdiObject fontBody, fontHeader, fontLabel, fontSession, fontState, fontWarning;
  tarvGdiObject brushLight, brushHeader, brushWhite;
  tarvLogo logo;

  tarvHwnd terms = tarvHwnd::none;
  tarvHwnd sessionLabel = tarvHwnd::none;
  tarvHwnd session = tarvHwnd::none;
  tarvHwnd state = tarvHwnd::none;
  tarvHwnd warning = tarvHwnd::none;
  tarvHwnd log = tarvHwnd::none;
  tarvHwnd copyBtn = tarvHwnd::none;
  tarvHwnd closeBtn = tarvHwnd::none;
  tarvHwnd helpBtn = tarvHwnd::none;
  tarvHwnd zadigBtn = tarvHwnd::none;

  tarvHwnd lastFocus = tarvHwnd::none;  // the control that had the focus when the window was left

  tarvHwnd helpHwnd = tarvHwnd::none;
  tarvHwnd helpEdit = tarvHwnd::none;
  bool creatingHelp = false;
  bool helpClass = false;

  bool closing = false;
  bool sessionDone = false;
  bool prepErr = false;
  bool forceClosed = false;
  tarvWindowTimer forceTimer;  // set while the 20-second bound runs
  int sessionExit = 0;
  bool accentState = false;
};

// Control identifiers, also the WM_COMMAND identifiers of the buttons.
inline constexpr std::uintptr_t kTarvTermsId = 101;
inline constexpr std::uintptr_t kTarvSessionLabelId = 102;
inline constexpr std::uintptr_t kTarvSessionId = 103;
inline constexpr std::uintptr_t kTarvStateId = 104;
inline constexpr std::uintptr_t kTarvWarningId = 105;
inline constexpr std::uintptr_t kTarvLogId = 106;
inline constexpr std::uintptr_t kTarvCopyId = 107;
inline constexpr std::uintptr_t kTarvCloseId = 108;
inline constexpr std::uintptr_t kTarvHelpId = 109;
inline constexpr std::uintptr_t kTarvZadigId = 110;
// The force-close timer.
inline constexpr std::uintptr_t kTarvForceTimerId = 1;
inline constexpr std::uint32_t kTarvForceTimerMs = 20000;
