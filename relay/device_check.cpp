#include "relay/device_check.h"

#include <string_view>
#include <utility>

#include "adb/device_track.h"
#include "adb/port_ownership.h"
#include "base/background.h"
#include "relay/tunnel_outcome.h"

tarvCheckResult tarvCheck(const tarvContext& ctx, const std::filesystem::path& adb, int port,
                          const std::shared_ptr<tarvAdbServer>& server,
                          const std::vector<std::string>& allowed) {
  if (!tarvServerOwnsPort(server, port)) return {kTarvOutcomeLost, {}};
  auto devices = tarvListDevices(ctx, adb, port);
  // A server that died during the listing is lost, not slow.
  if (!devices)
    return {tarvServerOwnsPort(server, port) ? kTarvOutcomeUnanswered : kTarvOutcomeLost, {}};
  auto foreign = tarvForeignDevices(*devices, allowed);
  if (!foreign.empty()) return {kTarvOutcomeForeign, std::move(foreign)};
  return {};
}

tarvCheckResult tarvTimedCheck(tarvClock& clock, tarvWatchdog& watchdog,
                               const std::function<tarvCheckResult()>& check) {
  const tarvSteadyTime start = clock.steadyNow();
  tarvCheckResult result = check();
  if (!result.kind.empty()) return result;
  if (clock.steadyNow() - start >= tarvWatchdog::kLimit || watchdog.fired())
    return {kTarvOutcomeWatchdog, {}};
  watchdog.confirm(start);
  return {};
}

tarvCheckTrigger tarvTrackTrigger(int adbPort) {
  return [adbPort](const tarvContext& ctx, const std::function<void()>& changed) {
    // However it ends, the periodic check alone carries on; the owner need not hear of it.
    (void)tarvTrackDevices(ctx, adbPort, [&](std::string_view) { changed(); });
  };
}

tarvQueue<bool> tarvStartCheckTrigger(const tarvContext& ctx, tarvCheckTrigger trigger) {
  const tarvQueue<bool> changes(1);
  // Without a task the checks keep their period.
  (void)tarvStartDetached([ctx, trigger = std::move(trigger), changes] {
    trigger(ctx, [&changes] { (void)changes.trySend(true); });
  });
  return changes;
}
