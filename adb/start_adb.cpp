#include "adb/start_adb.h"

#include <chrono>
#include <string>

#include "adb/adb_env.h"
#include "adb/device_list.h"
#include "adb/port_ownership.h"
#include "base/sleep.h"
#include "base/technical_text.h"
#include "base/wakeup.h"
#include "platform/file.h"
#include "platform/port_owners.h"
#include "platform/process.h"

using namespace std::chrono_literals;

namespace {

// Waits on the clock up to d for the signal; true when it closed. Not bound to any context.
bool awaitSignal(tarvClock& clock, const tarvSignal& signal, tarvDuration d) {
  tarvWakeup wakeup;
  tarvSignal elapsed;
  auto onSignal = signal.subscribe(wakeup.notifier());
  auto onElapsed = elapsed.subscribe(wakeup.notifier());
  auto timer = clock.after(d, [elapsed] { elapsed.close(); });
  while (!signal.closed() && !elapsed.closed()) wakeup.wait();
  return signal.closed();
}

std::string ownershipSeen(const tarvAdbServer& server, int port) {
  std::string text = "port " + std::to_string(port) + ": ";
  if (auto owners = tarvPortOwners(port); !owners) {
    text += "owners unknown (" + owners.error().message() + ")";
  } else if (owners->empty()) {
    text += "no listening process";
  } else {
    text += "listening process";
    text += owners->size() == 1 ? " " : "es ";
    for (std::size_t i = 0; i < owners->size(); ++i) {
      text += (i ? ", " : "") + std::to_string((*owners)[i]);
    }
  }
  text += "; this window's server " + std::to_string(server.pid());
  if (server.exited()) text += " (ended)";
  return text;
}

// A server whose waiter could not start is ended here and now, waiting on the spot.
tarvResult<std::shared_ptr<tarvAdbServer>> removeUnwatched(tarvProcess& cmd,
                                                           const tarvStartAdbHooks& hooks,
                                                           tarvResources& resources) {
  (void)hooks.kill(cmd);
  if (cmd.wait(5s)) return tarvFail(kTarvAdbNotStartedText);
  resources.markUnconfirmed();
  return tarvFail(kTarvServerNotStoppedText);
}

}  // namespace

tarvResult<std::shared_ptr<tarvAdbServer>> tarvStartAdb(const tarvContext& ctx,
                                                        tarvResources& resources,
                                                        const std::filesystem::path& adb, int port,
                                                        const std::filesystem::path& workDir,
                                                        tarvReporter* report) {
  return tarvStartAdb(ctx, resources, adb, port, workDir, tarvStartAdbHooks{}, report);
}

tarvResult<std::shared_ptr<tarvAdbServer>> tarvStartAdb(
    const tarvContext& ctx, tarvResources& resources, const std::filesystem::path& adb, int port,
    const std::filesystem::path& workDir, const tarvStartAdbHooks& hooks, tarvReporter* report) {
  if (ctx.done()) return tarvFail(ctx.errOrCancelled());
  tarvClock& clock = ctx.clock();

  auto out = tarvOpenFile(workDir / "adb-server.log", "wb");
  if (!out) return tarvFail(out.error());
  auto err = tarvOpenFile(workDir / "adb-server.log.err", "wb");
  if (!err) return tarvFail(err.error());

  tarvProcessLaunch launch;
  launch.program = adb;
  launch.args = {"-P", std::to_string(port), "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  launch.stdoutFile = out->get();
  launch.stderrFile = err->get();
  // Not bound to ctx: the server ends only through kill() or by itself.
  auto started = tarvStartProcess(launch);
  if (!started) return tarvFail(started.error());
  std::shared_ptr<tarvProcess> cmd = *started;
  std::vector<tarvFilePtr> logs;
  logs.push_back(std::move(*out));
  logs.push_back(std::move(*err));

  auto hold = hooks.hold(cmd->pid());
  if (!hold) {
    // Without a hold its ownership of the port could never be proven: remove it at once.
    auto waiter = tarvWaitInBackground(cmd, nullptr, std::move(logs));
    if (!waiter) return removeUnwatched(*cmd, hooks, resources);
    const tarvSignal done = *waiter;
    for (int attempt = 0; attempt < 20; ++attempt) {
      (void)hooks.kill(*cmd);
      if (awaitSignal(clock, done, 250ms)) {
        return tarvFail("ADB не удалось взять под контроль (" + hold.error().message() +
                        "). Сообщите инженеру.");
      }
    }
    resources.markUnconfirmed();
    return tarvFail(kTarvServerNotStoppedText);
  }

  auto waiter = tarvWaitInBackground(cmd, *hold, std::move(logs));
  if (!waiter) return removeUnwatched(*cmd, hooks, resources);
  const tarvSignal done = *waiter;
  std::shared_ptr<tarvAdbServer> server = tarvNewAdbServer(cmd, done, *hold, clock, hooks.kill);

  if (!resources.setServer(server)) {
    if (server->stop()) return tarvFail(ctx.errOrCancelled());
    return tarvFail(kTarvServerNotStoppedText);
  }

  bool owned = false;
  for (int check = 0; check < 40; ++check) {
    if (tarvServerOwnsPort(server, port)) {
      owned = true;
      break;
    }
    if (server->exited() || !server->holdAlive()) break;
    if (!tarvSleep(ctx, 250ms)) {
      (void)server->stop();
      return tarvFail(ctx.errOrCancelled());
    }
  }
  if (!owned) {
    // What the last check saw, before the stop changes it, for a copied log to show the cause.
    const std::string seen = ownershipSeen(*server, port);
    // A server that keeps running stays recorded, so stopAll() reports it later.
    (void)server->stop();
    // Closing the window kills the server under the checks: that is the close, not a failure.
    if (ctx.done()) return tarvFail(ctx.errOrCancelled());
    if (report) report->println(tarvTechnicalText(seen));
    return tarvFail(kTarvAdbNotStartedText);
  }

  for (int attempt = 0; attempt < 6; ++attempt) {
    auto devices = tarvListDevices(ctx, adb, port);
    if (devices && !devices->empty()) break;
    if (!tarvSleep(ctx, 500ms)) {
      (void)server->stop();
      return tarvFail(ctx.errOrCancelled());
    }
  }
  return server;
}
