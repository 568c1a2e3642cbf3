#include "relay/claim_wait.h"

#include <cstdint>

#include "base/sleep.h"
#include "base/technical_text.h"
#include "base/trim.h"
#include "relay/close_reasons.h"
#include "relay/keepalive.h"
#include "relay/line_reader.h"
#include "relay/owner_texts.h"
#include "relay/ssh_channel.h"

namespace {

tarvClaimAttempt dropped(std::string detail, std::optional<tarvError> err) {
  return {kTarvClaimDropped, std::move(detail), std::move(err)};
}

}  // namespace

std::optional<tarvClaimAttempt> tarvClaimLineMeaning(std::string_view line) {
  constexpr std::string_view closed = "TARV-CLOSED reason=";
  if (line.starts_with("TARV-CLAIMED") || line.starts_with("TARV-HOLD ")) {
    return tarvClaimAttempt{kTarvClaimClaimed, "", std::nullopt};
  }
  if (line.starts_with(closed)) {
    return tarvClaimAttempt{kTarvClaimClosed, std::string(line.substr(closed.size())),
                            std::nullopt};
  }
  return std::nullopt;  // "TARV-WAIT " and everything else
}

std::string tarvUnclaimedMessage(int minutes) {
  if (minutes < 1) minutes = 1;
  return "Инженер не начал сеанс за " + std::to_string(minutes) +
         " минут. Запустите программу снова, когда инженер будет готов.";
}

tarvClaimAttempt tarvWaitClaimConn(const tarvContext& ctx, const tarvSshKey& signer,
                                   const std::shared_ptr<tarvConnection>& guard,
                                   const tarvRelayConfig& config, const tarvDialLimits& limits,
                                   tarvDuration keepalivePeriod) {
  auto client = tarvDial(ctx, config.RelayUser, signer, guard, config, limits);
  if (!client) return dropped("", client.error());
  auto channel = tarvSshChannel::open(*client);
  if (!channel) return dropped("", channel.error());
  if (auto st = channel->shell(*client); !st) return dropped("", st.error());

  // The relay's lines alone cannot tell a quiet relay from a dead link, in either direction:
  // only an answer to a request of the kit's own proves the relay still hears it.
  tarvSshKeepaliveLink link(*client);
  tarvKeepalive keepalive(ctx.clock(), guard, link, keepalivePeriod);
  const auto onTick = keepalive.onTick(client->waker().notifier());

  tarvLineReader reader;
  std::string chunk;
  tarvCapture errText;
  std::optional<tarvError> readError;  // the reader's own error, not the end of the stream
  std::optional<tarvError> brokenBy;
  for (;;) {
    const std::uint64_t packetsBefore = client->packetsReceived();
    // First, since an answer it takes in may bring the relay's output along with it.
    if (!keepalive.step()) {
      brokenBy = keepalive.failure();
      break;
    }
    chunk.clear();
    auto o = channel->readNow(*client, chunk, false);
    auto e = channel->readNow(*client, errText, true);
    const bool ended = !o && o.error().isEof();
    // A read that failed may still have brought lines: they count before the fault does.
    auto fed = reader.feed(chunk);
    if (ended) reader.finish();
    while (auto line = reader.next()) {
      if (auto verdict = tarvClaimLineMeaning(*line)) return *verdict;
    }
    if (!fed) {
      readError = fed.error();
      break;
    }
    if (!o && !ended) {
      brokenBy = o.error();
      break;
    }
    if (ended) break;
    if (!e && !e.error().isEof()) {
      brokenBy = e.error();
      break;
    }
    // Each read takes in what the socket holds: the end, or output for the other stream, may
    // have come with the second and now wait in libssh.
    if ((o && *o > 0) || (e && *e > 0) || client->packetsReceived() != packetsBefore) continue;
    if (auto st = client->wait(); !st) {
      brokenBy = st.error();
      break;
    }
  }

  std::optional<tarvError> outcome;
  if (readError) {
    // A relay that floods one line would never end the session; no point waiting for it.
    outcome = readError;
  } else if (brokenBy) {
    outcome = brokenBy;
  } else if (auto st = channel->result(*client); !st) {
    outcome = st.error();
  }
  if (ctx.done()) return dropped("", ctx.errOrCancelled());
  // Whatever the relay still had for standard error.
  (void)channel->readNow(*client, errText, true);
  return dropped(std::string(tarvTrim(errText.text())), outcome);
}

tarvStatus tarvWaitClaim(const tarvContext& ctx, const tarvSshKey& signer, tarvTime claimDeadline,
                         int minutes, tarvDuration pause, const tarvRelayConfig& config,
                         tarvReporter& ui, const tarvClaimStateTextFn& stateText,
                         const tarvDialLimits& limits, tarvDuration keepalivePeriod) {
  const tarvCancelContext claimWait = tarvWithDeadline(ctx, claimDeadline);
  const tarvContext& wait = claimWait.context();
  // The deadline timer runs on the clock's own schedule; a deadline already past must not let
  // even one attempt start before it fires.
  const auto over = [&] { return wait.done() || !(wait.clock().now() < claimDeadline); };
  while (!over()) {
    ui.setState("waiting-claim", stateText(claimDeadline, wait.clock().now()));
    auto guard = std::make_shared<tarvConnection>();
    const tarvClaimAttempt attempt =
        tarvWaitClaimConn(wait, signer, guard, config, limits, keepalivePeriod);
    guard->close();

    if (attempt.kind == kTarvClaimClaimed) return {};
    if (attempt.kind == kTarvClaimClosed) {
      if (attempt.detail == kTarvClosedExpired)
        return tarvFail(std::string(kTarvSessionExpiredText));
      if (attempt.detail == kTarvClosedUnclaimed) return tarvFail(tarvUnclaimedMessage(minutes));
      return tarvFail(std::string(kTarvSessionEndedText));
    }
    if (ctx.done()) return tarvFail(ctx.errOrCancelled());
    if (over()) break;
    if (tarvAuthenticationRefused(attempt.err)) {
      return tarvFail(std::string(kTarvKeyRefusedText));
    }
    if (!attempt.detail.empty()) {
      ui.println(tarvTechnicalText(attempt.detail));
    } else if (attempt.err) {
      ui.println(tarvTechnicalText(attempt.err->message()));
    }
    ui.println(kTarvReconnectingText);
    if (!tarvSleep(wait, pause)) break;
  }
  if (ctx.done()) return tarvFail(ctx.errOrCancelled());
  if (auto e = wait.err(); (e && e->isDeadline()) || !(wait.clock().now() < claimDeadline)) {
    return tarvFail(tarvUnclaimedMessage(minutes));
  }
  return tarvFail(wait.errOrCancelled());
}
