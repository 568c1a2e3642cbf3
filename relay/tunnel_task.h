#pragma once
// The tunnel task: one relay connection that carries the remote forward, the shell and the
// keepalives of a tunnel run.

#include <atomic>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "relay/connection.h"
#include "relay/copy_tunnel.h"
#include "relay/dial.h"
#include "relay/keepalive.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"
#include "relay/tunnel_event.h"

// The time limits of a tunnel task. The product uses the defaults; tests shorten them.
struct tarvTunnelLimits {
  tarvDialLimits dial;
  tarvDuration keepalive = tarvKeepalive::kPeriod;          // between keepalive ticks
  tarvDuration adbConnect = tarvCopyTunnel::kConnectLimit;  // a bridge's connect to adb
  bool adbGuard = true;  // off only where the benchmark measures what the guard costs
};

// Dials the relay as relay_user with the session key, asks it to forward 127.0.0.1:port to the
// kit, opens a shell (no command, no terminal) and runs the connection's one I/O loop: it reads
// the relay's lines, bridges every forwarded connection to 127.0.0.1:adbPort through the adb
// guard (only config.AllowedSerials may be named; each engineer action is an "action" event)
// and sends the
// keepalives (the first one `limits.keepalive` after "opened"). Reports only through `events`
// ("refused", "dropped", "opened", "hold", "closed", and "crowded" with the cap as detail when
// forwarded channels start being refused at it) and the access flag, set at "TARV-HOLD ". Once
// its loop runs it never waits for the run to read: while the run is behind (busy with a device
// check), the engineer's next requests and the relay's lines wait, and bridged streams and
// keepalives go on.
// Blocks until the relay ends the session, the connection breaks (whoever closes the guard) or
// ctx ends; on the way out closes the shell, cancels the forward, then closes the connection.
// Runs on its own task, whose owner keeps the arguments alive: the run's task holds copies.
void tarvTunnel(const tarvContext& ctx, const tarvSshKey& signer, int port, int adbPort,
                const std::shared_ptr<tarvConnection>& guard,
                const std::shared_ptr<std::atomic<bool>>& access, const tarvTunnelEvents& events,
                const tarvRelayConfig& config, const tarvTunnelLimits& limits = {});
