#pragma once
// Owner of one registered callback; dropping it unregisters the callback.

#include <functional>

// Unregisters on destruction or reset(). A callback already running may still finish, so a
// callback must only touch state it shares ownership of. Movable, not copyable.
class tarvSubscription {
 public:
  tarvSubscription() = default;
  explicit tarvSubscription(std::function<void()> unsubscribe)
      : unsubscribe_(std::move(unsubscribe)) {}
  tarvSubscription(tarvSubscription&& other) noexcept
      : unsubscribe_(std::move(other.unsubscribe_)) {
    other.unsubscribe_ = nullptr;
  }
  tarvSubscription& operator=(tarvSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      unsubscribe_ = std::move(other.unsubscribe_);
      other.unsubscribe_ = nullptr;
    }
    return *this;
  }
  tarvSubscription(const tarvSubscription&) = delete;
  tarvSubscription& operator=(const tarvSubscription&) = delete;
  ~tarvSubscription() { reset(); }

  void reset() {
    if (unsubscribe_) {
      auto fn = std::move(unsubscribe_);
      unsubscribe_ = nullptr;
      fn();
    }
  }

 private:
  std::function<void()> unsubscribe_;
};
