#include "relay/device_check.h"

#include "adb/port_ownership.h"

tarvCheckResult tarvCheck(const tarvContext& ctx, const std::filesystem::path& adb, int port,
                          const std::shared_ptr<tarvAdbServer>& server,
                          const std::vector<std::string>& allowed) {
  if (!tarvServerOwnsPort(server, port)) return {"lost", {}};
  auto devices = tarvListDevices(ctx, adb, port);
  // A server that died during the listing is lost, not slow.
  if (!devices) return {tarvServerOwnsPort(server, port) ? "unanswered" : "lost", {}};
  auto foreign = tarvForeignDevices(*devices, allowed);
  if (!foreign.empty()) return {"foreign", std::move(foreign)};
  return {};
}

tarvCheckResult tarvTimedCheck(tarvClock& clock, tarvWatchdog& watchdog,
                               const std::function<tarvCheckResult()>& check) {
  const tarvSteadyTime start = clock.steadyNow();
  tarvCheckResult result = check();
  if (!result.kind.empty()) return result;
  if (clock.steadyNow() - start >= tarvWatchdog::kLimit || watchdog.fired())
    return {"watchdog", {}};
  watchdog.confirm(start);
  return {};
}
