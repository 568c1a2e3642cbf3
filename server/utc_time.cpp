/*
 * Reads the system clock as whole Unix seconds and formats such seconds as UTC text: 0 gives
 * "1970-01-01T00:00:00Z".
 */
#include "server/utc_time.h"

#include <chrono>
#include <ctime>

std::int64_t tarvRelayNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string tarvRelayUtc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const auto n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}
