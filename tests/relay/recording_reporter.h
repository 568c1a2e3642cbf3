#pragma once
// A tarvReporter for tests: keeps every call in order and lets a test wait for a log line.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/reporter.h"

// Thread-safe. Events read "line TEXT", "state PHASE|TEXT" or "warn TEXT".
class tarvRecordingReporter final : public tarvReporter {
 public:
  void println(std::string_view text) override { add("line " + std::string(text)); }
  void setState(std::string_view phase, std::string_view state) override {
    add("state " + std::string(phase) + "|" + std::string(state));
  }
  void warn(std::string_view text) override { add("warn " + std::string(text)); }

  [[nodiscard]] std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Blocks until `line` was logged `times` times in all, or `limit` passes.
  bool waitForLine(std::string_view line, std::chrono::milliseconds limit, std::size_t times = 1) {
    std::unique_lock lock(mu_);
    const std::string want = "line " + std::string(line);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e == want ? 1 : 0;
      return n >= times;
    });
  }
  // Blocks until there are at least n events, or `limit` passes.
  bool waitForEvents(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  void add(std::string event) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};
