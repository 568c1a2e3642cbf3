#pragma once
// Which processes listen on a TCP port.

#include <vector>

#include "base/error.h"

// The distinct processes listening on the TCP port on any local address, IPv4 or IPv6, in no
// particular order; empty when nothing listens. Blocks briefly; any thread.
// Linux: keeps the last answer per port and re-reads every process only when the port's
// listening sockets or their known holders change, so a process handed a known listener by
// its holder counts from when that holder lets go of it.
// Linux: also an error when a listener's owner cannot be found (a process the kit may not
// inspect), so that an unknown listener is never taken for no listener.
[[nodiscard]] tarvResult<std::vector<int>> tarvPortOwners(int port);
