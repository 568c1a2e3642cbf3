#pragma once
// One picker of loopback ports for tests that start servers.

namespace tarv_test {

// A port in 30000–32767 that no process holds and no listener answers on now; 0 (and a failed
// test) when none is found. Successive calls walk the range, so two calls of one program never
// return the same port. Blocks briefly on the system's socket table; any thread.
[[nodiscard]] int freePort();

}  // namespace tarv_test
