#include "adb/adb_server.h"

#include <algorithm>
#include <chrono>

#include "base/background.h"
#include "base/wakeup.h"
#include "platform/process.h"
#include "platform/process_hold.h"

using namespace std::chrono_literals;

namespace {

class ProcessAdbServer final : public tarvAdbServer {
 public:
  ProcessAdbServer(std::shared_ptr<tarvProcess> cmd, tarvSignal done,
                   std::shared_ptr<tarvProcessHold> hold, tarvClock& clock, tarvProcessKill kill)
      : cmd_(std::move(cmd)),
        done_(std::move(done)),
        hold_(std::move(hold)),
        clock_(clock),
        kill_(std::move(kill)) {}

  bool exited() const override { return done_.closed(); }

  void kill() override {
    std::lock_guard lock(mu_);
    if (killed_) return;
    // Only a request that was delivered, or that found the process gone, is final; any other
    // failure lets a later call try again.
    if (kill_(*cmd_) != tarvKillResult::failed) killed_ = true;
  }

  bool stop() override {
    // Steady: a clock correction must neither stretch the wait nor end it early.
    const tarvSteadyTime limit = clock_.steadyNow() + 5s;
    for (;;) {
      kill();
      if (done_.closed()) return true;
      const tarvSteadyTime now = clock_.steadyNow();
      if (now >= limit) return false;
      tarvWakeup wakeup;
      tarvSignal tick;
      auto onDone = done_.subscribe(wakeup.notifier());
      auto onTick = tick.subscribe(wakeup.notifier());
      auto timer =
          clock_.after(std::min<tarvDuration>(250ms, limit - now), [tick] { tick.close(); });
      while (!done_.closed() && !tick.closed()) wakeup.wait();
    }
  }

  int pid() const override { return cmd_->pid(); }

  bool holdAlive() const override { return hold_->alive(); }

 private:
  const std::shared_ptr<tarvProcess> cmd_;
  const tarvSignal done_;
  const std::shared_ptr<tarvProcessHold> hold_;
  tarvClock& clock_;
  const tarvProcessKill kill_;
  std::mutex mu_;
  bool killed_ = false;
};

}  // namespace

tarvResult<tarvSignal> tarvWaitInBackground(std::shared_ptr<tarvProcess> cmd,
                                            std::shared_ptr<tarvProcessHold> hold,
                                            std::vector<tarvFilePtr> logs) {
  tarvSignal done;
  auto files = std::make_shared<std::vector<tarvFilePtr>>(std::move(logs));
  auto started = tarvStartDetached([cmd = std::move(cmd), hold = std::move(hold), files, done] {
    cmd->wait();
    done.close();
    if (hold) hold->release();
    files->clear();
  });
  if (!started) return tarvFail(started.error());
  return done;
}

std::shared_ptr<tarvAdbServer> tarvNewAdbServer(std::shared_ptr<tarvProcess> cmd, tarvSignal done,
                                                std::shared_ptr<tarvProcessHold> hold,
                                                tarvClock& clock, tarvProcessKill kill) {
  return std::make_shared<ProcessAdbServer>(std::move(cmd), std::move(done), std::move(hold), clock,
                                            std::move(kill));
}
