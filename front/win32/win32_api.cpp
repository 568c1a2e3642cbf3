#include "front/win32/win32_api.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <cstddef>
#include <cstdio>

#include "platform/win32/system_dll.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));
// Windows hands us pointers to these through lParam; our records must be the same memory.
static_assert(sizeof(tarvRect) == sizeof(RECT) &&
              offsetof(tarvRect, bottom) == offsetof(RECT, bottom));
static_assert(sizeof(tarvPoint) == sizeof(POINT));
static_assert(sizeof(tarvMinMaxInfo) == sizeof(MINMAXINFO) &&
              offsetof(tarvMinMaxInfo, ptMinTrackSize) == offsetof(MINMAXINFO, ptMinTrackSize));

// The constants front/ copies by hand, checked against the system's headers.
template <class Ours, class Theirs>
constexpr bool sameValue(Ours ours, Theirs theirs) {
  return ours == static_cast<Ours>(theirs);
}
static_assert(sameValue(kWmCreate, WM_CREATE));
static_assert(sameValue(kWmDestroy, WM_DESTROY));
static_assert(sameValue(kWmSize, WM_SIZE));
static_assert(sameValue(kWmSetText, WM_SETTEXT));
static_assert(sameValue(kWmGetText, WM_GETTEXT));
static_assert(sameValue(kWmGetTextLength, WM_GETTEXTLENGTH));
static_assert(sameValue(kWmPaint, WM_PAINT));
static_assert(sameValue(kWmClose, WM_CLOSE));
static_assert(sameValue(kWmQueryEndSession, WM_QUERYENDSESSION));
static_assert(sameValue(kWmQuit, WM_QUIT));
static_assert(sameValue(kWmEraseBkgnd, WM_ERASEBKGND));
static_assert(sameValue(kWmEndSession, WM_ENDSESSION));
static_assert(sameValue(kWmGetMinMaxInfo, WM_GETMINMAXINFO));
static_assert(sameValue(kWmSetFont, WM_SETFONT));
static_assert(sameValue(kWmSetIcon, WM_SETICON));
static_assert(sameValue(kWmNcCreate, WM_NCCREATE));
static_assert(sameValue(kWmNcDestroy, WM_NCDESTROY));
static_assert(sameValue(kWmKeyDown, WM_KEYDOWN));
static_assert(sameValue(kWmChar, WM_CHAR));
static_assert(sameValue(kWmCommand, WM_COMMAND));
static_assert(sameValue(kWmTimer, WM_TIMER));
static_assert(sameValue(kWmCtlColorEdit, WM_CTLCOLOREDIT));
static_assert(sameValue(kWmCtlColorStatic, WM_CTLCOLORSTATIC));
static_assert(sameValue(kWmDpiChanged, WM_DPICHANGED));
static_assert(sameValue(kWmApp, WM_APP));
static_assert(sameValue(kVkTab, VK_TAB));
static_assert(sameValue(kVkReturn, VK_RETURN));
static_assert(sameValue(kVkShift, VK_SHIFT));
static_assert(sameValue(kVkEscape, VK_ESCAPE));
static_assert(sameValue(kEmSetSel, EM_SETSEL));
static_assert(sameValue(kEmReplaceSel, EM_REPLACESEL));
static_assert(sameValue(kEmSetLimitText, EM_SETLIMITTEXT));
static_assert(sameValue(kWsOverlappedWindow, WS_OVERLAPPEDWINDOW));
static_assert(sameValue(kWsClipChildren, WS_CLIPCHILDREN));
static_assert(sameValue(kWsChild, WS_CHILD));
static_assert(sameValue(kWsVisible, WS_VISIBLE));
static_assert(sameValue(kWsVScroll, WS_VSCROLL));
static_assert(sameValue(kWsTabStop, WS_TABSTOP));
static_assert(sameValue(kWsExClientEdge, WS_EX_CLIENTEDGE));
static_assert(sameValue(kEsMultiline, ES_MULTILINE));
static_assert(sameValue(kEsAutoVScroll, ES_AUTOVSCROLL));
static_assert(sameValue(kEsNoHideSel, ES_NOHIDESEL));
static_assert(sameValue(kEsReadOnly, ES_READONLY));
static_assert(sameValue(kSsNoPrefix, SS_NOPREFIX));
static_assert(sameValue(kBsPushButton, BS_PUSHBUTTON));
static_assert(sameValue(kSwShow, SW_SHOW));
static_assert(sameValue(kCsVRedraw, CS_VREDRAW));
static_assert(sameValue(kCsHRedraw, CS_HREDRAW));
static_assert(sameValue(kIccStandardClasses, ICC_STANDARD_CLASSES));
static_assert(sameValue(kImageIcon, IMAGE_ICON));
static_assert(sameValue(kLrDefaultSize, LR_DEFAULTSIZE));
static_assert(sameValue(kLrShared, LR_SHARED));
static_assert(sameValue(kIconSmall, ICON_SMALL));
static_assert(sameValue(kIconBig, ICON_BIG));
static_assert(sameValue(kSwpNoZOrder, SWP_NOZORDER));
static_assert(sameValue(kSwpNoActivate, SWP_NOACTIVATE));
static_assert(sameValue(kLogPixelsX, LOGPIXELSX));
static_assert(sameValue(kTransparent, TRANSPARENT));
static_assert(sameValue(kOpaque, OPAQUE));
static_assert(sameValue(kSrcCopy, SRCCOPY));
static_assert(sameValue(kBiRgb, BI_RGB));
static_assert(sameValue(kDibRgbColors, DIB_RGB_COLORS));
static_assert(sameValue(kDefaultCharset, DEFAULT_CHARSET));
static_assert(sameValue(kOutDefaultPrecis, OUT_DEFAULT_PRECIS));
static_assert(sameValue(kClipDefaultPrecis, CLIP_DEFAULT_PRECIS));
static_assert(sameValue(kClearTypeQuality, CLEARTYPE_QUALITY));
static_assert(sameValue(kDefaultPitchDontCare, DEFAULT_PITCH | FF_DONTCARE));
static_assert(sameValue(kDtLeft, DT_LEFT));
static_assert(sameValue(kDtVCenter, DT_VCENTER));
static_assert(sameValue(kDtSingleLine, DT_SINGLELINE));
static_assert(sameValue(kDtNoPrefix, DT_NOPREFIX));
static_assert(sameValue(kDtEndEllipsis, DT_END_ELLIPSIS));
static_assert(sameValue(kCfUnicodeText, CF_UNICODETEXT));
static_assert(sameValue(kGmemMoveable, GMEM_MOVEABLE));
static_assert(sameValue(kOfnOverwritePrompt, OFN_OVERWRITEPROMPT));
static_assert(sameValue(kOfnNoChangeDir, OFN_NOCHANGEDIR));
static_assert(sameValue(kOfnPathMustExist, OFN_PATHMUSTEXIST));
static_assert(kCwUseDefault == CW_USEDEFAULT);
// IDC_ARROW and DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 are pointers, which a constant
// expression cannot compare; their numbers are the documented ones.

namespace {
// The layer of this window thread. Windows calls a window procedure with nothing of ours, so the
// one trampoline below finds the program's procedure here.
thread_local tarvWin32Api* tLayer = nullptr;

HWND hw(tarvHwnd h) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h));
}
tarvHwnd ours(HWND h) {
  return static_cast<tarvHwnd>(reinterpret_cast<std::uintptr_t>(h));
}
HDC hd(tarvHdc h) {
  return reinterpret_cast<HDC>(static_cast<std::uintptr_t>(h));
}
tarvHdc ours(HDC h) {
  return static_cast<tarvHdc>(reinterpret_cast<std::uintptr_t>(h));
}
HGDIOBJ hg(tarvHgdi h) {
  return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(h));
}
tarvHgdi oursGdi(HGDIOBJ h) {
  return static_cast<tarvHgdi>(reinterpret_cast<std::uintptr_t>(h));
}
HINSTANCE hi(tarvHinstance h) {
  return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(h));
}
HGLOBAL hm(tarvHglobal h) {
  return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(h));
}
tarvHglobal oursGlobal(HGLOBAL h) {
  return static_cast<tarvHglobal>(reinterpret_cast<std::uintptr_t>(h));
}
tarvHicon icon(HANDLE h) {
  return static_cast<tarvHicon>(reinterpret_cast<std::uintptr_t>(h));
}
template <class T>
T handleOf(tarvHicon h) {
  return reinterpret_cast<T>(static_cast<std::uintptr_t>(h));
}
const wchar_t* wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
wchar_t* wide(char16_t* text) {
  return reinterpret_cast<wchar_t*>(text);
}
RECT win(const tarvRect& r) {
  return RECT{r.left, r.top, r.right, r.bottom};
}
tarvRect ours(const RECT& r) {
  return tarvRect{r.left, r.top, r.right, r.bottom};
}

MSG win(const tarvMsg& m) {
  MSG msg{};
  msg.hwnd = hw(m.hwnd);
  msg.message = m.message;
  msg.wParam = m.wParam;
  msg.lParam = m.lParam;
  msg.time = m.time;
  msg.pt = POINT{m.ptX, m.ptY};
  return msg;
}

LRESULT CALLBACK tarvTrampoline(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  tarvWindowProc* proc = tLayer ? tLayer->windowProc() : nullptr;
  if (!proc) return DefWindowProcW(hwnd, message, wParam, lParam);
  return proc->call(ours(hwnd), message, wParam, lParam);
}

template <class Fn>
Fn user32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}
}  // namespace

tarvWin32Api::tarvWin32Api()
    : setAwarenessContext_(user32Function<SetAwarenessContextFn>("SetProcessDpiAwarenessContext")),
      getDpiForSystem_(user32Function<GetDpiForSystemFn>("GetDpiForSystem")),
      getDpiForWindow_(user32Function<GetDpiForWindowFn>("GetDpiForWindow")) {
  tLayer = this;
}

tarvWin32Api::~tarvWin32Api() {
  if (tLayer == this) tLayer = nullptr;
}

// ---- kernel32

tarvHinstance tarvWin32Api::getModuleHandleW() {
  return static_cast<tarvHinstance>(reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
}

tarvHglobal tarvWin32Api::globalAlloc(std::uint32_t flags, std::size_t bytes) {
  return oursGlobal(GlobalAlloc(flags, bytes));
}

void* tarvWin32Api::globalLock(tarvHglobal memory) {
  return GlobalLock(hm(memory));
}

bool tarvWin32Api::globalUnlock(tarvHglobal memory) {
  return GlobalUnlock(hm(memory)) != 0;
}

tarvHglobal tarvWin32Api::globalFree(tarvHglobal memory) {
  return oursGlobal(GlobalFree(hm(memory)));
}

void tarvWin32Api::sleep(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

// ---- comctl32

bool tarvWin32Api::initCommonControlsEx(const tarvInitCommonControlsExArgs& args) {
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = args.size;
  icc.dwICC = args.icc;
  // The manifest's version 6 still applies: the activation context redirects this load.
  static const auto init =
      tarvSystemFunction<decltype(&InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx");
  return init && (*init)(&icc) != 0;
}

// ---- user32: classes and windows

std::uint16_t tarvWin32Api::registerClassExW(const tarvWndClassExW& wc) {
  WNDCLASSEXW cls{};
  cls.cbSize = wc.cbSize;
  cls.style = wc.style;
  cls.lpfnWndProc = tarvTrampoline;
  cls.cbClsExtra = wc.cbClsExtra;
  cls.cbWndExtra = wc.cbWndExtra;
  cls.hInstance = hi(wc.hInstance);
  cls.hIcon = handleOf<HICON>(wc.hIcon);
  cls.hCursor = handleOf<HCURSOR>(wc.hCursor);
  cls.hbrBackground = static_cast<HBRUSH>(hg(wc.hbrBackground));
  cls.lpszMenuName = wide(wc.lpszMenuName);
  cls.lpszClassName = wide(wc.lpszClassName);
  cls.hIconSm = handleOf<HICON>(wc.hIconSm);
  // One program procedure serves every class.
  if (wc.lpfnWndProc) proc_ = wc.lpfnWndProc;
  return RegisterClassExW(&cls);
}

tarvHwnd tarvWin32Api::createWindowExW(std::uint32_t exStyle, const char16_t* className,
                                       const char16_t* windowName, std::uint32_t style,
                                       std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height, tarvHwnd parent, std::uintptr_t menu,
                                       tarvHinstance instance, void* param) {
  return ours(CreateWindowExW(exStyle, wide(className), wide(windowName), style, x, y, width,
                              height, hw(parent), reinterpret_cast<HMENU>(menu), hi(instance),
                              param));
}

bool tarvWin32Api::destroyWindow(tarvHwnd hwnd) {
  return DestroyWindow(hw(hwnd)) != 0;
}

tarvLResult tarvWin32Api::defWindowProcW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                         tarvLParam lParam) {
  return DefWindowProcW(hw(hwnd), message, wParam, lParam);
}

bool tarvWin32Api::showWindow(tarvHwnd hwnd, std::int32_t command) {
  return ShowWindow(hw(hwnd), command) != 0;
}

bool tarvWin32Api::updateWindow(tarvHwnd hwnd) {
  return UpdateWindow(hw(hwnd)) != 0;
}

tarvHwnd tarvWin32Api::setFocus(tarvHwnd hwnd) {
  return ours(SetFocus(hw(hwnd)));
}

tarvHwnd tarvWin32Api::getFocus() {
  return ours(GetFocus());
}

bool tarvWin32Api::setForegroundWindow(tarvHwnd hwnd) {
  return SetForegroundWindow(hw(hwnd)) != 0;
}

bool tarvWin32Api::enableWindow(tarvHwnd hwnd, bool enable) {
  return EnableWindow(hw(hwnd), enable ? TRUE : FALSE) != 0;
}

bool tarvWin32Api::isWindowEnabled(tarvHwnd hwnd) {
  return IsWindowEnabled(hw(hwnd)) != 0;
}

bool tarvWin32Api::moveWindow(tarvHwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height, bool repaint) {
  return MoveWindow(hw(hwnd), x, y, width, height, repaint ? TRUE : FALSE) != 0;
}

bool tarvWin32Api::setWindowPos(tarvHwnd hwnd, tarvHwnd insertAfter, std::int32_t x, std::int32_t y,
                                std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
  return SetWindowPos(hw(hwnd), hw(insertAfter), x, y, cx, cy, flags) != 0;
}

bool tarvWin32Api::getClientRect(tarvHwnd hwnd, tarvRect& rect) {
  RECT r{};
  if (!GetClientRect(hw(hwnd), &r)) return false;
  rect = ours(r);
  return true;
}

bool tarvWin32Api::getWindowRect(tarvHwnd hwnd, tarvRect& rect) {
  RECT r{};
  if (!GetWindowRect(hw(hwnd), &r)) return false;
  rect = ours(r);
  return true;
}

bool tarvWin32Api::invalidateRect(tarvHwnd hwnd, const tarvRect* rect, bool erase) {
  if (!rect) return InvalidateRect(hw(hwnd), nullptr, erase ? TRUE : FALSE) != 0;
  const RECT r = win(*rect);
  return InvalidateRect(hw(hwnd), &r, erase ? TRUE : FALSE) != 0;
}

bool tarvWin32Api::setWindowTextW(tarvHwnd hwnd, const char16_t* text) {
  return SetWindowTextW(hw(hwnd), wide(text)) != 0;
}

tarvLResult tarvWin32Api::sendMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                       tarvLParam lParam) {
  return SendMessageW(hw(hwnd), message, wParam, lParam);
}

bool tarvWin32Api::postMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                tarvLParam lParam) {
  return PostMessageW(hw(hwnd), message, wParam, lParam) != 0;
}

tarvHicon tarvWin32Api::loadCursorW(tarvHinstance instance, std::uint16_t id) {
  return icon(LoadCursorW(hi(instance), MAKEINTRESOURCEW(id)));
}

tarvHicon tarvWin32Api::loadImageW(tarvHinstance instance, std::uint16_t id, std::uint32_t type,
                                   std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
  return icon(LoadImageW(hi(instance), MAKEINTRESOURCEW(id), type, cx, cy, flags));
}

std::uintptr_t tarvWin32Api::setTimer(tarvHwnd hwnd, std::uintptr_t id, std::uint32_t ms) {
  return SetTimer(hw(hwnd), id, ms, nullptr);
}

bool tarvWin32Api::killTimer(tarvHwnd hwnd, std::uintptr_t id) {
  return KillTimer(hw(hwnd), id) != 0;
}

// ---- user32: the message loop

std::int32_t tarvWin32Api::getMessageW(tarvMsg& msg) {
  MSG m{};
  const BOOL got = GetMessageW(&m, nullptr, 0, 0);
  if (got == -1) return -1;
  msg.hwnd = ours(m.hwnd);
  msg.message = m.message;
  msg.wParam = m.wParam;
  msg.lParam = m.lParam;
  msg.time = m.time;
  msg.ptX = m.pt.x;
  msg.ptY = m.pt.y;
  return got ? 1 : 0;
}

bool tarvWin32Api::translateMessage(const tarvMsg& msg) {
  const MSG m = win(msg);
  return TranslateMessage(&m) != 0;
}

tarvLResult tarvWin32Api::dispatchMessageW(const tarvMsg& msg) {
  const MSG m = win(msg);
  return DispatchMessageW(&m);
}

bool tarvWin32Api::isDialogMessageW(tarvHwnd dialog, tarvMsg& msg) {
  MSG m = win(msg);
  return IsDialogMessageW(hw(dialog), &m) != 0;
}

std::int16_t tarvWin32Api::getKeyState(std::int32_t key) {
  return GetKeyState(key);
}

void tarvWin32Api::postQuitMessage(std::int32_t exitCode) {
  PostQuitMessage(exitCode);
}

// ---- user32: DPI

std::optional<bool> tarvWin32Api::setProcessDpiAwarenessContext(std::intptr_t context) {
  if (!setAwarenessContext_) return std::nullopt;
  return setAwarenessContext_(reinterpret_cast<void*>(context)) != 0;
}

bool tarvWin32Api::setProcessDPIAware() {
  return SetProcessDPIAware() != 0;
}

std::optional<std::uint32_t> tarvWin32Api::getDpiForSystem() {
  if (!getDpiForSystem_) return std::nullopt;
  return getDpiForSystem_();
}

std::optional<tarvRect> tarvWin32Api::getWorkArea(tarvHwnd hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(hw(hwnd), MONITOR_DEFAULTTONEAREST);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return tarvRect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

std::optional<std::uint32_t> tarvWin32Api::getDpiForWindow(tarvHwnd hwnd) {
  if (!getDpiForWindow_) return std::nullopt;
  return getDpiForWindow_(hw(hwnd));
}

// ---- user32: painting

tarvHdc tarvWin32Api::beginPaint(tarvHwnd hwnd, tarvPaintStruct& ps) {
  PAINTSTRUCT p{};
  const HDC hdc = BeginPaint(hw(hwnd), &p);
  ps.hdc = ours(p.hdc);
  ps.fErase = p.fErase != 0;
  ps.rcPaint = ours(p.rcPaint);
  ps.fRestore = p.fRestore != 0;
  ps.fIncUpdate = p.fIncUpdate != 0;
  for (std::size_t i = 0; i < ps.rgbReserved.size(); ++i) ps.rgbReserved[i] = p.rgbReserved[i];
  return ours(hdc);
}

bool tarvWin32Api::endPaint(tarvHwnd hwnd, const tarvPaintStruct& ps) {
  PAINTSTRUCT p{};
  p.hdc = hd(ps.hdc);
  p.fErase = ps.fErase;
  p.rcPaint = win(ps.rcPaint);
  p.fRestore = ps.fRestore;
  p.fIncUpdate = ps.fIncUpdate;
  for (std::size_t i = 0; i < ps.rgbReserved.size(); ++i) p.rgbReserved[i] = ps.rgbReserved[i];
  return EndPaint(hw(hwnd), &p) != 0;
}

bool tarvWin32Api::fillRect(tarvHdc hdc, const tarvRect& rect, tarvHgdi brush) {
  const RECT r = win(rect);
  return FillRect(hd(hdc), &r, static_cast<HBRUSH>(hg(brush))) != 0;
}

std::int32_t tarvWin32Api::drawTextW(tarvHdc hdc, const char16_t* text, std::int32_t count,
                                     tarvRect& rect, std::uint32_t format) {
  RECT r = win(rect);
  const int height = DrawTextW(hd(hdc), wide(text), count, &r, format);
  rect = ours(r);
  return height;
}

// ---- user32: clipboard

bool tarvWin32Api::openClipboard(tarvHwnd owner) {
  return OpenClipboard(hw(owner)) != 0;
}

bool tarvWin32Api::emptyClipboard() {
  return EmptyClipboard() != 0;
}

tarvHglobal tarvWin32Api::setClipboardData(std::uint32_t format, tarvHglobal memory) {
  return oursGlobal(static_cast<HGLOBAL>(SetClipboardData(format, hm(memory))));
}

bool tarvWin32Api::closeClipboard() {
  return CloseClipboard() != 0;
}

// ---- gdi32

tarvHgdi tarvWin32Api::createSolidBrush(tarvColorRef color) {
  return oursGdi(static_cast<HGDIOBJ>(CreateSolidBrush(color)));
}

tarvHgdi tarvWin32Api::createFontW(std::int32_t height, std::int32_t width, std::int32_t escapement,
                                   std::int32_t orientation, std::int32_t weight, bool italic,
                                   bool underline, bool strikeOut, std::uint32_t charSet,
                                   std::uint32_t outPrecision, std::uint32_t clipPrecision,
                                   std::uint32_t quality, std::uint32_t pitchAndFamily,
                                   const char16_t* face) {
  return oursGdi(static_cast<HGDIOBJ>(
      CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                  charSet, outPrecision, clipPrecision, quality, pitchAndFamily, wide(face))));
}

bool tarvWin32Api::deleteObject(tarvHgdi object) {
  return DeleteObject(hg(object)) != 0;
}

tarvHdc tarvWin32Api::createCompatibleDC(tarvHdc hdc) {
  return ours(CreateCompatibleDC(hd(hdc)));
}

bool tarvWin32Api::deleteDC(tarvHdc hdc) {
  return DeleteDC(hd(hdc)) != 0;
}

std::int32_t tarvWin32Api::getDeviceCaps(tarvHdc hdc, std::int32_t index) {
  return GetDeviceCaps(hd(hdc), index);
}

tarvHgdi tarvWin32Api::selectObject(tarvHdc hdc, tarvHgdi object) {
  return oursGdi(SelectObject(hd(hdc), hg(object)));
}

tarvHgdi tarvWin32Api::createDIBSection(tarvHdc hdc, const tarvBitmapInfo& info,
                                        std::uint32_t usage, void** bits) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = info.header.size;
  bmi.bmiHeader.biWidth = info.header.width;
  bmi.bmiHeader.biHeight = info.header.height;
  bmi.bmiHeader.biPlanes = info.header.planes;
  bmi.bmiHeader.biBitCount = info.header.bitCount;
  bmi.bmiHeader.biCompression = info.header.compression;
  bmi.bmiHeader.biSizeImage = info.header.sizeImage;
  bmi.bmiHeader.biXPelsPerMeter = info.header.xPelsPerMeter;
  bmi.bmiHeader.biYPelsPerMeter = info.header.yPelsPerMeter;
  bmi.bmiHeader.biClrUsed = info.header.clrUsed;
  bmi.bmiHeader.biClrImportant = info.header.clrImportant;
  return oursGdi(static_cast<HGDIOBJ>(CreateDIBSection(hd(hdc), &bmi, usage, bits, nullptr, 0)));
}

bool tarvWin32Api::bitBlt(tarvHdc dest, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height, tarvHdc src, std::int32_t srcX, std::int32_t srcY,
                          std::uint32_t rop) {
  return BitBlt(hd(dest), x, y, width, height, hd(src), srcX, srcY, rop) != 0;
}

std::int32_t tarvWin32Api::setBkMode(tarvHdc hdc, std::int32_t mode) {
  return SetBkMode(hd(hdc), mode);
}

tarvColorRef tarvWin32Api::setBkColor(tarvHdc hdc, tarvColorRef color) {
  return SetBkColor(hd(hdc), color);
}

tarvColorRef tarvWin32Api::setTextColor(tarvHdc hdc, tarvColorRef color) {
  return SetTextColor(hd(hdc), color);
}

// ---- comdlg32

bool tarvWin32Api::getSaveFileNameW(tarvOpenFileNameW& o) {
  OPENFILENAMEW ofn{};
  ofn.lStructSize = o.structSize;
  ofn.hwndOwner = hw(o.hwndOwner);
  ofn.hInstance = hi(o.hInstance);
  ofn.lpstrFilter = wide(o.filter);
  ofn.lpstrCustomFilter = wide(o.customFilter);
  ofn.nMaxCustFilter = o.maxCustFilter;
  ofn.nFilterIndex = o.filterIndex;
  ofn.lpstrFile = wide(o.file);
  ofn.nMaxFile = o.maxFile;
  ofn.lpstrFileTitle = wide(o.fileTitle);
  ofn.nMaxFileTitle = o.maxFileTitle;
  ofn.lpstrInitialDir = wide(o.initialDir);
  ofn.lpstrTitle = wide(o.title);
  ofn.Flags = o.flags;
  ofn.lpstrDefExt = wide(o.defExt);
  ofn.lCustData = o.custData;
  ofn.FlagsEx = o.flagsEx;
  // Loaded, not linked: comdlg32 is a Known DLL, but it brings comctl32, which is not.
  static const auto getSaveFileName =
      tarvSystemFunction<decltype(&GetSaveFileNameW)>(L"comdlg32.dll", "GetSaveFileNameW");
  const bool saved = getSaveFileName && (*getSaveFileName)(&ofn) != 0;
  o.filterIndex = ofn.nFilterIndex;
  o.fileOffset = ofn.nFileOffset;
  o.fileExtension = ofn.nFileExtension;
  return saved;
}
