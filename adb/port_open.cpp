/*
 * Delegates to the loopback TCP probe with a 500 ms limit.
 */
#include "adb/port_open.h"

#include <chrono>

#include "platform/tcp_probe.h"

bool tarvPortOpen(int port) {
  return tarvLoopbackAccepts(port, std::chrono::milliseconds(500));
}
