/*
 * Declares the concrete layer that carries the front end's calls into Windows and brings Windows'
 * callbacks back as calls on one tarvWindowProc. Windows calls a plain function with no object
 * attached, so the layer keeps the registered procedure in proc_ and hands it out through
 * windowProc(). registerClassExW therefore has to come before the first createWindowExW of a
 * class. Three DPI calls have stored function pointers instead of linked imports, and their
 * optional results let a caller tell a function that does not exist from one that failed.
 */
#pragma once
// The real Windows layer. DPI functions that older Windows 10 builds lack are looked up in
// user32 at run time; comctl32, which is not a Known DLL, and comdlg32, which brings it, are
// loaded from System32; everything else is linked.

#include "front/win_api.h"

// One per program, created and used on the window thread (postMessageW from any thread).
// While it exists, Windows reaches the window procedure registered through it; there must be
// at most one on a thread.
class tarvWin32Api final : public tarvWinApi {
 public:
  tarvWin32Api();
  ~tarvWin32Api() override;
  tarvWin32Api(const tarvWin32Api&) = delete;
  tarvWin32Api& operator=(const tarvWin32Api&) = delete;

  tarvHinstance getModuleHandleW() override;
  tarvHglobal globalAlloc(std::uint32_t flags, std::size_t bytes) override;
  void* globalLock(tarvHglobal memory) override;
  bool globalUnlock(tarvHglobal memory) override;
  tarvHglobal globalFree(tarvHglobal memory) override;
  void sleep(std::uint32_t milliseconds) override;
  bool initCommonControlsEx(const tarvInitCommonControlsExArgs& args) override;
  std::uint16_t registerClassExW(const tarvWndClassExW& wc) override;
  // Windows sends WM_NCCREATE and WM_CREATE to the window procedure before this returns, so those
  // messages arrive before the caller has the handle.
  tarvHwnd createWindowExW(std::uint32_t exStyle, const char16_t* className,
                           const char16_t* windowName, std::uint32_t style, std::int32_t x,
                           std::int32_t y, std::int32_t width, std::int32_t height, tarvHwnd parent,
                           std::uintptr_t menu, tarvHinstance instance, void* param) override;
  // WM_DESTROY and WM_NCDESTROY reach the window procedure inside this call; the state they use
  // must still be alive.
  bool destroyWindow(tarvHwnd hwnd) override;
  tarvLResult defWindowProcW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                             tarvLParam lParam) override;
  bool showWindow(tarvHwnd hwnd, std::int32_t command) override;
  bool updateWindow(tarvHwnd hwnd) override;
  tarvHwnd setFocus(tarvHwnd hwnd) override;
  tarvHwnd getFocus() override;
  bool setForegroundWindow(tarvHwnd hwnd) override;
  bool enableWindow(tarvHwnd hwnd, bool enable) override;
  bool isWindowEnabled(tarvHwnd hwnd) override;
  bool moveWindow(tarvHwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, bool repaint) override;
  bool setWindowPos(tarvHwnd hwnd, tarvHwnd insertAfter, std::int32_t x, std::int32_t y,
                    std::int32_t cx, std::int32_t cy, std::uint32_t flags) override;
  bool getClientRect(tarvHwnd hwnd, tarvRect& rect) override;
  bool getWindowRect(tarvHwnd hwnd, tarvRect& rect) override;
  bool invalidateRect(tarvHwnd hwnd, const tarvRect* rect, bool erase) override;
  bool setWindowTextW(tarvHwnd hwnd, const char16_t* text) override;
  tarvLResult sendMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                           tarvLParam lParam) override;
  bool postMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                    tarvLParam lParam) override;
  tarvHicon loadCursorW(tarvHinstance instance, std::uint16_t id) override;
  tarvHicon loadImageW(tarvHinstance instance, std::uint16_t id, std::uint32_t type,
                       std::int32_t cx, std::int32_t cy, std::uint32_t flags) override;
  std::uintptr_t setTimer(tarvHwnd hwnd, std::uintptr_t id, std::uint32_t ms) override;
  bool killTimer(tarvHwnd hwnd, std::uintptr_t id) override;
  std::int32_t getMessageW(tarvMsg& msg) override;
  bool translateMessage(const tarvMsg& msg) override;
  tarvLResult dispatchMessageW(const tarvMsg& msg) override;
  // True means the message has already been dealt with, so it must not go to translateMessage or
  // dispatchMessageW as well.
  bool isDialogMessageW(tarvHwnd dialog, tarvMsg& msg) override;
  std::int16_t getKeyState(std::int32_t key) override;
  void postQuitMessage(std::int32_t exitCode) override;
  // Three outcomes: no value when user32 lacks the function, which leaves setProcessDPIAware to
  // try; false when it exists but refused; true when the context was set.
  std::optional<bool> setProcessDpiAwarenessContext(std::intptr_t context) override;
  bool setProcessDPIAware() override;
  std::optional<std::uint32_t> getDpiForSystem() override;
  std::optional<std::uint32_t> getDpiForWindow(tarvHwnd hwnd) override;
  std::optional<tarvRect> getWorkArea(tarvHwnd hwnd) override;
  tarvHdc beginPaint(tarvHwnd hwnd, tarvPaintStruct& ps) override;
  bool endPaint(tarvHwnd hwnd, const tarvPaintStruct& ps) override;
  bool fillRect(tarvHdc hdc, const tarvRect& rect, tarvHgdi brush) override;
  std::int32_t drawTextW(tarvHdc hdc, const char16_t* text, std::int32_t count, tarvRect& rect,
                         std::uint32_t format) override;
  bool openClipboard(tarvHwnd owner) override;
  bool emptyClipboard() override;
  // On failure the caller still owns the block, so a tarvGlobalMemory lets go of it only after a
  // non-null result; doing so earlier could leak it.
  tarvHglobal setClipboardData(std::uint32_t format, tarvHglobal memory) override;
  bool closeClipboard() override;
  tarvHgdi createSolidBrush(tarvColorRef color) override;
  // A negative height asks for character height in pixels, a positive one for cell height: 9
  // points at 96 DPI is 9 * 96 / 72 = 12, passed as -12.
  tarvHgdi createFontW(std::int32_t height, std::int32_t width, std::int32_t escapement,
                       std::int32_t orientation, std::int32_t weight, bool italic, bool underline,
                       bool strikeOut, std::uint32_t charSet, std::uint32_t outPrecision,
                       std::uint32_t clipPrecision, std::uint32_t quality,
                       std::uint32_t pitchAndFamily, const char16_t* face) override;
  // GDI does not delete a font or bitmap that is still selected into a device context, so reset
  // its tarvSelection first.
  bool deleteObject(tarvHgdi object) override;
  tarvHdc createCompatibleDC(tarvHdc hdc) override;
  bool deleteDC(tarvHdc hdc) override;
  std::int32_t getDeviceCaps(tarvHdc hdc, std::int32_t index) override;
  tarvHgdi selectObject(tarvHdc hdc, tarvHgdi object) override;
  tarvHgdi createDIBSection(tarvHdc hdc, const tarvBitmapInfo& info, std::uint32_t usage,
                            void** bits) override;
  bool bitBlt(tarvHdc dest, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
              tarvHdc src, std::int32_t srcX, std::int32_t srcY, std::uint32_t rop) override;
  std::int32_t setBkMode(tarvHdc hdc, std::int32_t mode) override;
  tarvColorRef setBkColor(tarvHdc hdc, tarvColorRef color) override;
  tarvColorRef setTextColor(tarvHdc hdc, tarvColorRef color) override;
  bool getSaveFileNameW(tarvOpenFileNameW& ofn) override;

  // The window procedure registered through this layer; nullptr before any class is.
  [[nodiscard]] tarvWindowProc* windowProc() const { return proc_; }

 private:
  using SetAwarenessContextFn = int(__stdcall*)(void*);
  using GetDpiForSystemFn = unsigned(__stdcall*)();
  using GetDpiForWindowFn = unsigned(__stdcall*)(void*);

  // __stdcall must match the user32 exports: on 32-bit x86 the callee pops the arguments, and a
  // mismatch would corrupt the stack. Null means there is no function to call, so check before
  // calling.
  SetAwarenessContextFn setAwarenessContext_ = nullptr;
  GetDpiForSystemFn getDpiForSystem_ = nullptr;
  GetDpiForWindowFn getDpiForWindow_ = nullptr;
  // Messages can arrive until the last window of a class is gone, so the object this points to
  // must outlive those windows.
  tarvWindowProc* proc_ = nullptr;
};
