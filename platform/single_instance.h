#pragma once
// The machine-wide lock that lets one kit run per computer.

#include <string_view>

#include "base/error.h"
#include "platform/native_handle.h"

// The lock's name: a named mutex in the global namespace on Windows, across all logged-in users.
inline constexpr std::string_view tarvInstanceLockName = "Global\\TarvelServiceKit";

// Holds the lock until release() or destruction; the system frees it when the holder dies.
// Windows binds it to the thread that took it: release it on that same thread. Movable, not
// copyable; nothing here blocks.
class tarvInstanceLock {
 public:
  tarvInstanceLock() = default;

  [[nodiscard]] bool held() const { return bool(handle_); }
  // Frees the lock and closes its handle; does nothing when nothing is held.
  void release() { handle_.reset(); }

 private:
  friend tarvResult<tarvInstanceLock> tarvSingleInstance(std::string_view name);
  // Windows: the mutex HANDLE, released before it is closed; Linux: the bound socket.
  struct Traits : tarvNativeHandleTraits {
    static void close(type value);
  };
  explicit tarvInstanceLock(tarvNativeHandle handle) : handle_(handle) {}
  tarvUniqueHandle<Traits> handle_;
};

// Takes the lock named `name` without waiting. Windows: CreateMutexW, then a wait of 0; a mutex
// left abandoned by a dead holder counts as taken over. Linux: an abstract-namespace Unix socket
// bound to the name. Error "mutex unavailable: <system error>" when another holder has it (on
// Windows another thread of this process counts as another holder). Never blocks.
[[nodiscard]] tarvResult<tarvInstanceLock> tarvSingleInstance(
    std::string_view name = tarvInstanceLockName);
