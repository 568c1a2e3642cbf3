#pragma once
// Following the device list of an adb server as it changes (adb's host:track-devices).

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

// Holds one host:track-devices connection to the adb server on 127.0.0.1:port and calls
// `onList` with every list the server sends: the current one at once, then one per change
// (device lines only, "serial\tstate\n" each). Blocks until the connection fails, the server
// ends it, or ctx ends, and returns the error that ended it; connecting is bounded by 3 s. Any
// thread; onList runs on the calling thread.
[[nodiscard]] tarvStatus tarvTrackDevices(const tarvContext& ctx, int port,
                                          const std::function<void(std::string_view)>& onList);
