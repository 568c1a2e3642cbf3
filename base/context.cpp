#include "base/context.h"

#include <mutex>

namespace tarv_detail {
struct ContextState {
  explicit ContextState(tarvClock& c) : clock(&c) {}

  // First end wins; later ones are ignored.
  void end(const tarvError& error) {
    tarvSubscription link;
    std::unique_ptr<tarvTimer> timer;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = error;
      link = std::move(parentLink);
      timer = std::move(deadlineTimer);
    }
    done.close();
    // Unhook from the parent and the clock now rather than when the last handle goes.
    link.reset();
    timer.reset();
  }

  tarvClock* clock;
  tarvSignal done;
  std::mutex mu;
  std::optional<tarvError> err;
  std::optional<tarvTime> deadline;
  tarvSubscription parentLink;
  std::unique_ptr<tarvTimer> deadlineTimer;
};
}  // namespace tarv_detail

using tarv_detail::ContextState;

tarvContext tarvContext::background(tarvClock& clock) {
  return tarvContext(std::make_shared<ContextState>(clock));
}

bool tarvContext::done() const {
  return state_->done.closed();
}

std::optional<tarvError> tarvContext::err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

tarvError tarvContext::errOrCancelled() const {
  auto e = err();
  return e ? *e : tarvCancelledError();
}

tarvSignal tarvContext::doneSignal() const {
  return state_->done;
}

std::optional<tarvTime> tarvContext::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

tarvClock& tarvContext::clock() const {
  return *state_->clock;
}

tarvSubscription tarvContext::onDone(std::function<void()> fn) const {
  return state_->done.subscribe(std::move(fn));
}

tarvCancelContext::~tarvCancelContext() {
  if (context_.state_) cancel();
}

void tarvCancelContext::cancel() const {
  context_.state_->end(tarvCancelledError());
}

namespace {
std::shared_ptr<ContextState> derive(const tarvContext& parent) {
  auto child = std::make_shared<ContextState>(parent.clock());
  child->deadline = parent.deadline();
  std::weak_ptr<ContextState> weak = child;
  // The parent is alive while its own callbacks run, so a copy of its handle is safe here.
  auto link = parent.onDone([weak, parent] {
    if (auto c = weak.lock()) c->end(parent.errOrCancelled());
  });
  std::lock_guard lock(child->mu);
  if (!child->err) child->parentLink = std::move(link);
  return child;
}
}  // namespace

tarvCancelContext tarvWithCancel(const tarvContext& parent) {
  return tarvCancelContext(tarvContext(derive(parent)));
}

tarvCancelContext tarvWithDeadline(const tarvContext& parent, tarvTime deadline) {
  auto child = derive(parent);
  {
    std::lock_guard lock(child->mu);
    if (!child->deadline || deadline < *child->deadline) child->deadline = deadline;
  }
  std::weak_ptr<ContextState> weak = child;
  auto timer = parent.clock().at(deadline, [weak] {
    if (auto c = weak.lock()) c->end(tarvDeadlineError());
  });
  {
    std::lock_guard lock(child->mu);
    if (!child->err) child->deadlineTimer = std::move(timer);
  }
  return tarvCancelContext(tarvContext(child));
}

tarvCancelContext tarvWithTimeout(const tarvContext& parent, tarvDuration timeout) {
  return tarvWithDeadline(parent, parent.clock().now() + timeout);
}
