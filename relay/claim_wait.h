#pragma once
// The wait for the engineer's claim of a registered session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reporter.h"
#include "relay/connection.h"
#include "relay/dial.h"
#include "relay/keepalive.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"

// How one attempt ended: kind "claimed", "closed" (detail: the relay's reason) or "dropped"
// (detail: the relay's standard error, trimmed; err: what broke the attempt, if anything).
inline constexpr const char* kTarvClaimClaimed = "claimed";
inline constexpr const char* kTarvClaimClosed = "closed";
inline constexpr const char* kTarvClaimDropped = "dropped";

struct tarvClaimAttempt {
  std::string kind;
  std::string detail;
  std::optional<tarvError> err;
};

// What one relay line means to the claim wait: "claimed", "closed" with the relay's reason, or
// nothing for a line it passes over ("TARV-WAIT ..." and anything else). Pure; any thread.
[[nodiscard]] std::optional<tarvClaimAttempt> tarvClaimLineMeaning(std::string_view line);

// One attempt: dials as relay_user with the session key, opens a shell (no command, no
// terminal) and reads the relay's lines until one says claimed or closed, or the output ends.
// Meanwhile it sends keepalives as a tunnel does (every keepalivePeriod on ctx's clock, at most
// one unanswered; the third tick without an answer closes the guard), so a link that died
// without a word ends the attempt too. Blocks until then, until ctx ends (the dial's watcher
// closes the guard) or the link breaks.
[[nodiscard]] tarvClaimAttempt tarvWaitClaimConn(
    const tarvContext& ctx, const tarvSshKey& signer, const std::shared_ptr<tarvConnection>& guard,
    const tarvRelayConfig& config, const tarvDialLimits& limits = {},
    tarvDuration keepalivePeriod = tarvKeepalive::kPeriod);

// The claim state sentence for a deadline at a moment (the session's tarvClaimStateText).
using tarvClaimStateTextFn = std::function<std::string(tarvTime claimDeadline, tarvTime now)>;

// Attempts until the relay reports a claim (no error), the session's end, a refused key, the
// claim deadline (enforced on ctx's clock) or the end of ctx; between attempts it logs and
// pauses. Sets the phase "waiting-claim" with stateText at the start of every attempt. The
// errors are the owner's Russian messages, or ctx's error. Blocks; runs on the session task.
[[nodiscard]] tarvStatus tarvWaitClaim(const tarvContext& ctx, const tarvSshKey& signer,
                                       tarvTime claimDeadline, int minutes, tarvDuration pause,
                                       const tarvRelayConfig& config, tarvReporter& ui,
                                       const tarvClaimStateTextFn& stateText,
                                       const tarvDialLimits& limits = {},
                                       tarvDuration keepalivePeriod = tarvKeepalive::kPeriod);

// The message for a session nobody claimed within `minutes` (less than 1 counts as 1). Pure.
[[nodiscard]] std::string tarvUnclaimedMessage(int minutes);
