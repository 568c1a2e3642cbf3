#include "platform/testing/free_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/port_owners.h"
#include "platform/tcp_probe.h"

namespace tarv_test {

int freePort() {
  // Apart from the ports the relay stand-in forwards (20000-29999) and from those the systems
  // give outgoing connections (Linux from 32768, Windows from 49152).
  constexpr int kFirst = 30000;
  constexpr int kCount = 2768;
  // Starts from the clock so that test programs running side by side seldom try the same ports.
  static std::atomic<int> next{
      int(std::chrono::steady_clock::now().time_since_epoch().count() / 1000 % kCount)};
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = kFirst + next.fetch_add(1) % kCount;
    auto owners = tarvPortOwners(port);
    if (owners && owners->empty() && !tarvLoopbackAccepts(port, std::chrono::milliseconds(100))) {
      return port;
    }
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

}  // namespace tarv_test
