/*
 * Waits for a process to end by polling its pidfd, which becomes readable at that moment. A fixed
 * deadline keeps interrupted polls from lengthening the wait.
 */
#include "platform/posix/pidfd.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

bool tarvPidfdWait(int pidfd, long long ms) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    int timeout = -1;
    if (ms >= 0) {
      // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
      // Long waits are split to fit poll's int: 2500000 ms becomes polls of 1000000, 1000000 and
      // about 500000.
      timeout = left.count() < 0 ? 0 : left.count() > 1000000 ? 1000000 : int(left.count());
    }
    pollfd p{pidfd, POLLIN, 0};
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (ms >= 0 && steady_clock::now() >= deadline) return false;
  }
}
