#include "relay/watchdog.h"

#include "base/background.h"
#include "base/ticker.h"
#include "base/wakeup.h"

using namespace std::chrono_literals;

void tarvWatchdog::confirm(tarvSteadyTime start) {
  std::lock_guard lock(mu_);
  if (start > confirmed_) confirmed_ = start;
}

tarvSteadyTime tarvWatchdog::confirmed() const {
  std::lock_guard lock(mu_);
  return confirmed_;
}

tarvSteadyTime tarvWatchdog::weighedAt() const {
  std::lock_guard lock(mu_);
  return weighed_;
}

void tarvWatchdog::weighed(tarvSteadyTime at) {
  std::lock_guard lock(mu_);
  weighed_ = at;
}

std::shared_ptr<tarvWatchdog> tarvNewWatchdog(std::shared_ptr<tarvAdbServer> server,
                                              std::shared_ptr<tarvConnection> guard,
                                              tarvClock& clock) {
  std::shared_ptr<tarvWatchdog> dog(new tarvWatchdog(clock.steadyNow()));
  // The ticker is made here so that the first tick is counted from creation.
  auto ticker = std::make_shared<tarvTicker>(clock, 100ms);
  auto started = tarvStartDetached([dog, server, guard, ticker, &clock] {
    struct EndMark {
      tarvSignal ended;
      ~EndMark() { ended.close(); }
    } endMark{dog->ended_};
    tarvWakeup wakeup;
    auto onStop = dog->stop().subscribe(wakeup.notifier());
    auto onTick = ticker->ticks().onItem(wakeup.notifier());
    for (;;) {
      if (dog->stop().closed()) return;
      if (ticker->ticks().tryReceive()) {
        const tarvSteadyTime now = clock.steadyNow();
        if (now - dog->confirmed() > tarvWatchdog::kLimit) {
          dog->fired_ = true;
          if (guard) guard->close();
          if (server) server->kill();
          dog->done_.close();
          dog->weighed(now);
          return;
        }
        dog->weighed(now);
        continue;
      }
      wakeup.wait();
    }
  });
  if (!started) {
    // A watchdog that cannot watch stops access at once, as if it had fired.
    dog->fired_ = true;
    if (guard) guard->close();
    if (server) server->kill();
    dog->done_.close();
    dog->ended_.close();
  }
  return dog;
}
