#pragma once
// A wait-only handle on a process: while it is open the process's identifier names that process
// and no other.

#include <memory>
#include <mutex>
#include <utility>

#include "base/error.h"
#include "platform/native_handle.h"

// Owns the handle (Windows: SYNCHRONIZE only; Linux: a pidfd). alive() and release() may be
// called from any thread, concurrently; neither blocks.
class tarvProcessHold {
 public:
  explicit tarvProcessHold(tarvOwnedHandle handle) : handle_(std::move(handle)) {}
  tarvProcessHold(const tarvProcessHold&) = delete;
  tarvProcessHold& operator=(const tarvProcessHold&) = delete;

  // True while the process has not ended; false once released.
  [[nodiscard]] bool alive();
  // Closes the handle; later calls do nothing.
  void release() {
    std::lock_guard lock(mu_);
    handle_.reset();
  }

 private:
  std::mutex mu_;
  tarvOwnedHandle handle_;  // empty once released
};

// Opens a hold on the process; the system's error when it refuses. Never blocks.
[[nodiscard]] tarvResult<std::shared_ptr<tarvProcessHold>> tarvHoldProcess(int pid);
