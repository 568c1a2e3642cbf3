#pragma once
// Admitting only the allowed scope: waits, warning the owner, until the picture is clean.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adb/device_list.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reporter.h"

// The serials of the listed devices that match an allowed serial, as adb printed them. Pure.
[[nodiscard]] std::vector<std::string> tarvAllowedSerials(const std::vector<tarvDevice>& devices,
                                                          const std::vector<std::string>& allowed);

using tarvDeviceLister = std::function<tarvResult<std::vector<tarvDevice>>(const tarvContext& ctx)>;

// Lists every 2 s (on the context's clock) until only allowed devices are visible, or, with a
// non-zero `longest` of steady time, until that is up (then the last visible serials, without
// error, and the warning cleared).
// Blocks on the session task.
[[nodiscard]] tarvResult<std::vector<std::string>> tarvWaitForScopeWith(
    const tarvContext& ctx, const tarvDeviceLister& list, const std::vector<std::string>& allowed,
    tarvReporter& ui, tarvDuration longest);

// The same through the private adb server's device query.
[[nodiscard]] tarvResult<std::vector<std::string>> tarvWaitForScope(
    const tarvContext& ctx, const std::filesystem::path& adb, int port,
    const std::vector<std::string>& allowed, tarvReporter& ui, tarvDuration longest);
