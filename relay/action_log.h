#pragma once
// The owner's record of what the engineer does through the tunnel.

#include <string>
#include <string_view>

#include "adb/adb_guard.h"
#include "base/clock.h"
#include "base/reporter.h"

// The log text of one action: a Russian sentence, then the technical text as one technical line
// (tarvTechnicalLine: escaped, cut to fit the window). Pure.
[[nodiscard]] std::string tarvActionLine(const tarvAdbAction& action);

// Writes action lines to the reporter; a line repeated within a second of its first showing is
// counted and told once, as "То же ещё N раз.", when the second has passed (at the next line,
// tick or the end). Owns its count only; time from the clock. Never blocks beyond a log write;
// one thread at a time.
class tarvActionLog {
 public:
  tarvActionLog(tarvReporter& ui, tarvClock& clock) : ui_(ui), clock_(clock) {}
  tarvActionLog(const tarvActionLog&) = delete;
  tarvActionLog& operator=(const tarvActionLog&) = delete;
  ~tarvActionLog() { tell(); }

  void add(const std::string& line);
  // Tells the count of a second that has passed.
  void tick();

 private:
  void tell();

  tarvReporter& ui_;
  tarvClock& clock_;
  std::string last_;
  tarvSteadyTime shown_{};
  int repeats_ = 0;
};
