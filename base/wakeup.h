#pragma once
// Lets one thread wait for whichever of several sources changes first (a select).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Subscribe notifier() to every source, then loop: test the sources, wait(). A notify() that
// comes between the test and wait() is not lost. Thread-safe.
class tarvWakeup {
 public:
  tarvWakeup() : state_(std::make_shared<State>()) {}

  void notify() const { state_->notify(); }
  // A callback that owns the shared state, safe to outlive this object.
  [[nodiscard]] std::function<void()> notifier() const {
    return [state = state_] { state->notify(); };
  }
  // Blocks until notify() was called since the previous wait() returned.
  void wait() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->pending; });
    state_->pending = false;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool pending = false;
    void notify() {
      {
        std::lock_guard lock(mu);
        pending = true;
      }
      cv.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};
