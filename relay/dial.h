#pragma once
// The connection procedure every relay exchange starts with.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "relay/connection.h"
#include "relay/relay_config.h"
#include "relay/ssh_client.h"
#include "relay/ssh_key.h"

// The ciphers the kit offers, most preferred first (libssh's list syntax); see dial.cpp for why
// in this order.
extern const char* const kTarvCiphers;

// The two time limits of a dial, and its ciphers. The product uses the defaults; tests shorten
// the limits, and the benchmark offers one cipher at a time.
struct tarvDialLimits {
  tarvDuration connect = std::chrono::seconds(20);    // the TCP connection
  tarvDuration handshake = std::chrono::seconds(20);  // SSH handshake and authentication
  std::string ciphers = kTarvCiphers;
};

// A time limit as the errors name it: "20 s", or "300 ms" when not whole seconds. Pure.
[[nodiscard]] std::string tarvLimitText(tarvDuration d);

// The dialled address: relay_host, a colon and relay_port; an IPv6 literal in brackets. Pure.
[[nodiscard]] std::string tarvRelayAddress(const tarvRelayConfig& config);

// Opens an authenticated SSH connection to the relay as `account` with `signer`: the TCP
// connection (handed to the guard), a watcher that closes the guard when ctx ends (it lives as
// long as the returned client), the handshake with host-key algorithms limited to ssh-ed25519
// and the server's key compared with the pinned one, then public-key authentication. Reads no
// SSH configuration, known-hosts file, identity file or agent. On failure the guard is closed.
// Blocks on the calling thread, which then drives the client; any thread.
[[nodiscard]] tarvResult<tarvSshClient> tarvDial(const tarvContext& ctx, std::string_view account,
                                                 const tarvSshKey& signer,
                                                 const std::shared_ptr<tarvConnection>& guard,
                                                 const tarvRelayConfig& config,
                                                 const tarvDialLimits& limits = {});

// True exactly when the relay refused public-key authentication: only that failure's text says
// "unable to authenticate". False for no error. Pure.
[[nodiscard]] bool tarvAuthenticationRefused(const tarvError& err);
[[nodiscard]] bool tarvAuthenticationRefused(const std::optional<tarvError>& err);
