#pragma once
// A bounded FIFO between tasks (a buffered channel).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/subscription.h"

// A handle on shared queue state; copies name the same queue. Every method may be called from
// any thread; send() and receive() block until they can act or their context ends.
template <class T>
class tarvQueue {
 public:
  explicit tarvQueue(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  // Adds v unless the queue is full.
  bool trySend(T v) const {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(state_->mu);
      if (state_->items.size() >= state_->capacity) return false;
      state_->items.push_back(std::move(v));
      for (auto& [id, fn] : state_->readers) callbacks.push_back(fn);
    }
    state_->cv.notify_all();
    for (auto& fn : callbacks) fn();
    return true;
  }

  // Adds v even when the queue is full: for a writer that must never wait and bounds by itself
  // how far past the capacity it goes.
  void push(T v) const {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(state_->mu);
      state_->items.push_back(std::move(v));
      for (auto& [id, fn] : state_->readers) callbacks.push_back(fn);
    }
    state_->cv.notify_all();
    for (auto& fn : callbacks) fn();
  }

  // Waits for room; false, with v dropped, when ctx ends first.
  bool send(const tarvContext& ctx, T v) const {
    auto wake = ctx.onDone([state = state_] {
      std::lock_guard lock(state->mu);
      state->cv.notify_all();
    });
    {
      std::unique_lock lock(state_->mu);
      state_->cv.wait(lock, [&] { return ctx.done() || state_->items.size() < state_->capacity; });
      if (state_->items.size() >= state_->capacity) return false;
    }
    return trySend(std::move(v));
  }

  std::optional<T> tryReceive() const {
    std::optional<T> out;
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(state_->mu);
      if (state_->items.empty()) return std::nullopt;
      out = std::move(state_->items.front());
      state_->items.pop_front();
      for (auto& [id, fn] : state_->takers) callbacks.push_back(fn);
    }
    state_->cv.notify_all();
    for (auto& fn : callbacks) fn();
    return out;
  }

  // Waits for an item; nothing when ctx ends first.
  std::optional<T> receive(const tarvContext& ctx) const {
    auto wake = ctx.onDone([state = state_] {
      std::lock_guard lock(state->mu);
      state->cv.notify_all();
    });
    {
      std::unique_lock lock(state_->mu);
      state_->cv.wait(lock, [&] { return ctx.done() || !state_->items.empty(); });
      if (state_->items.empty()) return std::nullopt;
    }
    return tryReceive();
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }

  // Calls fn after every item added (for tarvWakeup); see tarvSubscription.
  [[nodiscard]] tarvSubscription onItem(std::function<void()> fn) const {
    return subscribe(&State::readers, std::move(fn));
  }
  // Calls fn after every item taken, so a writer that holds back learns of room.
  [[nodiscard]] tarvSubscription onTake(std::function<void()> fn) const {
    return subscribe(&State::takers, std::move(fn));
  }

 private:
  struct State {
    explicit State(std::size_t c) : capacity(c) {}
    std::mutex mu;
    std::condition_variable cv;
    std::size_t capacity;
    std::deque<T> items;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> readers;
    std::map<std::uint64_t, std::function<void()>> takers;
  };
  using Subscribers = std::map<std::uint64_t, std::function<void()>> State::*;

  tarvSubscription subscribe(Subscribers list, std::function<void()> fn) const {
    std::uint64_t id;
    {
      std::lock_guard lock(state_->mu);
      id = state_->nextId++;
      ((*state_).*list).emplace(id, std::move(fn));
    }
    std::weak_ptr<State> weak = state_;
    return tarvSubscription([weak, id, list] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mu);
        ((*state).*list).erase(id);
      }
    });
  }

  std::shared_ptr<State> state_;
};
