/*
 * Gives the window logic a vocabulary for talking to Windows without including its headers.
 * Handles are scoped enums over a machine word, so they cross to the real layer by cast and do not
 * convert into one another. The records start zeroed or null, which lets a caller fill in just the
 * fields it needs. The constants carry Windows' own numeric values, since they travel through the
 * layer as plain integers; the combined control styles are checked at compile time against their
 * expected sums.
 */
#pragma once
// Our own names for the Windows values the front end passes around: handles, message
// parameters, the records that mirror Windows structures, and the constants it uses. Plain
// values, so the window logic compiles (and is tested) where there is no Windows.

#include <array>
#include <cstdint>

// Handles are machine words; 0 means "none". Distinct types keep a font from being passed
// where a window is expected.
enum class tarvHwnd : std::uintptr_t { none = 0 };
enum class tarvHdc : std::uintptr_t { none = 0 };
// Any GDI object: fonts, brushes, bitmaps (what DeleteObject and SelectObject take).
enum class tarvHgdi : std::uintptr_t { none = 0 };
enum class tarvHinstance : std::uintptr_t { none = 0 };
// Icons and cursors.
enum class tarvHicon : std::uintptr_t { none = 0 };
enum class tarvHglobal : std::uintptr_t { none = 0 };

using tarvWParam = std::uintptr_t;
using tarvLParam = std::intptr_t;
using tarvLResult = std::intptr_t;
using tarvColorRef = std::uint32_t;

// Red sits in the lowest byte: (0x12, 0x34, 0x56) gives 0x00563412. 32-bit DIB pixels hold red and
// blue the other way round, so a colour cannot be copied between the two unchanged.
[[nodiscard]] constexpr tarvColorRef tarvRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<tarvColorRef>(r) | (static_cast<tarvColorRef>(g) << 8) |
         (static_cast<tarvColorRef>(b) << 16);
}

// RECT and POINT: 32-bit signed, as Windows lays them out (WM_DPICHANGED and WM_GETMINMAXINFO
// hand us pointers to them).
struct tarvRect {
  // Right and bottom lie just outside the rectangle, so the width is right - left: 10 to 110 is
  // 100 pixels.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const tarvRect&, const tarvRect&) = default;
};

struct tarvPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const tarvPoint&, const tarvPoint&) = default;
};

// MINMAXINFO, field for field.
struct tarvMinMaxInfo {
  // Windows reads these by position: each point is 8 bytes, so ptMinTrackSize sits at offset 24 of
  // 40. Reordering them would put the limits in the wrong slots.
  tarvPoint ptReserved;
  tarvPoint ptMaxSize;
  tarvPoint ptMaxPosition;
  tarvPoint ptMinTrackSize;
  tarvPoint ptMaxTrackSize;
};

// MSG.
struct tarvMsg {
  // None for a message posted to the thread itself, WM_QUIT among them.
  tarvHwnd hwnd = tarvHwnd::none;
  std::uint32_t message = 0;
  tarvWParam wParam = 0;
  tarvLParam lParam = 0;
  std::uint32_t time = 0;
  std::int32_t ptX = 0;
  std::int32_t ptY = 0;
};

// Declared, not included: front/win_api.h includes this header, and a pointer needs no full
// definition.
class tarvWindowProc;

// WNDCLASSEXW. lpfnWndProc is the program's one window procedure; the layer makes it callable
// by Windows.
struct tarvWndClassExW {
  std::uint32_t cbSize = 0;
  std::uint32_t style = 0;
  tarvWindowProc* lpfnWndProc = nullptr;
  std::int32_t cbClsExtra = 0;
  std::int32_t cbWndExtra = 0;
  tarvHinstance hInstance = tarvHinstance::none;
  // Icon and cursor share one handle type, so the compiler will not notice if these two are
  // swapped.
  tarvHicon hIcon = tarvHicon::none;
  tarvHicon hCursor = tarvHicon::none;
  // With none, Windows does not erase the background, and the window has to paint every pixel
  // itself.
  tarvHgdi hbrBackground = tarvHgdi::none;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
  tarvHicon hIconSm = tarvHicon::none;
};

// INITCOMMONCONTROLSEX.
struct tarvInitCommonControlsExArgs {
  std::uint32_t size = 0;
  std::uint32_t icc = 0;
};

// PAINTSTRUCT.
struct tarvPaintStruct {
  tarvHdc hdc = tarvHdc::none;
  bool fErase = false;
  tarvRect rcPaint;
  bool fRestore = false;
  bool fIncUpdate = false;
  // Windows' own bookkeeping; endPaint must get back the same record that beginPaint filled.
  std::array<std::uint8_t, 32> rgbReserved{};
};

// BITMAPINFOHEADER and a BITMAPINFO with one colour entry.
struct tarvBitmapInfoHeader {
  std::uint32_t size = 0;
  std::int32_t width = 0;
  // Positive means the rows run bottom-up, negative top-down.
  std::int32_t height = 0;
  std::uint16_t planes = 0;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  std::uint32_t clrImportant = 0;
};

struct tarvBitmapInfo {
  tarvBitmapInfoHeader header;
  std::uint32_t colors = 0;
};

// OPENFILENAMEW.
struct tarvOpenFileNameW {
  std::uint32_t structSize = 0;
  tarvHwnd hwndOwner = tarvHwnd::none;
  tarvHinstance hInstance = tarvHinstance::none;
  // Pairs of label and pattern, each null-terminated, with one more null ending the list.
  const char16_t* filter = nullptr;
  char16_t* customFilter = nullptr;
  std::uint32_t maxCustFilter = 0;
  // Counts from 1; 0 stands for the custom filter.
  std::uint32_t filterIndex = 0;
  // Both input and output: it holds the suggested name, or starts with a null for none, and
  // receives the chosen path.
  char16_t* file = nullptr;
  // In characters, not bytes, with room for the terminating null.
  std::uint32_t maxFile = 0;
  char16_t* fileTitle = nullptr;
  std::uint32_t maxFileTitle = 0;
  const char16_t* initialDir = nullptr;
  const char16_t* title = nullptr;
  std::uint32_t flags = 0;
  // Index of the file name within the path: 5 for C:\a\b.txt, whose fileExtension is 7.
  std::uint16_t fileOffset = 0;
  std::uint16_t fileExtension = 0;
  const char16_t* defExt = nullptr;
  tarvLParam custData = 0;
  void* hook = nullptr;
  const char16_t* templateName = nullptr;
  void* pvReserved = nullptr;
  std::uint32_t dwReserved = 0;
  std::uint32_t flagsEx = 0;
};

// For messages that pack two values into one word: a WM_ACTIVATE wParam of 0x00010000 (minimised,
// inactive) gives 0, equal to kWaInactive, though the whole value is not.
[[nodiscard]] constexpr std::uint16_t tarvLowWord(std::uintptr_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}

// Messages.
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmActivate = 0x0006;
inline constexpr std::uint32_t kWmSetText = 0x000C;
inline constexpr std::uint32_t kWmGetText = 0x000D;
inline constexpr std::uint32_t kWmGetTextLength = 0x000E;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQueryEndSession = 0x0011;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmEraseBkgnd = 0x0014;
inline constexpr std::uint32_t kWmEndSession = 0x0016;
inline constexpr std::uint32_t kWmGetMinMaxInfo = 0x0024;
inline constexpr std::uint32_t kWmSetFont = 0x0030;
inline constexpr std::uint32_t kWmSetIcon = 0x0080;
inline constexpr std::uint32_t kWmNcCreate = 0x0081;
inline constexpr std::uint32_t kWmNcDestroy = 0x0082;
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmChar = 0x0102;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmCtlColorEdit = 0x0133;
// Read-only and disabled edit controls send this one, not WM_CTLCOLOREDIT, so the
// kTarvReadOnlyEditStyle controls are coloured here.
inline constexpr std::uint32_t kWmCtlColorStatic = 0x0138;
inline constexpr std::uint32_t kWmDpiChanged = 0x02E0;
// Start of the range Windows leaves to applications; kTarvEventMessage becomes 0x8001, clear of
// the messages that system controls define for themselves.
inline constexpr std::uint32_t kWmApp = 0x8000;
// The private "events are waiting" message.
inline constexpr std::uint32_t kTarvEventMessage = kWmApp + 1;

// Virtual keys the message loop routes itself.
inline constexpr std::int32_t kVkTab = 0x09;
inline constexpr std::int32_t kVkReturn = 0x0D;
inline constexpr std::int32_t kVkShift = 0x10;
inline constexpr std::int32_t kVkEscape = 0x1B;

// Edit control messages.
inline constexpr std::uint32_t kEmSetSel = 0x00B1;
inline constexpr std::uint32_t kEmReplaceSel = 0x00C2;
// Limits what the user can type or paste, not text set by WM_SETTEXT.
inline constexpr std::uint32_t kEmSetLimitText = 0x00C5;

// Window styles.
inline constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr std::uint32_t kWsClipChildren = 0x02000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsVScroll = 0x00200000;
inline constexpr std::uint32_t kWsTabStop = 0x00010000;
inline constexpr std::uint32_t kWsExClientEdge = 0x00000200;
inline constexpr std::uint32_t kEsMultiline = 0x0004;
inline constexpr std::uint32_t kEsAutoVScroll = 0x0040;
inline constexpr std::uint32_t kEsNoHideSel = 0x0100;
inline constexpr std::uint32_t kEsReadOnly = 0x0800;
// Without it a static control takes & as a shortcut marker and drops it from the text.
inline constexpr std::uint32_t kSsNoPrefix = 0x0080;
inline constexpr std::uint32_t kBsPushButton = 0x0000;
// The styles of the main window's controls and of both top-level windows.
inline constexpr std::uint32_t kTarvTopLevelStyle = kWsOverlappedWindow | kWsClipChildren;
inline constexpr std::uint32_t kTarvReadOnlyEditStyle = kWsChild | kWsVisible | kWsVScroll |
                                                        kWsTabStop | kEsMultiline | kEsAutoVScroll |
                                                        kEsNoHideSel | kEsReadOnly;
inline constexpr std::uint32_t kTarvStaticStyle = kWsChild | kWsVisible | kSsNoPrefix;
inline constexpr std::uint32_t kTarvButtonStyle =
    kWsChild | kWsVisible | kWsTabStop | kBsPushButton;
static_assert(kTarvTopLevelStyle == 0x02CF0000);
// 0x40000000 + 0x10000000 + 0x00200000 + 0x00010000 for the window bits, and 0x0800 + 0x0100 +
// 0x0040 + 0x0004 = 0x0944 for the edit bits.
static_assert(kTarvReadOnlyEditStyle == 0x50210944);
static_assert(kTarvStaticStyle == 0x50000080);
static_assert(kTarvButtonStyle == 0x50010000);

// The smallest 32-bit integer, which no real coordinate would use.
inline constexpr std::int32_t kCwUseDefault = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t kSwShow = 5;
// WM_ACTIVATE's low word: the window loses activation.
inline constexpr std::uint16_t kWaInactive = 0;
inline constexpr std::uint32_t kCsVRedraw = 0x0001;
inline constexpr std::uint32_t kCsHRedraw = 0x0002;
inline constexpr std::uint32_t kIccStandardClasses = 0x4000;
inline constexpr std::uint16_t kIdcArrow = 0x7F00;
inline constexpr std::uint32_t kImageIcon = 1;
inline constexpr std::uint32_t kLrDefaultSize = 0x0040;
// A shared icon belongs to the system and must not be destroyed by whoever loaded it.
inline constexpr std::uint32_t kLrShared = 0x8000;
inline constexpr tarvWParam kIconSmall = 0;
inline constexpr tarvWParam kIconBig = 1;
inline constexpr std::uint32_t kSwpNoZOrder = 0x0004;
inline constexpr std::uint32_t kSwpNoActivate = 0x0010;

// DPI.
inline constexpr std::intptr_t kDpiAwarenessContextPerMonitorAwareV2 = -4;
// An index for getDeviceCaps; a result of 96 means 100% scaling, 144 means 150%.
inline constexpr std::int32_t kLogPixelsX = 88;

// GDI.
inline constexpr std::int32_t kTransparent = 1;
inline constexpr std::int32_t kOpaque = 2;
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kDibRgbColors = 0;
inline constexpr std::uint32_t kDefaultCharset = 1;
inline constexpr std::uint32_t kOutDefaultPrecis = 0;
inline constexpr std::uint32_t kClipDefaultPrecis = 0;
inline constexpr std::uint32_t kClearTypeQuality = 5;
inline constexpr std::uint32_t kDefaultPitchDontCare = 0;
inline constexpr std::uint32_t kDtLeft = 0x0000;
// Takes effect only together with kDtSingleLine.
inline constexpr std::uint32_t kDtVCenter = 0x0004;
inline constexpr std::uint32_t kDtSingleLine = 0x0020;
inline constexpr std::uint32_t kDtNoPrefix = 0x0800;
inline constexpr std::uint32_t kDtEndEllipsis = 0x8000;

// Clipboard and memory.
inline constexpr std::uint32_t kCfUnicodeText = 13;
// The clipboard takes only moveable memory. Text needs its terminating null too: 3 UTF-16 units
// take (3 + 1) * 2 = 8 bytes.
inline constexpr std::uint32_t kGmemMoveable = 0x0002;

// The save dialog.
inline constexpr std::uint32_t kOfnOverwritePrompt = 0x00000002;
// Keeps the dialog from leaving the process in another current directory, which would shift
// relative paths.
inline constexpr std::uint32_t kOfnNoChangeDir = 0x00000008;
inline constexpr std::uint32_t kOfnPathMustExist = 0x00000800;
