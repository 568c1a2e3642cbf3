#pragma once
// Clearing a private adb server that an earlier run of the kit left on the private port.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/process_image.h"

// The system calls the clean-up makes; tests replace the ones no real peer can be made to fail.
struct tarvLeftoverOps {
  std::function<tarvResult<std::vector<int>>(int port)> portOwners;
  std::function<tarvResult<std::unique_ptr<tarvOpenedProcess>>(int pid)> open;
  std::function<void(tarvDuration)> pause;  // does not observe cancellation
};

// The real calls.
[[nodiscard]] tarvLeftoverOps tarvRealLeftoverOps();

// Frees the port when every listener on it is the kit's own adb (the image path equal to
// `expectedAdb` once both are lexically cleaned, ignoring letter case): terminates them and
// waits until the port is free. Nothing is terminated when any listener is another program.
// The errors are the owner-facing messages. Blocks up to about 5 s per listener plus 5 s;
// session task, before any private server of the session exists.
[[nodiscard]] tarvStatus tarvClearLeftoverServer(int port,
                                                 const std::filesystem::path& expectedAdb);
[[nodiscard]] tarvStatus tarvClearLeftoverServer(int port, const std::filesystem::path& expectedAdb,
                                                 const tarvLeftoverOps& ops);
