#include "base/manual_clock.h"

#include <utility>

struct tarvManualClock::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  tarvTime now;
  std::uint64_t nextId = 1;
  std::map<std::pair<tarvTime, std::uint64_t>, std::function<void()>> entries;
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

std::unique_ptr<tarvTimer> tarvManualClock::at(tarvTime when, std::function<void()> fn) {
  std::pair<tarvTime, std::uint64_t> key;
  {
    std::lock_guard lock(state_->mu);
    key = {when, state_->nextId++};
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
  const tarvTime target = state_->now + by;
  while (!state_->entries.empty() && state_->entries.begin()->first.first <= target) {
    auto first = state_->entries.begin();
    if (first->first.first > state_->now) state_->now = first->first.first;
    auto fn = std::move(first->second);
    state_->entries.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  // Another thread may have advanced further meanwhile; time never goes back.
  if (target > state_->now) state_->now = target;
}

bool tarvManualClock::advanceToNext() {
  tarvTime next;
  {
    std::lock_guard lock(state_->mu);
    if (state_->entries.empty()) return false;
    next = state_->entries.begin()->first.first;
  }
  const tarvTime current = now();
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
