#pragma once
// Whether something accepts TCP connections on a loopback port.

#include "base/clock.h"

// True when a connection to 127.0.0.1 at the port succeeds within `limit`; the connection is
// closed at once. Any failure gives false. Blocks up to `limit`; any thread.
[[nodiscard]] bool tarvLoopbackAccepts(int port, tarvDuration limit);
