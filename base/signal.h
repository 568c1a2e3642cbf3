#pragma once
// A one-shot signal: open until closed once, then closed for good (a closed channel).

#include <functional>
#include <memory>

#include "base/subscription.h"

namespace tarv_detail {
struct SignalState;
}

// A handle on shared signal state; copies name the same signal. Every method may be called from
// any thread. wait() blocks; nothing else does.
class tarvSignal {
 public:
  tarvSignal();

  // Closes the signal; true only for the call that closed it. Runs the callbacks on this thread.
  bool close() const;
  [[nodiscard]] bool closed() const;
  // Blocks until the signal is closed.
  void wait() const;
  // Calls fn once when the signal closes; at once, on this thread, when it is closed already.
  [[nodiscard]] tarvSubscription subscribe(std::function<void()> fn) const;

 private:
  std::shared_ptr<tarv_detail::SignalState> state_;
};
