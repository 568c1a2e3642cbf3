#pragma once
// Waiting on several sockets at once, with a wake-up that any thread can pull.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "platform/socket.h"

// One socket to watch, and what was found.
struct tarvPollItem {
  tarvNativeSocket socket = kTarvInvalidSocket;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // readable, at its end, or failed: a read will not block
  bool writable = false;
};

class tarvPollWaker;

// Blocks until an item is ready, the waker is woken, or the timeout passes (never without one).
// True when the waker was woken (its wake-ups are consumed). Call from one thread per waker.
[[nodiscard]] tarvResult<bool> tarvPoll(
    std::span<tarvPollItem> items, const tarvPollWaker& waker,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// A handle on a self-pipe (a loopback socket on Windows) that makes tarvPoll return. Copies name
// the same waker; wake() may be called from any thread, any number of times, and never blocks.
class tarvPollWaker {
 public:
  [[nodiscard]] static tarvResult<tarvPollWaker> create();

  void wake() const;
  // A callback that wakes, owning the waker's state (for subscriptions that may outlive it).
  [[nodiscard]] std::function<void()> notifier() const;

  // For backends that wait with other system calls: the handle that turns readable on wake(),
  // and the call that consumes pending wake-ups.
  [[nodiscard]] tarvNativeSocket pollHandle() const;
  void drain() const;

 private:
  struct State;
  explicit tarvPollWaker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};
