#pragma once
// Owners of the Windows resources the front end acquires, and scope guards for what is only
// held for a while: each releases through the layer that made it, on every way out. Move-only;
// used on the window thread only.

#include <cstdint>
#include <utility>

#include "base/unique_handle.h"
#include "front/win_api.h"

// A handle the layer closes with one call, `close_` (a member of tarvWinApi), on the layer that
// made it.
template <class Handle, auto close_>
struct tarvLayerHandleTraits {
  using type = Handle;
  static constexpr Handle invalid = Handle::none;
  tarvWinApi* api = nullptr;
  void close(Handle handle) const { (void)(api->*close_)(handle); }
};

// A GDI object (font, brush, bitmap): DeleteObject.
using tarvGdiObject = tarvUniqueHandle<tarvLayerHandleTraits<tarvHgdi, &tarvWinApi::deleteObject>>;
// A memory device context: DeleteDC.
using tarvMemoryDC = tarvUniqueHandle<tarvLayerHandleTraits<tarvHdc, &tarvWinApi::deleteDC>>;
// Global memory not yet handed to the clipboard: GlobalFree; release() once the clipboard owns
// it.
using tarvGlobalMemory =
    tarvUniqueHandle<tarvLayerHandleTraits<tarvHglobal, &tarvWinApi::globalFree>>;

// A window timer, owned by its id (never 0 here): KillTimer. Set through tarvSetWindowTimer.
struct tarvWindowTimerTraits {
  using type = std::uintptr_t;
  static constexpr std::uintptr_t invalid = 0;
  tarvWinApi* api = nullptr;
  tarvHwnd hwnd = tarvHwnd::none;
  void close(std::uintptr_t id) const { api->killTimer(hwnd, id); }
};
using tarvWindowTimer = tarvUniqueHandle<tarvWindowTimerTraits>;

// Kills what `timer` holds first (SetTimer would replace a timer of the same id, and the old
// owner's KillTimer would then end the new one), then SetTimer; false, with `timer` empty, when
// it fails.
inline bool tarvSetWindowTimer(tarvWindowTimer& timer, tarvWinApi& api, tarvHwnd hwnd,
                               std::uintptr_t id, std::uint32_t ms) {
  timer.reset();
  if (api.setTimer(hwnd, id, ms) == 0) return false;
  timer = tarvWindowTimer(id, {&api, hwnd});
  return true;
}

// An object selected into a device context: selects the previous one back. Selecting no
// object does nothing.
class tarvSelection {
 public:
  tarvSelection() = default;
  tarvSelection(tarvWinApi& api, tarvHdc hdc, tarvHgdi object) : api_(&api), hdc_(hdc) {
    if (object != tarvHgdi::none) previous_ = api.selectObject(hdc, object);
  }
  tarvSelection(tarvSelection&& other) noexcept
      : api_(other.api_),
        hdc_(std::exchange(other.hdc_, tarvHdc::none)),
        previous_(std::exchange(other.previous_, tarvHgdi::none)) {}
  tarvSelection& operator=(tarvSelection&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      hdc_ = std::exchange(other.hdc_, tarvHdc::none);
      previous_ = std::exchange(other.previous_, tarvHgdi::none);
    }
    return *this;
  }
  tarvSelection(const tarvSelection&) = delete;
  tarvSelection& operator=(const tarvSelection&) = delete;
  ~tarvSelection() { reset(); }

  [[nodiscard]] tarvHgdi previous() const { return previous_; }
  void reset() {
    if (hdc_ != tarvHdc::none && previous_ != tarvHgdi::none) api_->selectObject(hdc_, previous_);
    hdc_ = tarvHdc::none;
    previous_ = tarvHgdi::none;
  }

 private:
  tarvWinApi* api_ = nullptr;
  tarvHdc hdc_ = tarvHdc::none;
  tarvHgdi previous_ = tarvHgdi::none;
};

// A BeginPaint/EndPaint pair.
class tarvPaintScope {
 public:
  tarvPaintScope(tarvWinApi& api, tarvHwnd hwnd) : api_(api), hwnd_(hwnd) {
    hdc_ = api_.beginPaint(hwnd_, ps_);
  }
  tarvPaintScope(const tarvPaintScope&) = delete;
  tarvPaintScope& operator=(const tarvPaintScope&) = delete;
  ~tarvPaintScope() {
    if (hdc_ != tarvHdc::none) api_.endPaint(hwnd_, ps_);
  }

  [[nodiscard]] tarvHdc hdc() const { return hdc_; }

 private:
  tarvWinApi& api_;
  tarvHwnd hwnd_;
  tarvPaintStruct ps_;
  tarvHdc hdc_ = tarvHdc::none;
};

// A GlobalLock held until destroyed.
class tarvGlobalLock {
 public:
  tarvGlobalLock(tarvWinApi& api, tarvHglobal handle)
      : api_(api), handle_(handle), data_(api.globalLock(handle)) {}
  tarvGlobalLock(const tarvGlobalLock&) = delete;
  tarvGlobalLock& operator=(const tarvGlobalLock&) = delete;
  ~tarvGlobalLock() {
    if (data_) api_.globalUnlock(handle_);
  }

  [[nodiscard]] void* data() const { return data_; }

 private:
  tarvWinApi& api_;
  tarvHglobal handle_;
  void* data_;
};

// An open clipboard: CloseClipboard.
class tarvClipboardScope {
 public:
  explicit tarvClipboardScope(tarvWinApi& api) : api_(api) {}
  tarvClipboardScope(const tarvClipboardScope&) = delete;
  tarvClipboardScope& operator=(const tarvClipboardScope&) = delete;
  ~tarvClipboardScope() { api_.closeClipboard(); }

 private:
  tarvWinApi& api_;
};
