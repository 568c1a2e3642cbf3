/*
 * Stores each report as one string, its kind as a prefix, in a single list under one mutex.
 * Writers append and wake the waiters, which count again; readers get copies.
 */
#include "base/testing/recording_reporter.h"

#include "base/testing/case_limit.h"

namespace tarv_test {

std::vector<std::string> RecordingReporter::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

bool RecordingReporter::hasLine(std::string_view line) const {
  std::lock_guard lock(mu_);
  // The whole event must match, so a line that merely contains the text does not count.
  return countLocked("line " + std::string(line)) > 0;
}

bool RecordingReporter::waitForLine(std::string_view line, std::chrono::milliseconds limit,
                                    std::size_t times) {
  noteStep("waiting for the line \"" + std::string(line) + "\"");
  const std::string want = "line " + std::string(line);
  std::unique_lock lock(mu_);
  // Lines logged before the call count too, so a report that came early is not missed.
  return cv_.wait_for(lock, limit, [&] { return countLocked(want) >= times; });
}

bool RecordingReporter::waitForEvents(std::size_t n, std::chrono::milliseconds limit) {
  noteStep("waiting for " + std::to_string(n) + " reported events");
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
}

void RecordingReporter::add(std::string_view kind, std::string_view text) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(kind) + std::string(text));
  }
  cv_.notify_all();
}

std::vector<std::string> RecordingReporter::texts(std::string_view kind) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // The kind includes its trailing blank: "warn " turns "warn low" into "low".
    if (e.starts_with(kind)) out.push_back(e.substr(kind.size()));
  }
  return out;
}

// The caller must hold mu_; locking it again here would deadlock.
std::size_t RecordingReporter::countLocked(std::string_view event) const {
  std::size_t n = 0;
  for (const auto& e : events_) n += e == event ? 1 : 0;
  return n;
}

}  // namespace tarv_test
