#pragma once
// A periodic tick on a clock, delivered into a one-slot queue; each tick carries the wall time
// it fired at.

#include <memory>

#include "base/clock.h"
#include "base/queue.h"

// Ticks every period of steady time (see tarvClock::steadyNow), starting one period from now. A
// tick that finds the previous one still unread is dropped, so at most one tick waits. Stops on
// stop() or destruction. Thread-safe.
class tarvTicker {
 public:
  tarvTicker(tarvClock& clock, tarvDuration period);
  ~tarvTicker();
  tarvTicker(const tarvTicker&) = delete;
  tarvTicker& operator=(const tarvTicker&) = delete;

  [[nodiscard]] const tarvQueue<tarvTime>& ticks() const { return ticks_; }
  void stop();

 private:
  struct State;
  tarvQueue<tarvTime> ticks_{1};
  std::shared_ptr<State> state_;
};
