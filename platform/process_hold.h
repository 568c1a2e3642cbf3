#pragma once
// A wait-only handle on a process: while it is open the process's identifier names that process
// and no other.

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/error.h"

// Owns the handle (Windows: SYNCHRONIZE only; Linux: a pidfd). alive() and release() may be
// called from any thread, concurrently; neither blocks.
class tarvProcessHold {
 public:
  explicit tarvProcessHold(std::intptr_t handle) : handle_(handle) {}
  ~tarvProcessHold() { release(); }
  tarvProcessHold(const tarvProcessHold&) = delete;
  tarvProcessHold& operator=(const tarvProcessHold&) = delete;

  // True while the process has not ended; false once released.
  [[nodiscard]] bool alive();
  // Closes the handle; later calls do nothing.
  void release();

 private:
  std::mutex mu_;
  std::intptr_t handle_;  // kNoHandle once released
  static constexpr std::intptr_t kNoHandle = -1;
};

// Opens a hold on the process; the system's error when it refuses. Never blocks.
[[nodiscard]] tarvResult<std::shared_ptr<tarvProcessHold>> tarvHoldProcess(int pid);
