#pragma once
// Whether a private server is the one and only listener on its port.

#include <memory>

#include "adb/adb_server.h"

// True only when the server is alive (not exited, hold alive) before and after the listener
// table was read, and it is the table's only owner of the port. False for no server and on any
// table error. Blocks briefly; session task or watchdog.
[[nodiscard]] bool tarvServerOwnsPort(const std::shared_ptr<tarvAdbServer>& server, int port);
