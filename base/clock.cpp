#include "base/clock.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/background.h"

namespace {

// Timers keyed by their steady due time; one thread runs them in order.
class SystemClock final : public tarvClock {
 public:
  SystemClock() = default;
  ~SystemClock() override {
    {
      std::lock_guard lock(state_->mu);
      state_->quit = true;
    }
    state_->cv.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  tarvTime now() const override { return std::chrono::system_clock::now(); }
  tarvSteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }

  std::unique_ptr<tarvTimer> at(tarvTime when, std::function<void()> fn) override {
    auto delay = when - now();
    auto due = std::chrono::steady_clock::now() + delay;
    std::uint64_t id;
    {
      std::lock_guard lock(state_->mu);
      // A thread the system refuses is asked for again by the next call; the entries wait.
      if (!thread_.joinable()) {
        if (auto started = tarvStartThread([state = state_] { run(*state); })) {
          thread_ = std::move(*started);
        }
      }
      id = state_->nextId++;
      state_->entries.emplace(Key{due, id}, std::move(fn));
    }
    state_->cv.notify_all();
    return std::make_unique<Timer>(state_, Key{due, id});
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool quit = false;
    std::uint64_t nextId = 1;
    std::map<Key, std::function<void()>> entries;
  };

  class Timer final : public tarvTimer {
   public:
    Timer(std::shared_ptr<State> state, Key key) : state_(std::move(state)), key_(key) {}
    ~Timer() override { stop(); }
    bool stop() override {
      std::lock_guard lock(state_->mu);
      return state_->entries.erase(key_) > 0;
    }

   private:
    std::shared_ptr<State> state_;
    Key key_;
  };

  static void run(State& state) {
    std::unique_lock lock(state.mu);
    while (!state.quit) {
      if (state.entries.empty()) {
        state.cv.wait(lock);
        continue;
      }
      auto first = state.entries.begin();
      if (first->first.first > std::chrono::steady_clock::now()) {
        // A copy: the entry may be erased while we wait.
        const auto due = first->first.first;
        state.cv.wait_until(lock, due);
        continue;
      }
      auto fn = std::move(first->second);
      state.entries.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace

tarvClock& tarvSystemClock() {
  static SystemClock clock;
  return clock;
}
