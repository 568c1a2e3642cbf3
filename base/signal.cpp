/*
 * Keeps one mutex-guarded state per signal, shared by its handles: a closed flag and the callbacks
 * still waiting for it. Subscribing either files a callback under an id or, once closed, runs it
 * directly; closing empties the map and wakes the waiters.
 */
#include "base/signal.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace tarv_detail {
struct SignalState {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};
}  // namespace tarv_detail

tarvSignal::tarvSignal() : state_(std::make_shared<tarv_detail::SignalState>()) {}

bool tarvSignal::close() const {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    state_->closed = true;
    // Taken out under the lock but run after it is released, so a callback may use this same
    // signal without deadlocking on mu.
    for (auto& [id, fn] : state_->callbacks) callbacks.push_back(std::move(fn));
    state_->callbacks.clear();
  }
  state_->cv.notify_all();
  for (auto& fn : callbacks) fn();
  return true;
}

bool tarvSignal::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

void tarvSignal::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->closed; });
}

tarvSubscription tarvSignal::subscribe(std::function<void()> fn) const {
  // Stays 0 only when the signal is already closed, since nextId starts at 1.
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->closed) {
      id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
    }
  }
  if (id == 0) {
    fn();
    return {};
  }
  // Weak, so a subscription that outlives every handle does not keep the state alive.
  std::weak_ptr<tarv_detail::SignalState> weak = state_;
  return tarvSubscription([weak, id] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mu);
      state->callbacks.erase(id);
    }
  });
}
