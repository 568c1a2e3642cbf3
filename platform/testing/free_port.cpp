#include "platform/testing/free_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/port_owners.h"
#include "platform/tcp_probe.h"

namespace tarv_test {

int freePort() {
  constexpr int kFirst = 20000;
  constexpr int kCount = 25000;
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
