#include "relay/tunnel_task.h"

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/trim.h"
#include "relay/action_log.h"
#include "relay/line_reader.h"
#include "relay/remote_forward.h"
#include "relay/ssh_channel.h"

namespace {

constexpr std::string_view kHold = "TARV-HOLD ";
constexpr std::string_view kClosed = "TARV-CLOSED reason=";

bool outputQueued(ssh_session session) {
  return (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
}

// The connection's one I/O loop. libssh allows one thread per session, so the relay's lines,
// the bridges and the keepalives are all moved from here, without blocking inside libssh.
class TunnelLoop {
 public:
  TunnelLoop(const tarvContext& ctx, const tarvSshClient& client, tarvRemoteForward& forward,
             const tarvSshChannel& shell, int port, int adbPort,
             const std::shared_ptr<std::atomic<bool>>& access, const tarvTunnelEvents& events,
             const tarvTunnelLimits& limits, const std::vector<std::string>& allowedSerials)
      : ctx_(ctx),
        client_(client),
        forward_(forward),
        shell_(shell),
        port_(port),
        adbPort_(adbPort),
        access_(access),
        events_(events),
        limits_(limits),
        allowedSerials_(allowedSerials) {}

  void run();

 private:
  // Never waits on the run: what would overfill the queue is held at its source instead.
  void send(std::string kind, std::string detail = {}, std::optional<tarvError> err = {}) {
    tarvPostTunnelEvent(events_, {std::move(kind), std::move(detail), std::move(err)});
  }
  // Acts on the relay's whole lines; true once the relay has closed the session.
  bool judgeLines();
  void bridge(std::vector<tarvForwardedChannel> channels);
  // Pumps every bridge; true when one has more to move without a poll. `held` tells whether
  // data for the relay was held back because the session had output queued. While the run is
  // behind on events, the engineer's next requests wait in their bridges.
  bool pumpBridges(bool& held);
  [[nodiscard]] bool bridgesWaitToSend() const;
  // Waits for the sockets and tells each owner what its socket showed.
  void wait(std::optional<tarvError>& failure);

  const tarvContext& ctx_;
  const tarvSshClient& client_;
  tarvRemoteForward& forward_;
  const tarvSshChannel& shell_;
  const int port_;
  const int adbPort_;
  const std::shared_ptr<std::atomic<bool>>& access_;
  const tarvTunnelEvents& events_;
  const tarvTunnelLimits& limits_;
  const std::vector<std::string>& allowedSerials_;

  tarvLineReader reader_;
  tarvCapture errText_;
  // Declared last: destroyed first, before the shell and the forward.
  std::vector<std::unique_ptr<tarvCopyTunnel>> bridges_;
};

bool TunnelLoop::judgeLines() {
  while (auto line = reader_.next()) {
    if (line->starts_with(kHold)) {
      access_->store(true);
      send(kTarvEventHold);
    } else if (line->starts_with(kClosed)) {
      send(kTarvEventClosed, line->substr(kClosed.size()));
      return true;
    }
    // "TARV-WAIT ", "TARV-CLAIMED" and anything else: no meaning here.
  }
  return false;
}

void TunnelLoop::bridge(std::vector<tarvForwardedChannel> channels) {
  for (auto& channel : channels) {
    bridges_.push_back(std::make_unique<tarvCopyTunnel>(
        ctx_, std::move(channel), adbPort_, client_.waker().notifier(), allowedSerials_,
        [this](const tarvAdbAction& action) { send(kTarvEventAction, tarvActionLine(action)); },
        limits_.adbConnect, limits_.adbGuard));
  }
}

bool TunnelLoop::pumpBridges(bool& held) {
  const bool busy = outputQueued(client_.get());
  const bool behind = tarvTunnelEventsFull(events_);
  held = false;
  for (auto& b : bridges_) {
    (void)b->pump(busy, behind);
    if (busy && b->waitingToSend()) held = true;
  }
  std::erase_if(bridges_, [](const auto& b) { return b->finished(); });
  // Asked after every pump: packets handled for one bridge may bring data for another.
  for (const auto& b : bridges_) {
    if (b->canMove()) return true;
  }
  return false;
}

bool TunnelLoop::bridgesWaitToSend() const {
  for (const auto& b : bridges_) {
    if (b->waitingToSend()) return true;
  }
  return false;
}

void TunnelLoop::wait(std::optional<tarvError>& failure) {
  std::vector<tarvPollItem> items;
  items.push_back(client_.pollItem());
  if (items.front().socket == kTarvInvalidSocket) {
    failure = client_.error("ssh");
    return;
  }
  std::vector<tarvCopyTunnel*> polled;
  for (const auto& b : bridges_) {
    if (auto item = b->pollItem()) {
      items.push_back(*item);
      polled.push_back(b.get());
    }
  }
  // Every other source (the guard, ctx, keepalive ticks, connect limits) pulls the waker.
  if (auto woken = tarvPoll(items, client_.waker()); !woken) {
    failure = woken.error();
    return;
  }
  client_.polled(items.front());
  for (std::size_t i = 0; i < polled.size(); ++i) polled[i]->polled(items[i + 1]);
}

void TunnelLoop::run() {
  tarvSshKeepaliveLink link(client_, port_);
  tarvKeepalive keepalive(ctx_.clock(), client_.guard(), link, limits_.keepalive);
  const auto onTick = keepalive.onTick(client_.waker().notifier());
  const auto onDone = ctx_.onDone(client_.waker().notifier());
  // Held requests and relay lines go on once the run has taken an event.
  const auto onTaken = events_.onTake(client_.waker().notifier());

  bool outputEnded = false;
  std::optional<tarvError> failure;
  while (!failure) {
    if (ctx_.done()) {
      failure = ctx_.errOrCancelled();
      break;
    }
    if (client_.guard()->closed()) {
      failure = keepalive.failure() ? *keepalive.failure() : client_.error("ssh");
      break;
    }
    // One look at the connection per round: the shell's and the bridges' callbacks take what
    // it brings.
    if (auto st = client_.receive(); !st) {
      failure = st.error();
      break;
    }
    // Packets handled after this (a new bridge's first look, say) may carry data for a part
    // served before them.
    const std::uint64_t packetsBefore = client_.packetsReceived();

    // The relay's lines wait, too, while the run is behind on events.
    if (!outputEnded && !tarvTunnelEventsFull(events_)) {
      std::string chunk;
      auto out = shell_.readNow(client_, chunk, false);
      const bool ended = !out && out.error().isEof();
      auto fed = reader_.feed(chunk);
      if (ended) {
        reader_.finish();
        outputEnded = true;
      }
      // Lines that came before a fault still count.
      if (judgeLines()) return;
      if (!fed) {
        // A relay that floods one line would never end the session; no point waiting for it.
        failure = fed.error();
        break;
      }
      if (!out && !ended) {
        failure = out.error();
        break;
      }
    }
    if (auto e = shell_.readNow(client_, errText_, true); !e && !e.error().isEof()) {
      failure = e.error();
      break;
    }
    if (outputEnded) {
      if (auto result = shell_.resultNow(client_)) {
        (void)shell_.readNow(client_, errText_, true);
        std::optional<tarvError> err;
        if (!*result) err = result->error();
        send(kTarvEventDropped, std::string(tarvTrim(errText_.text())), std::move(err));
        return;
      }
    }

    if (!keepalive.step()) continue;  // the guard is closed: the next round ends the loop
    if (auto channels = forward_.take(); !channels.empty()) bridge(std::move(channels));
    if (forward_.crowdedSince())
      send(kTarvEventCrowded, std::to_string(tarvForwardInbox::kMaxChannels));
    bool held = false;
    const bool more = pumpBridges(held);
    // What can move without a socket's word goes on at once, with no poll: a poll that finds
    // nothing costs as much as one that sleeps, and one that sleeps returns at once for a socket
    // that is ready already. Output that was queued when the bridges held their data back may
    // have gone out since; the socket would then not wake the loop for them.
    if (more || client_.packetsReceived() != packetsBefore ||
        (held && !outputQueued(client_.get()) && bridgesWaitToSend())) {
      client_.skipPoll();
      continue;
    }
    wait(failure);
  }
  // Whatever the relay still had to say on standard error.
  (void)shell_.readNow(client_, errText_, true);
  send(kTarvEventDropped, std::string(tarvTrim(errText_.text())), failure);
}

}  // namespace

void tarvTunnel(const tarvContext& ctx, const tarvSshKey& signer, int port, int adbPort,
                const std::shared_ptr<tarvConnection>& guard,
                const std::shared_ptr<std::atomic<bool>>& access, const tarvTunnelEvents& events,
                const tarvRelayConfig& config, const tarvTunnelLimits& limits) {
  const auto send = [&](std::string kind, std::optional<tarvError> err) {
    tarvSendTunnelEvent(ctx, events, {std::move(kind), "", std::move(err)});
  };
  // libssh keeps its address until the session is freed: it outlives the client.
  tarvForwardInbox inbox(port);

  auto client = tarvDial(ctx, config.RelayUser, signer, guard, config, limits.dial);
  if (!client) {
    send(tarvAuthenticationRefused(client.error()) ? kTarvEventRefused : kTarvEventDropped,
         client.error());
    return;
  }
  // The forward goes first: libssh keeps one state for all global requests, and the keepalives
  // start only once the loop runs.
  auto forward = tarvRemoteForward::request(*client, inbox);
  if (!forward) {
    send(kTarvEventDropped, forward.error());
    return;
  }
  auto shell = tarvSshChannel::open(*client);
  if (!shell) {
    send(kTarvEventDropped, shell.error());
    return;
  }
  if (auto st = shell->shell(*client); !st) {
    send(kTarvEventDropped, st.error());
    return;
  }
  // The loop reads the shell through its callbacks; only receive() polls the connection.
  shell->collect();
  send(kTarvEventOpened, std::nullopt);
  TunnelLoop(ctx, *client, **forward, *shell, port, adbPort, access, events, limits,
             config.AllowedSerials)
      .run();
}
