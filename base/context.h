#pragma once
// Cancellation and deadlines: every blocking operation takes a context and returns promptly
// once it ends.

#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/signal.h"
#include "base/subscription.h"

namespace tarv_detail {
struct ContextState;
}
class tarvCancelContext;

// A handle on a context; copies name the same context. Thread-safe; nothing here blocks.
// A context ends once, with the cancelled or the deadline-exceeded error, and a derived one ends
// no later than its parent, with the parent's error when the parent ends first.
class tarvContext {
 public:
  // A context that never ends, on the given clock.
  static tarvContext background(tarvClock& clock = tarvSystemClock());

  [[nodiscard]] bool done() const;
  // The error it ended with; nothing while it lives.
  [[nodiscard]] std::optional<tarvError> err() const;
  // The error it ended with, or the cancelled error while it lives (for "ended meanwhile" paths).
  [[nodiscard]] tarvError errOrCancelled() const;
  // Closed when the context ends.
  [[nodiscard]] tarvSignal doneSignal() const;
  [[nodiscard]] std::optional<tarvTime> deadline() const;
  [[nodiscard]] tarvClock& clock() const;
  // Calls fn once when the context ends (at once when it has ended); see tarvSubscription.
  [[nodiscard]] tarvSubscription onDone(std::function<void()> fn) const;

 private:
  friend class tarvCancelContext;
  friend tarvCancelContext tarvWithCancel(const tarvContext& parent);
  friend tarvCancelContext tarvWithDeadline(const tarvContext& parent, tarvTime deadline);
  explicit tarvContext(std::shared_ptr<tarv_detail::ContextState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<tarv_detail::ContextState> state_;
};

// Owns a derived context and cancels it when destroyed. cancel() may be called from any thread.
class tarvCancelContext {
 public:
  tarvCancelContext(tarvCancelContext&&) noexcept = default;
  tarvCancelContext& operator=(tarvCancelContext&&) noexcept = default;
  ~tarvCancelContext();

  [[nodiscard]] const tarvContext& context() const { return context_; }
  void cancel() const;

 private:
  friend tarvCancelContext tarvWithCancel(const tarvContext& parent);
  friend tarvCancelContext tarvWithDeadline(const tarvContext& parent, tarvTime deadline);
  explicit tarvCancelContext(tarvContext context) : context_(std::move(context)) {}
  tarvContext context_;
};

[[nodiscard]] tarvCancelContext tarvWithCancel(const tarvContext& parent);
// Ends with the deadline-exceeded error at `deadline` on the parent's clock.
[[nodiscard]] tarvCancelContext tarvWithDeadline(const tarvContext& parent, tarvTime deadline);
[[nodiscard]] tarvCancelContext tarvWithTimeout(const tarvContext& parent, tarvDuration timeout);
