#pragma once
// An in-memory Windows for the front end's tests: windows with their texts, positions, fonts
// and enabled state, the edit controls' selection and text limit, GDI objects and device
// contexts (with the checks Windows makes when they are released), timers, the posted-message
// queue, the clipboard and global memory, and switches for the failures tests need.
// postMessageW is thread-safe; everything else belongs to the thread that runs the windows.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "front/win_api.h"

class tarvSimWinApi final : public tarvWinApi {
 public:
  struct Window {
    tarvHwnd hwnd = tarvHwnd::none;
    std::u16string className;
    std::u16string text;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    tarvHwnd parent = tarvHwnd::none;  // the parent of a child, the owner of a top-level window
    std::uintptr_t id = 0;
    tarvRect rect;  // a child: in its parent's client area; a top-level window: on the screen
    bool enabled = true;
    bool visible = false;
    tarvHgdi font = tarvHgdi::none;
    tarvHicon bigIcon = tarvHicon::none;
    tarvHicon smallIcon = tarvHicon::none;
    std::size_t selStart = 0;
    std::size_t selEnd = 0;
    std::size_t limit = 30000;  // an edit control's default text limit
    bool topLevel = false;
    bool alive = true;
  };

  struct GdiObject {
    enum class Kind { brush, font, bitmap, stock } kind = Kind::stock;
    tarvColorRef color = 0;
    std::int32_t height = 0;
    std::int32_t weight = 0;
    std::u16string face;
    std::uint32_t quality = 0;
    std::uint32_t charSet = 0;
    tarvBitmapInfoHeader bitmapHeader;
    std::vector<std::uint8_t> pixels;
    tarvHdc selectedInto = tarvHdc::none;
    bool deleted = false;
  };

  struct DeviceContext {
    bool memory = false;  // from CreateCompatibleDC; otherwise a paint DC
    tarvHgdi bitmap = tarvHgdi::none;
    tarvHgdi font = tarvHgdi::none;
    int bkMode = kOpaque;
    tarvColorRef bkColor = 0xFFFFFF;
    tarvColorRef textColor = 0;
    bool deleted = false;
  };

  // One drawing call made between BeginPaint and EndPaint.
  struct Draw {
    enum class Kind { fill, blit, text } kind = Kind::fill;
    tarvRect rect;
    tarvHgdi brush = tarvHgdi::none;
    tarvHdc source = tarvHdc::none;
    std::uint32_t format = 0;
    std::u16string text;
    tarvHgdi font = tarvHgdi::none;
    tarvColorRef textColor = 0;
    int bkMode = 0;
  };

  struct SaveDialogCall {
    std::uint32_t structSize = 0;
    tarvHwnd owner = tarvHwnd::none;
    std::u16string filter;  // the whole list, zeros included, up to the double zero
    std::uint32_t filterIndex = 0;
    std::u16string file;  // the proposed name
    std::uint32_t maxFile = 0;
    std::u16string title;
    std::uint32_t flags = 0;
    std::u16string defExt;
  };

  struct Global {
    std::vector<std::uint8_t> bytes;
    int locks = 0;
    bool freed = false;
    bool clipboard = false;  // handed to the clipboard
  };

  tarvSimWinApi();
  ~tarvSimWinApi() override;

  // ---- tarvWinApi
  tarvHinstance getModuleHandleW() override;
  tarvHglobal globalAlloc(std::uint32_t flags, std::size_t bytes) override;
  void* globalLock(tarvHglobal memory) override;
  bool globalUnlock(tarvHglobal memory) override;
  tarvHglobal globalFree(tarvHglobal memory) override;
  void sleep(std::uint32_t milliseconds) override;
  bool initCommonControlsEx(const tarvInitCommonControlsExArgs& args) override;
  std::uint16_t registerClassExW(const tarvWndClassExW& wc) override;
  tarvHwnd createWindowExW(std::uint32_t exStyle, const char16_t* className,
                           const char16_t* windowName, std::uint32_t style, std::int32_t x,
                           std::int32_t y, std::int32_t width, std::int32_t height, tarvHwnd parent,
                           std::uintptr_t menu, tarvHinstance instance, void* param) override;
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
  bool isDialogMessageW(tarvHwnd dialog, tarvMsg& msg) override;
  std::int16_t getKeyState(std::int32_t key) override;
  void postQuitMessage(std::int32_t exitCode) override;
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
  tarvHglobal setClipboardData(std::uint32_t format, tarvHglobal memory) override;
  bool closeClipboard() override;
  tarvHgdi createSolidBrush(tarvColorRef color) override;
  tarvHgdi createFontW(std::int32_t height, std::int32_t width, std::int32_t escapement,
                       std::int32_t orientation, std::int32_t weight, bool italic, bool underline,
                       bool strikeOut, std::uint32_t charSet, std::uint32_t outPrecision,
                       std::uint32_t clipPrecision, std::uint32_t quality,
                       std::uint32_t pitchAndFamily, const char16_t* face) override;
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

  // ---- What the sim is told (set before the code under test runs)
  // DPI functions: nullopt = the function is missing.
  std::optional<bool> awarenessContextAnswer = true;
  std::optional<std::uint32_t> systemDpi = 96;
  std::optional<std::uint32_t> windowDpi = 96;
  std::int32_t deviceCapsDpi = 96;
  // The frame around a top-level window's client area.
  std::int32_t frameWidth = 16;
  std::int32_t frameHeight = 39;
  std::set<std::u16string> failRegister;  // class names RegisterClassExW refuses
  std::set<std::u16string> failCreate;    // class names CreateWindowExW refuses
  bool failCompatibleDC = false;
  bool failDibSection = false;
  bool failLoadImage = false;
  bool failSetTimer = false;
  bool failBeginPaint = false;
  bool failGlobalAlloc = false;
  bool failGlobalLock = false;
  bool failSetClipboardData = false;
  bool failGetMessage = false;
  bool throwOnPaint = false;  // FillRect throws, as a fault inside a handler would
  int failPosts = 0;          // the next n PostMessageW calls fail
  int clipboardBusy = 0;      // the next n OpenClipboard calls fail
  std::optional<std::u16string> saveDialogAnswer;  // nullopt: the owner cancels
  // Called by GetMessageW on the window thread when the queue is empty; return true after
  // doing something (posting, clicking), false to wait for other threads.
  std::function<bool()> onIdle;
  // GetMessageW gives up (returns -1, sets stalled) after waiting this long for other threads.
  std::chrono::milliseconds stallLimit{20000};

  // ---- What the sim saw
  [[nodiscard]] Window* window(tarvHwnd hwnd);
  [[nodiscard]] const Window* window(tarvHwnd hwnd) const;
  [[nodiscard]] bool alive(tarvHwnd hwnd) const;
  // The first living top-level window of the class.
  [[nodiscard]] tarvHwnd findWindow(const std::u16string& className) const;
  [[nodiscard]] tarvHwnd child(tarvHwnd parent, std::uintptr_t id) const;
  // UTF-8 of a window's text.
  [[nodiscard]] std::string textOf(tarvHwnd hwnd) const;
  [[nodiscard]] const GdiObject* gdi(tarvHgdi object) const;
  [[nodiscard]] const DeviceContext* dc(tarvHdc hdc) const;
  // Objects and DCs made and not yet released (stock objects do not count).
  [[nodiscard]] int liveGdiObjects() const;
  [[nodiscard]] int liveMemoryDCs() const;
  [[nodiscard]] int liveGlobals() const;  // not freed and not handed to the clipboard
  [[nodiscard]] std::size_t postedCount(std::uint32_t message) const;
  [[nodiscard]] bool timerSet(tarvHwnd hwnd, std::uintptr_t id) const;

  std::vector<std::string> errors;  // misuse Windows would refuse or punish
  std::vector<std::pair<tarvHwnd, std::uint32_t>> defProcCalls;
  std::vector<std::pair<tarvHwnd, bool>> invalidations;
  std::vector<Draw> draws;  // of the last BeginPaint/EndPaint pair
  int paints = 0;
  std::vector<tarvInitCommonControlsExArgs> commonControls;
  std::vector<std::intptr_t> awarenessContextCalls;
  int processDpiAwareCalls = 0;
  std::vector<std::uint32_t> sleeps;
  std::vector<std::pair<std::int32_t, std::uint32_t>> loadImageCalls;  // size, flags
  std::map<std::u16string, tarvWndClassExW> classes;
  std::vector<SaveDialogCall> saveDialogCalls;
  int openClipboardCalls = 0;
  std::optional<std::u16string> clipboardText;  // CF_UNICODETEXT, when set
  tarvHwnd focus = tarvHwnd::none;
  // The active top-level window: SW_SHOW and SetForegroundWindow activate one, and destroying
  // it activates its owner, each with WM_ACTIVATE to both as Windows sends it.
  tarvHwnd active = tarvHwnd::none;
  bool shiftDown = false;  // what getKeyState reports for Shift
  std::optional<tarvRect> workArea = tarvRect{0, 0, 3840, 2120};
  tarvHwnd foreground = tarvHwnd::none;
  bool stalled = false;
  std::optional<std::int32_t> lastQuitCode;
  std::optional<tarvPoint> lastMinTrack;  // what the last WM_GETMINMAXINFO answered
  int isDialogMessageCalls = 0;
  std::vector<std::uint32_t> dispatched;  // messages dispatched by the loop

  // ---- Acting as the owner or as Windows (on the window thread)
  // A button press: WM_COMMAND to the parent, when the button is enabled.
  bool click(tarvHwnd button);
  // Resizes a top-level window so that its client area is w x h, then WM_SIZE; unlike
  // SetWindowPos, below the window's minimum size too.
  void setClientSize(tarvHwnd hwnd, std::int32_t width, std::int32_t height);
  // A due timer: WM_TIMER is posted when the timer is set.
  bool fireTimer(tarvHwnd hwnd, std::uintptr_t id);
  // Dispatches every posted message now queued (the loop's work, for tests without a loop);
  // returns how many.
  int pumpPosted();
  // Places a paint and returns what was drawn.
  const std::vector<Draw>& paint(tarvHwnd hwnd);

 private:
  struct Posted {
    tarvMsg msg;
  };
  tarvHwnd newHwnd();
  std::uintptr_t newHandle();
  tarvLResult callProc(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam, tarvLParam lParam);
  tarvLResult builtIn(Window& w, std::uint32_t message, tarvWParam wParam, tarvLParam lParam);
  void sendSize(tarvHwnd hwnd);
  void activate(tarvHwnd hwnd);
  // A top-level window's size limited by its WM_GETMINMAXINFO tracking sizes, as Windows
  // limits CreateWindowExW, MoveWindow and SetWindowPos.
  void clampToTrackSize(tarvHwnd hwnd, std::int32_t& width, std::int32_t& height);
  tarvHgdi newGdi(GdiObject object);
  void destroyTree(tarvHwnd hwnd);
  [[nodiscard]] bool doomed(tarvHwnd hwnd) const;

  std::map<tarvHwnd, Window> windows_;
  std::map<tarvHgdi, GdiObject> gdi_;
  std::map<tarvHdc, DeviceContext> dcs_;
  std::map<tarvHglobal, Global> globals_;
  std::set<std::pair<tarvHwnd, std::uintptr_t>> timers_;
  std::set<tarvHwnd> destroying_;
  tarvHgdi stockBitmap_ = tarvHgdi::none;
  tarvHgdi stockFont_ = tarvHgdi::none;
  bool clipboardOpen_ = false;
  tarvHdc paintDC_ = tarvHdc::none;
  std::uintptr_t next_ = 0x1000;

  // Shared with other threads.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<tarvMsg> posted_;
  std::set<tarvHwnd> live_;
  std::optional<std::int32_t> quit_;
};
