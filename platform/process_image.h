#pragma once
// Another process opened to read its executable's path and to terminate it.

#include <filesystem>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "platform/native_handle.h"

// Owns the open process (Windows: SYNCHRONIZE, PROCESS_QUERY_LIMITED_INFORMATION and
// PROCESS_TERMINATE; Linux: a pidfd), so the identifier cannot pass to another process meanwhile.
// One thread at a time.
class tarvOpenedProcess {
 public:
  tarvOpenedProcess(tarvOwnedHandle handle, int pid) : handle_(std::move(handle)), pid_(pid) {}
  tarvOpenedProcess(const tarvOpenedProcess&) = delete;
  tarvOpenedProcess& operator=(const tarvOpenedProcess&) = delete;

  [[nodiscard]] int pid() const { return pid_; }
  // The full path of the process's executable (Windows: the Win32 form). Never blocks.
  [[nodiscard]] tarvResult<std::filesystem::path> imagePath() const;
  // Forced termination (Windows: exit code 1). Never waits.
  [[nodiscard]] tarvStatus terminate();
  // Blocks until the process has ended, at most `limit`; true when it has.
  bool waitEnd(tarvDuration limit);

 private:
  tarvOwnedHandle handle_;
  int pid_;
};

// Opens the process, not inheritable; the system's error when it refuses. Never blocks.
[[nodiscard]] tarvResult<std::unique_ptr<tarvOpenedProcess>> tarvOpenForTermination(int pid);
