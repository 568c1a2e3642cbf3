#pragma once
// The machine-wide lock that lets one kit run per computer.

#include <cstdint>
#include <string_view>

#include "base/error.h"

// The lock's name: a named mutex in the global namespace on Windows, across all logged-in users.
inline constexpr std::string_view tarvInstanceLockName = "Global\\TarvelServiceKit";

// Holds the lock until release() or destruction; the system frees it when the holder dies.
// Windows binds it to the thread that took it: release it on that same thread. Movable, not
// copyable; nothing here blocks.
class tarvInstanceLock {
 public:
  tarvInstanceLock() = default;
  tarvInstanceLock(tarvInstanceLock&& other) noexcept;
  tarvInstanceLock& operator=(tarvInstanceLock&& other) noexcept;
  tarvInstanceLock(const tarvInstanceLock&) = delete;
  tarvInstanceLock& operator=(const tarvInstanceLock&) = delete;
  ~tarvInstanceLock() { release(); }

  [[nodiscard]] bool held() const { return handle_ != kNone; }
  // Frees the lock and closes its handle; does nothing when nothing is held.
  void release();

 private:
  friend tarvResult<tarvInstanceLock> tarvSingleInstance(std::string_view name);
  static constexpr std::intptr_t kNone = -1;
  explicit tarvInstanceLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;  // Windows: the mutex HANDLE; Linux: the bound socket
};

// Takes the lock named `name` without waiting. Windows: CreateMutexW, then a wait of 0; a mutex
// left abandoned by a dead holder counts as taken over. Linux: an abstract-namespace Unix socket
// bound to the name. Error "mutex unavailable: <system error>" when another holder has it (on
// Windows another thread of this process counts as another holder). Never blocks.
[[nodiscard]] tarvResult<tarvInstanceLock> tarvSingleInstance(
    std::string_view name = tarvInstanceLockName);
