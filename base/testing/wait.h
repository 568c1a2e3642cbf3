#pragma once
// Waiting in tests for something another thread or process brings about, instead of a fixed
// sleep: polls on the real clock, so a slow machine only makes the wait longer, never wrong.

#include <chrono>
#include <cstddef>
#include <future>
#include <source_location>
#include <thread>

#include "base/manual_clock.h"
#include "base/testing/case_limit.h"

namespace tarv_test {

// Blocks until `ready()` holds or `limit` (real time) passes; returns whether it held. Calls
// `ready` on the calling thread only. Notes the wait as the case's step, by the caller's line.
// Any thread.
template <class F>
[[nodiscard]] bool waitUntil(F ready, std::chrono::milliseconds limit = std::chrono::seconds(20),
                             std::source_location where = std::source_location::current()) {
  noteStep(stepAt("waiting", where));
  bool held = false;
  for (auto until = std::chrono::steady_clock::now() + limit;
       !held && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    held = ready();
  }
  if (!held) held = ready();
  noteStep(stepAt(held ? "past the wait" : "past the failed wait", where));
  return held;
}

// Runs f on its own thread and blocks until it returns, moving the manual clock on by `step`
// whenever a timer waits on it; returns f's result. For code that sleeps on the clock it is
// given. Any thread but f's.
template <class F>
auto pumped(tarvManualClock& clock, F f, tarvDuration step = std::chrono::milliseconds(250),
            std::source_location where = std::source_location::current()) {
  noteStep(stepAt("pumping the manual clock", where));
  auto result = std::async(std::launch::async, std::move(f));
  while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (clock.waitForTimers(1, std::chrono::milliseconds(10))) clock.advance(step);
  }
  return result.get();
}

// Like pumped, but moves the clock straight to the earliest timer whenever at least `timers`
// wait on it, so each pause ends exactly when it asked to. `timers` counts the ones f keeps
// pending besides the pause (a deadline timer, say) plus one. Any thread but f's.
template <class F>
auto pumpedToNext(tarvManualClock& clock, F f, std::size_t timers = 1,
                  std::source_location where = std::source_location::current()) {
  noteStep(stepAt("pumping the manual clock to each timer", where));
  auto result = std::async(std::launch::async, std::move(f));
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (clock.waitForTimers(timers, std::chrono::milliseconds(2))) clock.advanceToNext();
  }
  return result.get();
}

}  // namespace tarv_test
