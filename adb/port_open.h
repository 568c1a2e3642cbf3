#pragma once
// Whether an ordinary adb server seems to run on a port.

// True when a TCP connection to 127.0.0.1 at the port succeeds within 0.5 s (it is closed at
// once); any failure gives false. Blocks up to 0.5 s; any thread.
[[nodiscard]] bool tarvPortOpen(int port);
