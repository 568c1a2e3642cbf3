#pragma once
// A clock that moves only when a test says so; its timers fire inside advance().

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/clock.h"

// For tests. Thread-safe: the code under test may schedule from other threads while the test
// advances time; waitForTimers() lets the test wait until they have.
class tarvManualClock final : public tarvClock {
 public:
  explicit tarvManualClock(tarvTime start = tarvTime(std::chrono::hours(24 * 365 * 56)));

  tarvTime now() const override;
  // Moves on with advance() only; setWallClock() leaves it alone.
  tarvSteadyTime steadyNow() const override;
  std::unique_ptr<tarvTimer> at(tarvTime when, std::function<void()> fn) override;

  // Moves time forward, firing every timer due on the way at its own instant, in order.
  void advance(tarvDuration by);
  // Moves time to the earliest pending timer and fires every timer due then; false if none.
  bool advanceToNext();
  // Sets the wall clock as a correction would, forward or back, firing nothing.
  void setWallClock(tarvTime t);
  // Blocks (real time, at most `limit`) until at least n timers are pending; false on time-out.
  bool waitForTimers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  [[nodiscard]] std::size_t pendingTimers() const;
  // How long after now each pending timer is due, earliest first: tells one limit from another.
  [[nodiscard]] std::vector<tarvDuration> pendingDue() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
