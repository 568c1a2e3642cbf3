#include "session/testing/recording_view.h"

#include <algorithm>

namespace tarv_test {

void RecordingView::tarvDone(int exitCode, bool stopped) {
  std::lock_guard lock(mu_);
  doneCalls.emplace_back(exitCode, stopped);
}

void RecordingView::tarvLine(const std::string& text) {
  std::lock_guard lock(mu_);
  lines.push_back(text);
}

void RecordingView::tarvStatus(const tarvUIStatus& status) {
  std::lock_guard lock(mu_);
  statuses.push_back(status);
}

std::vector<std::string> RecordingView::states() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& s : statuses) {
    std::string state = s.Phase + "|" + s.State;
    if (out.empty() || out.back() != state) out.push_back(std::move(state));
  }
  return out;
}

bool RecordingView::hasLine(const std::string& text) const {
  std::lock_guard lock(mu_);
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool RecordingView::lineStartsWith(const std::string& prefix) const {
  std::lock_guard lock(mu_);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::string RecordingView::sessionNumber() const {
  std::lock_guard lock(mu_);
  for (const auto& s : statuses) {
    if (!s.Session.empty()) return s.Session;
  }
  return {};
}

bool RecordingView::phaseSeen(const std::string& phase, std::size_t after) const {
  std::lock_guard lock(mu_);
  for (std::size_t i = after; i < statuses.size(); ++i) {
    if (statuses[i].Phase == phase) return true;
  }
  return false;
}

std::size_t RecordingView::statusCount() const {
  std::lock_guard lock(mu_);
  return statuses.size();
}

}  // namespace tarv_test
