#include "relay/tunnel.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/background.h"
#include "base/ticker.h"
#include "base/wakeup.h"
#include "relay/action_log.h"
#include "relay/close_reasons.h"
#include "relay/watchdog.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kCheckPeriod = 2s;
constexpr auto kTunnelGrace = 5s;
constexpr std::string_view kAccessLine =
    "Инженер может подключиться к прицелу. Не закрывайте это окно до конца работы.";
constexpr std::string_view kAccessState =
    "Доступ открыт. Инженер Tarvel может подключиться к прицелу.";
// One line per burst of forwarded connections refused at the cap, which the detail names.
constexpr std::string_view kCrowdedLine = "Сервер Tarvel открыл сразу больше ";
constexpr std::string_view kCrowdedTail = " подключений к прицелу; лишние отклонены.";
constexpr std::string_view kServerStuck =
    "Не удалось остановить ADB этого окна. Закройте окно и перезагрузите компьютер.";

// Waits for the signal, at most `limit` on the clock; true once it is closed.
bool waitAtMost(tarvClock& clock, const tarvSignal& signal, tarvDuration limit) {
  tarvSignal expired;
  tarvWakeup wakeup;
  const auto onSignal = signal.subscribe(wakeup.notifier());
  const auto onExpired = expired.subscribe(wakeup.notifier());
  const auto timer = clock.after(limit, [expired] { expired.close(); });
  for (;;) {
    if (signal.closed()) return true;
    if (expired.closed()) return false;
    wakeup.wait();
  }
}

// The run from its first check to its ending; the caller cleans up.
class Run {
 public:
  Run(const tarvContext& ctx, const tarvContext& tunnelCtx, tarvTime deadline,
      const std::shared_ptr<tarvConnection>& guard,
      const std::shared_ptr<std::atomic<bool>>& access, tarvWatchdog& watchdog,
      std::function<tarvCheckResult(const tarvContext&)> check, tarvCheckTrigger trigger,
      tarvReporter& ui)
      : ctx_(ctx),
        tunnelCtx_(tunnelCtx),
        clock_(ctx.clock()),
        deadline_(deadline),
        guard_(guard),
        access_(access),
        watchdog_(watchdog),
        check_(std::move(check)),
        trigger_(std::move(trigger)),
        ui_(ui),
        actions_(ui, clock_),
        events_(kTarvTunnelEventSlots) {}

  // Runs until the first ending, filling `out`; the signal of a started tunnel task.
  std::optional<tarvSignal> until(tarvTunnelOutcome& out, const tarvTunnelBody& body);
  // Logs the actions the run has not read: an ending never hides what the engineer did.
  void logLeftActions();

 private:
  // A timed check; true when it ended the run.
  bool checkEnds(tarvTunnelOutcome& out);
  // Acts on one event; true when it ended the run.
  bool eventEnds(tarvTunnelOutcome& out, tarvTunnelEvent event);

  const tarvContext& ctx_;
  const tarvContext& tunnelCtx_;
  tarvClock& clock_;
  const tarvTime deadline_;
  const std::shared_ptr<tarvConnection>& guard_;
  const std::shared_ptr<std::atomic<bool>>& access_;
  tarvWatchdog& watchdog_;
  const std::function<tarvCheckResult(const tarvContext&)> check_;
  const tarvCheckTrigger trigger_;
  tarvReporter& ui_;
  tarvActionLog actions_;  // tells its last count when the run ends
  const tarvTunnelEvents events_;
};

bool Run::checkEnds(tarvTunnelOutcome& out) {
  // On this task: ticks, events and signals wait meanwhile.
  tarvCheckResult result = tarvTimedCheck(clock_, watchdog_, [&] { return check_(tunnelCtx_); });
  if (result.kind.empty()) return false;
  out.kind = std::move(result.kind);
  out.devices = std::move(result.devices);
  return true;
}

bool Run::eventEnds(tarvTunnelOutcome& out, tarvTunnelEvent event) {
  if (event.kind == kTarvEventOpened) {
    out.opened = true;
    return false;
  }
  if (event.kind == kTarvEventCrowded) {
    ui_.println(std::string(kCrowdedLine) + event.detail + std::string(kCrowdedTail));
    return false;
  }
  if (event.kind == kTarvEventAction) {
    actions_.add(event.detail);
    return false;
  }
  if (event.kind == kTarvEventHold) {
    if (!out.access) {
      out.access = true;
      ui_.println(kAccessLine);
      ui_.setState("access", kAccessState);
    }
    return false;
  }
  if (event.kind == kTarvEventClosed) {
    out.kind = event.detail == kTarvClosedExpired ? kTarvOutcomeExpired : kTarvOutcomeClosed;
    return true;
  }
  out.kind = std::move(event.kind);
  out.detail = std::move(event.detail);
  out.err = std::move(event.err);
  return true;
}

std::optional<tarvSignal> Run::until(tarvTunnelOutcome& out, const tarvTunnelBody& body) {
  if (checkEnds(out)) return std::nullopt;  // no relay connection in this case

  const tarvTunnelEvents& events = events_;
  tarvSignal tunnelDone;
  // The task owns copies of all it touches: it may outlive this run by its grace and more.
  auto started = tarvStartDetached(
      [body, ctx = tunnelCtx_, guard = guard_, access = access_, events, tunnelDone] {
        body(ctx, guard, access, events);
        tunnelDone.close();
      });
  if (!started) {
    out.kind = kTarvOutcomeDropped;
    out.err = tarvWrap("tunnel task", started.error());
    return std::nullopt;
  }

  // A change of the device list runs a check at once; the period stays as it is.
  const tarvQueue<bool> changes = tarvStartCheckTrigger(tunnelCtx_, trigger_);
  tarvTicker ticker(clock_, kCheckPeriod);
  tarvSignal deadlineReached;
  const auto deadlineTimer = clock_.at(deadline_, [deadlineReached] { deadlineReached.close(); });
  tarvWakeup wakeup;
  const auto onCancel = ctx_.onDone(wakeup.notifier());
  const auto onWatchdog = watchdog_.done().subscribe(wakeup.notifier());
  const auto onDeadline = deadlineReached.subscribe(wakeup.notifier());
  const auto onTick = ticker.ticks().onItem(wakeup.notifier());
  const auto onEvent = events.onItem(wakeup.notifier());
  const auto onChange = changes.onItem(wakeup.notifier());
  for (;;) {
    if (ctx_.done()) {
      out.kind = kTarvOutcomeCancelled;
      break;
    }
    if (watchdog_.done().closed()) {
      out.kind = kTarvOutcomeWatchdog;
      break;
    }
    if (deadlineReached.closed() || clock_.now() >= deadline_) {
      out.kind = kTarvOutcomeExpired;
      break;
    }
    const bool tick = ticker.ticks().tryReceive().has_value();
    if (changes.tryReceive() || tick) {
      actions_.tick();
      if (checkEnds(out)) break;
      continue;
    }
    if (auto event = events.tryReceive()) {
      if (eventEnds(out, std::move(*event))) break;
      continue;
    }
    wakeup.wait();
  }
  return tunnelDone;  // the ticker and the deadline timer stop here, before the clean-up
}

void Run::logLeftActions() {
  while (auto event = events_.tryReceive()) {
    if (event->kind == kTarvEventAction) actions_.add(event->detail);
    if (event->kind == kTarvEventCrowded) {
      ui_.println(std::string(kCrowdedLine) + event->detail + std::string(kCrowdedTail));
    }
  }
}

}  // namespace

tarvTunnelOutcome tarvRunTunnel(const tarvContext& ctx, const tarvSshKey& signer, int port,
                                tarvTime deadline, const std::shared_ptr<tarvAdbServer>& server,
                                const tarvRelayConfig& relay, const std::filesystem::path& adb,
                                tarvReporter& ui, const tarvTunnelHooks& hooks) {
  tarvClock& clock = ctx.clock();
  const tarvCancelContext tunnel = tarvWithCancel(ctx);
  const auto guard = std::make_shared<tarvConnection>();
  const auto access = std::make_shared<std::atomic<bool>>(false);
  tarvTunnelOutcome out;
  // Counting from here: the first check, too, must pass within the watchdog's limit.
  const auto watchdog = tarvNewWatchdog(server, guard, clock);

  auto check = hooks.check;
  if (!check) {
    check = [adb, adbPort = relay.ADBPort, server, allowed = relay.AllowedSerials](
                const tarvContext& c) { return tarvCheck(c, adb, adbPort, server, allowed); };
  }
  tarvCheckTrigger trigger = hooks.trigger ? hooks.trigger : tarvTrackTrigger(relay.ADBPort);
  tarvTunnelBody body = hooks.tunnel;
  if (!body) {
    body = [signer, port, relay, limits = hooks.limits](
               const tarvContext& c, const std::shared_ptr<tarvConnection>& g,
               const std::shared_ptr<std::atomic<bool>>& a, const tarvTunnelEvents& e) {
      tarvTunnel(c, signer, port, relay.ADBPort, g, a, e, relay, limits);
    };
  }
  Run run(ctx, tunnel.context(), deadline, guard, access, *watchdog, std::move(check),
          std::move(trigger), ui);
  const std::optional<tarvSignal> tunnelDone = run.until(out, body);

  // Clean-up, in this order, on every way out.
  tunnel.cancel();  // ends the tunnel task's waits and any event it still tries to deliver
  guard->close();   // the relay connection breaks
  if (server) {
    server->kill();
    if (!server->stop()) {
      out.kind = kTarvOutcomeFatal;
      out.err = tarvError(std::string(kServerStuck));
    }
  }
  // A task still running after its grace is left to end by itself: its context is cancelled and
  // its connection closed, and it owns what it uses.
  if (tunnelDone) (void)waitAtMost(clock, *tunnelDone, kTunnelGrace);
  run.logLeftActions();
  if (access->load()) out.access = true;
  watchdog->stop().close();
  // It ends at once once stopped (firing never blocks); after this nothing of the run, its
  // clock included, is touched by it.
  watchdog->ended().wait();
  if (watchdog->fired() && out.kind != kTarvOutcomeFatal) out.kind = kTarvOutcomeWatchdog;
  return out;
}
