#pragma once
// The one stand-in for a started private adb server, for tests of the layers that hold one.

#include <atomic>

#include "adb/adb_server.h"

namespace tarv_test {

// Owns nothing. Alive until stopped or killed (when `stoppable`), or until `ended` is set;
// counts the calls. Thread-safe.
class FakeServer final : public tarvAdbServer {
 public:
  explicit FakeServer(bool stoppable = true, int pid = 4242) : stoppable(stoppable), pid_(pid) {}

  [[nodiscard]] bool exited() const override { return ended; }
  void kill() override {
    ++kills;
    if (stoppable) ended = true;
  }
  [[nodiscard]] bool stop() override {
    ++stops;
    if (stoppable) ended = true;
    return ended;
  }
  [[nodiscard]] int pid() const override { return pid_; }
  [[nodiscard]] bool holdAlive() const override { return !ended; }

  std::atomic<bool> ended{false};
  std::atomic<bool> stoppable;
  std::atomic<int> kills{0};
  std::atomic<int> stops{0};

 private:
  const int pid_;
};

}  // namespace tarv_test
