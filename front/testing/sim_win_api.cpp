#include "front/testing/sim_win_api.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/utf.h"

namespace {
std::u16string fromPtr(const char16_t* text) {
  return text ? std::u16string(text) : u"";
}

template <class E>
std::string hex(E handle) {
  return std::to_string(static_cast<std::uintptr_t>(handle));
}
}  // namespace

tarvSimWinApi::tarvSimWinApi() {
  GdiObject stock;
  stock.kind = GdiObject::Kind::stock;
  stockBitmap_ = newGdi(stock);
  stockFont_ = newGdi(stock);
}

tarvSimWinApi::~tarvSimWinApi() = default;

std::uintptr_t tarvSimWinApi::newHandle() {
  return next_ += 4;
}

tarvHwnd tarvSimWinApi::newHwnd() {
  return static_cast<tarvHwnd>(newHandle());
}

tarvHgdi tarvSimWinApi::newGdi(GdiObject object) {
  const auto handle = static_cast<tarvHgdi>(newHandle());
  gdi_.emplace(handle, std::move(object));
  return handle;
}

// ---- kernel32

tarvHinstance tarvSimWinApi::getModuleHandleW() {
  return static_cast<tarvHinstance>(0x400000);
}

tarvHglobal tarvSimWinApi::globalAlloc(std::uint32_t, std::size_t bytes) {
  if (failGlobalAlloc) return tarvHglobal::none;
  const auto handle = static_cast<tarvHglobal>(newHandle());
  globals_[handle].bytes.assign(bytes, 0xCD);
  return handle;
}

void* tarvSimWinApi::globalLock(tarvHglobal memory) {
  const auto it = globals_.find(memory);
  if (failGlobalLock || it == globals_.end() || it->second.freed) return nullptr;
  ++it->second.locks;
  return it->second.bytes.data();
}

bool tarvSimWinApi::globalUnlock(tarvHglobal memory) {
  const auto it = globals_.find(memory);
  if (it == globals_.end() || it->second.locks == 0) {
    errors.push_back("GlobalUnlock of an unlocked block");
    return false;
  }
  return --it->second.locks > 0;
}

tarvHglobal tarvSimWinApi::globalFree(tarvHglobal memory) {
  const auto it = globals_.find(memory);
  if (it == globals_.end() || it->second.freed) {
    errors.push_back("GlobalFree of an unknown or freed block");
    return memory;
  }
  if (it->second.clipboard) errors.push_back("GlobalFree of memory the clipboard owns");
  if (it->second.locks) errors.push_back("GlobalFree of a locked block");
  it->second.freed = true;
  return tarvHglobal::none;
}

void tarvSimWinApi::sleep(std::uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
}

// ---- comctl32

bool tarvSimWinApi::initCommonControlsEx(const tarvInitCommonControlsExArgs& args) {
  commonControls.push_back(args);
  return true;
}

// ---- user32: classes and windows

std::uint16_t tarvSimWinApi::registerClassExW(const tarvWndClassExW& wc) {
  const std::u16string name = fromPtr(wc.lpszClassName);
  if (failRegister.contains(name) || classes.contains(name)) return 0;
  if (wc.cbSize != 80) errors.push_back("RegisterClassExW with a wrong cbSize");
  classes[name] = wc;
  return static_cast<std::uint16_t>(0xC000 + classes.size());
}

tarvHwnd tarvSimWinApi::createWindowExW(std::uint32_t exStyle, const char16_t* className,
                                        const char16_t* windowName, std::uint32_t style,
                                        std::int32_t x, std::int32_t y, std::int32_t width,
                                        std::int32_t height, tarvHwnd parent, std::uintptr_t menu,
                                        tarvHinstance, void*) {
  const std::u16string cls = fromPtr(className);
  if (failCreate.contains(cls)) return tarvHwnd::none;
  const bool registered = classes.contains(cls);
  const bool builtIn = cls == u"EDIT" || cls == u"STATIC" || cls == u"BUTTON";
  if (!registered && !builtIn) return tarvHwnd::none;
  const bool child = (style & kWsChild) != 0;
  if (child && !alive(parent)) return tarvHwnd::none;

  const tarvHwnd hwnd = newHwnd();
  Window w;
  w.hwnd = hwnd;
  w.className = cls;
  w.text = fromPtr(windowName);
  w.style = style;
  w.exStyle = exStyle;
  w.parent = parent;
  w.id = child ? menu : 0;
  w.topLevel = !child;
  if (x == kCwUseDefault) x = 26;
  if (y == kCwUseDefault) y = 26;
  w.rect = tarvRect{x, y, x + width, y + height};
  w.visible = (style & kWsVisible) != 0;
  windows_[hwnd] = w;
  {
    std::lock_guard lock(mu_);
    live_.insert(hwnd);
  }
  if (!registered) return hwnd;

  // The messages Windows sends while it creates a top-level window, in its order.
  tarvMinMaxInfo info;
  info.ptMaxTrackSize = {4000, 4000};
  callProc(hwnd, kWmGetMinMaxInfo, 0, reinterpret_cast<tarvLParam>(&info));
  lastMinTrack = info.ptMinTrackSize;
  if (Window* made = window(hwnd); made && !child) {
    made->rect.right = x + std::clamp(width, info.ptMinTrackSize.x,
                                      std::max(info.ptMaxTrackSize.x, info.ptMinTrackSize.x));
    made->rect.bottom = y + std::clamp(height, info.ptMinTrackSize.y,
                                       std::max(info.ptMaxTrackSize.y, info.ptMinTrackSize.y));
  }
  if (callProc(hwnd, kWmNcCreate, 0, 0) == 0 || callProc(hwnd, kWmCreate, 0, 0) == -1) {
    destroyWindow(hwnd);
    return tarvHwnd::none;
  }
  sendSize(hwnd);
  return alive(hwnd) ? hwnd : tarvHwnd::none;
}

void tarvSimWinApi::destroyTree(tarvHwnd hwnd) {
  for (auto& [h, w] : windows_) {
    if (w.alive && !w.topLevel && w.parent == hwnd) destroyTree(h);
  }
  Window* w = window(hwnd);
  if (!w || !w->alive) return;
  w->alive = false;
  {
    std::lock_guard lock(mu_);
    live_.erase(hwnd);
  }
  std::erase_if(timers_, [&](const auto& t) { return t.first == hwnd; });
}

bool tarvSimWinApi::destroyWindow(tarvHwnd hwnd) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  // Owned windows go first, then WM_DESTROY, then the children, then WM_NCDESTROY.
  std::vector<tarvHwnd> owned;
  for (const auto& [h, other] : windows_) {
    if (other.alive && other.topLevel && other.parent == hwnd) owned.push_back(h);
  }
  for (const tarvHwnd h : owned) destroyWindow(h);
  // Hidden first: the owner becomes active before WM_DESTROY.
  if (active == hwnd) {
    const tarvHwnd owner = w->parent;
    activate(alive(owner) ? owner : tarvHwnd::none);
    w = window(hwnd);
  }
  const bool registered = classes.contains(w->className);
  destroying_.insert(hwnd);
  if (registered) callProc(hwnd, kWmDestroy, 0, 0);
  destroyTree(hwnd);
  destroying_.erase(hwnd);
  if (registered) callProc(hwnd, kWmNcDestroy, 0, 0);
  if (focus == hwnd) focus = tarvHwnd::none;
  return true;
}

tarvLResult tarvSimWinApi::defWindowProcW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                          tarvLParam lParam) {
  defProcCalls.emplace_back(hwnd, message);
  Window* w = window(hwnd);
  switch (message) {
    case kWmNcCreate:
      return 1;
    case kWmClose:
      destroyWindow(hwnd);
      return 0;
    case kWmActivate:
      // A plain window takes the focus itself when it becomes active.
      if (tarvLowWord(wParam) != kWaInactive && (wParam >> 16) == 0 && alive(hwnd)) focus = hwnd;
      return 0;
    case kWmSetIcon:
    case kWmSetText:
    case kWmGetText:
    case kWmGetTextLength:
      return w ? builtIn(*w, message, wParam, lParam) : 0;
    default:
      return 0;
  }
}

bool tarvSimWinApi::showWindow(tarvHwnd hwnd, std::int32_t command) {
  Window* w = window(hwnd);
  if (!w) return false;
  const bool was = w->visible;
  w->visible = command != 0;
  if (w->topLevel && command == kSwShow) activate(hwnd);
  return was;
}

bool tarvSimWinApi::updateWindow(tarvHwnd hwnd) {
  return alive(hwnd);
}

tarvHwnd tarvSimWinApi::setFocus(tarvHwnd hwnd) {
  const tarvHwnd previous = focus;
  if (hwnd == tarvHwnd::none || alive(hwnd)) focus = hwnd;
  return previous;
}

tarvHwnd tarvSimWinApi::getFocus() {
  return focus;
}

bool tarvSimWinApi::setForegroundWindow(tarvHwnd hwnd) {
  if (!alive(hwnd)) return false;
  foreground = hwnd;
  activate(hwnd);
  return true;
}

bool tarvSimWinApi::enableWindow(tarvHwnd hwnd, bool enable) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  const bool wasDisabled = !w->enabled;
  w->enabled = enable;
  if (!enable && focus == hwnd) focus = tarvHwnd::none;  // a disabled window loses the focus
  return wasDisabled;
}

bool tarvSimWinApi::isWindowEnabled(tarvHwnd hwnd) {
  const Window* w = window(hwnd);
  return w && w->alive && w->enabled;
}

bool tarvSimWinApi::moveWindow(tarvHwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height, bool) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  if (width < 0 || height < 0) errors.push_back("MoveWindow with a negative size");
  if (w->topLevel) clampToTrackSize(hwnd, width, height);
  w = window(hwnd);
  w->rect = tarvRect{x, y, x + width, y + height};
  if (w->topLevel) sendSize(hwnd);
  return true;
}

bool tarvSimWinApi::setWindowPos(tarvHwnd hwnd, tarvHwnd, std::int32_t x, std::int32_t y,
                                 std::int32_t cx, std::int32_t cy, std::uint32_t) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  if (w->topLevel) clampToTrackSize(hwnd, cx, cy);
  w = window(hwnd);
  w->rect = tarvRect{x, y, x + cx, y + cy};
  sendSize(hwnd);
  return true;
}

bool tarvSimWinApi::getClientRect(tarvHwnd hwnd, tarvRect& rect) {
  const Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  std::int32_t width = w->rect.right - w->rect.left;
  std::int32_t height = w->rect.bottom - w->rect.top;
  if (w->topLevel) {
    width = std::max(width - frameWidth, 0);
    height = std::max(height - frameHeight, 0);
  }
  rect = tarvRect{0, 0, width, height};
  return true;
}

bool tarvSimWinApi::getWindowRect(tarvHwnd hwnd, tarvRect& rect) {
  const Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  if (w->topLevel) {
    rect = w->rect;
    return true;
  }
  // A child: its parent's client area starts inside the parent's frame.
  tarvRect parent;
  if (!getWindowRect(w->parent, parent)) return false;
  const Window* p = window(w->parent);
  const std::int32_t dx = parent.left + (p->topLevel ? frameWidth / 2 : 0);
  const std::int32_t dy = parent.top + (p->topLevel ? frameHeight - frameWidth / 2 : 0);
  rect = tarvRect{w->rect.left + dx, w->rect.top + dy, w->rect.right + dx, w->rect.bottom + dy};
  return true;
}

bool tarvSimWinApi::invalidateRect(tarvHwnd hwnd, const tarvRect*, bool erase) {
  if (!alive(hwnd)) return false;
  invalidations.emplace_back(hwnd, erase);
  return true;
}

bool tarvSimWinApi::setWindowTextW(tarvHwnd hwnd, const char16_t* text) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return false;
  w->text = fromPtr(text);
  return true;
}

tarvLResult tarvSimWinApi::callProc(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                    tarvLParam lParam) {
  Window* w = window(hwnd);
  if (!w) return 0;
  const auto cls = classes.find(w->className);
  if (cls == classes.end()) return builtIn(*w, message, wParam, lParam);
  if (!cls->second.lpfnWndProc) return defWindowProcW(hwnd, message, wParam, lParam);
  return cls->second.lpfnWndProc->call(hwnd, message, wParam, lParam);
}

tarvLResult tarvSimWinApi::builtIn(Window& w, std::uint32_t message, tarvWParam wParam,
                                   tarvLParam lParam) {
  switch (message) {
    case kWmSetFont:
      w.font = static_cast<tarvHgdi>(wParam);
      return 0;
    case kWmSetIcon: {
      const tarvHicon previous = wParam == kIconBig ? w.bigIcon : w.smallIcon;
      (wParam == kIconBig ? w.bigIcon : w.smallIcon) = static_cast<tarvHicon>(lParam);
      return static_cast<tarvLResult>(previous);
    }
    case kWmGetTextLength:
      return static_cast<tarvLResult>(w.text.size());
    case kWmGetText: {
      if (wParam == 0 || lParam == 0) return 0;
      auto* out = reinterpret_cast<char16_t*>(lParam);
      const std::size_t n = std::min<std::size_t>(wParam - 1, w.text.size());
      std::copy_n(w.text.data(), n, out);
      out[n] = u'\0';
      return static_cast<tarvLResult>(n);
    }
    case kWmSetText:
      w.text = fromPtr(reinterpret_cast<const char16_t*>(lParam));
      return 1;
    case kEmSetLimitText:
      w.limit = wParam == 0 ? 0x7FFFFFFE : wParam;
      return 0;
    case kEmSetSel: {
      const auto size = static_cast<std::intptr_t>(w.text.size());
      auto start = static_cast<std::intptr_t>(wParam);
      auto end = static_cast<std::intptr_t>(lParam);
      if (end < 0 || end > size) end = size;
      start = std::clamp<std::intptr_t>(start, 0, size);
      if (start > end) std::swap(start, end);
      w.selStart = static_cast<std::size_t>(start);
      w.selEnd = static_cast<std::size_t>(end);
      return 0;
    }
    case kEmReplaceSel: {
      std::u16string insert = fromPtr(reinterpret_cast<const char16_t*>(lParam));
      const std::size_t kept = w.text.size() - (w.selEnd - w.selStart);
      if (kept + insert.size() > w.limit) insert.resize(w.limit > kept ? w.limit - kept : 0);
      w.text.replace(w.selStart, w.selEnd - w.selStart, insert);
      w.selStart = w.selEnd = w.selStart + insert.size();
      return 0;
    }
    default:
      return 0;
  }
}

tarvLResult tarvSimWinApi::sendMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                        tarvLParam lParam) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return 0;
  return callProc(hwnd, message, wParam, lParam);
}

bool tarvSimWinApi::postMessageW(tarvHwnd hwnd, std::uint32_t message, tarvWParam wParam,
                                 tarvLParam lParam) {
  {
    std::lock_guard lock(mu_);
    if (failPosts > 0) {
      --failPosts;
      return false;
    }
    if (!live_.contains(hwnd)) return false;
    tarvMsg msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    posted_.push_back(msg);
  }
  cv_.notify_all();
  return true;
}

tarvHicon tarvSimWinApi::loadCursorW(tarvHinstance, std::uint16_t) {
  return static_cast<tarvHicon>(0x10011);
}

tarvHicon tarvSimWinApi::loadImageW(tarvHinstance, std::uint16_t, std::uint32_t, std::int32_t cx,
                                    std::int32_t, std::uint32_t flags) {
  loadImageCalls.emplace_back(cx, flags);
  if (failLoadImage) return tarvHicon::none;
  return static_cast<tarvHicon>(0x20000 + cx);
}

std::uintptr_t tarvSimWinApi::setTimer(tarvHwnd hwnd, std::uintptr_t id, std::uint32_t) {
  if (failSetTimer || !alive(hwnd)) return 0;
  timers_.insert({hwnd, id});
  return id;
}

bool tarvSimWinApi::killTimer(tarvHwnd hwnd, std::uintptr_t id) {
  return timers_.erase({hwnd, id}) > 0;
}

// ---- user32: the message loop

std::int32_t tarvSimWinApi::getMessageW(tarvMsg& msg) {
  if (failGetMessage) return -1;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (!posted_.empty()) {
        msg = posted_.front();
        posted_.pop_front();
        return 1;
      }
      if (quit_) {
        msg = tarvMsg{};
        msg.message = kWmQuit;
        msg.wParam = static_cast<tarvWParam>(static_cast<std::uint32_t>(*quit_));
        quit_.reset();
        return 0;
      }
    }
    if (onIdle && onIdle()) continue;
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, stallLimit, [&] { return !posted_.empty() || quit_.has_value(); })) {
      stalled = true;
      return -1;
    }
  }
}

bool tarvSimWinApi::translateMessage(const tarvMsg&) {
  return false;
}

tarvLResult tarvSimWinApi::dispatchMessageW(const tarvMsg& msg) {
  dispatched.push_back(msg.message);
  if (!alive(msg.hwnd)) return 0;
  return callProc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// As the real dialog manager does: a multi-line edit claims Esc and closes its parent with it.
bool tarvSimWinApi::isDialogMessageW(tarvHwnd, tarvMsg& msg) {
  ++isDialogMessageCalls;
  if (msg.message != kWmKeyDown || msg.wParam != static_cast<tarvWParam>(kVkEscape)) return false;
  const Window* target = window(msg.hwnd);
  if (!target || target->className != u"EDIT" || (target->style & kEsMultiline) == 0) return false;
  postMessageW(target->parent, kWmClose, 0, 0);
  return true;
}

std::int16_t tarvSimWinApi::getKeyState(std::int32_t key) {
  return key == kVkShift && shiftDown ? std::int16_t{-128} : std::int16_t{0};
}

void tarvSimWinApi::postQuitMessage(std::int32_t exitCode) {
  {
    std::lock_guard lock(mu_);
    quit_ = exitCode;
  }
  lastQuitCode = exitCode;
  cv_.notify_all();
}

// ---- user32: DPI

std::optional<bool> tarvSimWinApi::setProcessDpiAwarenessContext(std::intptr_t context) {
  if (!awarenessContextAnswer) return std::nullopt;
  awarenessContextCalls.push_back(context);
  return awarenessContextAnswer;
}

bool tarvSimWinApi::setProcessDPIAware() {
  ++processDpiAwareCalls;
  return true;
}

std::optional<std::uint32_t> tarvSimWinApi::getDpiForSystem() {
  return systemDpi;
}

std::optional<tarvRect> tarvSimWinApi::getWorkArea(tarvHwnd) {
  return workArea;
}

std::optional<std::uint32_t> tarvSimWinApi::getDpiForWindow(tarvHwnd) {
  return windowDpi;
}

// ---- user32: painting

tarvHdc tarvSimWinApi::beginPaint(tarvHwnd hwnd, tarvPaintStruct& ps) {
  if (failBeginPaint || !alive(hwnd)) return tarvHdc::none;
  if (paintDC_ != tarvHdc::none) errors.push_back("BeginPaint inside BeginPaint");
  const auto hdc = static_cast<tarvHdc>(newHandle());
  DeviceContext dc;
  dc.bitmap = stockBitmap_;
  dc.font = stockFont_;
  dcs_[hdc] = dc;
  paintDC_ = hdc;
  draws.clear();
  ps.hdc = hdc;
  getClientRect(hwnd, ps.rcPaint);
  return hdc;
}

bool tarvSimWinApi::endPaint(tarvHwnd, const tarvPaintStruct& ps) {
  if (ps.hdc != paintDC_ || paintDC_ == tarvHdc::none) {
    errors.push_back("EndPaint without BeginPaint");
    return false;
  }
  DeviceContext& dc = dcs_[paintDC_];
  if (dc.font != stockFont_) errors.push_back("EndPaint with an object still selected");
  dc.deleted = true;
  paintDC_ = tarvHdc::none;
  ++paints;
  return true;
}

bool tarvSimWinApi::fillRect(tarvHdc hdc, const tarvRect& rect, tarvHgdi brush) {
  if (throwOnPaint) throw std::runtime_error("sim fault");
  const GdiObject* b = gdi(brush);
  if (hdc != paintDC_ || !b || b->deleted || b->kind != GdiObject::Kind::brush) {
    errors.push_back("FillRect without a paint DC or a brush");
    return false;
  }
  Draw d;
  d.kind = Draw::Kind::fill;
  d.rect = rect;
  d.brush = brush;
  draws.push_back(d);
  return true;
}

std::int32_t tarvSimWinApi::drawTextW(tarvHdc hdc, const char16_t* text, std::int32_t count,
                                      tarvRect& rect, std::uint32_t format) {
  if (hdc != paintDC_) {
    errors.push_back("DrawTextW without a paint DC");
    return 0;
  }
  const DeviceContext& dc = dcs_[hdc];
  Draw d;
  d.kind = Draw::Kind::text;
  d.rect = rect;
  d.format = format;
  d.text = count < 0 ? fromPtr(text) : std::u16string(text, static_cast<std::size_t>(count));
  d.font = dc.font;
  d.textColor = dc.textColor;
  d.bkMode = dc.bkMode;
  draws.push_back(d);
  return 1;
}

// ---- user32: clipboard

bool tarvSimWinApi::openClipboard(tarvHwnd) {
  ++openClipboardCalls;
  if (clipboardBusy > 0) {
    --clipboardBusy;
    return false;
  }
  if (clipboardOpen_) return false;
  clipboardOpen_ = true;
  return true;
}

bool tarvSimWinApi::emptyClipboard() {
  if (!clipboardOpen_) return false;
  clipboardText.reset();
  return true;
}

tarvHglobal tarvSimWinApi::setClipboardData(std::uint32_t format, tarvHglobal memory) {
  const auto it = globals_.find(memory);
  if (!clipboardOpen_ || failSetClipboardData || it == globals_.end() || it->second.freed) {
    return tarvHglobal::none;
  }
  if (it->second.locks) errors.push_back("SetClipboardData with a locked block");
  if (format == kCfUnicodeText) {
    const auto& bytes = it->second.bytes;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      char16_t c;
      std::memcpy(&c, &bytes[i], 2);
      if (c == u'\0') break;
      text += c;
    }
    clipboardText = text;
  }
  it->second.clipboard = true;
  return memory;
}

bool tarvSimWinApi::closeClipboard() {
  if (!clipboardOpen_) {
    errors.push_back("CloseClipboard while closed");
    return false;
  }
  clipboardOpen_ = false;
  return true;
}

// ---- gdi32

tarvHgdi tarvSimWinApi::createSolidBrush(tarvColorRef color) {
  GdiObject o;
  o.kind = GdiObject::Kind::brush;
  o.color = color;
  return newGdi(o);
}

tarvHgdi tarvSimWinApi::createFontW(std::int32_t height, std::int32_t, std::int32_t, std::int32_t,
                                    std::int32_t weight, bool, bool, bool, std::uint32_t charSet,
                                    std::uint32_t, std::uint32_t, std::uint32_t quality,
                                    std::uint32_t, const char16_t* face) {
  GdiObject o;
  o.kind = GdiObject::Kind::font;
  o.height = height;
  o.weight = weight;
  o.face = fromPtr(face);
  o.quality = quality;
  o.charSet = charSet;
  return newGdi(o);
}

bool tarvSimWinApi::deleteObject(tarvHgdi object) {
  const auto it = gdi_.find(object);
  if (it == gdi_.end() || it->second.deleted || it->second.kind == GdiObject::Kind::stock) {
    errors.push_back("DeleteObject of an unknown, deleted or stock object " + hex(object));
    return false;
  }
  if (it->second.selectedInto != tarvHdc::none) {
    errors.push_back("DeleteObject of an object selected into a DC");
    return false;
  }
  for (const auto& [h, w] : windows_) {
    // Controls that go with a window being destroyed never draw again.
    if (w.alive && w.font == object && !doomed(h)) {
      errors.push_back("DeleteObject of a font a control uses");
    }
  }
  it->second.deleted = true;
  it->second.pixels.clear();
  return true;
}

tarvHdc tarvSimWinApi::createCompatibleDC(tarvHdc) {
  if (failCompatibleDC) return tarvHdc::none;
  const auto hdc = static_cast<tarvHdc>(newHandle());
  DeviceContext dc;
  dc.memory = true;
  dc.bitmap = stockBitmap_;
  dc.font = stockFont_;
  dcs_[hdc] = dc;
  return hdc;
}

bool tarvSimWinApi::deleteDC(tarvHdc hdc) {
  const auto it = dcs_.find(hdc);
  if (it == dcs_.end() || it->second.deleted || !it->second.memory) {
    errors.push_back("DeleteDC of an unknown or deleted DC");
    return false;
  }
  // Windows deselects what is still selected; a leak that we report.
  if (it->second.bitmap != stockBitmap_) {
    errors.push_back("DeleteDC with a bitmap still selected");
    gdi_[it->second.bitmap].selectedInto = tarvHdc::none;
  }
  it->second.deleted = true;
  return true;
}

std::int32_t tarvSimWinApi::getDeviceCaps(tarvHdc hdc, std::int32_t index) {
  if (!dc(hdc)) return 0;
  return index == kLogPixelsX ? deviceCapsDpi : 0;
}

tarvHgdi tarvSimWinApi::selectObject(tarvHdc hdc, tarvHgdi object) {
  const auto d = dcs_.find(hdc);
  const auto o = gdi_.find(object);
  if (d == dcs_.end() || d->second.deleted || o == gdi_.end() || o->second.deleted) {
    errors.push_back("SelectObject with an unknown DC or object");
    return tarvHgdi::none;
  }
  const bool isBitmap = o->second.kind == GdiObject::Kind::bitmap ||
                        (o->second.kind == GdiObject::Kind::stock && object == stockBitmap_);
  tarvHgdi& slot = isBitmap ? d->second.bitmap : d->second.font;
  const tarvHgdi previous = slot;
  if (previous != tarvHgdi::none) gdi_[previous].selectedInto = tarvHdc::none;
  slot = object;
  if (o->second.kind != GdiObject::Kind::stock) o->second.selectedInto = hdc;
  return previous;
}

tarvHgdi tarvSimWinApi::createDIBSection(tarvHdc hdc, const tarvBitmapInfo& info,
                                         std::uint32_t usage, void** bits) {
  if (bits) *bits = nullptr;
  if (failDibSection || !dc(hdc) || usage != kDibRgbColors) return tarvHgdi::none;
  if (info.header.size != 40 || info.header.bitCount != 32 || info.header.planes != 1) {
    errors.push_back("CreateDIBSection with an unexpected header");
  }
  GdiObject o;
  o.kind = GdiObject::Kind::bitmap;
  o.bitmapHeader = info.header;
  o.pixels.assign(static_cast<std::size_t>(info.header.width) *
                      static_cast<std::size_t>(std::abs(info.header.height)) * 4,
                  0);
  const tarvHgdi handle = newGdi(std::move(o));
  if (bits) *bits = gdi_[handle].pixels.data();
  return handle;
}

bool tarvSimWinApi::bitBlt(tarvHdc dest, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, tarvHdc src, std::int32_t, std::int32_t,
                           std::uint32_t rop) {
  if (dest != paintDC_ || !dc(src) || rop != kSrcCopy) {
    errors.push_back("BitBlt outside a paint or from an unknown DC");
    return false;
  }
  Draw d;
  d.kind = Draw::Kind::blit;
  d.rect = tarvRect{x, y, x + width, y + height};
  d.source = src;
  draws.push_back(d);
  return true;
}

std::int32_t tarvSimWinApi::setBkMode(tarvHdc hdc, std::int32_t mode) {
  const auto it = dcs_.find(hdc);
  if (it == dcs_.end()) return 0;
  return std::exchange(it->second.bkMode, mode);
}

tarvColorRef tarvSimWinApi::setBkColor(tarvHdc hdc, tarvColorRef color) {
  const auto it = dcs_.find(hdc);
  if (it == dcs_.end()) return 0xFFFFFFFF;
  return std::exchange(it->second.bkColor, color);
}

tarvColorRef tarvSimWinApi::setTextColor(tarvHdc hdc, tarvColorRef color) {
  const auto it = dcs_.find(hdc);
  if (it == dcs_.end()) return 0xFFFFFFFF;
  return std::exchange(it->second.textColor, color);
}

// ---- comdlg32

bool tarvSimWinApi::getSaveFileNameW(tarvOpenFileNameW& ofn) {
  SaveDialogCall call;
  call.structSize = ofn.structSize;
  call.owner = ofn.hwndOwner;
  if (ofn.filter) {
    const char16_t* p = ofn.filter;
    while (p[0] != u'\0' || p[1] != u'\0') call.filter += *p++;
    call.filter += u'\0';
    call.filter += u'\0';
  }
  call.filterIndex = ofn.filterIndex;
  call.file = fromPtr(ofn.file);
  call.maxFile = ofn.maxFile;
  call.title = fromPtr(ofn.title);
  call.flags = ofn.flags;
  call.defExt = fromPtr(ofn.defExt);
  saveDialogCalls.push_back(call);
  if (!saveDialogAnswer) return false;
  if (saveDialogAnswer->size() + 1 > ofn.maxFile) return false;
  std::copy(saveDialogAnswer->begin(), saveDialogAnswer->end(), ofn.file);
  ofn.file[saveDialogAnswer->size()] = u'\0';
  return true;
}

// ---- inspection

tarvSimWinApi::Window* tarvSimWinApi::window(tarvHwnd hwnd) {
  const auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

const tarvSimWinApi::Window* tarvSimWinApi::window(tarvHwnd hwnd) const {
  const auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

bool tarvSimWinApi::doomed(tarvHwnd hwnd) const {
  for (const Window* w = window(hwnd); w; w = w->topLevel ? nullptr : window(w->parent)) {
    if (destroying_.contains(w->hwnd)) return true;
  }
  return false;
}

bool tarvSimWinApi::alive(tarvHwnd hwnd) const {
  const Window* w = window(hwnd);
  return w && w->alive;
}

tarvHwnd tarvSimWinApi::findWindow(const std::u16string& className) const {
  for (const auto& [h, w] : windows_) {
    if (w.alive && w.topLevel && w.className == className) return h;
  }
  return tarvHwnd::none;
}

tarvHwnd tarvSimWinApi::child(tarvHwnd parent, std::uintptr_t id) const {
  for (const auto& [h, w] : windows_) {
    if (w.alive && !w.topLevel && w.parent == parent && w.id == id) return h;
  }
  return tarvHwnd::none;
}

std::string tarvSimWinApi::textOf(tarvHwnd hwnd) const {
  const Window* w = window(hwnd);
  return w ? tarvUtf16To8(w->text) : std::string();
}

const tarvSimWinApi::GdiObject* tarvSimWinApi::gdi(tarvHgdi object) const {
  const auto it = gdi_.find(object);
  return it == gdi_.end() ? nullptr : &it->second;
}

const tarvSimWinApi::DeviceContext* tarvSimWinApi::dc(tarvHdc hdc) const {
  const auto it = dcs_.find(hdc);
  return it == dcs_.end() || it->second.deleted ? nullptr : &it->second;
}

int tarvSimWinApi::liveGdiObjects() const {
  return static_cast<int>(std::count_if(gdi_.begin(), gdi_.end(), [](const auto& o) {
    return !o.second.deleted && o.second.kind != GdiObject::Kind::stock;
  }));
}

int tarvSimWinApi::liveMemoryDCs() const {
  return static_cast<int>(std::count_if(dcs_.begin(), dcs_.end(), [](const auto& d) {
    return d.second.memory && !d.second.deleted;
  }));
}

int tarvSimWinApi::liveGlobals() const {
  return static_cast<int>(std::count_if(globals_.begin(), globals_.end(), [](const auto& g) {
    return !g.second.freed && !g.second.clipboard;
  }));
}

std::size_t tarvSimWinApi::postedCount(std::uint32_t message) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(
      posted_.begin(), posted_.end(), [&](const tarvMsg& m) { return m.message == message; }));
}

bool tarvSimWinApi::timerSet(tarvHwnd hwnd, std::uintptr_t id) const {
  return timers_.contains({hwnd, id});
}

// ---- acting

bool tarvSimWinApi::click(tarvHwnd button) {
  const Window* w = window(button);
  if (!w || !w->alive || !w->enabled) return false;
  sendMessageW(w->parent, kWmCommand, w->id, static_cast<tarvLParam>(button));
  return true;
}

void tarvSimWinApi::sendSize(tarvHwnd hwnd) {
  tarvRect client;
  if (!getClientRect(hwnd, client)) return;
  const auto packed = static_cast<tarvLParam>((static_cast<std::uint32_t>(client.bottom) << 16) |
                                              static_cast<std::uint32_t>(client.right & 0xFFFF));
  callProc(hwnd, kWmSize, 0, packed);
}

void tarvSimWinApi::activate(tarvHwnd hwnd) {
  if (active == hwnd) return;
  const tarvHwnd previous = active;
  active = hwnd;
  if (alive(previous)) {
    callProc(previous, kWmActivate, kWaInactive, static_cast<tarvLParam>(hwnd));
  }
  if (alive(hwnd)) callProc(hwnd, kWmActivate, 1, static_cast<tarvLParam>(previous));
}

void tarvSimWinApi::clampToTrackSize(tarvHwnd hwnd, std::int32_t& width, std::int32_t& height) {
  if (!classes.contains(window(hwnd)->className)) return;
  tarvMinMaxInfo info;
  info.ptMaxTrackSize = {4000, 4000};
  callProc(hwnd, kWmGetMinMaxInfo, 0, reinterpret_cast<tarvLParam>(&info));
  lastMinTrack = info.ptMinTrackSize;
  width = std::clamp(width, info.ptMinTrackSize.x,
                     std::max(info.ptMaxTrackSize.x, info.ptMinTrackSize.x));
  height = std::clamp(height, info.ptMinTrackSize.y,
                      std::max(info.ptMaxTrackSize.y, info.ptMinTrackSize.y));
}

void tarvSimWinApi::setClientSize(tarvHwnd hwnd, std::int32_t width, std::int32_t height) {
  Window* w = window(hwnd);
  if (!w || !w->alive) return;
  w->rect.right = w->rect.left + width + frameWidth;
  w->rect.bottom = w->rect.top + height + frameHeight;
  sendSize(hwnd);
}

bool tarvSimWinApi::fireTimer(tarvHwnd hwnd, std::uintptr_t id) {
  if (!timerSet(hwnd, id)) return false;
  return postMessageW(hwnd, kWmTimer, id, 0);
}

int tarvSimWinApi::pumpPosted() {
  int count = 0;
  for (;;) {
    tarvMsg msg;
    {
      std::lock_guard lock(mu_);
      if (posted_.empty()) return count;
      msg = posted_.front();
      posted_.pop_front();
    }
    dispatchMessageW(msg);
    ++count;
  }
}

const std::vector<tarvSimWinApi::Draw>& tarvSimWinApi::paint(tarvHwnd hwnd) {
  draws.clear();
  sendMessageW(hwnd, kWmPaint, 0, 0);
  return draws;
}
