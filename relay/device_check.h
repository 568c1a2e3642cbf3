#pragma once
// The device checks of an open tunnel.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adb/adb_server.h"
#include "adb/device_list.h"
#include "base/context.h"
#include "relay/watchdog.h"

struct tarvCheckResult {
  std::string kind;  // "" passed, "lost", "unanswered", "foreign" or (timed only) "watchdog"
  std::vector<tarvDevice> devices;  // the foreign devices of "foreign"
};

// One check against the given private server: owns its port, lists, no foreign device.
// Blocks up to the listing's limit; session task.
[[nodiscard]] tarvCheckResult tarvCheck(const tarvContext& ctx, const std::filesystem::path& adb,
                                        int port, const std::shared_ptr<tarvAdbServer>& server,
                                        const std::vector<std::string>& allowed);

// A check as a tunnel run performs it: timed from its start; a pass that took 5 s or more, or
// came after the watchdog fired, is "watchdog"; a timely pass confirms the watchdog.
[[nodiscard]] tarvCheckResult tarvTimedCheck(tarvClock& clock, tarvWatchdog& watchdog,
                                             const std::function<tarvCheckResult()>& check);
