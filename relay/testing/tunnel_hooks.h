#pragma once
// Tunnel runs in tests and the benchmark that have no adb behind them.

#include "relay/tunnel.h"

namespace tarv_test {

// Hooks whose device checks always pass and whose device list never changes, so that a plain
// service can stand in for the private adb server. Any thread.
[[nodiscard]] tarvTunnelHooks hooksWithoutAdb();

}  // namespace tarv_test
