#include "bench/engineer_adb.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "bench/socket_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// One host request; true when the answer began with OKAY and ran to the server's end.
bool hostRequest(int port, std::string_view framed) {
  const int fd = tarvBenchConnect(port);
  if (fd < 0) return false;
  const timeval bound{5, 0};  // a tunnel that hangs fails the request instead of the loop
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string answer;
  bool ok = tarvBenchSendAll(fd, framed.data(), framed.size());
  char buf[4096];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && answer.starts_with("OKAY") && answer.size() >= 8;
}

}  // namespace

bool tarvBenchAdbDevices(int port) {
  return hostRequest(port, "000chost:version") && hostRequest(port, "000chost:devices");
}

tarvBenchDevicesLoop::tarvBenchDevicesLoop(int port, int perSecond) {
  thread_ = std::thread([this, port, perSecond] {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / perSecond);
    auto next = Clock::now();
    while (!stop_.load()) {
      if (tarvBenchAdbDevices(port)) {
        ++answered_;
      } else {
        ++failed_;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a cut tunnel: no hot loop
      }
      next += period;
      const auto now = Clock::now();
      if (next > now) {
        std::this_thread::sleep_until(next);
      } else {
        next = now;
      }
    }
  });
}

tarvBenchDevicesLoop::~tarvBenchDevicesLoop() {
  stop_ = true;
  thread_.join();
}
