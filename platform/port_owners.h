#pragma once
// Which processes listen on a TCP port.

#include <vector>

#include "base/error.h"

// The distinct processes listening on the TCP port on any local address, IPv4 or IPv6, in no
// particular order; empty when nothing listens. Stateless; blocks briefly; any thread.
// Linux: also an error when a listener's owner cannot be found (a process the kit may not
// inspect), so that an unknown listener is never taken for no listener.
[[nodiscard]] tarvResult<std::vector<int>> tarvPortOwners(int port);
