#pragma once
// Starting a private adb server and proving that it owns its port.

#include <filesystem>
#include <functional>
#include <memory>

#include "adb/adb_server.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reporter.h"
#include "platform/process_hold.h"

// The owner's message for a server that ended, or never listened alone, before it was proven.
inline constexpr const char* kTarvAdbNotStartedText = "ADB не запустился. Сообщите инженеру.";

// The system calls a real process cannot be made to fail; tests replace them.
struct tarvStartAdbHooks {
  std::function<tarvResult<std::shared_ptr<tarvProcessHold>>(int pid)> hold = tarvHoldProcess;
  tarvProcessKill kill = tarvKillProcess;
};

// Starts "adb -P port nodaemon server" hidden, with its output in adb-server.log and
// adb-server.log.err of the work directory, registers it in the resources and returns it once it
// is the only listener on the port (and has had up to 6 device listings to see attached
// devices). The errors are the owner-facing messages, the lower layer's errors of file creation
// and process start, or ctx's error; a server that is not returned has been stopped. When the
// ownership cannot be proven, `report` (if given) gets one technical line of what was seen on
// the port. Waits on ctx's clock. Blocks up to about 30 s; session task.
[[nodiscard]] tarvResult<std::shared_ptr<tarvAdbServer>> tarvStartAdb(
    const tarvContext& ctx, tarvResources& resources, const std::filesystem::path& adb, int port,
    const std::filesystem::path& workDir, tarvReporter* report = nullptr);
[[nodiscard]] tarvResult<std::shared_ptr<tarvAdbServer>> tarvStartAdb(
    const tarvContext& ctx, tarvResources& resources, const std::filesystem::path& adb, int port,
    const std::filesystem::path& workDir, const tarvStartAdbHooks& hooks,
    tarvReporter* report = nullptr);
