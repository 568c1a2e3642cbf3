#pragma once
// Time for the whole kit comes from a tarvClock, so tests can replace it with a manual one.

#include <chrono>
#include <functional>
#include <memory>

// Wall-clock instants (shown in local time, received from the relay in UTC).
using tarvTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
using tarvDuration = std::chrono::nanoseconds;
// Instants for measuring how long something took: never set back by a clock correction.
using tarvSteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// A pending call scheduled on a clock. Destroying it or calling stop() cancels the call; a call
// already running may still finish, so it must only touch state it shares ownership of.
class tarvTimer {
 public:
  virtual ~tarvTimer() = default;
  // True when this call kept the function from running.
  virtual bool stop() = 0;
};

// A source of time and of timed calls. Every method may be called from any thread.
class tarvClock {
 public:
  virtual ~tarvClock() = default;
  [[nodiscard]] virtual tarvTime now() const = 0;
  // For durations: moves on with the time that passes, whatever corrections now() sees.
  [[nodiscard]] virtual tarvSteadyTime steadyNow() const = 0;
  // Runs fn once at `when` on the clock's own thread (the real clock) or inside advance() (the
  // manual clock). fn must not block: it closes signals, posts to queues, cancels contexts.
  [[nodiscard]] virtual std::unique_ptr<tarvTimer> at(tarvTime when, std::function<void()> fn) = 0;

  [[nodiscard]] std::unique_ptr<tarvTimer> after(tarvDuration delay, std::function<void()> fn) {
    return at(now() + delay, std::move(fn));
  }
};

// The computer's clock; its timers run on one thread, started by the first at(). When the system
// cannot start that thread, at() still returns a timer and never throws: the call waits until a
// later at() gets the thread, so a timed call never runs early or inside at() (whose caller may
// hold a lock the call takes).
[[nodiscard]] tarvClock& tarvSystemClock();
