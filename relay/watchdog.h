#pragma once
// The device watchdog of one tunnel run: cuts access by itself when checks stop passing in time.

#include <atomic>
#include <memory>
#include <mutex>

#include "adb/adb_server.h"
#include "base/clock.h"
#include "base/signal.h"
#include "relay/connection.h"

// Shared by the run and the watchdog task. confirm() and the flags are thread-safe.
class tarvWatchdog {
 public:
  // How long without a passed check before the watchdog fires.
  static constexpr auto kLimit = std::chrono::seconds(5);

  // Records the start of a passed check (the clock's steadyNow()); earlier or equal are ignored.
  void confirm(tarvSteadyTime start);
  [[nodiscard]] bool fired() const { return fired_.load(); }
  // Closed when the watchdog fires, and only then.
  [[nodiscard]] const tarvSignal& done() const { return done_; }
  // Closed by the run's clean-up to end the watchdog task.
  [[nodiscard]] const tarvSignal& stop() const { return stop_; }
  // Closed when the watchdog task has ended, fired or stopped.
  [[nodiscard]] const tarvSignal& ended() const { return ended_; }

 private:
  friend std::shared_ptr<tarvWatchdog> tarvNewWatchdog(std::shared_ptr<tarvAdbServer>,
                                                       std::shared_ptr<tarvConnection>, tarvClock&);
  explicit tarvWatchdog(tarvSteadyTime created) : confirmed_(created) {}
  [[nodiscard]] tarvSteadyTime confirmed() const;
  // In this order: sets fired, closes the guard, kills the server, closes done. Never blocks.
  void fire(const std::shared_ptr<tarvAdbServer>& server,
            const std::shared_ptr<tarvConnection>& guard);

  mutable std::mutex mu_;
  tarvSteadyTime confirmed_;
  std::atomic<bool> fired_{false};
  tarvSignal done_;
  tarvSignal stop_;
  tarvSignal ended_;
};

// Creates the watchdog and starts its task at once. Once more than 5 s pass without
// confirmation it sets fired, closes the guard, kills the server and closes done, in that order,
// from a timer on the clock (due just past the limit, set again while checks pass: no wake-up
// per tick); the task ends the timer when stop is closed. Non-blocking; the task owns what it
// touches.
[[nodiscard]] std::shared_ptr<tarvWatchdog> tarvNewWatchdog(std::shared_ptr<tarvAdbServer> server,
                                                            std::shared_ptr<tarvConnection> guard,
                                                            tarvClock& clock = tarvSystemClock());
