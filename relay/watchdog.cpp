#include "relay/watchdog.h"

#include <memory>
#include <mutex>

#include "base/background.h"
#include "base/wakeup.h"

void tarvWatchdog::confirm(tarvSteadyTime start) {
  std::lock_guard lock(mu_);
  if (start > confirmed_) confirmed_ = start;
}

tarvSteadyTime tarvWatchdog::confirmed() const {
  std::lock_guard lock(mu_);
  return confirmed_;
}

namespace {

// The one timer a watchdog has pending: due just past the limit from the last confirmation.
// Checks that pass move the confirmation on, and the timer, when it comes, only sets itself
// again; so a watchdog whose checks pass wakes about once per limit, not at every tick.
struct Alarm {
  std::mutex mu;
  bool stopped = false;
  std::unique_ptr<tarvTimer> timer;
};

}  // namespace

std::shared_ptr<tarvWatchdog> tarvNewWatchdog(std::shared_ptr<tarvAdbServer> server,
                                              std::shared_ptr<tarvConnection> guard,
                                              tarvClock& clock) {
  const tarvSteadyTime created = clock.steadyNow();
  std::shared_ptr<tarvWatchdog> dog(new tarvWatchdog(created));
  const auto alarm = std::make_shared<Alarm>();
  // Runs on the clock's thread (inside advance() for a test's clock) and never blocks: closing
  // the guard and killing the server never wait. Arms the next due time, or fires.
  struct Arm {
    std::weak_ptr<tarvWatchdog> dog;
    std::weak_ptr<Alarm> alarm;
    std::shared_ptr<tarvAdbServer> server;
    std::shared_ptr<tarvConnection> guard;
    tarvClock* clock;

    // Called with alarm->mu held.
    void at(Alarm& a, tarvSteadyTime due) const {
      a.timer = clock->after(due - clock->steadyNow(), [self = *this] { self.ring(); });
    }
    void ring() const {
      const auto d = dog.lock();
      const auto a = alarm.lock();
      if (!d || !a) return;
      std::unique_lock lock(a->mu);
      if (a->stopped || d->stop().closed()) return;
      const tarvSteadyTime now = clock->steadyNow();
      const tarvSteadyTime confirmed = d->confirmed();
      if (now - confirmed <= tarvWatchdog::kLimit) {
        at(*a, confirmed + tarvWatchdog::kLimit + tarvDuration(1));
        return;
      }
      a->stopped = true;
      lock.unlock();
      d->fire(server, guard);
    }
  };
  const Arm arm{dog, alarm, server, guard, &clock};
  {
    std::lock_guard lock(alarm->mu);
    // Counted from creation, like the confirmation it starts with.
    arm.at(*alarm, created + tarvWatchdog::kLimit + tarvDuration(1));
  }
  auto started = tarvStartDetached([dog, alarm] {
    struct EndMark {
      tarvSignal ended;
      ~EndMark() { ended.close(); }
    } endMark{dog->ended_};
    tarvWakeup wakeup;
    auto onStop = dog->stop().subscribe(wakeup.notifier());
    auto onDone = dog->done().subscribe(wakeup.notifier());
    while (!dog->stop().closed() && !dog->done().closed()) wakeup.wait();
    std::unique_ptr<tarvTimer> timer;
    {
      std::lock_guard lock(alarm->mu);
      alarm->stopped = true;
      timer = std::move(alarm->timer);
    }
    if (timer) timer->stop();
  });
  if (!started) {
    // A watchdog that cannot watch stops access at once, as if it had fired.
    {
      std::lock_guard lock(alarm->mu);
      alarm->stopped = true;
    }
    dog->fire(server, guard);
    dog->ended_.close();
  }
  return dog;
}

void tarvWatchdog::fire(const std::shared_ptr<tarvAdbServer>& server,
                        const std::shared_ptr<tarvConnection>& guard) {
  fired_ = true;
  if (guard) guard->close();
  if (server) server->kill();
  done_.close();
}
