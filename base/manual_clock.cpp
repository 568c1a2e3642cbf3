#include "base/manual_clock.h"

#include <utility>

struct tarvManualClock::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  tarvTime now;
  tarvSteadyTime steady{std::chrono::hours(1)};

  // Moves the steady clock to t, and the wall clock by as much; never back. Call with mu held.
  void moveTo(tarvSteadyTime t) {
    if (t <= steady) return;
    now += t - steady;
    steady = t;
  }
  std::uint64_t nextId = 1;
  // Keyed by their steady due time, as the system clock's: a wall-clock correction made after
  // a timer was set does not move it.
  std::map<std::pair<tarvSteadyTime, std::uint64_t>, std::function<void()>> entries;
};

namespace {
class ManualTimer final : public tarvTimer {
 public:
  using Erase = std::function<bool()>;
  explicit ManualTimer(Erase erase) : erase_(std::move(erase)) {}
  ~ManualTimer() override { stop(); }
  bool stop() override { return erase_(); }

 private:
  Erase erase_;
};
}  // namespace

tarvManualClock::tarvManualClock(tarvTime start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

tarvTime tarvManualClock::now() const {
  std::lock_guard lock(state_->mu);
  return state_->now;
}

tarvSteadyTime tarvManualClock::steadyNow() const {
  std::lock_guard lock(state_->mu);
  return state_->steady;
}

void tarvManualClock::setWallClock(tarvTime t) {
  std::lock_guard lock(state_->mu);
  state_->now = t;
}

std::unique_ptr<tarvTimer> tarvManualClock::at(tarvTime when, std::function<void()> fn) {
  std::pair<tarvSteadyTime, std::uint64_t> key;
  {
    std::lock_guard lock(state_->mu);
    key = {state_->steady + (when - state_->now), state_->nextId++};
    state_->entries.emplace(key, std::move(fn));
  }
  state_->cv.notify_all();
  std::weak_ptr<State> weak = state_;
  return std::make_unique<ManualTimer>([weak, key] {
    auto state = weak.lock();
    if (!state) return false;
    std::lock_guard lock(state->mu);
    return state->entries.erase(key) > 0;
  });
}

void tarvManualClock::advance(tarvDuration by) {
  std::unique_lock lock(state_->mu);
  const tarvSteadyTime target = state_->steady + by;
  while (!state_->entries.empty() && state_->entries.begin()->first.first <= target) {
    auto first = state_->entries.begin();
    state_->moveTo(first->first.first);
    auto fn = std::move(first->second);
    state_->entries.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  // Another thread may have advanced further meanwhile; time never goes back.
  state_->moveTo(target);
}

bool tarvManualClock::advanceToNext() {
  tarvSteadyTime next;
  tarvSteadyTime current;
  {
    std::lock_guard lock(state_->mu);
    if (state_->entries.empty()) return false;
    next = state_->entries.begin()->first.first;
    current = state_->steady;
  }
  advance(next > current ? next - current : tarvDuration::zero());
  return true;
}

bool tarvManualClock::waitForTimers(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->entries.size() >= n; });
}

std::size_t tarvManualClock::pendingTimers() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

std::vector<tarvDuration> tarvManualClock::pendingDue() const {
  std::lock_guard lock(state_->mu);
  std::vector<tarvDuration> due;
  for (const auto& [key, fn] : state_->entries) due.push_back(key.first - state_->steady);
  return due;
}
