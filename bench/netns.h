#pragma once
// Moves the calling thread into a named network namespace (`ip netns add NAME`) for a scope: the
// sockets it opens there and the threads it starts stay there. Linux only, root.

#include <string>

// Owns a handle on the thread's former namespace and returns to it on destruction. Check ok().
// Only the thread that made it may destroy it.
class tarvBenchNetns {
 public:
  explicit tarvBenchNetns(const std::string& name);
  ~tarvBenchNetns();
  tarvBenchNetns(const tarvBenchNetns&) = delete;
  tarvBenchNetns& operator=(const tarvBenchNetns&) = delete;
  [[nodiscard]] bool ok() const { return entered_; }

 private:
  int former_ = -1;
  bool entered_ = false;
};
