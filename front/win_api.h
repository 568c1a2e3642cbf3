#pragma once
// The thin Windows layer: exactly the calls the front end makes, one method per Windows
// function, with our own value types. front/win32/ implements it over user32, gdi32, comctl32,
// comdlg32 and kernel32; the tests use an in-memory one.

#include <cstdint>
#include <optional>
#include <string>

#include "front/win_types.h"

// The program's one window procedure, which the layer makes callable by Windows for every
// class registered with it. Called on the window thread; must not throw.
class tarvWindowProc {
 public:
  virtual ~tarvWindowProc() = default;
  virtual tarvLResult call(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                           tarvLParam lParam) noexcept = 0;
};

// Owns nothing but the layer's own state; every handle it returns is owned by the caller (see
// front/win_handles.h). postMessageW may be called from any thread; every other method only on
// the window thread. getMessageW and getSaveFileNameW block (they run nested message loops);
// sleep blocks for its time; nothing else blocks.
class tarvWinApi {
 public:
  virtual ~tarvWinApi() = default;

  // kernel32
  [[nodiscard]] virtual tarvHinstance getModuleHandleW() = 0;
  [[nodiscard]] virtual tarvHglobal globalAlloc(std::uint32_t flags, std::size_t bytes) = 0;
  [[nodiscard]] virtual void* globalLock(tarvHglobal memory) = 0;
  virtual bool globalUnlock(tarvHglobal memory) = 0;
  // Null on success, as in Windows.
  virtual tarvHglobal globalFree(tarvHglobal memory) = 0;
  virtual void sleep(std::uint32_t milliseconds) = 0;

  // comctl32
  virtual bool initCommonControlsEx(const tarvInitCommonControlsExArgs& args) = 0;

  // user32: classes and windows
  [[nodiscard]] virtual std::uint16_t registerClassExW(const tarvWndClassExW& wc) = 0;
  [[nodiscard]] virtual tarvHwnd createWindowExW(std::uint32_t exStyle, const char16_t* className,
                                                 const char16_t* windowName, std::uint32_t style,
                                                 std::int32_t x, std::int32_t y, std::int32_t width,
                                                 std::int32_t height, tarvHwnd parent,
                                                 std::uintptr_t menu, tarvHinstance instance,
                                                 void* param) = 0;
  virtual bool destroyWindow(tarvHwnd hwnd) = 0;
  virtual tarvLResult defWindowProcW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                     tarvLParam lParam) = 0;
  virtual bool showWindow(tarvHwnd hwnd, std::int32_t command) = 0;
  virtual bool updateWindow(tarvHwnd hwnd) = 0;
  virtual tarvHwnd setFocus(tarvHwnd hwnd) = 0;
  [[nodiscard]] virtual tarvHwnd getFocus() = 0;
  virtual bool setForegroundWindow(tarvHwnd hwnd) = 0;
  virtual bool enableWindow(tarvHwnd hwnd, bool enable) = 0;
  [[nodiscard]] virtual bool isWindowEnabled(tarvHwnd hwnd) = 0;
  virtual bool moveWindow(tarvHwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height, bool repaint) = 0;
  virtual bool setWindowPos(tarvHwnd hwnd, tarvHwnd insertAfter, std::int32_t x, std::int32_t y,
                            std::int32_t cx, std::int32_t cy, std::uint32_t flags) = 0;
  virtual bool getClientRect(tarvHwnd hwnd, tarvRect& rect) = 0;
  // The whole window, frame included, on the screen.
  virtual bool getWindowRect(tarvHwnd hwnd, tarvRect& rect) = 0;
  virtual bool invalidateRect(tarvHwnd hwnd, const tarvRect* rect, bool erase) = 0;
  virtual bool setWindowTextW(tarvHwnd hwnd, const char16_t* text) = 0;
  virtual tarvLResult sendMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                   tarvLParam lParam) = 0;
  // Any thread.
  virtual bool postMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                            tarvLParam lParam) = 0;
  [[nodiscard]] virtual tarvHicon loadCursorW(tarvHinstance instance, std::uint16_t id) = 0;
  [[nodiscard]] virtual tarvHicon loadImageW(tarvHinstance instance, std::uint16_t id,
                                             std::uint32_t type, std::int32_t cx, std::int32_t cy,
                                             std::uint32_t flags) = 0;
  virtual std::uintptr_t setTimer(tarvHwnd hwnd, std::uintptr_t id, std::uint32_t ms) = 0;
  virtual bool killTimer(tarvHwnd hwnd, std::uintptr_t id) = 0;

  // user32: the message loop
  // >0 for a message, 0 for WM_QUIT, -1 on failure. Blocks.
  virtual std::int32_t getMessageW(tarvMsg& msg) = 0;
  virtual bool translateMessage(const tarvMsg& msg) = 0;
  virtual tarvLResult dispatchMessageW(const tarvMsg& msg) = 0;
  virtual bool isDialogMessageW(tarvHwnd dialog, tarvMsg& msg) = 0;
  // Negative while the key is down (GetKeyState).
  [[nodiscard]] virtual std::int16_t getKeyState(std::int32_t key) = 0;
  virtual void postQuitMessage(std::int32_t exitCode) = 0;

  // user32: DPI. The first three may be missing on older Windows 10: nothing then.
  [[nodiscard]] virtual std::optional<bool> setProcessDpiAwarenessContext(
      std::intptr_t context) = 0;
  virtual bool setProcessDPIAware() = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t> getDpiForSystem() = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t> getDpiForWindow(tarvHwnd hwnd) = 0;
  // The work area (screen minus task bar) of the monitor nearest the window.
  [[nodiscard]] virtual std::optional<tarvRect> getWorkArea(tarvHwnd hwnd) = 0;

  // user32: painting
  [[nodiscard]] virtual tarvHdc beginPaint(tarvHwnd hwnd, tarvPaintStruct& ps) = 0;
  virtual bool endPaint(tarvHwnd hwnd, const tarvPaintStruct& ps) = 0;
  virtual bool fillRect(tarvHdc hdc, const tarvRect& rect, tarvHgdi brush) = 0;
  virtual std::int32_t drawTextW(tarvHdc hdc, const char16_t* text, std::int32_t count,
                                 tarvRect& rect, std::uint32_t format) = 0;

  // user32: clipboard
  virtual bool openClipboard(tarvHwnd owner) = 0;
  virtual bool emptyClipboard() = 0;
  // The handle on success; the clipboard then owns the memory.
  virtual tarvHglobal setClipboardData(std::uint32_t format, tarvHglobal memory) = 0;
  virtual bool closeClipboard() = 0;

  // gdi32
  [[nodiscard]] virtual tarvHgdi createSolidBrush(tarvColorRef color) = 0;
  [[nodiscard]] virtual tarvHgdi createFontW(
      std::int32_t height, std::int32_t width, std::int32_t escapement, std::int32_t orientation,
      std::int32_t weight, bool italic, bool underline, bool strikeOut, std::uint32_t charSet,
      std::uint32_t outPrecision, std::uint32_t clipPrecision, std::uint32_t quality,
      std::uint32_t pitchAndFamily, const char16_t* face) = 0;
  virtual bool deleteObject(tarvHgdi object) = 0;
  [[nodiscard]] virtual tarvHdc createCompatibleDC(tarvHdc hdc) = 0;
  virtual bool deleteDC(tarvHdc hdc) = 0;
  [[nodiscard]] virtual std::int32_t getDeviceCaps(tarvHdc hdc, std::int32_t index) = 0;
  virtual tarvHgdi selectObject(tarvHdc hdc, tarvHgdi object) = 0;
  [[nodiscard]] virtual tarvHgdi createDIBSection(tarvHdc hdc, const tarvBitmapInfo& info,
                                                  std::uint32_t usage, void** bits) = 0;
  virtual bool bitBlt(tarvHdc dest, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, tarvHdc src, std::int32_t srcX, std::int32_t srcY,
                      std::uint32_t rop) = 0;
  virtual std::int32_t setBkMode(tarvHdc hdc, std::int32_t mode) = 0;
  virtual tarvColorRef setBkColor(tarvHdc hdc, tarvColorRef color) = 0;
  virtual tarvColorRef setTextColor(tarvHdc hdc, tarvColorRef color) = 0;

  // comdlg32. Blocks while the modal dialog runs.
  virtual bool getSaveFileNameW(tarvOpenFileNameW& ofn) = 0;
};
