#pragma once
// Owners of the Windows resources the front end acquires: each releases its handle through the
// layer that made it, on every way out. Move-only; used on the window thread only.

#include <cstdint>
#include <utility>

#include "front/win_api.h"

// A GDI object (font, brush, bitmap): DeleteObject.
class tarvGdiObject {
 public:
  tarvGdiObject() = default;
  tarvGdiObject(tarvWinApi& api, tarvHgdi handle) : api_(&api), handle_(handle) {}
  tarvGdiObject(tarvGdiObject&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, tarvHgdi::none)) {}
  tarvGdiObject& operator=(tarvGdiObject&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, tarvHgdi::none);
    }
    return *this;
  }
  tarvGdiObject(const tarvGdiObject&) = delete;
  tarvGdiObject& operator=(const tarvGdiObject&) = delete;
  ~tarvGdiObject() { reset(); }

  [[nodiscard]] tarvHgdi get() const { return handle_; }
  explicit operator bool() const { return handle_ != tarvHgdi::none; }
  void reset() {
    if (handle_ != tarvHgdi::none) api_->deleteObject(std::exchange(handle_, tarvHgdi::none));
  }

 private:
  tarvWinApi* api_ = nullptr;
  tarvHgdi handle_ = tarvHgdi::none;
};

// A memory device context: DeleteDC.
class tarvMemoryDC {
 public:
  tarvMemoryDC() = default;
  tarvMemoryDC(tarvWinApi& api, tarvHdc handle) : api_(&api), handle_(handle) {}
  tarvMemoryDC(tarvMemoryDC&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, tarvHdc::none)) {}
  tarvMemoryDC& operator=(tarvMemoryDC&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, tarvHdc::none);
    }
    return *this;
  }
  tarvMemoryDC(const tarvMemoryDC&) = delete;
  tarvMemoryDC& operator=(const tarvMemoryDC&) = delete;
  ~tarvMemoryDC() { reset(); }

  [[nodiscard]] tarvHdc get() const { return handle_; }
  explicit operator bool() const { return handle_ != tarvHdc::none; }
  void reset() {
    if (handle_ != tarvHdc::none) api_->deleteDC(std::exchange(handle_, tarvHdc::none));
  }

 private:
  tarvWinApi* api_ = nullptr;
  tarvHdc handle_ = tarvHdc::none;
};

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

// Global memory not yet handed to the clipboard: GlobalFree.
class tarvGlobalMemory {
 public:
  tarvGlobalMemory(tarvWinApi& api, tarvHglobal handle) : api_(api), handle_(handle) {}
  tarvGlobalMemory(const tarvGlobalMemory&) = delete;
  tarvGlobalMemory& operator=(const tarvGlobalMemory&) = delete;
  ~tarvGlobalMemory() {
    if (handle_ != tarvHglobal::none) api_.globalFree(handle_);
  }

  [[nodiscard]] tarvHglobal get() const { return handle_; }
  explicit operator bool() const { return handle_ != tarvHglobal::none; }
  // The new owner (the clipboard) frees it from now on.
  tarvHglobal release() { return std::exchange(handle_, tarvHglobal::none); }

 private:
  tarvWinApi& api_;
  tarvHglobal handle_;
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

// A window timer: KillTimer. armed() is the window record's `timerSet`.
class tarvWindowTimer {
 public:
  tarvWindowTimer() = default;
  tarvWindowTimer(const tarvWindowTimer&) = delete;
  tarvWindowTimer& operator=(const tarvWindowTimer&) = delete;
  ~tarvWindowTimer() { kill(); }

  // SetTimer; false (and not armed) when it fails.
  bool set(tarvWinApi& api, tarvHwnd hwnd, std::uintptr_t id, std::uint32_t ms) {
    kill();
    if (api.setTimer(hwnd, id, ms) == 0) return false;
    api_ = &api;
    hwnd_ = hwnd;
    id_ = id;
    return true;
  }
  void kill() {
    if (api_) {
      api_->killTimer(hwnd_, id_);
      api_ = nullptr;
    }
  }
  [[nodiscard]] bool armed() const { return api_ != nullptr; }

 private:
  tarvWinApi* api_ = nullptr;
  tarvHwnd hwnd_ = tarvHwnd::none;
  std::uintptr_t id_ = 0;
};
