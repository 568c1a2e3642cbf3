#pragma once
// One tunnel run: the reverse tunnel from the relay to the private adb server, guarded by
// device checks and the watchdog, until the first ending.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "adb/adb_server.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/reporter.h"
#include "relay/connection.h"
#include "relay/device_check.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"
#include "relay/tunnel_event.h"
#include "relay/tunnel_outcome.h"
#include "relay/tunnel_task.h"

// The tunnel task's body, called once on the tunnel task: reports through the events and the
// access flag only, and returns once the tunnel has ended (soon after ctx ends).
using tarvTunnelBody = std::function<void(
    const tarvContext& ctx, const std::shared_ptr<tarvConnection>& guard,
    const std::shared_ptr<std::atomic<bool>>& access, const tarvTunnelEvents& events)>;

// What tests replace in a run. The product leaves everything empty or at its default.
struct tarvTunnelHooks {
  // The device check, in place of tarvCheck (the run still times it and confirms the watchdog).
  std::function<tarvCheckResult(const tarvContext&)> check;
  // The tunnel task's body, in place of tarvTunnel.
  tarvTunnelBody tunnel;
  // What brings a check forward, in place of tarvTrackTrigger on the private server.
  tarvCheckTrigger trigger;
  // The limits tarvTunnel runs with.
  tarvTunnelLimits limits;
};

// Runs one access attempt with the private adb server given: the watchdog from the start, a
// timed device check before anything is opened and every 2 s afterwards, the tunnel task
// (tarvTunnel as relay_user with the session signer, forwarding the relay's `port` to
// 127.0.0.1:relay.ADBPort), the session deadline; announces access through ui at the relay's
// first "TARV-HOLD ". On every way out it cancels the tunnel's context, closes the relay
// connection, kills and stops the server, waits up to 5 s for the tunnel task and stops the
// watchdog. Time comes from ctx's clock. Blocks until then; session task.
[[nodiscard]] tarvTunnelOutcome tarvRunTunnel(const tarvContext& ctx, const tarvSshKey& signer,
                                              int port, tarvTime deadline,
                                              const std::shared_ptr<tarvAdbServer>& server,
                                              const tarvRelayConfig& relay,
                                              const std::filesystem::path& adb, tarvReporter& ui,
                                              const tarvTunnelHooks& hooks = {});
