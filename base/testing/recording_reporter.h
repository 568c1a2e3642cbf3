#pragma once
// A tarvReporter for tests: keeps every call in order and lets a test wait for a log line.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/reporter.h"

namespace tarv_test {

// Owns copies of what it was told. Every member is thread-safe; only the waits block.
// events() reads "line TEXT", "state PHASE|TEXT" or "warn TEXT", in call order.
class RecordingReporter final : public tarvReporter {
 public:
  void println(std::string_view text) override { add("line ", text); }
  void setState(std::string_view phase, std::string_view state) override {
    add("state ", std::string(phase) + "|" + std::string(state));
  }
  void warn(std::string_view text) override { add("warn ", text); }

  [[nodiscard]] std::vector<std::string> events() const;
  // The texts of one kind of call, in order: lines(), warnings(), and states() as PHASE|TEXT.
  [[nodiscard]] std::vector<std::string> lines() const { return texts("line "); }
  [[nodiscard]] std::vector<std::string> warnings() const { return texts("warn "); }
  [[nodiscard]] std::vector<std::string> states() const { return texts("state "); }
  [[nodiscard]] bool hasLine(std::string_view line) const;

  // Blocks until `line` was logged `times` times in all, or `limit` passes.
  [[nodiscard]] bool waitForLine(std::string_view line, std::chrono::milliseconds limit,
                                 std::size_t times = 1);
  // Blocks until there are at least n events, or `limit` passes.
  [[nodiscard]] bool waitForEvents(std::size_t n, std::chrono::milliseconds limit);

 private:
  void add(std::string_view kind, std::string_view text);
  [[nodiscard]] std::vector<std::string> texts(std::string_view kind) const;
  [[nodiscard]] std::size_t countLocked(std::string_view event) const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

}  // namespace tarv_test
