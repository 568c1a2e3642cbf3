#pragma once
// A session view for tests: keeps every line, status and end it was shown.

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/ui.h"

namespace tarv_test {

// Owns copies of what it was shown. The methods are thread-safe; the members may be read
// directly only while no session task runs.
class RecordingView final : public tarvView {
 public:
  void tarvDone(int exitCode, bool stopped) override;
  void tarvLine(const std::string& text) override;
  void tarvStatus(const tarvUIStatus& status) override;

  // Each change of PHASE|STATE, in order, repeats left out.
  [[nodiscard]] std::vector<std::string> states() const;
  [[nodiscard]] bool hasLine(const std::string& text) const;
  [[nodiscard]] bool lineStartsWith(const std::string& prefix) const;
  // The first session number a status carried; empty before registration.
  [[nodiscard]] std::string sessionNumber() const;
  // Whether a status from index `after` on had `phase`; with statusCount, for "a new one since".
  [[nodiscard]] bool phaseSeen(const std::string& phase, std::size_t after = 0) const;
  [[nodiscard]] std::size_t statusCount() const;

  std::vector<std::pair<int, bool>> doneCalls;
  std::vector<std::string> lines;
  std::vector<tarvUIStatus> statuses;

 private:
  mutable std::mutex mu_;
};

}  // namespace tarv_test
