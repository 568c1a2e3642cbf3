#include "base/ticker.h"

#include <mutex>

struct tarvTicker::State {
  std::mutex mu;
  bool stopped = false;
  tarvClock* clock;
  tarvDuration period;
  tarvQueue<tarvTime> ticks{1};
  std::unique_ptr<tarvTimer> timer;

  // Due times are steady: a correction of the wall clock neither stalls nor hurries the ticks.
  static void arm(const std::shared_ptr<State>& self, tarvSteadyTime due) {
    std::weak_ptr<State> weak = self;
    auto timer = self->clock->after(due - self->clock->steadyNow(), [weak, due] {
      auto state = weak.lock();
      if (!state) return;
      // The next tick is due before this one is delivered: a receiver that moves the clock on
      // at once (a test's manual clock) must find it there.
      {
        std::lock_guard lock(state->mu);
        if (!state->stopped) arm(state, due + state->period);
      }
      state->ticks.trySend(state->clock->now());
    });
    // Called with mu held from the tick, or before the ticker is shared from the constructor.
    self->timer = std::move(timer);
  }
};

tarvTicker::tarvTicker(tarvClock& clock, tarvDuration period) : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->period = period;
  state_->ticks = ticks_;
  std::lock_guard lock(state_->mu);
  State::arm(state_, clock.steadyNow() + period);
}

tarvTicker::~tarvTicker() {
  stop();
}

void tarvTicker::stop() {
  std::unique_ptr<tarvTimer> timer;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    timer = std::move(state_->timer);
  }
  if (timer) timer->stop();
}
