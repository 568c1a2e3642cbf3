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
#include "base/queue.h"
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

// What brings a check forward: runs once on a task of its own with the run's tunnel context and
// calls `changed` whenever the device list may have changed; returns when it can tell no more.
using tarvCheckTrigger =
    std::function<void(const tarvContext& ctx, const std::function<void()>& changed)>;

// The product's trigger: one host:track-devices connection to the private server on adbPort,
// each list it sends a change. A failed connection ends it without a word; the periodic check
// goes on alone. Pure.
[[nodiscard]] tarvCheckTrigger tarvTrackTrigger(int adbPort);

// Starts the trigger on a task of its own for the rest of ctx. Each change leaves an item in the
// returned one-slot queue, so changes during a check make exactly one more. Non-blocking; the
// task owns what it touches; if no task can be started nothing is ever posted. Session task.
[[nodiscard]] tarvQueue<bool> tarvStartCheckTrigger(const tarvContext& ctx,
                                                    tarvCheckTrigger trigger);
